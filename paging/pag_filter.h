// Filters (pag_): the system's policy.
//
// The filter table (quorvalin.filter) decides which requests are permitted
// or denied (kills, listings, table edits, locks, administrator rights, new
// messages with duplicate suppression) and which delivered messages
// escalate or expire.  Each row names a request kind (match), a result
// (action) and a conjunction of conditions on the message or request row
// and on the current date and time; the first row of the requested kind
// whose every condition holds decides.
//
// Conditions: priority (equal), timeout (the message is older than that
// many seconds), weekday 0-6 from Sunday, monthday, month, year and time
// (the current local date and time lies in one range), duptime (an equal
// message to the same destination was queued at most that many seconds
// ago), patterns on message fields (POSIX extended expressions, unanchored,
// case-sensitive, matched against the value's text as the table writer
// writes it: enumeration values by member name, integers in decimal), and
// unixip: an IPv4 address of the requester in dotted form.  For a request
// that came over TCP that address is the connection's peer (the server loop
// records it), never one the client claims; only where no peer exists (the
// transmitter's queue filter) is the message's unixhost resolved.
//
// State: a cache of compiled patterns keyed by their text, so that a filter
// row's pattern is compiled once, not at every test; a pattern that does not
// compile is kept with its error, which every evaluation reaching it reports
// again.  The clock and the peer are hooks that tests replace.
// Evaluation is otherwise stateless and the table is only read.
//
// Diagnostics: a bad pattern or an unresolvable unixhost is reported (level
// 4) at every evaluation that reaches it and makes that condition fail;
// evaluation goes on with the next row.  A message lacking what a priority,
// timeout or duplicate condition reads (priority, ts, the compared fields)
// fails that condition with the error logged, never ends the program.
// Broken call contracts are internal errors (status 1), an impossible
// driver code ends the program with status 20.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include <netinet/in.h>

#include "table/df.h"

// Evaluates pag_table_filter for one message or request row of table mt.
// qt is the table of already spooled messages that duptime conditions
// compare against, or -1 (a duptime condition then never holds).  Returns
// the deciding row's action (a pag_filteraction code) with filterrow set to
// that row, or 0 (nomatch) with filterrow NULL when no row decides.
int pag_filter(tableindex mt, const df_row* row, tableindex qt, int match,
               const df_row*& filterrow);
// 1 when the queue qt holds a message equal to the row, to the same
// destination, queued at most duptime seconds ago; else 0.
int pag_dupcheck(tableindex mt, const df_row* row, tableindex qt, int duptime);
// 1 when the pattern matches the text of the row's first value of field
// fld; linenum is the filter row's source line, for the report of a bad
// pattern.
int pag_filterpattern(tableindex mt, const df_row* row, fieldindex fld, const char* pattern,
                      int linenum);
// 1 when the pattern matches the dotted form of one IPv4 address of the
// requester: the request's peer when there is one, else each address of
// the row's unixhost in the order the resolver returns them.
int pag_filterip(tableindex mt, const df_row* row, const char* pattern, int linenum);

// Row check of the filter format: which actions and conditions each match
// kind may use.  1 accepts, 0 refuses with a message.
int cb_filter(tableindex t, df_row* row, std::string& errmsg);

// ---- hooks ----

// The clock of calendar, timeout and duptime conditions; NULL restores
// time(NULL).
using pag_clockfn = time_t (*)();
void pag_filtersetclock(pag_clockfn clock);

// The request's TCP peer; NULL restores the default, the peer of the
// connection the server loop accepted (dmn_peeraddr), which is none in a
// process that never accepted one.
using pag_peerfn = std::optional<in_addr> (*)();
void pag_filtersetpeer(pag_peerfn peer);
