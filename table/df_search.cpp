// Searching: walking rows, finding the next row whose field holds a value
// (or whose range list contains it) or whose field text matches an extended
// regular expression, in table order or in the order of a sort index; and
// the filter that keeps or drops rows by pattern.
#include "table/df_internal.h"
#include "table/df_io.h"
#include "table/df_iointernal.h"
#include "table/df_regex.h"

namespace {

// The value a search looks for, in the slot of the field's type.
struct Wanted {
  // Selects which of the slots below is read; value_matches ignores the rest, so callers may pass
  // anything in them.
  int ftype;
  int32_t ivalue;
  // Borrowed, not copied: the caller's text has to stay alive until the search returns.
  const char* svalue;
  int bvalue;
  // For the three range types the slot holds one single value, sought inside the row's range list,
  // not a range to compare with.
  int32_t tvalue;
  int32_t irvalue;
  int evalue;
  int ervalue;
};

// Text is compared whole and case-sensitively, and a BOOL by its stored number, so a stored 1 does
// not match a wanted 2. The range types ask df_matchirange whether the list contains the value. A
// type outside the switch matches nothing.
bool value_matches(const Wanted& w, const df_value& v) {
  switch (w.ftype) {
    case DF_FIELD_STR:
      return v.str() == w.svalue;
    case DF_FIELD_INT:
      return v.num() == w.ivalue;
    case DF_FIELD_BOOL:
      return v.num() == w.bvalue;
    case DF_FIELD_ENUM:
      return v.num() == w.evalue;
    case DF_FIELD_TRANGE:
      return df_matchirange(v.ranges(), w.tvalue, DF_FIELD_TRANGE) != 0;
    case DF_FIELD_IRANGE:
      return df_matchirange(v.ranges(), w.irvalue, DF_FIELD_IRANGE) != 0;
    case DF_FIELD_ERANGE:
      return df_matchirange(v.ranges(), w.ervalue, DF_FIELD_ERANGE) != 0;
    default:
      return false;
  }
}

// A row may carry several values of one field, so the test is handed to df_eachfieldvalue rather
// than applied to one position.
bool row_matches(tableindex t, fieldindex fld, const df_row* row, const Wanted& w) {
  return df_eachfieldvalue(df_tformat(t), row, fld,
                           [&](const df_value& v) { return value_matches(w, v); });
}

// The pattern sees the text df_writevalue makes of a value, which lets numbers, codes and ranges
// be searched as well as strings.
bool row_matches_re(tableindex t, fieldindex fld, const df_row* row, const df_regex& re) {
  return df_eachfieldvalue(df_tformat(t), row, fld,
                           [&](const df_value& v) { return re.match(df_writevalue(t, v)); });
}

// The order matters: df_tformat(t) may be asked only once t is known to be a valid table. The
// caller's fname is passed down so that an error names the public function.
const df_fielddef& need_field(const char* fname, tableindex t, fieldindex fld) {
  df_needinit(fname);
  df_needtable(fname, t);
  return df_needfield(fname, df_tformat(t), fld);
}

Wanted make_wanted(const char* fname, const df_fielddef& fd, int32_t ivalue, const char* svalue,
                   int bvalue, int32_t tvalue, int32_t irvalue, int evalue, int ervalue) {
  // value_matches compares a string with this pointer, which must not be NULL; other field types
  // never read it, so NULL is fine for them.
  if (fd.ftype == DF_FIELD_STR && svalue == nullptr) df_fatal(fname, "NULL 'svalue' parameter");
  return Wanted{fd.ftype, ivalue, svalue, bvalue, tvalue, irvalue, evalue, ervalue};
}

// The rows after the cursor (from the first for NULL) until one matches.
template <class Pred>
int scan_rows(tableindex t, df_row*& cursor, Pred matches) {
  // The cursor row itself is not tested, so passing back the last match goes on to the following
  // one.
  for (df_row* row = df_nextrow(t, cursor); row != nullptr; row = df_nextrow(t, row)) {
    if (matches(row)) {
      cursor = row;
      return DF_OK;
    }
  }
  // A NULL cursor also means "start at the first row": a caller's loop must stop on DF_NOTFOUND,
  // or its next call begins again.
  cursor = nullptr;
  return DF_NOTFOUND;
}

// The index entries from position on until one matches.
template <class Pred>
int scan_index(const df_sortindex* s, int& position, Pred matches) {
  // Unlike scan_rows, the entry at position is itself tested. After a match at 3 the caller has to
  // pass 4 to go on; passing 3 finds the same row again.
  if (s != nullptr) {
    for (int i = position; i < s->n; ++i) {
      if (matches(s->rows[i])) {
        position = i;
        return DF_OK;
      }
    }
  }
  position = -1;
  return DF_NOTFOUND;
}

}  // namespace

