// quorvxmit: the transmitter daemon.
//
// Started by the server (always with -i) for one transmitter entry of the
// device table, it passes over the spool directory every queue wait and
// delivers the messages its entry serves.  Nothing but the spool directory
// and its own requests to the server connects it with the rest of the
// system.
#include <sys/stat.h>
#include <unistd.h>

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

void start_errors() {
  const char* logfn = pag_daemon_logfn ? pag_daemon_logfn->c_str() : nullptr;
  err_initfn(QUORVXMIT_TITLE, pag_daemon_debug, logfn, pag_daemon_interactive, "Quorvalin server",
             "", "", "", "", "", cb_error);
}

void globinit(int argc, char** argv) {
  static constexpr char ERR_FNAME[] = "globinit";
  pag_daemoncmdline(QUORVXMIT_PROGRAM, argc, argv, 0);
  start_errors();
  xmit_trace(ERR_FNAME, "%s", "");

  const int level = pag_daemon_debug;
  str_init(level);
  utl_init(level);
  fil_init(level);
  opt_init(level);
  dmn_init(level);
  df_init(level, 2);
  com_init(level);
  snpp_init(level);
  hash_init(level);
  tap_init(level);
  pag_init(level);
  pag_macroinit();

  reinit();
  dmn_siginit(pag_daemon_interactive, cb_signal);
  if (!pag_daemon_interactive) {
    dmn_daemon(pag_daemon_spooldir.c_str(), QUORVXMIT_TITLE, nullptr);
    // The service process writes its log afresh from here on.
    err_cleanup();
    start_errors();
  }

  const std::string pidfile = xmit_pidpath();
  if (!dmn_pid(pidfile.c_str()))
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 1, 1, "unable to write '%s'", pidfile.c_str());
  xmit_trace(ERR_FNAME, "main pid: %d", static_cast<int>(getpid()));
  // Every file the daemon creates is given its mode explicitly.
  umask(0);

  xmit_table_queue = df_table(pag_format_msg, "quorvxmit.table_msg_queue", 0);
  xmit_table_action = df_table(pag_format_msg, "quorvxmit.table_msg_action", 0);
  xmit_table_result = df_table(pag_format_msg, "quorvxmit.table_msg_result", 0);
  xmit_table_temp = df_table(pag_format_msg, "quorvxmit.table_msg_temp", 0);
}

}  // namespace

int main(int argc, char** argv) {
  globinit(argc, argv);
  spooler();
}
