// The transmitter daemon quorvxmit: its process state, the pass loop and
// the delivery drivers.
//
// A transmitter serves the drivers its daemon entry lists.  Every pass it
// locks and reads the free message files of the spool directory, lets the
// holder of the escalation lock raise escalation messages, keeps the
// messages it serves, expires old delivered ones, orders the queue, runs
// the drivers in the order forward, snpp, tap (leased line), tap (dial-out),
// touch, and releases every lock it still holds (quorvxmit_main.cpp).
// The drivers share one set of delivery rules (xmit_rules.cpp): picking a
// row, the attempt limit, and the outcomes delivered, requeued, failed or
// rejected, and skipped, each with its log text and configured command.
//
// State: the flags and tables below, set at start-up and by every
// configuration reload; one thread.
//
// Diagnostics: every report goes through the error package.  A row that
// lacks a value the pass needs, an unknown driver value, a missing tty and
// (for a TAP driver) a TAP password setting the log-in check refuses end the
// program with status 1; everything a message, a peer or a line
// does wrong is logged per message and handled by the delivery rules.
#pragma once

#include <optional>
#include <string>

#include "table/df.h"
#include "table/df_io.h"

inline constexpr const char QUORVXMIT_PROGRAM[] = "quorvxmit";
inline constexpr const char QUORVXMIT_TITLE[] = "Quorvalin (quorvxmit)";
inline constexpr const char QUORVXMIT_ESCLOCK[] = "quorvesc.lock";

// ---- reports ----

// One message of the program (an err_level; errnoflag adds the system's
// error text); never ends the program.
[[gnu::format(printf, 4, 5)]] void xmit_log(const char* fname, int level, int errnoflag,
                                            const char* fmt, ...);
// The debug level given by -x is above level.
bool xmit_above(int level);
// The entry trace of a function (above debug level 5).
[[gnu::format(printf, 2, 3)]] void xmit_trace(const char* fname, const char* fmt, ...);
// An internal error ending the program with status 1.
[[noreturn, gnu::format(printf, 2, 3)]] void xmit_internal(const char* fname, const char* fmt, ...);

// ---- process state ----

extern bool xmit_initialized;                             // the first configuration load is done
extern std::optional<std::string> xmit_esclock;           // the escalation lock path while held
extern int xmit_queuewait;                                // seconds between passes
extern bool xmit_touch, xmit_snpp, xmit_tapm, xmit_tapd;  // the drivers served

// The four tables of the message format.
extern tableindex xmit_table_queue, xmit_table_action, xmit_table_result, xmit_table_temp;

// "<spooldir>/<deviceid>.pid" and "<spooldir>/quorvesc.lock".
std::string xmit_pidpath();
std::string xmit_esclockpath();

// The TAP log-in password of rows without one: QUORV_TAP_PASSWORD, else
// the built-in default.  Never logged.
std::string xmit_tappassword();

// ---- the program (quorvxmit_main.cpp, quorvxmit_exit.cpp) ----

void reinit();
[[noreturn]] void spooler();
// Releases the message lock of every row of the sort index whose status is
// not ignore.
void unlock(tableindex queue, const df_sortindex* sortindex);
void cb_signal(int sig);
void cb_error(const char* fname, const char* text, int level);
void globcleanup();

// ---- the drivers ----

void forward(tableindex queue, const df_sortindex* sortindex, tableindex action, tableindex result);
void snpp(tableindex queue, const df_sortindex* sortindex);
void tap(tableindex queue, const df_sortindex* sortindex, int leaseline);
void touch(tableindex queue, const df_sortindex* sortindex);

// Opens the line for a TAP session, and with a dial text initialises the
// modem and dials: 0 connected, 1 skip (lasterr set), 2 dial error (lasterr
// set, the line closed, comfd -1).
int tapopen(tableindex t, const df_row* row, const char* dialtext, int* comfd,
            std::optional<std::string>& lasterr);
// Ends the session and closes the line; after a dial-out session it waits
// 10 seconds before the modem is used again.
void tapclose(int* comfd, const char* service, int dialout, int hangup);
// Opens the line, initialises the modem and dials staying in command mode:
// 0 connected, 1 skip, 2 dial error (line closed).
int touchopen(tableindex t, const df_row* row, const char* dialtext, int* comfd,
              std::optional<std::string>& lasterr);

// Waits milliseconds (the drivers' pauses).
void xmit_sleep(int milliseconds);
