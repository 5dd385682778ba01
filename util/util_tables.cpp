// Administration utility: compiling text table files into the table caches
// of a spool directory, and decompiling the caches back to text.
//
// A table is checked against the tables it refers to, so each command first
// loads the caches its table depends on: device needs the rules (person
// entries are checked by rule), alias the rules, the regions and a checked
// device table (members are persons or id@region addresses), region the
// rules, filter the rules and a checked device table.  Nothing is written
// until the whole table has been read and checked, and the cache is then
// replaced in one rename, so a failed compile leaves the previous cache in
// place and a running daemon sees either the old table or the new one.
#include <cstdio>
#include <cstring>
#include <string>

#include "paging/pag_alias.h"
#include "paging/pag_device.h"
#include "paging/pag_schema.h"
#include "paging/pag_spool.h"
#include "support/err.h"
#include "table/df.h"
#include "table/df_io.h"
#include "util/util.h"

namespace {

// The caches a table may depend on, loaded in this order.
enum util_dep : unsigned { DEP_RULE = 1, DEP_REGION = 2, DEP_DEVICE = 4 };

struct util_tablekind {
  const char* word;
  const char* cache;  // file name in the spool directory
  tableindex* live;   // the paging library's live table
  unsigned deps;
};

// Table words and what each loads first.  expdevice is a word of the
// decompile only: the device cache with class inheritance applied.
const util_tablekind UTIL_TABLES[] = {
    {"rule", "rule.cache", &pag_table_rule, 0},
    {"device", "device.cache", &pag_table_device, DEP_RULE},
    {"alias", "alias.cache", &pag_table_alias, DEP_RULE | DEP_REGION | DEP_DEVICE},
    {"region", "region.cache", &pag_table_region, DEP_RULE},
    {"filter", "filter.cache", &pag_table_filter, DEP_RULE | DEP_DEVICE},
    {"expdevice", "device.cache", &pag_table_device, DEP_RULE},
};

const util_tablekind* find_kind(const char* fname, const char* word, bool decompile) {
  for (const util_tablekind& kind : UTIL_TABLES) {
    if (!decompile && std::strcmp(kind.word, "expdevice") == 0) continue;
    if (std::strcmp(kind.word, word) == 0) return &kind;
  }
  util_fatal(fname, "invalid table '%s'", word);
}

std::string cache_path(const char* spooldir, const char* cache) {
  return std::string(spooldir) + "/" + cache;
}

// Loads a cache the command depends on.  Only a cache read whole counts: a
// table that checks against half a rule or device table would fail for
// reasons that are not in the file being compiled.
void load_dependency(const char* fname, const char* spooldir, const char* cache, tableindex t) {
  if (pag_read(spooldir, cache, t) != PAG_READ_OK)
    util_fatal(fname, "unable to open '%s/%s'", spooldir, cache);
}

// The device table a command depends on, loaded and checked (the check
// applies the class inheritance the other tables' checks rely on).
void load_device(const char* fname, const char* spooldir) {
  const std::string path = cache_path(spooldir, "device.cache");
  if (pag_read(spooldir, "device.cache", pag_table_device) != PAG_READ_OK)
    util_fatal(fname, "unable to open '%s'", path.c_str());
  if (!pag_checkdevice(path.c_str(), pag_table_device))
    util_fatal(fname, "invalid data in '%s'", path.c_str());
}

void load_dependencies(const char* fname, const char* spooldir, unsigned deps) {
  if (deps & DEP_RULE) load_dependency(fname, spooldir, "rule.cache", pag_table_rule);
  if (deps & DEP_REGION) load_dependency(fname, spooldir, "region.cache", pag_table_region);
  if (deps & DEP_DEVICE) load_device(fname, spooldir);
}

// Reads the text table file into the (emptied) table; every bad line is
// reported with its number before the run ends, so one run shows them all.
void read_text(const char* fname, tableindex t, const char* infile) {
  const bool use_stdin = std::strcmp(infile, "-") == 0;
  FILE* in = use_stdin ? stdin : std::fopen(infile, "re");
  if (in == nullptr) util_fatal(fname, "unable to open '%s'", infile);
  df_empty(t);
  const int good = df_readf(t, in, infile);
  if (!use_stdin) std::fclose(in);
  if (!good) util_fatal(fname, "invalid data, table not saved");
}

void write_cache(const char* fname, const char* spooldir, const char* cache, tableindex t) {
  if (!pag_write(spooldir, cache, t, nullptr))
    util_fatal(fname, "unable to write '%s'", cache_path(spooldir, cache).c_str());
}

}  // namespace

void util_compile(const char* table, const char* spooldir, const char* infile) {
  static constexpr char ERR_FNAME[] = "util_compile";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s,%s,%s", table, spooldir, infile);
  const util_tablekind* kind = find_kind(ERR_FNAME, table, false);
  load_dependencies(ERR_FNAME, spooldir, kind->deps);
  read_text(ERR_FNAME, *kind->live, infile);

  const std::string path = cache_path(spooldir, kind->cache);
  if (*kind->live == pag_table_device) {
    // The cache holds the entries as written: the check below writes the
    // inherited values into the entries it checks, so the table as read is
    // kept apart first, and every loader applies the inheritance again.
    df_empty(table_device_work);
    df_copy(table_device_work, pag_table_device);
    if (!pag_checkdevice(path.c_str(), pag_table_device))
      util_fatal(ERR_FNAME, "errors in '%s', table not loaded", path.c_str());
    write_cache(ERR_FNAME, spooldir, kind->cache, table_device_work);
    return;
  }
  if (*kind->live == pag_table_alias && !pag_checkalias(path.c_str()))
    util_fatal(ERR_FNAME, "errors in '%s'", path.c_str());
  write_cache(ERR_FNAME, spooldir, kind->cache, *kind->live);
}

void util_decompile(const char* table, const char* spooldir, const char* outfile) {
  static constexpr char ERR_FNAME[] = "util_decompile";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s,%s,%s", table, spooldir, outfile);
  const util_tablekind* kind = find_kind(ERR_FNAME, table, true);
  load_dependencies(ERR_FNAME, spooldir, kind->deps);

  // A cache that holds no rows or too few bytes reads as an empty table
  // (reported by the loader), which gives an empty text.
  const std::string path = cache_path(spooldir, kind->cache);
  const tableindex t = *kind->live;
  if (pag_read(spooldir, kind->cache, t) == PAG_READ_FAILED)
    util_fatal(ERR_FNAME, "unable to open '%s'", path.c_str());
  if (std::strcmp(kind->word, "expdevice") == 0 && !pag_checkdevice(path.c_str(), t))
    util_fatal(ERR_FNAME, "invalid data in '%s'", path.c_str());

  const bool use_stdout = std::strcmp(outfile, "-") == 0;
  FILE* out = use_stdout ? stdout : std::fopen(outfile, "we");
  if (out == nullptr) util_fatal(ERR_FNAME, "unable to open '%s'", outfile);
  // A full disk shows only at the flush or the close: both are checked, so
  // a cut-short text never passes for a whole one.
  bool good = df_writef(t, out, 0, nullptr) != 0;
  good = (use_stdout ? std::fflush(out) : std::fclose(out)) == 0 && good;
  if (!good) util_fatal(ERR_FNAME, "unable to write '%s'", outfile);
}
