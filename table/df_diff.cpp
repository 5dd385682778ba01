// Comparing two tables (or two rows) of one format value by value, each
// value as text, and reporting the first difference.
#include "table/df_internal.h"
#include "table/df_io.h"

namespace {

// Both tables must share the same format index. Two separate formats with identical fields still
// end in df_fatal, because the row comparison pairs values by position alone.
void need_pair(const char* fname, tableindex t1, tableindex t2, int report) {
  df_needinit(fname);
  df_needtable(fname, t1, "table1");
  df_needtable(fname, t2, "table2");
  if (df_tables[t1].format != df_tables[t2].format)
    df_fatal(fname, "table1 and table2 tables have differing formats");
  if (report != 0 && report != 1) df_fatal(fname, "invalid 'report' parameter value %d", report);
}

// A value's text for a report: a password never reaches the log.
std::string report_text(tableindex t, const df_value& v) {
  if (df_tformat(t).fields[v.field].secret) return ERR_SECRET_MASK;
  return df_writevalue(t, v);
}

// Returns 1 when the rows are equal and 0 at the first difference. Log lines carry the name
// df_diffrow even when df_diff made the call.
int diff_rows(tableindex t1, const df_row* r1, tableindex t2, const df_row* r2, int report) {
  static constexpr char ERR_FNAME[] = "df_diffrow";
  const char* n1 = df_tables[t1].name.c_str();
  const char* n2 = df_tables[t2].name.c_str();
  // Only positions present in both rows are compared. With 3 and 5 values the loop covers 0 to 2,
  // and the differing count matters only if those three agree.
  int common = std::min(r1->valcnt(), r2->valcnt());
  for (int i = 0; i < common; ++i) {
    // The comparison uses the real text, secret fields included, so two different passwords do
    // count as a difference. The mask is applied only to what is logged.
    std::string a = df_writevalue(t1, *r1->values[i]);
    std::string b = df_writevalue(t2, *r2->values[i]);
    if (a == b) continue;
    if (report)
      df_log(ERR_FNAME, ERR_ERROR, 0,
             "index %d: %s (row %d line %d) value '%s' <> %s (row %d line %d) value '%s'", i, n1,
             r1->rownum, r1->linenum, report_text(t1, *r1->values[i]).c_str(), n2, r2->rownum,
             r2->linenum, report_text(t2, *r2->values[i]).c_str());
    return 0;
  }
  if (r1->valcnt() == r2->valcnt()) return 1;
  if (report) {
    // The two branches swap their arguments so that the shorter row is named first.
    if (r1->valcnt() < r2->valcnt())
      df_log(ERR_FNAME, ERR_ERROR, 0,
             "%s (row %d line %d) has fewer values than %s (row %d line %d)", n1, r1->rownum,
             r1->linenum, n2, r2->rownum, r2->linenum);
    else
      df_log(ERR_FNAME, ERR_ERROR, 0,
             "%s (row %d line %d) has fewer values than %s (row %d line %d)", n2, r2->rownum,
             r2->linenum, n1, r1->rownum, r1->linenum);
  }
  return 0;
}

}  // namespace

// The row tests follow need_pair, so a bad table or a format mismatch is reported before a null
// row.
int df_diffrow(tableindex t1, const df_row* row1, tableindex t2, const df_row* row2, int report) {
  static constexpr char ERR_FNAME[] = "df_diffrow";
  need_pair(ERR_FNAME, t1, t2, report);
  df_needrow(ERR_FNAME, row1, "row1");
  df_needrow(ERR_FNAME, row2, "row2");
  return diff_rows(t1, row1, t2, row2, report);
}

// Rows are paired by position, not by any key, so a row inserted at the front of one table shows
// up as a difference at row 0.
int df_diff(tableindex t1, tableindex t2, int report) {
  static constexpr char ERR_FNAME[] = "df_diff";
  need_pair(ERR_FNAME, t1, t2, report);
  if (df_tracing())
    df_trace(ERR_FNAME, "%s,%s,%d", df_tables[t1].name.c_str(), df_tables[t2].name.c_str(), report);
  const auto& a = df_tables[t1].rows;
  const auto& b = df_tables[t2].rows;
  size_t common = std::min(a.size(), b.size());
  // diff_rows has already logged the difference when report is set, so nothing is added here and
  // later rows are not looked at.
  for (size_t i = 0; i < common; ++i)
    if (!diff_rows(t1, a[i].get(), t2, b[i].get(), report)) return 0;
  // Reached only when all the common rows agree; two empty tables therefore count as equal.
  if (a.size() == b.size()) return 1;
  if (report) {
    if (b.size() < a.size())
      df_log(ERR_FNAME, ERR_ERROR, 0, "%s has fewer rows than %s", df_tables[t2].name.c_str(),
             df_tables[t1].name.c_str());
    else
      df_log(ERR_FNAME, ERR_ERROR, 0, "%s has fewer rows that %s", df_tables[t1].name.c_str(),
             df_tables[t2].name.c_str());
  }
  return 0;
}
