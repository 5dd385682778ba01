// Change detection of the five table caches: the stored header of each cache
// (row count, body size, checksum) and the cache file's identity (device,
// inode, modification time, size).
//
// The checksum is a plain byte sum, so a cache edited in place with one row
// changed can keep all three header values; the file's modification time
// and size still tell.  A cache replaced by a rename gets a new inode and
// causes a reload even with the same content, which is harmless.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "paging/pag_daemon.h"
#include "paging/pag_internal.h"
#include "paging/pag_schema.h"
#include "paging/pag_spool.h"
#include "paging/pag_spool_internal.h"
#include "support/sup_report.h"
#include "table/df_io.h"

pag_cachesum pag_sum_rule;
pag_cachesum pag_sum_device;
pag_cachesum pag_sum_alias;
pag_cachesum pag_sum_region;
pag_cachesum pag_sum_filter;

namespace {

struct CacheSlot {
  const char* name;
  const int* table;   // the live table the cache loads into
  pag_cachesum* sum;  // stored by pag_sumcheck(1)
  // What the last load of the live table from this cache saw, so that the
  // sums stored belong to the very file that was loaded.
  pag_cachesum loaded;
  std::string loadeddir;
};

// In the order the change check reads them.
std::array<CacheSlot, 5> slots = {{
    {"rule.cache", &pag_table_rule, &pag_sum_rule, {}, {}},
    {"device.cache", &pag_table_device, &pag_sum_device, {}, {}},
    {"alias.cache", &pag_table_alias, &pag_sum_alias, {}, {}},
    {"region.cache", &pag_table_region, &pag_sum_region, {}, {}},
    {"filter.cache", &pag_table_filter, &pag_sum_filter, {}, {}},
}};

// Reads a cache's header and identity now; a cache that cannot be read ends
// the program.
pag_cachesum read_sum(const std::string& spooldir, const CacheSlot& slot) {
  static constexpr char ERR_FNAME[] = "pag_sumcheck";
  std::string path = spooldir + "/" + slot.name;
  plt_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) sup_fatal(ERR_FNAME, 1, "unable to read '%s'", path.c_str());
  struct stat st;
  if (fstat(fd.get(), &st) < 0) sup_fatal(ERR_FNAME, 1, "unable to read '%s'", path.c_str());
  int32_t version = 0, level = 0;
  std::string format;
  pag_cachesum sum;
  if (df_streamhdrread(*slot.table, fd.get(), version, level, format, sum.rowcnt, sum.size,
                       sum.csum) != DF_OK)
    sup_fatal0(ERR_FNAME, "invalid or corrupt table '%s'", path.c_str());
  if (fd.close() < 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "close of '%s' failed", path.c_str());
  sum.set = true;
  sum.dev = st.st_dev;
  sum.ino = st.st_ino;
  sum.mtime_sec = st.st_mtim.tv_sec;
  sum.mtime_nsec = st.st_mtim.tv_nsec;
  sum.fsize = st.st_size;
  return sum;
}

}  // namespace

void pag_sumrecord(const std::string& spooldir, const char* filename, tableindex t,
                   const pag_cachesum& sum) {
  for (CacheSlot& slot : slots) {
    if (t == *slot.table && std::string_view(filename) == slot.name) {
      slot.loaded = sum;
      slot.loadeddir = spooldir;
    }
  }
}

int pag_sumcheck(int remember) {
  static constexpr char ERR_FNAME[] = "pag_sumcheck";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(PAG_SPOOL_TRACE)) pag_trace(ERR_FNAME, "%d", remember);
  const std::string& spooldir = pag_daemon_spooldir;
  for (CacheSlot& slot : slots) {
    if (remember) {
      bool fromload = slot.loaded.set && slot.loadeddir == spooldir;
      *slot.sum = fromload ? slot.loaded : read_sum(spooldir, slot);
      slot.loaded = {};
      continue;
    }
    if (read_sum(spooldir, slot) != *slot.sum) {
      if (pag_tracing(PAG_SPOOL_TRACE))
        pag_trace(ERR_FNAME, "'%s/%s' changed", spooldir.c_str(), slot.name);
      return 1;
    }
  }
  return remember ? 1 : 0;
}
