// Shared steps of the configuration-table handlers: which tables a request
// names, the opening of the one-row handlers, answers, and the copies that
// keep an edit undoable.
#include <string>

#include "paging/pag_alias.h"
#include "paging/pag_daemon.h"
#include "paging/pag_filter.h"
#include "paging/pag_internal.h"
#include "paging/pag_rule.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_table_internal.h"
#include "table/df_io.h"

pag_tableref pag_tableof(pag_tablekind kind) {
  switch (kind) {
    case pag_tablekind::rule:
      return {"rule.cache", pag_table_rule, pag.table_rule_temp, pag.table_rule_new};
    case pag_tablekind::device:
      return {"device.cache", pag_table_device, pag.table_device_temp, pag.table_device_new};
    case pag_tablekind::alias:
      return {"alias.cache", pag_table_alias, pag.table_alias_temp, pag.table_alias_new};
    case pag_tablekind::region:
      return {"region.cache", pag_table_region, pag.table_region_temp, pag.table_region_new};
    case pag_tablekind::filter:
      break;
  }
  return {"filter.cache", pag_table_filter, pag.table_filter_temp, pag.table_filter_new};
}

df_row* pag_daemonfirstaction(const char* fname, tableindex at) {
  df_row* row = df_nextrow(at, nullptr);
  if (row == nullptr) {
    pag_log(fname, ERR_INTERNAL, "df_nextrow = NULL");
    return nullptr;
  }
  const int rows = df_tablerows(at);
  if (rows != 1) pag_log(fname, ERR_INTERNAL, "unexpected number of actions: %d", rows);
  return row;
}

namespace {

// An answer echoes the request's entry: the password of a device entry
// stays out of sight unless an administrator sent it.
void mask_echo(tableindex at, const df_row* row, tableindex rt, df_row* echo) {
  const int action = pag_rowenum(at, pag_field_msg_action, row).value_or(-1);
  if (action != pag_code(pag_msgaction::adddevice) &&
      action != pag_code(pag_msgaction::replacedevice))
    return;
  const char* sent = pag_rowstr(rt, pag_field_msg_entry, echo);
  if (sent == nullptr) return;
  std::string masked = sent;
  if (pag_maskentry(masked) && !pag_daemonadmin(at, row))
    pag_rowsetstr(rt, pag_field_msg_entry, echo, masked.c_str());
}

}  // namespace

void pag_daemonanswer(const char* fname, tableindex at, tableindex rt, df_row* row, int response,
                      const std::string& summary, bool notice) {
  df_row* echo = pag_daemonresponse(at, rt, row, nullptr, response, summary.c_str(), 0, nullptr);
  mask_echo(at, row, rt, echo);
  if (notice && pag_debug >= 2) pag_log(fname, ERR_NOTICE, "%s", summary.c_str());
}

bool pag_daemonrowrule(const char* fname, const char* rule, tableindex at, tableindex rt,
                       df_row* row) {
  std::string err;
  if (pag_checkrule(rule, at, row, err)) return true;
  const std::string text = err_traceFmtAlloc("rule %s: %s", rule, err.c_str());
  pag_log(fname, ERR_INTERNAL, "%s", text.c_str());
  pag_dumpmsg(at, row);
  // The client learns why instead of getting an empty answer.
  for (df_row* r = row; r != nullptr; r = df_nextrow(at, r))
    pag_daemonanswer(fname, at, rt, r, pag_code(pag_msgresponse::error), text);
  return false;
}

bool pag_daemonadmin(tableindex at, const df_row* actionrow) {
  const df_row* filterrow = nullptr;
  return pag_filter(at, actionrow, -1, pag_code(pag_filtermatch::admin), filterrow) ==
         pag_code(pag_filteraction::permit);
}

void pag_tablecopy(tableindex target, tableindex source) {
  df_empty(target);
  std::string err;
  for (const df_row* r = df_nextrow(source, nullptr); r != nullptr; r = df_nextrow(source, r)) {
    df_row* copy = df_addrow(target, -1);
    df_copyrow(target, copy, source, r);
    copy->linenum = r->linenum;
    // The row check attaches what the format keeps with a row (the rule
    // lists, the alias expansion state); the rows were accepted before.
    df_rowcheck(target, copy, err);
  }
}

void pag_daemonrelink(pag_tablekind changed) {
  if (changed == pag_tablekind::device) {
    pag_daemon_devicerow =
        df_keyrow(pag_table_device, pag_field_device_deviceid, pag_daemon_deviceid.c_str());
  }
  if (changed == pag_tablekind::region) {
    df_oldsort(pag_sort_region);
    pag_sort_region = df_sort(pag_table_region, pag_cb_regionsort);
  }
}
