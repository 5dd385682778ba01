// Rows: creation with positional defaults, linking with the unique check,
// numbering, the row checks, lookup, deletion and freeing, and the deletion
// of single values.
//
// Rows of a table sit in one vector in table order and carry their number
// (index + 1).  Appending numbers only the new row; an insertion or a
// deletion renumbers the rows after it, so loading a table is linear.
#include "table/df_internal.h"

namespace {

// The payload is made in place: an assignment would first make a copy and
// then move it in, for every positional value of every new row.
std::unique_ptr<df_value> df_defaultvalue(fieldindex i, const df_fielddef& fd) {
  auto v = std::make_unique<df_value>();
  v->field = i;
  switch (fd.ftype) {
    case DF_FIELD_STR:
      v->v.emplace<std::string>(fd.dsvalue);
      break;
    case DF_FIELD_INT:
      v->v = fd.divalue;
      break;
    case DF_FIELD_BOOL:
      v->v = static_cast<int32_t>(fd.dbvalue);
      break;
    case DF_FIELD_ENUM:
      v->v = static_cast<int32_t>(fd.devalue);
      break;
    case DF_FIELD_TRANGE:
      v->v.emplace<df_rangelist>(fd.dtrvalue);
      break;
    case DF_FIELD_IRANGE:
      v->v.emplace<df_rangelist>(fd.dirvalue);
      break;
    case DF_FIELD_ERANGE:
      v->v.emplace<df_rangelist>(fd.dervalue);
      break;
  }
  return v;
}

void df_numberfrom(df_tabledef& tab, size_t from) {
  for (size_t i = from; i < tab.rows.size(); ++i) tab.rows[i]->rownum = static_cast<int>(i) + 1;
}

// The place of a linked row in its table's vector, or -1.
long df_rowplace(const df_tabledef& tab, const df_row* row) {
  size_t guess = static_cast<size_t>(row->rownum) - 1;
  if (row->rownum > 0 && guess < tab.rows.size() && tab.rows[guess].get() == row)
    return static_cast<long>(guess);
  for (size_t i = 0; i < tab.rows.size(); ++i)
    if (tab.rows[i].get() == row) return static_cast<long>(i);
  return -1;
}

[[noreturn]] void df_nokey(const char* fname, tableindex t, const df_row* row, int pos) {
  df_fatal(fname, "table:%d row:%d line:%d, missing expected value for field position %d", t,
           row->rownum, row->linenum, pos);
}

// Withdraws every key of the row that maps to it.
void df_withdrawrow(tableindex t, const df_row* row) {
  df_tabledef& tab = df_tables[t];
  const df_formatdef& fmt = df_formats[tab.format];
  for (int i = 0; i < row->valcnt(); ++i) {
    const df_value* v = row->values[i].get();
    if (v == nullptr) continue;
    const df_fielddef& fd = fmt.fields[v->field];
    if (!fd.unique || fd.uniqueindex < 0 || !tab.keys[fd.uniqueindex]) continue;
    std::string key;
    if (!df_keytext(fd, *v, key)) df_nokey("df_deleterowptr", t, row, i);
    df_keywithdraw(tab, fd.uniqueindex, key.c_str(), row);
  }
}

}  // namespace

// Frees the values, runs the reclaim callback, frees the row.
void df_freerow(tableindex t, std::unique_ptr<df_row> row) {
  static constexpr char ERR_FNAME[] = "df_oldrow";
  // The payloads' room stays for the next values (a table is most often
  // emptied to be loaded again).
  for (auto& v : row->values)
    if (v) df_sparekeep(*v);
  row->values.clear();
  const df_formatdef& fmt = df_tformat(t);
  if (fmt.rcb != nullptr && fmt.rcb(t, row.get()) == 0)
    df_log(ERR_FNAME, ERR_ERROR, 0, "memory reclaim callback failure, table: %s row: %d",
           df_tables[t].name.c_str(), row->rownum);
}

std::unique_ptr<df_row> df_newrow(int maxvalue) {
  static constexpr char ERR_FNAME[] = "df_newrow";
  if (df_tracing()) df_trace(ERR_FNAME, "%d", maxvalue);
  auto row = std::make_unique<df_row>();
  row->maxvalue = maxvalue;
  // One allocation for all value slots: adding values never reallocates.
  row->values.reserve(maxvalue > 0 ? static_cast<size_t>(maxvalue) : 0);
  return row;
}

