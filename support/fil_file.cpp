// File package: state, file tests and time stamps.
#include <sys/stat.h>

#include "support/fil.h"
#include "support/fil_internal.h"
#include "support/sup_report.h"

// Answers questions about a path with one stat call each, and holds the trace level and init flag
// of the file package. The file tests and the cleanup check that flag through fil_needinit before
// they look at their arguments. So fil_init has to run first.
int fil_debug = 0;
bool fil_initialized = false;

void fil_needinit(const char* fname) { sup_needinit(fname, fil_initialized); }

void fil_init(int level) {
  static constexpr char ERR_FNAME[] = "fil_init";
  // Stored before the trace test, so this call is already traced under the new level.
  fil_debug = level;
  if (fil_tracing()) sup_trace(ERR_FNAME, "%d", level);
  fil_initialized = true;
}

void fil_cleanup() {
  static constexpr char ERR_FNAME[] = "fil_cleanup";
  fil_needinit(ERR_FNAME);
  if (fil_tracing()) sup_traceempty(ERR_FNAME);
}

int fil_exist(const char* path) {
  static constexpr char ERR_FNAME[] = "fil_exist";
  fil_needinit(ERR_FNAME);
  if (fil_tracing()) sup_trace(ERR_FNAME, "%s", path ? path : "NULL");
  if (!path) sup_internal(ERR_FNAME, "NULL 'path' parameter");
  struct stat st;
  // stat follows symbolic links, so a dangling link gives 0, as does any other stat failure.
  if (stat(path, &st) != 0) return 0;
  // FIFOs and sockets count as files.
  return !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode);
}

int fil_ts(const char* path, time_t* atime, time_t* mtime, time_t* ctime) {
  static constexpr char ERR_FNAME[] = "fil_ts";
  fil_needinit(ERR_FNAME);
  if (fil_tracing()) sup_trace(ERR_FNAME, "%s", path ? path : "NULL");
  if (!path) sup_internal(ERR_FNAME, "NULL 'path' parameter");
  if (!atime || !mtime || !ctime) sup_internal(ERR_FNAME, "NULL data parameter");
  struct stat st;
  // On failure the three outputs keep their old contents.
  if (stat(path, &st) != 0) return 0;
  *atime = st.st_atime;
  *mtime = st.st_mtime;
  *ctime = st.st_ctime;
  return 1;
}
