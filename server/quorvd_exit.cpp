// How the server ends: its signal handler, the exit callback the error
// package runs on every fatal error, and the clean-up both share.
//
// Only the main process runs the daemon entry's admin command, stops the
// transmitters (when it runs as a service) and removes the lock and pid
// files; a request child that ends leaves all of them to the main process.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "io/com.h"
#include "io/dmn.h"
#include "io/snpp.h"
#include "paging/pag.h"
#include "server/quorvd.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/opt.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"

namespace {

// Set once the exit work has begun: a second ending signal, or a fatal
// error inside the exit work, must not run it again.
volatile std::sig_atomic_t ending = 0;

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "SIGTERM";
  }
}

}  // namespace

void cb_signal(int sig) {
  static constexpr char ERR_FNAME[] = "cb_signal";
  quorvd_trace(ERR_FNAME, "sig:%d pid:%d", sig, static_cast<int>(getpid()));
  switch (sig) {
    case SIGHUP:
      quorvd_log(ERR_FNAME, ERR_NOTICE, 0, "SIGHUP signal ignored");
      dmn_siginit(pag_daemon_interactive, cb_signal);
      return;
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
      dmn_sighold();
      if (quorvd_inmain()) {
        quorvd_log(ERR_FNAME, ERR_NOTICE, 0, "%s: %s...", signal_name(sig), "exiting");
        cb_error(ERR_FNAME, "exiting on signal", ERR_ERROR);
      } else {
        quorvd_log(ERR_FNAME, ERR_NOTICE, 0, "%s: %s...", signal_name(sig),
                   "child exiting (main process still running)");
        cb_error(ERR_FNAME, "child process exiting on signal (main process still running)",
                 ERR_ERROR);
      }
      err_fatalend(0);
    default:
      // A fault: the report ends in abort(), whose SIGABRT must end the
      // process instead of coming back here.
      std::signal(SIGABRT, SIG_DFL);
      std::signal(sig, SIG_DFL);
      err_logf(ERR_FNAME, ERR_ERROR, 1, 1, 1, 1, "unrecognized signal %d%s", sig,
               quorvd_inmain() ? "" : ", child exiting (main process still running)");
      std::abort();  // the report was dropped: a fatal exit is already under way
  }
}

void cb_error(const char*, const char* text, int) {
  if (!quorvd_initialized || ending) return;
  ending = 1;
  // An ending signal during the exit work of a fatal error would end the
  // process at once, with status 0 and the transmitters left running.
  dmn_sighold();
  if (quorvd_inmain() && pag_daemon_admincmd)
    pag_cmd(pag_daemon_shellexe.c_str(), pag_daemon_admincmd->c_str(), text ? text : "", -1,
            nullptr);
  pag_daemoncleanup();
  globcleanup();
}

void globcleanup() {
  static constexpr char ERR_FNAME[] = "globcleanup";
  quorvd_trace(ERR_FNAME, "%s", "");
  if (quorvd_inmain() && !pag_daemon_interactive) managedaemons(0);
  if (quorvd_inmain() && quorvd_lockheld) {
    const std::string lock = quorvd_lockpath();
    dmn_unlock(lock.c_str());
    unlink(quorvd_pidpath(pag_daemon_deviceid).c_str());
  }
  pag_cleanup();
  snpp_cleanup();
  com_cleanup();
  // The table engine's key indexes are hash tables: it lets go of them
  // before the hash package ends.
  df_cleanup();
  hash_cleanup();
  dmn_cleanup();
  opt_cleanup();
  fil_cleanup();
  utl_cleanup();
  str_cleanup();
  err_cleanup();
}
