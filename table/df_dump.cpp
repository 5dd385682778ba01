// Trace dumps of rows, tables and sort indexes, written at the debug level
// whenever called (callers decide when).  A secret field (a password) is
// always shown as "********".
#include "table/df_internal.h"
#include "table/df_io.h"

namespace {

// Values are listed in the order the row holds them, and each one names its own field through
// v.field. The index shown is thus the position in the row, not the field number.
void dump_values(const char* fname, tableindex t, const df_row* row) {
  const df_formatdef& fmt = df_tformat(t);
  for (int i = 0; i < row->valcnt(); ++i) {
    const df_value& v = *row->values[i];
    const df_fielddef& fd = fmt.fields[v.field];
    const char* name = fd.name.c_str();
    const char* type = df_typename(fd.ftype);
    switch (fd.ftype) {
      case DF_FIELD_STR:
        df_trace(fname, "    [%d] %s(%s)=%s", i, name, type,
                 err_redact(v.str().c_str(), fd.secret));
        break;
      case DF_FIELD_ENUM: {
        // The stored number is turned into its entry name for the trace. The lookup comes before
        // the masking, so a code absent from the list is fatal for a secret field too.
        const df_enumentry* e = df_enumcodefind(fd.elist, v.num());
        if (e == nullptr)
          df_fatal(fname, "tableindex %d format %s field %s evalue code %d not found in elist", t,
                   fmt.name.c_str(), name, v.num());
        df_trace(fname, "    [%d] %s(%s)=%s", i, name, type,
                 err_redact(e->name.c_str(), fd.secret));
        break;
      }
      case DF_FIELD_INT:
      case DF_FIELD_BOOL:
        // err_redact works on text, so a number is masked by choosing another format string. The
        // cast makes the argument match %ld.
        if (fd.secret)
          df_trace(fname, "    [%d] %s(%s)=%s", i, name, type, ERR_SECRET_MASK);
        else
          df_trace(fname, "    [%d] %s(%s)=%ld", i, name, type, static_cast<long>(v.num()));
        break;
      default:
        // The types not named above hold range lists. A secret one gets the mask on a single line
        // and df_dumpirange is not called, as that would write out the ranges.
        if (fd.secret) {
          df_trace(fname, "    [%d] %s(%s)=%s", i, name, type, ERR_SECRET_MASK);
        } else {
          df_trace(fname, "    [%d] %s(%s)=", i, name, type);
          df_dumpirange(v.ranges(), fd.ftype, fd.elist);
        }
        break;
    }
  }
}

// Shows only whether the row carries data, not the pointer itself.
void dump_rowline(const char* fname, const df_row* row) {
  df_trace(fname, "  row:%d, line:%d, data:%s", row->rownum, row->linenum,
           row->data ? "OK" : "NULL");
}

}  // namespace

// Writes the values alone; the row and line numbers appear only in the table and sort dumps.
void df_dumprow(tableindex t, const df_row* row) {
  static constexpr char ERR_FNAME[] = "df_dumprow";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  dump_values(ERR_FNAME, t, row);
}

void df_dump(tableindex t) {
  static constexpr char ERR_FNAME[] = "df_dump";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  const df_tabledef& tab = df_tables[t];
  df_trace(ERR_FNAME, "---- table:%s(%d) format:%s(%d) ----", tab.name.c_str(), t,
           df_tformatname(t), tab.format);
  for (const auto& r : tab.rows) {
    dump_rowline(ERR_FNAME, r.get());
    dump_values(ERR_FNAME, t, r.get());
  }
  // The empty case is split off because back() on an empty row list is undefined.
  if (tab.rows.empty())
    df_trace(ERR_FNAME, "table:%d last row:NULL", t);
  else
    df_trace(ERR_FNAME, "table:%d LAST row:%d line:%d", t, tab.rows.back()->rownum,
             tab.rows.back()->linenum);
}

// Rows come out in the order of the index, not of the table. The index holds plain row pointers,
// which are followed here untested, so the rows must still exist.
void df_dumpsort(tableindex t, const df_sortindex* sortindex) {
  static constexpr char ERR_FNAME[] = "df_dumpsort";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  df_trace(ERR_FNAME, "table:%d format:%s", t, df_tformatname(t));
  // A null index is accepted and leaves just the heading line in the trace.
  if (sortindex == nullptr) return;
  for (const df_row* row : sortindex->rows) {
    dump_rowline(ERR_FNAME, row);
    dump_values(ERR_FNAME, t, row);
  }
}
