// The text reader of a value: the value at a position as the text writer
// writes it (a string unquoted), newly made for the caller.
#include "table/df_internal.h"
#include "table/df_io.h"

int df_getasciivalue(tableindex t, const df_row* row, int position, std::string& text) {
  static constexpr char ERR_FNAME[] = "df_getasciivalue";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  text.clear();
  if (position < 0 || position >= row->valcnt()) return 0;
  const df_value& v = *row->values[position];
  const df_fielddef& fd = df_tformat(t).fields[v.field];
  if (fd.ftype < 0 || fd.ftype >= DF_FIELD_TYPES)
    df_fatal(ERR_FNAME, "unexpected field type %d", fd.ftype);
  text = df_writevalue(t, v);
  if (df_tracing())
    df_trace(ERR_FNAME, "%s,%s = %s", df_tables[t].name.c_str(), fd.name.c_str(),
             err_redact(text.c_str(), fd.secret));
  return 1;
}