df_row* df_addrow(tableindex t, int position) {
  static constexpr char ERR_FNAME[] = "df_addrow";
  df_needinit(ERR_FNAME);
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d", tab.name.c_str(), position);
  const df_formatdef& fmt = df_formats[tab.format];
  auto row = df_newrow(fmt.maxvalue);
  for (fieldindex i : fmt.rowdefaults) {
    const df_fielddef& fd = fmt.fields[i];
    if (row->valcnt() >= fmt.maxvalue)
      df_fatal(ERR_FNAME, "unexpected NULL return from df_newfield: %s",
               err_traceFmtAlloc("too many values, maximum allowed is %d", fmt.maxvalue).c_str());
    row->values.push_back(df_defaultvalue(i, fd));
  }
  df_row* p = row.get();
  std::string msg;
  df_linkrowindex(t, position, row, msg, 0);
  return p;
}

int df_linkrowindex(tableindex t, int position, std::unique_ptr<df_row>& row, std::string& errmsg,
                    int unique) {
  static constexpr char ERR_FNAME[] = "df_linkrowindex";
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  if (!row) df_fatal(ERR_FNAME, "NULL 'row' parameter");
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d,%d", tab.name.c_str(), position, unique);
  if (unique && !df_uniquerow(t, row.get(), errmsg)) return 0;
  size_t n = tab.rows.size();
  size_t at = n;  // -1, a position past the end, any other negative: last
  if (position == 0 || n == 0)
    at = 0;
  else if (position > 0 && static_cast<size_t>(position) < n)
    at = static_cast<size_t>(position);
  tab.rows.insert(tab.rows.begin() + static_cast<long>(at), std::move(row));
  df_numberfrom(tab, at);
  df_countrow(t, tab.rows[at].get(), 1);
  return 1;
}

int df_uniquerow(tableindex t, df_row* row, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_uniquerow";
  df_tabledef& tab = df_tables[t];
  const df_formatdef& fmt = df_formats[tab.format];
  // The positions whose keys this check entered, withdrawn again when a
  // later value fails, so that a refused row leaves no key behind.  They
  // fit in a fixed room unless a unique field repeats.
  int fixed[DF_MAXUNIQUE];
  int nfixed = 0;
  std::vector<int> more;
  std::string scratch;
  auto withdraw = [&](int pos) {
    const df_value& v = *row->values[pos];
    const df_fielddef& fd = fmt.fields[v.field];
    df_keydelete(tab, fd.uniqueindex, df_keycstr(fd, v, scratch));
  };
  for (int i = 0; i < row->valcnt(); ++i) {
    const df_value& v = *row->values[i];
    const df_fielddef& fd = fmt.fields[v.field];
    if (!fd.unique) continue;
    bool dup;
    if (fd.uniqueindex >= 0 && tab.keys[fd.uniqueindex]) {
      const char* key = df_keycstr(fd, v, scratch);
      if (key == nullptr) df_nokey(ERR_FNAME, t, row, i);
      dup = !df_keyadd(tab, fd.uniqueindex, key, row);
      if (!dup) {
        if (nfixed < DF_MAXUNIQUE)
          fixed[nfixed++] = i;
        else
          more.push_back(i);
      }
    } else {
      dup = df_uniquesearch(t, v.field, v, nullptr, -1);
    }
    if (dup) {
      for (int k = 0; k < nfixed; ++k) withdraw(fixed[k]);
      for (int pos : more) withdraw(pos);
      errmsg = err_traceFmtAlloc("%s duplicate value", fd.name.c_str());
      return 0;
    }
  }
  return 1;
}

void df_renumber(tableindex t) { df_numberfrom(df_tables[t], 0); }

int df_rowcheck(tableindex t, df_row* row, std::string& errmsg) {
  errmsg.clear();
  const df_formatdef& fmt = df_tformat(t);
  if (fmt.cb == nullptr) return 0;
  return fmt.cb(t, row, errmsg) ? 0 : 2;
}

int df_checkrow(tableindex t, df_row* row) {
  static constexpr char ERR_FNAME[] = "df_checkrow";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  if (row->valcnt() == 0) return DF_EMPTY;
  const df_formatdef& fmt = df_tformat(t);
  for (fieldindex f = 0; f < fmt.fieldcnt; ++f) {
    if (fmt.fields[f].optional) continue;
    bool found = false;
    for (const auto& v : row->values)
      if (v->field == f) {
        found = true;
        break;
      }
    if (!found) return DF_INVALID;
  }
  std::string msg;
  return df_rowcheck(t, row, msg) == 0 ? DF_OK : DF_ROWREFUSED;
}

