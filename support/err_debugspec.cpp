// Error package: the per-package debug table.
#include <cstring>
#include <string>

#include "support/err.h"

namespace {

struct err_debugrow {
  const char* name;
  int level;
};

// One row per package prefix and for main; the table ends with a row with no name.
err_debugrow err_debug_spec[] = {
    {"err", 0}, {"str", 0}, {"utl", 0}, {"fil", 0}, {"hash", 0}, {"opt", 0},  {"dmn", 0},
    {"com", 0}, {"cgi", 0}, {"df", 0},  {"tap", 0}, {"snpp", 0}, {"main", 0}, {nullptr, 0},
};

err_debugrow* err_debugrowof(const char* name) {
  for (err_debugrow* row = err_debug_spec; row->name; ++row)
    if (std::strcmp(row->name, name) == 0) return row;
  return nullptr;
}

}  // namespace

void err_debugparse(const char* text) {
  if (!text) return;
  std::string copy = text;
  char* save = nullptr;
  for (char* name = strtok_r(copy.data(), " ,:", &save); name;
       name = strtok_r(nullptr, " ,:", &save)) {
    char* value = strtok_r(nullptr, " ,:", &save);
    int level =
        value && value[0] >= '0' && value[0] <= '9' && value[1] == '\0' ? value[0] - '0' : 0;
    if (err_debugrow* row = err_debugrowof(name)) row->level = level;
    if (!value) break;
  }
}

int err_debuglevel(const char* package) {
  if (!package) return 0;
  err_debugrow* row = err_debugrowof(package);
  return row ? row->level : 0;
}
