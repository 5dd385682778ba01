// Table registry: creation with key indexes, lookup, size, emptying and
// copying whole tables and rows.
#include "table/df_internal.h"

// Frees a row through the reclaim callback (df_row.cpp).
void df_freerow(tableindex t, std::unique_ptr<df_row> row);

// Registers an empty table and returns its index, which is also its slot in df_tables. Every check
// runs before df_tablecnt is raised, so a bad format, a full registry or a name already taken adds
// no entry. The code relies on df_fatal not returning.
tableindex df_table(formatindex f, const char* name, int hashsize) {
  static constexpr char ERR_FNAME[] = "df_table";
  df_needinit(ERR_FNAME);
  if (name == nullptr) df_fatal(ERR_FNAME, "NULL 'name' parameter");
  if (df_tracing()) df_trace(ERR_FNAME, "%d,%s,%d", f, name, hashsize);
  df_formatdef& fmt = df_needformat(ERR_FNAME, f);
  if (!fmt.checked) df_fatal(ERR_FNAME, "format %s not checked", fmt.name.c_str());
  // Slots run from 0 to DF_MAXTABLES - 1, so a count equal to the maximum already means that none
  // is left.
  if (df_tablecnt >= DF_MAXTABLES)
    df_fatal(ERR_FNAME, "too many tables defined, max is %d", DF_MAXTABLES);
  if (df_tableindex(name) >= 0) df_fatal(ERR_FNAME, "table '%s' already defined", name);

  tableindex t = df_tablecnt++;
  df_tabledef& tab = df_tables[t];
  tab.format = f;
  tab.name = name;
  // Clears whatever the slot holds, so the new table starts without rows, key indexes or counts
  // even if the slot was used before.
  tab.rows.clear();
  for (auto& k : tab.keys) k.reset();
  for (auto& c : tab.valuecounts) c.clear();
  if (hashsize > 0)
    for (const auto& fd : fmt.fields)
      if (fd.unique && fd.uniqueindex >= 0) df_keycreate(tab, fd.uniqueindex, hashsize);
  // Must follow the key creation above, because the loop looks for unique fields that got no key
  // index. With hashsize 0 one such field is enough to set the flag; while it is false,
  // df_countvalue and df_countrow return at once.
  tab.counts = false;
  for (const auto& fd : fmt.fields)
    if (fd.unique && fd.uniqueindex >= 0 && fd.uniqueindex < DF_MAXUNIQUE &&
        !tab.keys[fd.uniqueindex])
      tab.counts = true;
  return t;
}

const char* df_tablename(tableindex t) {
  static constexpr char ERR_FNAME[] = "df_tablename";
  df_needinit(ERR_FNAME);
  // An index out of range gives an empty string here, while df_tableformat and df_tablesize pass
  // it to df_needtable.
  if (t < 0 || t >= df_tablecnt) return "";
  return df_tables[t].name.c_str();
}

// Compares names exactly, case included, and gives -1 for an unknown one; df_table uses this as
// its duplicate test.
tableindex df_tableindex(const char* name) {
  static constexpr char ERR_FNAME[] = "df_tableindex";
  df_needinit(ERR_FNAME);
  if (name == nullptr) df_fatal(ERR_FNAME, "NULL 'name' parameter");
  for (tableindex t = 0; t < df_tablecnt; ++t)
    if (df_tables[t].name == name) return t;
  return -1;
}

formatindex df_tableformat(tableindex t) {
  static constexpr char ERR_FNAME[] = "df_tableformat";
  df_needinit(ERR_FNAME);
  return df_needtable(ERR_FNAME, t).format;
}

int df_tablesize(tableindex t) {
  static constexpr char ERR_FNAME[] = "df_tablesize";
  df_needinit(ERR_FNAME);
  return static_cast<int>(df_needtable(ERR_FNAME, t).rows.size());
}

int df_tablerows(tableindex t) {
  static constexpr char ERR_FNAME[] = "df_tablerows";
  df_needinit(ERR_FNAME);
  const df_tabledef& tab = df_needtable(ERR_FNAME, t);
  int n = static_cast<int>(tab.rows.size());
  if (df_tracing()) df_trace(ERR_FNAME, "%s = %d", tab.name.c_str(), n);
  return n;
}

