// Transmitter queue steps and modem set-up (pag_).
//
// A transmitter's pass reads every free message file of the spool directory
// into its queue, a table of quorvalin.msg rows, holding each message's lock
// file (pag_msgscan).  These steps work on that queue:
//
//   pag_queueescalate  turns delivered messages that an escalate queue
//                      filter matches into new person messages, and removes
//                      each escalated message from the spool at once
//   pag_queuefilter    drops what this transmitter does not serve
//   pag_queueexpire    removes delivered messages whose keeptime is up
//   pag_cb_queuesort   orders the queue for the delivery drivers
//
// Removing a row from the queue always releases its message lock
// (pag_unlock), so the message stays for another transmitter or a later
// pass; an expired or escalated message also loses its file.
//
// Several transmitters share one spool directory, and only the holder of
// the escalation lock escalates.  So that no transmitter expires a message
// before the holder has escalated it, the holder escalates its whole locked
// queue before its driver filter, and expiry never removes a message for an
// escalate answer.  The holder's pass therefore runs: scan, escalate (then
// send the new messages), filter, expire, sort, drivers, unlock; every other
// transmitter skips the escalation.  With one transmitter the result is
// that of escalating after the filter and expiring escalated messages with
// the others.
//
// pag_modeminit opens the transmitter's serial device for the dial-out and
// touch-tone drivers and optionally initialises the modem on it.
//
// State: none of its own.  The steps read the daemon entry
// (pag_daemon_devicerow) for defaults, the spool directory
// (pag_daemon_spooldir) and the filter table; "now" is the filter clock
// (pag_filtersetclock), so tests move time for filters and expiry alike.
//
// Diagnostics: bad queue rows are logged as internal errors and dropped; the
// pass goes on.  A missing status, uts, server, tcpport or number where a
// step reads it is an internal error that ends the program with status 1,
// an impossible driver code one with status 20.  A modem that cannot be
// opened or initialised is reported through the result and lasterr.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "table/df.h"

// The driver bit mask of a transmitter is the sum of the pag_driver codes
// it serves (touch 1, snpp 2, tapm 4, tapd 8); forwarded messages (rows with
// a region) are always served.

// Keeps only the rows this transmitter serves; every other row is released
// and dropped (an invalid one with an internal error logged).
void pag_queuefilter(tableindex queue, int drivermask);

// Empties newmsg and fills it with one person message per escalate value of
// the filter row that each delivered queue row (without a region) matches,
// using templ for the template row; removes every delivered row whose queue
// filter answers escalate, its message file included.  The caller sends
// newmsg to its server as one new-message request (pag_clientnewmsgsend).
void pag_queueescalate(tableindex queue, tableindex newmsg, tableindex templ);

// Removes delivered messages older than their keeptime (the row's, else the
// daemon entry's, else 0 seconds): the message file, the lock and the row.
// A message that an escalate queue filter matches is kept for the holder of
// the escalation lock.
void pag_queueexpire(tableindex queue);

// The ordering of the queue, as a pure function of three keys per row.
// Groups in order: forwarded messages (a region), snpp, tapd, touch, tapm;
// each group by id, except tapm, which goes by dial text (numberprefix then
// number, as byte strings) and then by id, so that every message for one
// dial number comes together and goes through one call.
enum class pag_queuegroup : int { forward = 0, snpp = 1, tapd = 2, touch = 3, tapm = 4 };
struct pag_queuekey {
  pag_queuegroup group = pag_queuegroup::forward;
  std::string_view dial;  // tapm only: numberprefix followed by number
  int id = 0;
};
// -1 when a sorts first, 1 when b does, 0 for equal keys.
int pag_queueorder(const pag_queuekey& a, const pag_queuekey& b);

// The comparator for df_sort: -1, 0 or 1.
int pag_cb_queuesort(tableindex t, const df_row* row1, const df_row* row2);

// Results of pag_modeminit.
inline constexpr int PAG_MODEM_OK = 0;
inline constexpr int PAG_MODEM_FAILED = 4;

// Opens the serial device of the daemon entry (tty, else /dev/ttyS0) with
// the message's line settings (row of table t, else the entry's, else 300
// baud, 8 bits, XON/XOFF, no lock directory), hang-up on close, local mode
// and no parity; with init set it initialises the modem (the message's or
// the entry's modeminit, else "ATE0Q0V0X0&D2", answered by "0" CR).
// PAG_MODEM_OK with the line's index in comfd and lasterr unset, or
// PAG_MODEM_FAILED with comfd -1, the line closed and lasterr describing
// the failure.  The serial package must be started.
int pag_modeminit(tableindex t, const df_row* row, int init, int& comfd,
                  std::optional<std::string>& lasterr);

// The defaults of pag_modeminit.
inline constexpr const char* PAG_DEFAULT_TTY = "/dev/ttyS0";
inline constexpr const char* PAG_DEFAULT_MODEMINIT = "ATE0Q0V0X0&D2";
