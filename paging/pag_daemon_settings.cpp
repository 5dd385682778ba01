// The daemon settings: from the command line, and from the daemon entry
// at each configuration load.
#include "paging/pag_daemon.h"
#include "paging/pag_internal.h"

// Defines the process-wide settings that the command-line parser and each configuration load fill
// in, and resets the entry-derived ones at exit.
std::string pag_daemon_spooldir;
std::string pag_daemon_quorvhome;
std::string pag_daemon_deviceid;
int pag_daemon_tcpport = 0;
std::optional<std::string> pag_daemon_logfn;
int pag_daemon_interactive = 0;
int pag_daemon_debug = 0;

df_row* pag_daemon_devicerow = nullptr;
std::optional<std::string> pag_daemon_email;
std::optional<std::string> pag_daemon_admincmd;
std::string pag_daemon_shellexe;
std::string pag_daemon_safechars;
std::string pag_daemon_jobcountfile;
std::string pag_daemon_esccountfile;
int have_duptime_filter = 0;
std::unique_ptr<df_sortindex> pag_sort_region;

// While this is set, take_destination returns before touching the server and port, which keep
// their earlier values, so test the region first.
std::optional<std::string> pag_client_region;
std::string pag_client_server;
int pag_client_tcpport = 0;

void pag_daemoncleanup() {
  static constexpr char ERR_FNAME[] = "pag_daemoncleanup";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s", "");
  // The row belongs to pag_table_device, so the pointer is dropped, not freed.
  pag_daemon_devicerow = nullptr;
  // A reload without email or admincmd keeps the old value; only this reset empties them.
  pag_daemon_email.reset();
  pag_daemon_admincmd.reset();
  pag_daemon_shellexe.clear();
  pag_daemon_safechars.clear();
  pag_daemon_jobcountfile.clear();
  pag_daemon_esccountfile.clear();
}
