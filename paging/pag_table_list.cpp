// Table listings: a configuration table as its cache holds it (the table
// as compiled, before class inheritance), in the table's own format.
#include <string>

#include "paging/pag_daemon.h"
#include "paging/pag_filter.h"
#include "paging/pag_internal.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_spool.h"
#include "paging/pag_table_internal.h"
#include "table/df_io.h"

tableindex pag_daemonlisttable(tableindex at, tableindex rt, int action) {
  static constexpr char ERR_FNAME[] = "pag_daemonlisttable";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s,%d", df_tablename(at), df_tablename(rt), action);

  const int first_list = pag_code(pag_msgaction::listrule);
  const int last_list = pag_code(pag_msgaction::listfilter);
  if (action < first_list || action > last_list)
    pag_internal(ERR_FNAME, "unexpected action type %ld", static_cast<long>(action));
  const auto kind = static_cast<pag_tablekind>(action - first_list);
  const pag_tableref table = pag_tableof(kind);
  // Whatever the outcome, the data table is of the listed format.
  const tableindex data = table.scratch;
  df_empty(data);

  df_row* row = pag_daemonfirstaction(ERR_FNAME, at);
  if (row == nullptr) return data;
  if (!pag_daemonrowrule(ERR_FNAME, "msg.action.list", at, rt, row)) return data;

  const df_row* filterrow = nullptr;
  if (pag_filter(at, row, -1, action, filterrow) == pag_code(pag_filteraction::deny)) {
    pag_daemonanswer(
        ERR_FNAME, at, rt, row, pag_code(pag_msgresponse::filterdeny),
        err_traceFmtAlloc("request rejected, per filter (line %d)", filterrow->linenum));
    return data;
  }

  std::string text;
  // A corrupt cache still lists what could be read: the listing is how an
  // administrator finds out.
  if (pag_read(pag_daemon_spooldir.c_str(), table.cache, data) == PAG_READ_FAILED) {
    df_empty(data);
    text = err_traceFmtAlloc("unable to read '%s/%s'", pag_daemon_spooldir.c_str(), table.cache);
    pag_log(ERR_FNAME, ERR_INTERNAL, "%s", text.c_str());
    pag_daemonanswer(ERR_FNAME, at, rt, row, pag_code(pag_msgresponse::error), text);
    return data;
  }
  if (kind == pag_tablekind::device && !pag_daemonadmin(at, row)) pag_maskpasswords(data);

  const int count = df_tablerows(data);
  text = count == 0 ? std::string("empty table") : err_traceFmtAlloc("total of %d entries", count);
  pag_daemonanswer(ERR_FNAME, at, rt, row, pag_code(pag_msgresponse::ok), text);
  if (!pag_daemontablerule(ERR_FNAME, "msg.response.list", rt, text)) {
    df_empty(data);
    df_empty(rt);
  }
  return data;
}