void df_empty(tableindex t) {
  static constexpr char ERR_FNAME[] = "df_empty";
  df_needinit(ERR_FNAME);
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  if (df_tracing()) df_trace(ERR_FNAME, "%s", tab.name.c_str());
  // Take the rows out first: a reclaim callback then sees a consistent table.
  std::vector<std::unique_ptr<df_row>> rows;
  rows.swap(tab.rows);
  // Keys and counts are emptied before any row is freed, so they agree with the already empty
  // tab.rows while the callbacks run.
  df_keyempty(tab);
  for (auto& c : tab.valuecounts) c.clear();
  for (auto& r : rows) df_freerow(t, std::move(r));
  // The table keeps its room for rows: it is most often emptied to be
  // loaded again.
  rows.clear();
  // Gives the cleared vector with its capacity back, but only if no callback added rows meanwhile;
  // swapping then would throw those rows away.
  if (tab.rows.empty()) tab.rows.swap(rows);
}

// Replaces the rows of target by copies of the rows of source. Both tables must have the same
// format index, and the target is emptied only after that check.
void df_copy(tableindex target, tableindex source) {
  static constexpr char ERR_FNAME[] = "df_copy";
  df_needinit(ERR_FNAME);
  df_tabledef& tt = df_needtable(ERR_FNAME, target, "target");
  df_tabledef& st = df_needtable(ERR_FNAME, source, "source");
  if (tt.format != st.format)
    df_fatal(ERR_FNAME, "source and target tables have differing formats");
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%s", tt.name.c_str(), st.name.c_str());
  if (target == source) return;  // emptying the target would lose the source
  df_empty(target);
  for (size_t i = 0; i < st.rows.size(); ++i) {
    df_row* row = df_addrow(target, -1);
    df_copyrow(target, row, source, st.rows[i].get());
  }
}

// Copies value by value through the typed setters. Values that trow holds beyond the count of srow
// are not visited by this loop.
int df_copyrow(tableindex target, df_row* trow, tableindex source, const df_row* srow) {
  static constexpr char ERR_FNAME[] = "df_copyrow";
  df_tabledef& tt = df_needtable(ERR_FNAME, target, "target");
  df_tabledef& st = df_needtable(ERR_FNAME, source, "source");
  if (tt.format != st.format)
    df_fatal(ERR_FNAME, "source and target tables have differing formats");
  df_needrow(ERR_FNAME, trow, "trow");
  df_needrow(ERR_FNAME, srow, "srow");
  for (int i = 0; i < srow->valcnt(); ++i) {
    const df_value& v = *srow->values[i];
    // The count of trow is read anew on each pass. With 2 values in trow and 3 in srow, the
    // setters get index 0, 1 and then -1, as trow has no position 2 yet.
    int index = i < trow->valcnt() ? i : -1;
    const df_fielddef& fd = df_formats[st.format].fields[v.field];
    int rc = 0;
    // Both tables share one format, so the field number and type found for the source value hold
    // for the target too.
    switch (fd.ftype) {
      case DF_FIELD_STR:
        rc = df_setsvalue(target, v.field, trow, index, v.str().c_str());
        break;
      case DF_FIELD_INT:
        rc = df_setivalue(target, v.field, trow, index, v.num());
        break;
      case DF_FIELD_BOOL:
        rc = df_setbvalue(target, v.field, trow, index, v.num());
        break;
      case DF_FIELD_ENUM:
        rc = df_setevalue(target, v.field, trow, index, v.num());
        break;
      case DF_FIELD_TRANGE:
        rc = df_settrvalue(target, v.field, trow, index, v.ranges());
        break;
      case DF_FIELD_IRANGE:
        rc = df_setirvalue(target, v.field, trow, index, v.ranges());
        break;
      case DF_FIELD_ERANGE:
        rc = df_setervalue(target, v.field, trow, index, v.ranges());
        break;
    }
    if (rc != 0) df_fatal(ERR_FNAME, "df_setvalue failed");
  }
  return 0;
}
