// The server's process flags, its reports and paths, and the configuration
// load shared by start-up and every reload.
#include <unistd.h>

#include <cstdarg>
#include <string>

#include "paging/pag.h"
#include "server/quorvd.h"
#include "support/err.h"

bool quorvd_mainprocess = true;
bool quorvd_lockheld = false;
bool quorvd_initialized = false;

namespace {
// The main process never forks itself away (no detach), so its pid at
// start is its pid for good.
const pid_t quorvd_mainpid = getpid();
}  // namespace

void quorvd_log(const char* fname, int level, int errnoflag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, level, 0, errnoflag, 0, 0, fmt, ap);
  va_end(ap);
}

bool quorvd_inmain() { return quorvd_mainprocess && getpid() == quorvd_mainpid; }

bool quorvd_debugging(int level) { return pag_daemon_debug >= level; }

void quorvd_trace(const char* fname, const char* fmt, ...) {
  if (!quorvd_debugging(6)) return;
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_DEBUG, 0, 0, 0, 0, fmt, ap);
  va_end(ap);
}

std::string quorvd_lockpath() { return pag_daemon_spooldir + "/" + QUORVD_LOCKFILE; }

std::string quorvd_pidpath(const std::string& deviceid) {
  return pag_daemon_spooldir + "/" + deviceid + ".pid";
}

void reinit() {
  static constexpr char ERR_FNAME[] = "reinit";
  if (quorvd_debugging(3)) quorvd_log(ERR_FNAME, ERR_NOTICE, 0, "(re)reading configuration");
  pag_daemoninit(QUORVD_PROGRAM, 1);
  quorvd_initialized = true;
  if (quorvd_inmain() && !pag_daemon_interactive) managedaemons(1);
}