df_row* df_findrow(tableindex t, int n, df_row*& previous) {
  static constexpr char ERR_FNAME[] = "df_findrow";
  df_needinit(ERR_FNAME);
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  previous = nullptr;
  if (n < 1 || static_cast<size_t>(n) > tab.rows.size()) return nullptr;
  if (n > 1) previous = tab.rows[n - 2].get();
  return tab.rows[n - 1].get();
}

int df_deleterow(tableindex t, int n) {
  static constexpr char ERR_FNAME[] = "df_deleterow";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  df_row* previous = nullptr;
  df_row* row = df_findrow(t, n, previous);
  if (row == nullptr) return 0;
  df_deleterowptr(t, previous, row);
  return 1;
}

df_row* df_deleterowptr(tableindex t, df_row* previous, df_row* row) {
  static constexpr char ERR_FNAME[] = "df_deleterowptr";
  df_needinit(ERR_FNAME);
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  (void)previous;  // the vector knows each row's neighbours
  long at = df_rowplace(tab, row);
  if (at < 0)
    df_fatal(ERR_FNAME, "row %d line %d is not in table %s", row->rownum, row->linenum,
             tab.name.c_str());
  df_withdrawrow(t, row);
  df_countrow(t, row, -1);
  std::unique_ptr<df_row> owned = std::move(tab.rows[at]);
  tab.rows.erase(tab.rows.begin() + at);
  df_freerow(t, std::move(owned));
  df_numberfrom(tab, static_cast<size_t>(at));
  return static_cast<size_t>(at) < tab.rows.size() ? tab.rows[at].get() : nullptr;
}

void df_oldrow(tableindex t, std::unique_ptr<df_row> row) {
  static constexpr char ERR_FNAME[] = "df_oldrow";
  if (!row) df_fatal(ERR_FNAME, "NULL ptr parameter");
  df_needtable(ERR_FNAME, t);
  // A store into a row that never got linked may have entered keys for it.
  df_withdrawrow(t, row.get());
  df_freerow(t, std::move(row));
}

void df_oldvalue(tableindex t, df_row* row, int position) {
  static constexpr char ERR_FNAME[] = "df_oldvalue";
  df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  if (position < 0 || position >= row->valcnt())
    df_fatal(ERR_FNAME, "invalid 'index' parameter value %d", position);
  if (!row->values[position])
    df_fatal(ERR_FNAME, "NULL field value pointer, table:%d, row:%d, field:%d", t, row->rownum,
             position);
  if (df_islinked(df_tables[t], row)) df_countvalue(t, row, position, -1);
  row->values[position].reset();
}

int df_deletevalue(tableindex t, df_row* row, int position) {
  static constexpr char ERR_FNAME[] = "df_deletevalue";
  df_needinit(ERR_FNAME);
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d", tab.name.c_str(), position);
  if (position < 0 || position >= row->valcnt()) return DF_NOTFOUND;
  const df_value& v = *row->values[position];
  const df_fielddef& fd = df_formats[tab.format].fields[v.field];
  if (fd.layout != NAMEVALUE || !fd.optional) return DF_INVALID;
  if (fd.unique && fd.uniqueindex >= 0 && tab.keys[fd.uniqueindex]) {
    std::string key;
    if (!df_keytext(fd, v, key)) df_nokey(ERR_FNAME, t, row, position);
    df_keywithdraw(tab, fd.uniqueindex, key.c_str(), row);
  }
  // The last value moves into the hole: the row is counted afresh.
  bool linked = df_islinked(tab, row);
  if (linked) df_countrow(t, row, -1);
  row->values[position].reset();
  if (position != row->valcnt() - 1) row->values[position] = std::move(row->values.back());
  row->values.pop_back();
  if (linked) df_countrow(t, row, 1);
  return DF_OK;
}

void df_deletefieldvalue(tableindex t, fieldindex fld, df_row* row) {
  static constexpr char ERR_FNAME[] = "df_deletefieldvalue";
  df_needinit(ERR_FNAME);
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  const df_fielddef& fd = df_needfield(ERR_FNAME, df_formats[tab.format], fld);
  if (fd.layout != NAMEVALUE || !fd.optional)
    df_fatal(ERR_FNAME, "%s cannot be deleted", fd.name.c_str());
  for (int i = row->valcnt() - 1; i >= 0; --i) {
    if (row->values[i]->field != fld) continue;
    if (df_deletevalue(t, row, i) != DF_OK)
      df_fatal(ERR_FNAME, "df_deletevalue(%s,%s,%d) failed", tab.name.c_str(), fd.name.c_str(), i);
  }
}
