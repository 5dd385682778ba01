// Key indexes of unique fields: one hash table per unique field of a table
// created with a hash size above 0, mapping the value's key text to the row
// that holds it.
#include <cstdint>

#include "support/hash.h"
#include "table/df_internal.h"

// Turns a unique value into text and keeps that text in a per-field hash whose stored number is
// the row's address. Adding, finding, deleting and emptying reach the hash through df_hash, which
// yields nullptr where a field has none. The index does not own rows, so a row's keys must be
// withdrawn before the row is freed.
struct df_keyindex {
  std::unique_ptr<hash_table> hash;
};

void df_keyindex_free::operator()(df_keyindex* k) const { delete k; }

// An INT 42 gives "42" and an ENUM code gives its entry's name. Other field types also return
// false, and key is then left as it was.
bool df_keytext(const df_fielddef& fd, const df_value& v, std::string& key) {
  switch (fd.ftype) {
    case DF_FIELD_INT:
      key = std::to_string(v.num());
      return true;
    case DF_FIELD_STR:
      key = v.str();
      return true;
    case DF_FIELD_ENUM: {
      const df_enumentry* e = df_enumcodefind(fd.elist, v.num());
      if (e == nullptr) return false;
      key = e->name;
      return true;
    }
    default:
      return false;
  }
}

const char* df_keycstr(const df_fielddef& fd, const df_value& v, std::string& scratch) {
  if (fd.ftype == DF_FIELD_STR) return v.str().c_str();
  return df_keytext(fd, v, scratch) ? scratch.c_str() : nullptr;
}

void df_keycreate(df_tabledef& tab, int idx, int hashsize) {
  static constexpr char ERR_FNAME[] = "df_keycreate";
  auto k = std::unique_ptr<df_keyindex, df_keyindex_free>(new df_keyindex);
  k->hash = hash_tablecreate(hashsize);
  if (!k->hash) df_fatalsys(ERR_FNAME, "malloc failed");
  tab.keys[idx] = std::move(k);
}

// Covers both an index outside 0..DF_MAXUNIQUE-1 and a slot without a hash; find, delete and empty
// take nullptr as nothing to do.
static hash_table* df_hash(df_tabledef& tab, int idx) {
  if (idx < 0 || idx >= DF_MAXUNIQUE || !tab.keys[idx]) return nullptr;
  return tab.keys[idx]->hash.get();
}

bool df_keyadd(df_tabledef& tab, int idx, const char* key, df_row* row) {
  long value = static_cast<long>(reinterpret_cast<intptr_t>(row));
  return hash_lookup(df_hash(tab, idx), key, HASH_ADD, &value) == 1;
}

df_row* df_keyfind(df_tabledef& tab, int idx, const char* key) {
  hash_table* h = df_hash(tab, idx);
  if (h == nullptr) return nullptr;
  long value = 0;
  if (hash_lookup(h, key, HASH_FIND, &value) != 1) return nullptr;
  return reinterpret_cast<df_row*>(static_cast<intptr_t>(value));
}

void df_keydelete(df_tabledef& tab, int idx, const char* key) {
  if (hash_table* h = df_hash(tab, idx)) hash_lookup(h, key, HASH_DELETE, nullptr);
}

// If "7" maps to row A, withdrawing "7" for row B leaves A's entry in place; a plain delete would
// make A unfindable.
void df_keywithdraw(df_tabledef& tab, int idx, const char* key, const df_row* row) {
  if (df_keyfind(tab, idx, key) == row) df_keydelete(tab, idx, key);
}

void df_keyempty(df_tabledef& tab) {
  for (int i = 0; i < DF_MAXUNIQUE; ++i)
    if (hash_table* h = df_hash(tab, i)) hash_tableempty(h);
}

int df_haskeyindex(tableindex t, fieldindex fld) {
  static constexpr char ERR_FNAME[] = "df_haskeyindex";
  df_needinit(ERR_FNAME);
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  const df_fielddef& fd = df_needfield(ERR_FNAME, df_formats[tab.format], fld);
  return fd.unique && df_hash(tab, fd.uniqueindex) != nullptr ? 1 : 0;
}

// The key must be spelled as df_keytext forms it, so an enum is looked up by name, not code. NULL
// can mean no match, a field that is not unique or no index; df_haskeyindex tells the last two
// from the first.
df_row* df_keyrow(tableindex t, fieldindex fld, const char* key) {
  static constexpr char ERR_FNAME[] = "df_keyrow";
  df_needinit(ERR_FNAME);
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  const df_fielddef& fd = df_needfield(ERR_FNAME, df_formats[tab.format], fld);
  if (key == nullptr) df_fatal(ERR_FNAME, "NULL 'key' parameter");
  if (!fd.unique) return nullptr;
  return df_keyfind(tab, fd.uniqueindex, key);
}