// With rownum 3, next is 3: rows[2] must be this very row, and rows[3], the fourth, is returned.
// The bounds are tested before rows[next - 1] is read. A row that is not linked in this table is
// fatal, and the last row gives NULL.
df_row* df_nextrow(tableindex t, const df_row* row) {
  static constexpr char ERR_FNAME[] = "df_nextrow";
  df_needtable(ERR_FNAME, t);
  auto& rows = df_tables[t].rows;
  // Linked rows carry their place: row number n is rows[n - 1].
  size_t next = row == nullptr ? 0 : static_cast<size_t>(row->rownum);
  if (row != nullptr && (row->rownum < 1 || next > rows.size() || rows[next - 1].get() != row))
    df_fatal(ERR_FNAME, "row %d is not a row of table %s", row->rownum, df_tables[t].name.c_str());
  return next < rows.size() ? rows[next].get() : nullptr;
}

int df_findrowcol(tableindex t, fieldindex fld, df_row*& cursor, int32_t ivalue, const char* svalue,
                  int bvalue, int32_t tvalue, int32_t irvalue, int evalue, int ervalue) {
  static constexpr char ERR_FNAME[] = "df_findrowcol";
  const df_fielddef& fd = need_field(ERR_FNAME, t, fld);
  Wanted w = make_wanted(ERR_FNAME, fd, ivalue, svalue, bvalue, tvalue, irvalue, evalue, ervalue);
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%s", df_tables[t].name.c_str(), fd.name.c_str());
  // A unique field holds each value at most once: its key index answers a
  // search from the start without walking the table.
  if (cursor == nullptr && df_haskeyindex(t, fld) &&
      (fd.ftype == DF_FIELD_STR || fd.ftype == DF_FIELD_INT)) {
    // An INT key is its decimal text, so 42 is looked up as "42".
    std::string key = fd.ftype == DF_FIELD_STR ? std::string(svalue) : std::to_string(ivalue);
    df_row* row = df_keyrow(t, fld, key.c_str());
    if (row != nullptr && row_matches(t, fld, row, w)) {
      cursor = row;
      return DF_OK;
    }
  }
  // A miss in the key index is not final, since it never holds the defaults of new rows. The
  // cursor is still NULL then, and the scan covers the whole table.
  return scan_rows(t, cursor, [&](const df_row* row) { return row_matches(t, fld, row, w); });
}

int df_regexrowcol(tableindex t, fieldindex fld, df_row*& cursor, const char* pattern) {
  static constexpr char ERR_FNAME[] = "df_regexrowcol";
  const df_fielddef& fd = need_field(ERR_FNAME, t, fld);
  if (df_tracing())
    df_trace(ERR_FNAME, "%s,%s,%s", df_tables[t].name.c_str(), fd.name.c_str(),
             pattern ? pattern : "NULL");
  // NULL or empty is refused here and clears the caller's place, whereas df_filter takes it as
  // nothing to do.
  if (pattern == nullptr || *pattern == '\0') {
    cursor = nullptr;
    return DF_BADPATTERN;
  }
  // Compiled once for the whole scan; the false asks for case to count.
  df_regex re(pattern, false);
  if (!re.ok()) {
    cursor = nullptr;
    return DF_BADPATTERN;
  }
  return scan_rows(t, cursor, [&](const df_row* row) { return row_matches_re(t, fld, row, re); });
}

