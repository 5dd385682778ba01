// Daemon and message macros (pag_macro): the %name% macros of configured
// texts, filled in from the running daemon and from one message row.
//
// Two macro formats of the support library's expander:
//   daemon set:  program summary now server tcpport spooldir quorvhome email
//   message set: program summary now to from msgid and the 52 field names of
//                quorvalin.msg (action ... lockdir)
// Every name also exists with the prefix safe_, whose value keeps only the
// daemon's safe characters (pag_daemon_safechars; the default set in a
// process without a daemon entry).  A missing value makes the macro vanish;
// a name in neither set stays as written.
//
// Commands (okcmd, badcmd, admincmd) are expanded with every inserted value
// shell-quoted (pag_shellquote), so a message text can never become shell
// syntax; message listings on a web page are HTML-escaped (pag_macrohtml);
// prefixes and postfixes are expanded raw.  The
// password macro is shown as "********" in traces.
//
// State: the two format indexes (-1 until pag_macroinit) and the context of
// the expansion in progress (summary, table, row), set only during one
// pag_macro or command expansion; expansions are not re-entrant.
//
// Life cycle: pag_macroinit once per process, after pag_init, in the server,
// the transmitter and the web interface.
//
// Diagnostics: NULL arguments and use before pag_init are internal errors
// (status 1); missing values are never errors.  At pag_debug 9 every value
// looked up is traced as "name=value".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/str.h"
#include "table/df.h"

extern int macro_daemon_index;
extern int macro_msg_index;

// Creates the daemon and the message macro formats and registers their names.
void pag_macroinit();
// Expands tmpl with the message set for the row into result (raw values).
void pag_macro(const char* summary, const char* tmpl, tableindex t, const df_row* row,
               str_owned& result);
// Expands tmpl with the message set for a web page: every value written
// with & < > " ' as HTML entities, the password as "********".
void pag_macrohtml(const char* summary, const char* tmpl, tableindex t, const df_row* row,
                   str_owned& result);
// Expands a command template: with the message set when t >= 0 and row is
// given, else with the daemon set; every value shell-quoted.  shown, when
// given, receives the same text with the password as "********", for logs.
void pag_macrocommand(const char* summary, const char* tmpl, tableindex t, const df_row* row,
                      str_owned& result, str_owned* shown = nullptr);

// The value callbacks of the two sets (utl_macrofunc).
bool pag_macrodaemoncb(std::string_view name, std::optional<std::string>& value);
bool pag_macromsgcb(std::string_view name, std::optional<std::string>& value);
// Keeps, in order, only the characters of the daemon's safe set.
void pag_macrosafe(std::optional<std::string>& value);
// The value as one shell word: in single quotes, each ' written as '\''.
std::string pag_shellquote(std::string_view value);
