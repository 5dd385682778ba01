// Server request handling (pag_daemon*): one client request, served in the
// server's request child.
//
// The request child hands pag_daemonaction the connected socket and two
// tables of quorvalin.msg: the action table (the request) and the response
// table (the answer).  pag_daemonaction reads one binary table stream into
// the action table, checks the requester against the connection's peer,
// chooses the handler by the action code of the first row, lets it fill the
// response table (and, for listings, a data table) and writes the answer
// back as one stream per table.  Every refusal is a response row with its
// code and text (pag_daemonresponse), never a failure of the whole request.
//
// Handlers:
//   0, 1     kills            pag_daemonkillmsg, pag_daemonesckill
//   2, 3     message listing  pag_daemonlistmsg
//   4        new messages     the six pipeline steps below, each row then
//                             queued as its message file J<id> before its
//                             response row is final
//   5..9     table listing    pag_daemonlisttable       (table handlers,
//   11..27   table edits      pag_daemonmodtable         pag_table_*.cpp)
//   29, 30   lock, unlock     pag_daemonlock
//   32       daemon status    pag_daemonstatus
//
// The requester: unless the peer is a trusted relay (loopback, an address of
// this host, a host of the region table), every row's unixhost must resolve
// to the peer's address, else every row is answered noright (2) with
// "request rejected, unixhost '%s' does not match peer address %s".  A
// request over a local socket has no peer and passes.  unixuname stays the
// client's claim.
//
// Passwords never leave in clear: response rows and message listings carry
// no password value.
//
// State: nothing outlives one request; the tables are emptied at its start,
// and the paging library's message scratch table holds the spool's messages
// for kills and listings.  The request child serves one request and exits.
//
// Diagnostics: an undecodable request and an empty action table are logged
// and get no answer.  A required value missing where a handler reads it
// (action, the id of a kill, unixuname and unixhost of an own listing, the
// deviceid of a person or service row, pos and entry of an edit) is an
// internal error that ends the request child with status 1; nothing is
// queued then and the client gets no answer.  A new message that lacks
// what its rule should have required (msg, number, pin) is refused
// instead, and a message without a group is no member of any.
#pragma once

#include <optional>
#include <string>

#include "table/df.h"

// ---- dispatcher and responses ----

// Serves one request on the socket fd.
void pag_daemonaction(tableindex at, tableindex rt, int fd);

// Appends a response row to rt, a copy of the action row with server,
// tcpport, response and error set (and no password), and returns it.  With
// deleteflag the action row also leaves at (previous is the row before it,
// NULL for the first) and nextrow receives the row that now follows it.
df_row* pag_daemonresponse(tableindex at, tableindex rt, df_row* actionrow, df_row* previous,
                           int response, const char* summary, int deleteflag, df_row** nextrow);

// ---- kills and message listings ----

// killmsg (0) and killegroup (1): one response row per action row, for a
// group kill one per killed message.
void pag_daemonkillmsg(tableindex at, tableindex rt);
// Kills every spooled message of escalation group egroup (at least 1),
// answering each with a response row for the action row.
void pag_daemonesckill(tableindex at, tableindex rt, df_row* actionrow, int egroup);
// listmsgall (2) and listmsgown (3): the data table (the message scratch
// table: the spooled messages, for listmsgown only the requester's).
tableindex pag_daemonlistmsg(tableindex at, tableindex rt, int action);

// ---- table listing, lock, status and table edits ----

// The data table of a table listing (5..9): the scratch copy of the listed
// table, or the empty message scratch table when nothing is listed.
tableindex pag_daemonlisttable(tableindex at, tableindex rt, int action);
// lock (29) and unlock (30): 1 when the lock was taken or released.
int pag_daemonlock(tableindex at, tableindex rt, int action);
// 0 when the requester holds the table-edit lock (or, with admin set, an
// admin filter row permits it), 6 when another requester holds it, 4 when
// there is no lock; owner gets "user@host" whenever a lock row was read.
int pag_daemonlockcheck(tableindex at, df_row* actionrow, int admin,
                        std::optional<std::string>& owner);
// daemonstatus (32): one row per transmitter entry.
void pag_daemonstatus(tableindex at, tableindex rt, int action);
// Table edits (11..15 add, 17..21 delete, 23..27 replace), row by row.
void pag_daemonmodtable(tableindex at, tableindex rt);

// ---- new-message pipeline, in this order ----

// 1: escalation group, id@region addresses, alias expansion.
void pag_daemonnewmsgalias(tableindex at, tableindex rt);
// 2: client commands and device settings dropped, region check, person and
// service look-up, defaults, driver rules and content checks.
void pag_daemonnewmsgrule(tableindex at, tableindex rt);
// 3: message number, status, attempt count, time stamps.
void pag_daemonnewmsgid(tableindex at, tableindex rt);
// 4: filter table with the duplicate test.
void pag_daemonnewmsgfilter(tableindex at, tableindex rt);
// 5: prefix and postfix, length limit, truncation or split.
void pag_daemonnewmsgsplit(tableindex at, tableindex rt);
// 6: each row queued as J<id> and answered, then the response rules.
void pag_daemonnewmsgaccept(tableindex at, tableindex rt);

// ---- helpers of the pipeline ----

// Copies the device row's values of prefix .. lockdir into the same-named
// fields of the message row where it has none (position -1: every value,
// else only that one): 1, or 0 when the row ran out of room.
int pag_mergemsgrow(tableindex mt, df_row* row, const df_row* devicerow, int position);
// Merges the device entry with this deviceid (any display): 1 done, 0 no
// such entry, -1 the row ran out of room.
int pag_mergemsg(tableindex mt, df_row* row, const char* deviceid);
// The pager type of the content checks: 1 numeric for touch, else the
// row's pagertype (0 when absent).
int pag_daemonptype(tableindex mt, const df_row* row);
// Decimal digits of a positive count; 1 for 0 or less.
int pag_daemondigits(int count);
// The legend length that makes every part of a len-character text fit in
// size characters, or -1.
int pag_daemonlegend(int len, int size);
// Cuts the next part of at most size characters from text[pos..len) into
// part: while the rest is at least size long, just after the last blank
// . , ? ! or ; within the part (else at size); the last part is the rest.
// pos moves to the cut.
void pag_daemonnextsplit(int& pos, const char* text, int len, std::string& part, int size);