int df_findsortcol(tableindex t, fieldindex fld, const df_sortindex* sortindex, int& position,
                   int32_t ivalue, const char* svalue, int bvalue, int32_t tvalue, int32_t irvalue,
                   int evalue, int ervalue) {
  static constexpr char ERR_FNAME[] = "df_findsortcol";
  const df_fielddef& fd = need_field(ERR_FNAME, t, fld);
  Wanted w = make_wanted(ERR_FNAME, fd, ivalue, svalue, bvalue, tvalue, irvalue, evalue, ervalue);
  // Tested before position, so a NULL index, which df_sort returns for an empty table, is simply
  // not found, whatever position holds.
  if (sortindex == nullptr) {
    position = -1;
    return DF_NOTFOUND;
  }
  // A failed search leaves -1 in position, so it must be set to 0 or more before the same index is
  // searched again.
  if (position < 0) df_fatal(ERR_FNAME, "NULL or invalid 'sortindex' parameter");
  return scan_index(sortindex, position,
                    [&](const df_row* row) { return row_matches(t, fld, row, w); });
}

int df_regexsortcol(tableindex t, fieldindex fld, const df_sortindex* sortindex, int& position,
                    const char* pattern) {
  static constexpr char ERR_FNAME[] = "df_regexsortcol";
  // Called for its checks alone; the field definition is not needed.
  need_field(ERR_FNAME, t, fld);
  if (sortindex == nullptr) {
    position = -1;
    return DF_NOTFOUND;
  }
  if (position < 0) df_fatal(ERR_FNAME, "NULL or invalid 'sortindex' parameter");
  if (pattern == nullptr || *pattern == '\0') {
    position = -1;
    return DF_BADPATTERN;
  }
  df_regex re(pattern, false);
  if (!re.ok()) {
    position = -1;
    return DF_BADPATTERN;
  }
  return scan_index(sortindex, position,
                    [&](const df_row* row) { return row_matches_re(t, fld, row, re); });
}

// Returns 1 when done and 0 with errmsg set when the pattern does not compile, in which case no
// row has been touched.
int df_filter(tableindex t, fieldindex fld, const char* pattern, int icase, int keep,
              std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_filter";
  const df_fielddef& fd = need_field(ERR_FNAME, t, fld);
  if (df_tracing())
    df_trace(ERR_FNAME, "%s,%s,%s,%d,%d", df_tables[t].name.c_str(), fd.name.c_str(),
             pattern ? pattern : "NULL", icase, keep);
  if (pattern == nullptr || *pattern == '\0') return 1;
  df_regex re(pattern, icase != 0);
  if (!re.ok()) {
    errmsg = re.error();
    return 0;
  }
  df_row* prev = nullptr;
  df_row* row = df_nextrow(t, nullptr);
  while (row != nullptr) {
    // Only the field's first value counts, whatever the field's layout.
    bool matched = false;
    // A row without a value of this field stays unmatched: it is dropped when keep is set and
    // stays when keep is 0.
    for (const auto& v : row->values) {
      if (v->field == fld) {
        matched = re.match(df_writevalue(t, *v));
        break;
      }
    }
    // With keep 1 the unmatched rows go; with keep 0 the matched ones do.
    if (matched != (keep != 0)) {
      // The deletion hands back the row to look at next, as the freed one can no longer be stepped
      // from. prev stays, being still the last row kept.
      row = df_deleterowptr(t, prev, row);
    } else {
      prev = row;
      row = df_nextrow(t, row);
    }
  }
  return 1;
}
