// The transmitter's process state, its reports and paths, and its settings.
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "paging/pag.h"
#include "support/err.h"
#include "support/utl.h"
#include "tap/tap.h"
#include "xmit/quorvxmit.h"

// Holds the process state the transmitter's other parts share, and wraps the error package for
// their reports. Log lines and traces return to the caller, while xmit_internal ends the program.
// The paths are built from the current spool directory and device id on each call, so they follow
// a reload.
bool xmit_initialized = false;
std::optional<std::string> xmit_esclock;
int xmit_queuewait = 10;
bool xmit_touch = false, xmit_snpp = false, xmit_tapm = false, xmit_tapd = false;
// No table yet; globinit creates all four before the pass loop starts.
tableindex xmit_table_queue = -1, xmit_table_action = -1, xmit_table_result = -1,
           xmit_table_temp = -1;

void xmit_log(const char* fname, int level, int errnoflag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, level, 0, errnoflag, 0, 0, fmt, ap);
  va_end(ap);
}

bool xmit_above(int level) { return pag_daemon_debug > level; }

void xmit_trace(const char* fname, const char* fmt, ...) {
  // Traces appear from debug level 6 on. Arguments are evaluated by the caller even when nothing
  // is printed.
  if (!xmit_above(5)) return;
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_DEBUG, 0, 0, 0, 0, fmt, ap);
  va_end(ap);
}

void xmit_internal(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_INTERNAL, 0, 0, 1, 1, fmt, ap);
  va_end(ap);
  err_fatalend(1);  // the report was dropped: a fatal exit is already under way
}

std::string xmit_pidpath() { return pag_daemon_spooldir + "/" + pag_daemon_deviceid + ".pid"; }

std::string xmit_esclockpath() { return pag_daemon_spooldir + "/" + QUORVXMIT_ESCLOCK; }

std::string xmit_tappassword() {
  const char* value = std::getenv(TAP_PASSWORD_ENV);
  // A variable set to an empty string counts as unset.
  return value != nullptr && *value != '\0' ? value : TAP_DEFAULT_PASSWORD;
}

void xmit_sleep(int milliseconds) { utl_sleep(milliseconds); }
