// Client side of the server exchange (pag_client): start-up, connections,
// one request per connection, and the builders of every request kind.
//
// Every request to the server daemon, from the command-line client, the
// web interface and a transmitter that forwards or escalates messages,
// goes through here.  A request is one TCP connection: the client writes
// its action table (quorvalin.msg rows: action, unixuname, unixhost and the
// action's own fields) as one binary table stream, the server answers with
// a response table and, for listings, a data table, and closes.  There is
// no greeting, no terminator and never a second request on a connection.
//
// Destination: a region of the region table (its servers tried by
// ascending priority; a new message may fall back to any region's server),
// else one server host and port.  A kill always goes to the host and port
// named in the message identifier, since only that server holds the message.
//
// State (paging library globals): the client settings below, the region
// table pag_table_region with its sort index pag_sort_region, and
// pag_client_mode (set by pag_clientinit: tables arrive checked by the
// server, so the paging formats' checks accept at once).  The single-row
// requests are built in the scratch table pag.table_msg_temp, message
// listings arrive in pag.table_msg_new.
//
// Life cycle: pag_init, then pag_clientinit once (a transmitter instead
// takes its settings from its own entry), any number of requests, and
// pag_clientcleanup at exit.
//
// Diagnostics: start-up faults (no installation directory, a region table
// that cannot be opened, an unknown region, no server or port) end the
// program with status 1.  A request never ends the program on bad input: it
// returns a connect result (below) for pag_clientshowcode to report, and the
// server's refusals are response rows for pag_clientshowresult.  Broken call
// contracts (NULL arguments, codes outside an operation's range) are
// internal errors with status 1; a connect result above 4 given to
// pag_clientshowcode is logged as impossible.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "table/df.h"
#include "table/df_io.h"

// ---- connect results: the result of every request operation ----

enum : int {
  PAG_CONNECT_SERVED = 0,       // served by the chosen server
  PAG_CONNECT_NOSERVER = 1,     // no server could be reached; nothing was sent
  PAG_CONNECT_OTHERREGION = 2,  // a new message served by another region's server
  PAG_CONNECT_BADREGION = 3,    // the region names no row of the region table
  PAG_CONNECT_COMMS = 4,        // a write fell short or the answer was unreadable
};

// The largest answer stream a client takes from its server: a listing of a
// full queue must come through (a server takes DF_STREAM_SOCKETLIMIT from
// its clients).  The body still grows only as its bytes arrive.
inline constexpr int32_t PAG_CLIENT_STREAMLIMIT = 1024 * 1024 * 1024;

// The registry key and value that name the installation directory.
inline constexpr const char* PAG_CLIENT_REGKEY = "SOFTWARE\\Kelvardyn\\Quorvalin\\CurrentVersion";
inline constexpr const char* PAG_CLIENT_REGVALUE = "Path";

// ---- client settings ----

// The region whose servers answer this client, unset for one server.
extern std::optional<std::string> pag_client_region;
// The server host and port, used only without a region.
extern std::string pag_client_server;
extern int pag_client_tcpport;
// A spool directory from which table listings read the caches directly
// (the web interface's spooldir); empty for none.
extern std::string pag_client_spooldir;
// The region table in region order (pag_cb_regionsort); NULL when empty.
extern std::unique_ptr<df_sortindex> pag_sort_region;

// ---- start-up ----

// Registers the keys of quorv.cf with their types and defaults in the
// option package's default list.
void pag_optregister();
// Client start-up: installation directory (home, else the registry value
// Path), option files, region table, and the region or the server and
// port.  config, region and server may be NULL; port 0 or less means none.
// Returns only with a usable destination.
void pag_clientinit(const char* home, const char* config, const char* region, const char* server,
                    int port);
// Frees the client settings.
void pag_clientcleanup();

// ---- the exchange ----

// One request over one connection: the action table (and an outgoing data
// table unless -1) to the region's servers (region not NULL, any 1 to allow
// every region's servers after its own) or to host and port; the answer
// into the response table (emptied first) and the incoming data table
// unless -1 (emptied first).  A connect result.
int pag_clientaction(tableindex action, tableindex outdata, tableindex response, tableindex indata,
                     const char* region, const char* host, int port, int any);
// Connects to host and port: 0 with the socket in fd, or 1 with fd -1.
int pag_clientopen(const char* host, int port, int& fd);
// Connects to a server of the region: 0 (a server of the region), 2 (any
// 1: another row of the region table), 1 or 3, with the host and port that
// answered; host empty, port 0 and fd -1 for 1 and 3.
int pag_clientropen(const char* region, int any, std::string& host, int& port, int& fd);
// Gives the region to every newmsg row of the action table without one.
void pag_clientforward(tableindex action, const char* region);
// Reports a connect result unless quiet: 1 for 0 and 2, else 0.
int pag_clientshowcode(int code, int quiet);
// Reports the error texts of failing response rows (and, verbose and not
// quiet, the texts of good rows at level): 1 when every row has response
// 0, else 0 with last set to a failing row's response.
int pag_clientshowresult(tableindex response, int quiet, int verbose, int level, int& last);

// ---- requests ----

// Kills message id (action killmsg) or its escalation group (killegroup)
// at the server host and port that queued it.
int pag_clientkillmsg(tableindex response, int action, int id, const char* host, int port);
// Lists all messages (listmsgall) or the requester's own (listmsgown); the
// messages arrive in the table whose index is stored in data.
int pag_clientlistmsg(tableindex response, int action, tableindex& data);
// Lists a configuration table (listrule .. listfilter) into its live table,
// whose index is stored in table; with pag_client_spooldir set the cache
// file is read from there instead, without a server.
int pag_clientlisttable(tableindex response, int action, tableindex& table);
// Adds, deletes or replaces a row of a configuration table: entry is one
// text-table line (add and replace; NULL for delete), line the position.
int pag_clientmodtable(tableindex response, int action, const char* entry, int line);
// Locks (lock) or unlocks (unlock) the configuration tables.
int pag_clientlock(tableindex response, int action);
// Asks for the state of the transmitters (daemonstatus).
int pag_clientstatus(tableindex response, int action);

// New messages: a template row (action newmsg, unixhost, unixuname) ...
df_row* pag_clientnewmsginit(tableindex templ);
// ... copied into one recipient row per call, appended to the action table
// with msg, the client's region and the recipient's values, and receipt
// when given and not empty; each returns the new row.  pagertype is 0
// (alpha) or 1 (numeric).
df_row* pag_clientnewmsgperson(tableindex templ, const df_row* templrow, tableindex action,
                               const char* person, const char* msg, const char* receipt);
df_row* pag_clientnewmsgservice(tableindex templ, const df_row* templrow, tableindex action,
                                const char* service, const char* pin, const char* msg,
                                const char* receipt);
df_row* pag_clientnewmsgtapm(tableindex templ, const df_row* templrow, tableindex action,
                             const char* number, int pagertype, const char* pin, const char* msg,
                             const char* receipt);
df_row* pag_clientnewmsgtapd(tableindex templ, const df_row* templrow, tableindex action,
                             int pagertype, const char* pin, const char* msg, const char* receipt);
df_row* pag_clientnewmsgsnpp(tableindex templ, const df_row* templrow, tableindex action,
                             const char* snpphost, int snppport, int pagertype, const char* pin,
                             const char* msg, const char* receipt);
df_row* pag_clientnewmsgtouch(tableindex templ, const df_row* templrow, tableindex action,
                              const char* number, const char* msg, const char* receipt);
// Sends the new-message request to the client's region (any region's
// server after its own) or server.
int pag_clientnewmsgsend(tableindex action, tableindex response);
