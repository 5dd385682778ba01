// How the transmitter ends: its signal handler, the exit callback the
// error package runs on every fatal error, and the clean-up both share.
//
// A transmitter ends only through a signal or a fatal error; either way it
// runs its entry's admin command, releases the escalation lock, removes
// its pid file and cleans up the packages.  Messages it was working on keep
// their files; their lock files name a dead process and are taken over by
// the next scan.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "io/com.h"
#include "io/dmn.h"
#include "io/snpp.h"
#include "paging/pag.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/opt.h"
#include "support/str.h"
#include "support/utl.h"
#include "tap/tap.h"
#include "table/df.h"
#include "xmit/quorvxmit.h"

namespace {

// Set once the exit work has begun: a second ending signal, or a fatal
// error inside the exit work, must not run it again.
volatile std::sig_atomic_t ending = 0;

}  // namespace

void cb_signal(int sig) {
  static constexpr char ERR_FNAME[] = "cb_signal";
  xmit_trace(ERR_FNAME, "sig:%d pid:%d", sig, static_cast<int>(getpid()));
  switch (sig) {
    case SIGHUP:
      xmit_log(ERR_FNAME, ERR_NOTICE, 0, "SIGHUP signal ignored");
      dmn_siginit(pag_daemon_interactive, cb_signal);
      return;
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
      dmn_sighold();
      xmit_log(ERR_FNAME, ERR_NOTICE, 0, "%s: exiting...",
               sig == SIGINT    ? "SIGINT"
               : sig == SIGQUIT ? "SIGQUIT"
                                : "SIGTERM");
      cb_error(ERR_FNAME, "exiting on signal", ERR_ERROR);
      err_fatalend(0);
    default:
      // A fault: the report ends in abort(), whose SIGABRT must end the
      // process instead of coming back here.
      std::signal(SIGABRT, SIG_DFL);
      std::signal(sig, SIG_DFL);
      err_logf(ERR_FNAME, ERR_ERROR, 1, 1, 1, 1, "unrecognized signal %d", sig);
      std::abort();  // the report was dropped: a fatal exit is already under way
  }
}

void cb_error(const char*, const char* text, int) {
  if (!xmit_initialized || ending) return;
  ending = 1;
  // An ending signal during the exit work of a fatal error would end the
  // process at once, with status 0 and its pid and lock files left.
  dmn_sighold();
  if (pag_daemon_admincmd)
    pag_cmd(pag_daemon_shellexe.c_str(), pag_daemon_admincmd->c_str(), text ? text : "", -1,
            nullptr);
  pag_daemoncleanup();
  globcleanup();
}

void globcleanup() {
  static constexpr char ERR_FNAME[] = "globcleanup";
  xmit_trace(ERR_FNAME, "%s", "");
  if (xmit_esclock) {
    dmn_unlock(xmit_esclock->c_str());
    xmit_esclock.reset();
  }
  unlink(xmit_pidpath().c_str());
  pag_cleanup();
  tap_cleanup();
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
