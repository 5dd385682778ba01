// Daemon frame (pag_daemon): the common command line of the server and the
// transmitter daemons, their configuration load from the spool directory's
// table caches, their own entry in the device table, and configured commands.
//
// State: the daemon settings below, process globals of the paging library.
// The command-line settings are set once by pag_daemoncmdline and live for
// the whole process; the start-up settings are replaced by every
// pag_daemoninit (start-up and each configuration reload) and freed by
// pag_daemoncleanup on the way out.  After start-up the working directory
// is the spool directory and TMPDIR names it.
//
// Life cycle: pag_daemoncmdline before the error package starts (its errors
// go straight to standard error); pag_daemoninit after pag_init and
// pag_macroinit; pag_cmd at any time after that; pag_daemoncleanup in the
// exit path.
//
// Diagnostics: command-line faults print the usage (status 12) or a
// "***ERROR: ..." line (status 1) on standard error.  Start-up faults (a
// cache that cannot be read whole, an alias table with bad rows, no entry of
// this daemon, an invalid region or deviceid) end the program through the
// error package with status 1.  A failing configured command is logged and
// changes nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "table/df.h"
#include "table/df_io.h"

// ---- settings from the command line ----

extern std::string pag_daemon_spooldir;              // -S, else QUORV_SPOOLDIR
extern std::string pag_daemon_quorvhome;             // -H, else QUORV_HOME
extern std::string pag_daemon_deviceid;              // -C, else the program name
extern int pag_daemon_tcpport;                       // -p, QUORV_PORT or the "quorv" service
extern std::optional<std::string> pag_daemon_logfn;  // -l ("-" stderr); unset: event log
extern int pag_daemon_interactive;                   // -i
extern int pag_daemon_debug;                         // -x, 0..9

// ---- settings from the daemon entry (start-up) ----

extern df_row* pag_daemon_devicerow;  // the entry named by pag_daemon_deviceid
extern std::optional<std::string> pag_daemon_email;
extern std::optional<std::string> pag_daemon_admincmd;
extern std::string pag_daemon_shellexe;      // default "/bin/sh"
extern std::string pag_daemon_safechars;     // default PAG_DEFAULT_SAFECHARS
extern std::string pag_daemon_jobcountfile;  // <spooldir>/jobcount
extern std::string pag_daemon_esccountfile;  // <spooldir>/esccount
extern int have_duptime_filter;              // a filter row has a duptime value
// The region table in region order (pag_cb_regionsort), rebuilt at each load.
extern std::unique_ptr<df_sortindex> pag_sort_region;

// Where the daemon's own requests go (escalation, forwarding): a region of
// the region table, else a server host and port.
extern std::optional<std::string> pag_client_region;
extern std::string pag_client_server;
extern int pag_client_tcpport;

// The shell program of a daemon entry without shellexe.
inline constexpr const char* PAG_DEFAULT_SHELL = "/bin/sh";
// Every printable ASCII character but the blank, the double and the single
// quote, the backslash and the backquote (90 characters).
inline constexpr const char* PAG_DEFAULT_SAFECHARS =
    "!#$%&()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_"
    "abcdefghijklmnopqrstuvwxyz{|}~";

// Parses the daemon command line ("S:H:C:p:l:u:ix:hX"); port option 1 for
// the server (which takes -p).  Returns only with every required setting;
// otherwise it prints the usage (exit 12) or the missing setting (exit 1).
void pag_daemoncmdline(const char* program, int argc, char* const argv[], int portoption);
// Prints the short or extended help on standard error; exits 12 with exitflag.
void pag_daemonusage(const char* program, int extended, int portoption, int exitflag);
// Loads the configuration from the caches and takes the daemon entry's
// settings (kind 1 server, 0 transmitter; only traced).
void pag_daemoninit(const char* program, int kind);
// Forgets the daemon entry and frees the start-up texts.
void pag_daemoncleanup();

// Expands the command template (message macros for a row of table t, else
// daemon macros; every value shell-quoted) and runs it through the shell
// program with "-c" ("/C" for a cmd shell), waiting for it.  Nothing happens
// before pag_init or with a NULL shell, template or summary.
void pag_cmd(const char* shell, const char* command, const char* summary, tableindex t,
             const df_row* row);
// The shell's switch for one command: "/C" for cmd or cmd.exe, else "-c".
const char* pag_shellswitch(const char* shell);
