// Row-template macros of a checked format: every field name, "$index",
// "$linenum" and "$dump" as whole names and "$if$" as a four-character
// prefix, all answered by the template callback cb_pretty.
//
// A secret field's macro is registered as secret, so that the expander's
// traces never show a password that a template inserts.
#include "support/utl.h"
#include "table/df_internal.h"

void df_registerfield(const df_formatdef& fmt, df_fielddef& fd) {
  utl_macrofield(fmt.mi, fd.name.c_str(), 0, cb_pretty, fd.secret);
  fd.macro = true;
}

void df_registermacros(df_formatdef& fmt) {
  static constexpr char ERR_FNAME[] = "df_registermacros";
  if (df_tracing()) df_trace(ERR_FNAME, "%s", fmt.name.c_str());
  utl_macrofunc cb = cb_pretty;
  fmt.mi = utl_macroformat();
  for (fieldindex i = 0; i < fmt.fieldcnt; ++i) df_registerfield(fmt, fmt.fields[i]);
  utl_macrofield(fmt.mi, "$index", 0, cb);
  utl_macrofield(fmt.mi, "$linenum", 0, cb);
  utl_macrofield(fmt.mi, "$dump", 0, cb);
  utl_macrofield(fmt.mi, "$if$", 4, cb);
}
