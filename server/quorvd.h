// The server daemon quorvd: its process state and the steps its files share.
//
// One main process holds the spool directory's single-instance lock, loads
// the configuration from the table caches, listens on the server's port and
// forks one request child per connection (quorvd_main.cpp).  When it runs
// as a service it also keeps one transmitter process (quorvxmit) running
// for every transmitter entry of the device table (quorvd_xmit.cpp).  It
// ends in order on SIGTERM, and on SIGINT and SIGQUIT when interactive
// (quorvd_exit.cpp).
//
// State: the process flags below, set only by the main process before any
// request child is forked (a child clears the main-process flag first
// thing), and the transmitter table, which only the main process touches.
//
// Diagnostics: every report goes through the error package; a failure of a
// configuration load ends the main process with status 1, a fatal error in
// a request child ends only that child.
#pragma once

#include <string>

inline constexpr const char QUORVD_PROGRAM[] = "quorvd";
inline constexpr const char QUORVD_TITLE[] = "Quorvalin (quorvd)";
inline constexpr const char QUORVD_LOCKFILE[] = "quorvd.lock";

// ---- reports ----

// One message of the program (level of the error package, errnoflag adds
// the system's error text); never ends the program.
[[gnu::format(printf, 4, 5)]] void quorvd_log(const char* fname, int level, int errnoflag,
                                              const char* fmt, ...);
// The debug level given by -x is at least level.
bool quorvd_debugging(int level);
// The entry trace of a function ("all quorvd function calls", level 6).
[[gnu::format(printf, 2, 3)]] void quorvd_trace(const char* fname, const char* fmt, ...);

// ---- process flags ----

extern bool quorvd_mainprocess;  // false in every request child
// Whether this is the main process: the flag, and the pid besides, since a
// signal can reach a request child between its fork and its first step.
bool quorvd_inmain();
extern bool quorvd_lockheld;     // the single-instance lock is taken
extern bool quorvd_initialized;  // the first configuration load is done

// "<spooldir>/quorvd.lock" and "<spooldir>/<deviceid>.pid".
std::string quorvd_lockpath();
std::string quorvd_pidpath(const std::string& deviceid);

// ---- configuration load (quorvd_state.cpp) ----

// Loads the configuration from the caches and, in the main process of a
// service, brings the transmitters in line with the device table.
void reinit();

// ---- transmitters (quorvd_xmit.cpp) ----

// At most this many transmitters run at once.
inline constexpr int QUORVD_MAXXMIT = 20;

// start 1: starts every transmitter entry that runs no transmitter yet and
// stops those whose entry is gone; start 0: stops every transmitter of the
// table (the table itself stays).
void managedaemons(int start);

// The pid of the transmitter for entry name when its pid file names a
// living quorvxmit process serving that entry (read from
// /proc/<pid>/cmdline), else -1.  A pid file naming any other process is
// stale; with removestale it is removed.
int quorvd_xmitpid(const std::string& name, bool removestale);

// Whether the argument vector (as /proc/<pid>/cmdline holds it, NUL
// separated) is that of a quorvxmit serving entry name: the base name of
// the first argument is "quorvxmit" and "-C name" follows.
bool quorvd_isxmitcmdline(const std::string& cmdline, const std::string& name);

// ---- ending (quorvd_exit.cpp) ----

// The signal handler given to dmn_siginit.
void cb_signal(int sig);
// The exit callback given to the error package.
void cb_error(const char* fname, const char* text, int level);
// Stops the transmitters (main process of a service), removes the lock and
// pid files (main process holding the lock) and cleans up the packages.
void globcleanup();
