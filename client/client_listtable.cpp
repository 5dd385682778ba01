// quorv table listings (-T): a configuration table with row numbers, the
// client's region table, and the persons, services and expanded aliases
// printed through the templates and sort keys of quorv.cf.
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "client/client.h"
#include "client/client_trace.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/opt.h"
#include "table/df_io.h"

namespace {

// The field cb_sort compares, and the text of each row's first value of it
// (none when the row has no such value), taken once before the sort: the
// comparator sees the same texts it would convert at every comparison.
fieldindex sort_fieldindex = -1;
std::unordered_map<const df_row*, std::optional<std::string>> sort_keys;

// A sort index of the table on the field, through cb_sort.  The table
// engine's heap sort fixes the order of rows that compare equal, and
// cb_sort is no strict order when a row lacks the field, so no other sort
// may stand in for it.
std::unique_ptr<df_sortindex> sort_on(tableindex t, fieldindex fld) {
  sort_fieldindex = fld;
  sort_keys.clear();
  for (const df_row* row = df_nextrow(t, nullptr); row != nullptr; row = df_nextrow(t, row)) {
    std::optional<std::string>& key = sort_keys[row];
    int position = df_findfieldindex(t, fld, row);
    std::string text;
    if (position >= 0 && df_getasciivalue(t, row, position, text)) key = std::move(text);
  }
  std::unique_ptr<df_sortindex> index = df_sort(t, cb_sort);
  sort_keys.clear();
  return index;
}

// A listing key of quorv.cf: its value, or the fallback when it is empty.
std::string listing_option(const char* name, const char* fallback) {
  std::string value = opt_strvalue(nullptr, name).value_or("");
  return value.empty() ? fallback : value;
}

// The field a sort option names; a name that is no field of the format ends
// the run with 28.
fieldindex sort_field(const char* fname, formatindex f, const char* option,
                      const std::string& value) {
  fieldindex fld = df_findfield(f, value.c_str());
  if (fld < 0) {
    quietexit(QUORV_EXIT_CONFIG);
    quorv_fatal(fname, QUORV_EXIT_CONFIG, "invalid %s option value '%s'", option, value.c_str());
  }
  return fld;
}

void print_line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int cb_sort(tableindex, const df_row* row1, const df_row* row2) {
  auto k1 = sort_keys.find(row1);
  auto k2 = sort_keys.find(row2);
  if (k1 == sort_keys.end() || k2 == sort_keys.end() || !k1->second || !k2->second) return 0;
  return std::strcmp(k1->second->c_str(), k2->second->c_str());
}

int listtable(int action, int internal, tableindex& table) {
  static constexpr char ERR_FNAME[] = "listtable";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, "%d,%d", action, internal);
  df_empty(table_msg_response);
  if (!report(pag_clientlisttable(table_msg_response, action, table), 0)) return 0;
  // The row numbers are the ones the -A and -D line arguments refer to.
  if (!internal) df_writef(table, stdout, 1, nullptr);
  std::fflush(stdout);
  return 1;
}

void listcregion() {
  static constexpr char ERR_FNAME[] = "listcregion";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, " ");
  df_writef(pag_table_region, stdout, 1, nullptr);
  std::fflush(stdout);
}

void listdevice(int action) {
  static constexpr char ERR_FNAME[] = "listdevice";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, "%d", action);
  const bool persons = action == CMD_LISTPERSON;
  tableindex devices = -1;
  if (!listtable(pag_code(pag_msgaction::listdevice), 1, devices)) return;

  const char* sortoption = persons ? "personsort" : "servicesort";
  fieldindex fld =
      sort_field(ERR_FNAME, pag_format_device, sortoption, listing_option(sortoption, "deviceid"));
  std::unique_ptr<df_sortindex> order = sort_on(devices, fld);
  const std::string tmpl =
      listing_option(persons ? "personformat" : "serviceformat", "%deviceid% %name%");
  const int wanted = pag_code(persons ? pag_display::person : pag_display::service);

  for (int i = 0; order && i < order->n; ++i) {
    const df_row* row = order->rows[static_cast<size_t>(i)];
    int display = -1;
    if (!df_getfirstevalue(devices, pag_field_device_display, row, display) || display != wanted)
      continue;
    // The section marker of the device table is no service.
    const char* id = nullptr;
    if (!persons && df_getfirstsvalue(devices, pag_field_device_deviceid, row, id) &&
        std::strcmp(id, "lastservice") == 0)
      continue;
    print_line(df_prettyrow(devices, row, tmpl.c_str()));
  }
  std::fflush(stdout);
}

void listexpalias() {
  static constexpr char ERR_FNAME[] = "listexpalias";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, " ");
  tableindex devices = -1;
  if (!listtable(pag_code(pag_msgaction::listdevice), 1, devices)) return;
  // With the checks on, every alias row is checked against the device
  // table as it is read, and gets what its expansion needs.
  tableindex aliases = -1;
  pag_client_mode = 0;
  int ok = listtable(pag_code(pag_msgaction::listalias), 1, aliases);
  pag_client_mode = 1;
  if (!ok) return;

  fieldindex fld =
      sort_field(ERR_FNAME, pag_format_alias, "aliassort", listing_option("aliassort", "aliasid"));
  std::unique_ptr<df_sortindex> order = sort_on(aliases, fld);
  const std::string tmpl = listing_option("aliasformat", "%aliasid% %name%:");

  std::string members;
  for (int i = 0; order && i < order->n; ++i) {
    const df_row* row = order->rows[static_cast<size_t>(i)];
    print_line(df_prettyrow(aliases, row, tmpl.c_str()));
    const char* id = nullptr;
    if (!df_getfirstsvalue(aliases, pag_field_alias_aliasid, row, id)) continue;
    const pag_expandlist* list = pag_alias(id);
    if (list == nullptr) continue;
    members.clear();
    for (const std::string& member : *list) members.append("\t").append(member).append("\n");
    std::fputs(members.c_str(), stdout);
  }
  std::fflush(stdout);
}
