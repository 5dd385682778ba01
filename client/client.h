// The command-line client quorv: its settings, start-up and clean-up, exit
// codes, and the request operations behind each action option.
//
// One run does one thing: send one new message to one or more recipients,
// kill messages, list messages, list a configuration table (or the persons,
// services and expanded aliases drawn from one), add or delete a table line,
// lock or unlock the tables, or ask for the transmitters' status.  Every
// request goes through the paging library's client exchange
// (paging/pag_client.h); this package chooses the request, prints the
// listings on standard output and turns the outcome into the exit code.
//
// State: the settings read from the command line (cmd_*), the three request
// tables and rcode, the exit status recorded by the last failure.  Life
// cycle: globinit (packages, command line, client start-up, tables), one
// operation, globcleanup; the error package's exit callback cb_error runs
// globcleanup too, so a fatal error leaves nothing started.
//
// Diagnostics: every message goes to standard error through the error
// package under the title "quorv" (error lines end "\r\n"); the help texts
// are written there directly (lines end "\n").  A failed request records
// its exit code through quietexit and the run goes on; in quiet mode (-q)
// the first failure ends the run with its code.  Option errors, empty
// recipient values and bad listing keys end the run at once (12, 28).
#pragma once

#include <string>
#include <vector>

#include "table/df.h"

// ---- exit codes ----

enum : int {
  QUORV_EXIT_OK = 0,
  QUORV_EXIT_ERROR = 1,
  QUORV_EXIT_BADID = 7,
  QUORV_EXIT_USAGE = 12,
  QUORV_EXIT_IMPOSSIBLE = 20,
  QUORV_EXIT_CONFIG = 28,
};

// ---- local action codes (below 0; the others are request action codes) ----

enum : int {
  CMD_NEWPERSON = -1,     // person ... message
  CMD_NEWSERVICE = -2,    // -n service pin ... message
  CMD_NEWMODEM = -3,      // -d modemnumber pin ... message
  CMD_NEWTOUCH = -4,      // -t touchnumber ... message
  CMD_NEWPROMPT = -5,     // -i
  CMD_LISTCREGION = -6,   // -T cregion
  CMD_LISTPERSON = -7,    // -T person
  CMD_LISTSERVICE = -8,   // -T service
  CMD_LISTEXPALIAS = -9,  // -T expalias
};

// ---- settings (from the command line) ----

extern int cmd_action;           // a request action code or a local code above
extern int cmd_line;             // -A, -D: the table line position
extern std::string cmd_rule;     // -A: the new table entry
extern int cmd_debug;            // -x: 0..9
extern int cmd_quiet;            // -q
extern int cmd_noheader;         // -s
extern std::string cmd_number;   // -d: the modem access number
extern std::string cmd_service;  // -n: the message service
extern std::string cmd_receipt;  // -R: the return receipt address
// The arguments after the action option and its own argument (for the form
// without an action option: every operand).
extern std::vector<std::string> cmd_args;
// -p, -S, -r for the client start-up (0 and empty: not given).
extern int cmd_port;
extern std::string cmd_server;
extern std::string cmd_region;

// The exit status to return: 0 until a failure is recorded.
extern int rcode;

// The request tables (format quorvalin.msg, no key index).
extern tableindex table_msg_response, table_msg_action, table_msg_template;

// ---- start-up, command line, clean-up ----

// Reads the command line into the settings; shows the help (exit 12) or
// ends with an option error (exit 12) when it is wrong.
void cmd_readargs(int argc, char** argv);
// Writes the short or the extended help to standard error and exits 12.
[[noreturn]] void usage(int extended);
// The whole start-up: packages, command line, client start-up, tables.
void globinit(int argc, char** argv);
// Cleans up whatever globinit started, in the reverse order; safe to call
// again (it then does nothing).
void globcleanup();
// The error package's exit callback: cleans up before the fatal exit.
void cb_error(const char* fname, const char* text, int level);

// Records an exit code; in quiet mode cleans up and exits with it.
void quietexit(int code);
// The exit code of a server response code and of a connect result.
int responselookup(int response);
int statuslookup(int connect);
// Reports one request: the connect result, then (when served) the
// response rows, verbose or not; records the exit code of a failure.
// 1 when the request was served and every row succeeded.
int report(int connect, int verbose);

// Ends the run with an error line and the exit status (the error package's
// fatal path, so the clean-up runs).
[[noreturn, gnu::format(printf, 3, 4)]] void quorv_fatal(const char* fname, int status,
                                                         const char* fmt, ...);

// ---- operations ----

void killmsg(int action, const std::vector<std::string>& ids);
void listmsg(int action);
void listmsgresult(tableindex messages);
// Fetches a configuration table (listrule .. listfilter) into its live
// table, stored in table; prints it with row numbers unless internal.
// 1 when the table arrived.
int listtable(int action, int internal, tableindex& table);
void listdevice(int action);
void listexpalias();
void listcregion();
// The listing comparator: the text forms of the first values of the sort
// field, compared with strcmp; 0 when either row lacks the field.
int cb_sort(tableindex t, const df_row* row1, const df_row* row2);
// Reads a message text from standard input (at most 10000 characters, each
// outside 0x20..0x7E made a blank).
std::string newmsgstdin();
void newmsg(int action, const std::vector<std::string>& recipients, const std::string& service,
            const std::string& number, const std::string& text, const std::string& receipt);
void newmsgprompt();
void modtable(int action, const std::string& entry, int line);
void locktable(int action);
void daemonstatus(int action);

// The most characters a message text from standard input may have.
inline constexpr size_t QUORV_STDIN_MAX = 10000;
