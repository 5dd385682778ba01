// Utility package: state, start-up and clean-up, the revision line.
#include <cstring>

#include "support/sup_report.h"
#include "support/utl.h"
#include "support/utl_internal.h"

// Holds the trace level and the initialised flag that utility functions check through
// utl_needinit, so utl_init has to run before them.
int utl_debug = 0;
bool utl_initialized = false;

void utl_init(int level) {
  static constexpr char ERR_FNAME[] = "utl_init";
  utl_debug = level;
  if (utl_tracing()) sup_trace(ERR_FNAME, "%d", level);
  // Set before utl_macroreset, so that a utl_needinit check made in there would pass.
  utl_initialized = true;
  utl_macroreset();
}

void utl_cleanup() {
  static constexpr char ERR_FNAME[] = "utl_cleanup";
  utl_needinit(ERR_FNAME);
  if (utl_tracing()) sup_traceempty(ERR_FNAME);
}

void utl_needinit(const char* fname) { sup_needinit(fname, utl_initialized); }

void utl_printrevision(const char* revision, FILE* stream) {
  // "$Revision: 3.18 $" prints as "Revision: 3.18 ".
  size_t len = revision ? std::strlen(revision) : 0;
  // Texts shorter than two characters, NULL included, print as an empty line; the test also keeps
  // the unsigned len - 2 from wrapping.
  std::string inner = len >= 2 ? std::string(revision + 1, len - 2) : std::string();
  std::fprintf(stream, "%s\n", inner.c_str());
}
