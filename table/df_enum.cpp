// Enumeration lists: entries kept in ascending code order, looked up by
// name or by code.  They work without an initialised package.
#include <algorithm>

#include "table/df_internal.h"

void df_enumnew(const char* name, int code, df_elist* elist) {
  static constexpr char ERR_FNAME[] = "df_enumnew";
  if (name == nullptr) df_fatal(ERR_FNAME, "NULL 'name' parameter");
  if (code < 0) df_fatal(ERR_FNAME, "invalid 'code' parameter value %d", code);
  if (elist == nullptr) df_fatal(ERR_FNAME, "NULL 'elist' parameter");
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d", name, code);
  // Before the first entry of an equal or greater code: a repeated code goes
  // first among its peers, so the newest entry of a code is found first.
  auto at = std::find_if(elist->begin(), elist->end(),
                         [code](const df_enumentry& e) { return e.code >= code; });
  elist->insert(at, df_enumentry{name, code});
}

void df_enumold(df_elist* elist) {
  static constexpr char ERR_FNAME[] = "df_enumold";
  if (elist == nullptr) df_fatal(ERR_FNAME, "NULL 'elist' parameter");
  elist->clear();
}

int df_enumfind(const df_elist* elist, const char* name) {
  static constexpr char ERR_FNAME[] = "df_enumfind";
  if (name == nullptr) df_fatal(ERR_FNAME, "NULL 'value' parameter");
  if (elist == nullptr) return -1;
  for (const auto& e : *elist)
    if (e.name == name) return e.code;
  return -1;
}

const df_enumentry* df_enumcodefind(const df_elist* elist, int code) {
  if (elist == nullptr) return nullptr;
  for (const auto& e : *elist)
    if (e.code == code) return &e;
  return nullptr;
}

void df_enumrange(const df_elist* elist, int& min, int& max) {
  min = 0;
  max = 0;
  if (elist == nullptr || elist->empty()) return;
  min = std::min(0, elist->front().code);
  max = elist->back().code;
}

void df_enumdump(const df_elist* elist) {
  static constexpr char ERR_FNAME[] = "df_enumdump";
  if (elist == nullptr) return;
  for (const auto& e : *elist) df_trace(ERR_FNAME, "  enum[%d]: %s", e.code, e.name.c_str());
}
