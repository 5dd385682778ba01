// quorvd: the server daemon.
//
// The main process takes the spool directory's single-instance lock, loads
// the configuration from the table caches, and serves every connection in
// a request child of its own, which answers one request through the paging
// library and exits.  Before and after each fork the main process compares
// the caches' stored headers and reloads when one changed, so a table edit
// or a compile is in force from the next connection on.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>

#include "io/com.h"
#include "io/dmn.h"
#include "io/snpp.h"
#include "paging/pag.h"
#include "paging/pag_server.h"
#include "server/quorvd.h"
#include "support/err.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/opt.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"

namespace {

// The request tables, made once and reused by every request child.
tableindex actiontable = -1;
tableindex responsetable = -1;

// The signals that end the server: while the main process checks the
// caches and reloads, they wait until it is back in its accept wait, so the
// exit work (which allocates, and stops transmitters) never runs on top of
// an allocation or a half-loaded configuration.
class ending_signals_held {
 public:
  ending_signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~ending_signals_held() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  ending_signals_held(const ending_signals_held&) = delete;
  ending_signals_held& operator=(const ending_signals_held&) = delete;

 private:
  sigset_t saved_;
};

void start_errors() {
  const char* logfn = pag_daemon_logfn ? pag_daemon_logfn->c_str() : nullptr;
  err_initfn(QUORVD_TITLE, pag_daemon_debug, logfn, pag_daemon_interactive, "Quorvalin server", "",
             "", "", "", "", cb_error);
}

// What stat shows of one cache file.  Caches are only ever replaced by a
// rename, so a cache whose file still shows the same stamp is unchanged.
struct cachestamp {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const cachestamp& o) const {
    return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

constexpr const char* CACHES[] = {"rule.cache", "device.cache", "region.cache", "filter.cache",
                                  "alias.cache"};
cachestamp laststamps[std::size(CACHES)];

// Whether a cache file's stamp differs from the one seen at the last call.
bool stamps_changed() {
  bool changed = false;
  for (size_t i = 0; i < std::size(CACHES); ++i) {
    struct stat st;
    cachestamp now;
    if (stat((pag_daemon_spooldir + "/" + CACHES[i]).c_str(), &st) == 0)
      now = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (!(now == laststamps[i])) changed = true;
    laststamps[i] = now;
  }
  return changed;
}

// A cache changed since the last load: load again.  This runs twice for
// every connection, so a stat of each cache comes first: only a file that
// was replaced since the last look has its stored header read and compared.
void reload_on_change() {
  ending_signals_held held;
  if (!stamps_changed()) return;
  if (!pag_sumcheck(0)) return;
  reinit();
}

void cb_clientsetup(int) { reload_on_change(); }

void cb_processclient(int fd) {
  quorvd_mainprocess = false;
  pag_daemonaction(actiontable, responsetable, fd);
}

void cb_clientcleanup(int) { reload_on_change(); }

void globinit(int argc, char** argv) {
  static constexpr char ERR_FNAME[] = "globinit";
  pag_daemoncmdline(QUORVD_PROGRAM, argc, argv, 1);
  start_errors();
  // The transmitters take no -p: through the environment they inherit,
  // their own requests (escalations) reach this server's port, whether it
  // came from -p, QUORV_PORT or the services file.
  setenv("QUORV_PORT", std::to_string(pag_daemon_tcpport).c_str(), 1);
  quorvd_trace(ERR_FNAME, "%s", "");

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
  pag_init(level);
  pag_macroinit();

  const std::string lock = quorvd_lockpath();
  if (!dmn_lock(lock.c_str()))
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 1, 1, "%s already running", QUORVD_PROGRAM);
  quorvd_lockheld = true;

  // Lock files of messages that a crashed daemon held.
  pag_cleanspool(pag_daemon_spooldir.c_str());
  reinit();

  actiontable = df_table(pag_format_msg, "daemon.actiontable", 0);
  responsetable = df_table(pag_format_msg, "daemon.responsetable", 0);

  dmn_siginit(pag_daemon_interactive, cb_signal);
  if (!pag_daemon_interactive) {
    dmn_daemon(pag_daemon_spooldir.c_str(), QUORVD_TITLE, nullptr);
    // The service process writes its log afresh from here on.
    err_cleanup();
    start_errors();
  }

  const std::string pidfile = quorvd_pidpath(pag_daemon_deviceid);
  if (!dmn_pid(pidfile.c_str()))
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 1, 1, "unable to write '%s'", pidfile.c_str());
  if (quorvd_debugging(6))
    quorvd_log(ERR_FNAME, ERR_DEBUG, 0, "main pid: %d", static_cast<int>(getpid()));
  // Every file the daemon creates is given its mode explicitly.
  umask(0);
}

}  // namespace

int main(int argc, char** argv) {
  globinit(argc, argv);
  const std::string port = std::to_string(pag_daemon_tcpport);
  dmn_serverloop(port.c_str(), "tcp_number", cb_processclient, cb_clientsetup, cb_clientcleanup);
}
