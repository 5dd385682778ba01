// The filter row check: which actions and conditions each match kind may
// use, decided when the table is read.
//
//   match    actions            further fields
//   queue    escalate, expire   priority, timeout; escalate only with escalate
//   newmsg   permit, deny       duptime only with deny
//   others   permit, deny       none of escalate, priority, timeout, duptime
#include <string>

#include "paging/pag_filter.h"
#include "paging/pag_internal.h"

namespace {

bool has(tableindex t, const df_row* row, fieldindex fld) {
  return df_findfieldindex(t, fld, row) >= 0;
}

int refuse(std::string& errmsg, const char* text) {
  errmsg = text;
  return 0;
}

int positional(const char* fname, tableindex t, const df_row* row, pag_filterfield fld) {
  int value = 0;
  if (!df_getevalue(t, row, pag_code(fld), value))
    pag_internal(fname, "df_getevalue(%s(%d),%d) failed", df_tablename(t), t, pag_code(fld));
  return value;
}

}  // namespace

int cb_filter(tableindex t, df_row* row, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "cb_filter";
  pag_needarg(ERR_FNAME, row, "row");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s", df_tablename(t));
  if (pag_client_mode) return 1;

  using A = pag_filteraction;
  const int action = positional(ERR_FNAME, t, row, pag_filterfield::action);
  const int match = positional(ERR_FNAME, t, row, pag_filterfield::match);
  const bool duptime = has(t, row, pag_field_filter_duptime);
  const bool escalate = has(t, row, pag_field_filter_escalate);

  if (match == pag_code(pag_filtermatch::queue)) {
    if (action != pag_code(A::escalate) && action != pag_code(A::expire))
      return refuse(errmsg, "only 'escalate' and 'expire' actions allowed here");
    if (duptime) return refuse(errmsg, "'duptime' value not allowed here");
    if (escalate && action == pag_code(A::expire))
      return refuse(errmsg, "'escalate' value not allowed here");
    return 1;
  }
  if (action != pag_code(A::permit) && action != pag_code(A::deny))
    return refuse(errmsg, "only 'deny' and 'permit' actions allowed here");
  if (duptime && !(match == pag_code(pag_filtermatch::newmsg) && action == pag_code(A::deny)))
    return refuse(errmsg, "'duptime' value not allowed here");
  if (escalate) return refuse(errmsg, "'escalate' value not allowed here");
  if (has(t, row, pag_field_filter_priority))
    return refuse(errmsg, "'priority' value not allowed here");
  if (has(t, row, pag_field_filter_timeout))
    return refuse(errmsg, "'timeout' value not allowed here");
  return 1;
}
