// Administration utility: package start-up and clean-up, the work tables and
// the utility's own reports.
#include <cstdarg>
#include <cstdio>

#include "io/dmn.h"
#include "paging/pag_schema.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/opt.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "util/util.h"

int util_debug = 0;

tableindex table_rule_work = -1, table_device_work = -1, table_alias_work = -1,
           table_region_work = -1, table_filter_work = -1;

namespace {

// The data revision of every table cache and message file this system writes.
constexpr int UTIL_DATA_REVISION = 2;

}  // namespace

void util_init(int level) {
  util_debug = level;
  // Reports go to standard error; the utility has no exit callback, since a
  // failed command leaves nothing behind that needs undoing.
  err_init(UTIL_PROGRAM, level, stderr, "Quorvalin administrator", "", "", "", "", "", nullptr);
  str_init(level);
  utl_init(level);
  fil_init(level);
  opt_init(level);
  dmn_init(level);
  df_init(level, UTIL_DATA_REVISION);
  hash_init(level);
  pag_init(level);

  table_rule_work = df_table(pag_format_rule, "quorvutil.table_rule_work", 0);
  table_device_work =
      df_table(pag_format_device, "quorvutil.table_device_work", PAG_DEVICE_HASHSIZE);
  table_alias_work = df_table(pag_format_alias, "quorvutil.table_alias_work", PAG_ALIAS_HASHSIZE);
  table_region_work = df_table(pag_format_region, "quorvutil.table_region_work", 0);
  table_filter_work = df_table(pag_format_filter, "quorvutil.table_filter_work", 0);
}

void util_cleanup() {
  for (tableindex t :
       {table_rule_work, table_device_work, table_alias_work, table_region_work, table_filter_work})
    if (t >= 0) df_empty(t);
  pag_cleanup();
  // The table engine's key indexes are hash tables: the table engine lets
  // go of them before the hash package ends.
  df_cleanup();
  hash_cleanup();
  dmn_cleanup();
  opt_cleanup();
  fil_cleanup();
  utl_cleanup();
  str_cleanup();
  err_cleanup();
}

void util_trace(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_DEBUG, 0, 0, 0, 0, fmt, ap);
  va_end(ap);
}

void util_fatal(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_ERROR, 0, 0, 1, UTIL_EXIT_ERROR, fmt, ap);
  va_end(ap);
  // Reached only when a fatal end is already under way.
  err_fatalend(UTIL_EXIT_ERROR);
}
