// The unique test of fields without key index.  A unique field of a table
// created without hash size (the rule table's name) keeps no map to its
// rows, but the table still counts how many values of its linked rows carry
// each key text, so the test is one look-up instead of a walk over every
// row, and loading such a table stays linear.  The counts see exactly the
// values the walk would see: for a positional field without repeat the
// value at the field's own position, for any other field every value of it.
#include "table/df_internal.h"

namespace {

// The counts of a field, or NULL when the field is not unique, has a key
// index (which answers the test itself) or was added after the check.
std::unordered_map<std::string, int>* counts_of(df_tabledef& tab, const df_fielddef& fd) {
  if (!fd.unique || fd.uniqueindex < 0 || fd.uniqueindex >= DF_MAXUNIQUE) return nullptr;
  if (tab.keys[fd.uniqueindex]) return nullptr;
  return &tab.valuecounts[fd.uniqueindex];
}

bool at_position(const df_fielddef& fd) { return fd.layout != NAMEVALUE && !fd.repeat; }

// The value at pos when the unique test looks at it for its field.
const df_value* seen_value(const df_formatdef& fmt, const df_row* row, int pos) {
  const df_value* v = row->values[pos].get();
  if (v == nullptr) return nullptr;
  if (at_position(fmt.fields[v->field]) && v->field != pos) return nullptr;
  return v;
}

std::string count_key(const df_fielddef& fd, const df_value& v) {
  return fd.ftype == DF_FIELD_STR ? v.str() : std::to_string(v.num());
}

}  // namespace

bool df_islinked(const df_tabledef& tab, const df_row* row) {
  size_t at = static_cast<size_t>(row->rownum) - 1;
  return row->rownum > 0 && at < tab.rows.size() && tab.rows[at].get() == row;
}

void df_countvalue(tableindex t, const df_row* row, int pos, int delta) {
  df_tabledef& tab = df_tables[t];
  if (!tab.counts) return;
  const df_formatdef& fmt = df_formats[tab.format];
  const df_value* v = row->values[pos].get();
  // Most values are of fields that are not unique: nothing to count.
  if (v == nullptr || !fmt.fields[v->field].unique) return;
  v = seen_value(fmt, row, pos);
  if (v == nullptr) return;
  const df_fielddef& fd = fmt.fields[v->field];
  auto* counts = counts_of(tab, fd);
  if (counts == nullptr) return;
  std::string key = count_key(fd, *v);
  if (delta > 0) {
    (*counts)[std::move(key)] += delta;
    return;
  }
  auto it = counts->find(key);
  if (it == counts->end()) return;
  it->second += delta;
  if (it->second <= 0) counts->erase(it);
}

void df_countrow(tableindex t, const df_row* row, int delta) {
  if (!df_tables[t].counts) return;
  for (int i = 0; i < row->valcnt(); ++i) df_countvalue(t, row, i, delta);
}

bool df_uniquesearch(tableindex t, fieldindex fld, const df_value& v, const df_row* skiprow,
                     int skippos) {
  df_tabledef& tab = df_tables[t];
  const df_formatdef& fmt = df_formats[tab.format];
  const df_fielddef& fd = fmt.fields[fld];
  auto equal = [&](const df_value& w) {
    if (w.field != fld) return false;
    return fd.ftype == DF_FIELD_STR ? w.str() == v.str() : w.num() == v.num();
  };
  if (auto* counts = counts_of(tab, fd)) {
    auto it = counts->find(count_key(fd, v));
    int n = it == counts->end() ? 0 : it->second;
    // The skipped value does not count against the new one.
    if (n > 0 && skiprow != nullptr && skippos >= 0 && skippos < skiprow->valcnt() &&
        df_islinked(tab, skiprow)) {
      const df_value* w = seen_value(fmt, skiprow, skippos);
      if (w != nullptr && equal(*w)) --n;
    }
    return n > 0;
  }
  // A field added after the format check: the walk over every row.
  bool atposition = at_position(fd);
  for (const auto& r : tab.rows) {
    if (atposition) {
      // A missing or foreign value at the field's position is no match.
      if (fld < r->valcnt() && !(r.get() == skiprow && fld == skippos) && equal(*r->values[fld]))
        return true;
      continue;
    }
    for (int i = 0; i < r->valcnt(); ++i)
      if (!(r.get() == skiprow && i == skippos) && equal(*r->values[i])) return true;
  }
  return false;
}
