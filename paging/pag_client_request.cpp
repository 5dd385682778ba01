// The request kinds of a client: kills, message and table listings, table
// edits, lock, unlock, daemon status, and new messages built from a
// template row.  Each builds its action table and runs one exchange.
#include <string>

#include "paging/pag_client.h"
#include "paging/pag_client_internal.h"
#include "paging/pag_internal.h"
#include "paging/pag_spool.h"
#include "paging/pag_table_internal.h"

namespace {

// The setters: a value the table engine refuses is a broken contract.
void set_e(const char* fname, tableindex t, fieldindex fld, df_row* row, int value) {
  // A nonzero return means that the engine refused the value. The callers get no status back, so
  // they build the rest of the row on the understanding that the value is stored.
  if (df_setevalue(t, fld, row, -1, value) != 0)
    pag_internal(fname, "df_setevalue(%s(%d),%s(%d),%d,%d) failed", df_tablename(t), t,
                 df_fieldname(t, fld), fld, -1, value);
}
void set_i(const char* fname, tableindex t, fieldindex fld, df_row* row, int value) {
  if (df_setivalue(t, fld, row, -1, value) != 0)
    pag_internal(fname, "df_setivalue(%s(%d),%s(%d),%d,%d) failed", df_tablename(t), t,
                 df_fieldname(t, fld), fld, -1, value);
}
void set_s(const char* fname, tableindex t, fieldindex fld, df_row* row, const char* value) {
  if (df_setsvalue(t, fld, row, -1, value) != 0)
    pag_internal(fname, "df_setsvalue(%s(%d),%s(%d),%d,%s) failed", df_tablename(t), t,
                 df_fieldname(t, fld), fld, -1, value);
}

// Both ends count as inside. The test is purely numeric, so it holds only while the codes of a
// group stand together in pag_msgaction: a new code placed between first and last would be
// accepted here.
bool in_range(int action, pag_msgaction first, pag_msgaction last) {
  return action >= pag_code(first) && action <= pag_code(last);
}

// The caller works out valid itself, because some requests accept one code, some one range and
// pag_clientmodtable three. The action is passed along only for the error text.
void need_action(const char* fname, bool valid, int action) {
  if (!valid) pag_internal(fname, "invalid 'action' parameter value %d", action);
}

// The single-row request in the scratch table: action, unixuname, unixhost.
df_row* request_row(const char* fname, int action) {
  tableindex t = pag.table_msg_temp;
  // The scratch table is shared by the requests built here, so the rows of the previous one must
  // go first, or they would be sent again. A row pointer from an earlier call is of no use after
  // this.
  df_empty(t);
  df_row* row = df_addrow(t, -1);
  set_e(fname, t, pag_field_msg_action, row, action);
  return row;
}
// The row must come from request_row, since the table is fixed to the scratch table. Name and host
// are read at each call, so a later change of pag_myhost shows in the next request.
void set_requester(const char* fname, df_row* row) {
  set_s(fname, pag.table_msg_temp, pag_field_msg_unixuname, row, pag_myuname.c_str());
  set_s(fname, pag.table_msg_temp, pag_field_msg_unixhost, row, pag_myhost.c_str());
}

// Every request but a kill goes to the client's region, else its server.
int send_request(tableindex response, tableindex indata, int any) {
  // The first -1 says that no data table follows the action table. With a region set,
  // pag_clientaction picks the server from the region table and ignores server and port; a null
  // region makes it use those two instead.
  return pag_clientaction(pag.table_msg_temp, -1, response, indata,
                          pag_client_region ? pag_client_region->c_str() : nullptr,
                          pag_client_server.c_str(), pag_client_tcpport, any);
}

// The live table and cache file of a table kind (0 rule .. 4 filter).
struct table_kind {
  // Held by address, so the table index is read when a request is made and not when the array
  // below is set up.
  tableindex* table;
  const char* cache;
};
// The order must follow the list codes from listrule to listfilter, since pag_clientlisttable uses
// the distance from listrule as the index: listrule gives 0 and rule.cache, listrule + 3 gives
// region.cache. A new kind needs its code and its entry at the same place.
const table_kind kinds[] = {{&pag_table_rule, "rule.cache"},
                            {&pag_table_device, "device.cache"},
                            {&pag_table_alias, "alias.cache"},
                            {&pag_table_region, "region.cache"},
                            {&pag_table_filter, "filter.cache"}};

// A recipient row: the template's values, msg and the client's region.
df_row* recipient_row(const char* fname, tableindex templ, const df_row* templrow,
                      tableindex action, const char* msg) {
  // Checked here on behalf of the recipient functions below, which do not call pag_needinit
  // themselves.
  pag_needinit(fname);
  pag_needarg(fname, templrow, "templaterow");
  pag_needarg(fname, msg, "msg");
  df_row* row = df_addrow(action, -1);
  // The copy comes before the other setters, so that the message, the region and whatever the
  // calling function sets afterwards take precedence over the template's values.
  if (df_copyrow(action, row, templ, templrow) != 0)
    pag_internal(fname, "df_copyrow(%s(%d),%s(%d)) failed", df_tablename(action), action,
                 df_tablename(templ), templ);
  set_s(fname, action, pag_field_msg_msg, row, msg);
  // Without a client region the field stays as the template left it. A region set here is also
  // what makes pag_clientforward pass over the row when another region's server takes the request.
  if (pag_client_region)
    set_s(fname, action, pag_field_msg_region, row, pag_client_region->c_str());
  return row;
}
// NULL and "" both mean that no receipt was given; the field then keeps what was copied from the
// template.
void set_receipt(const char* fname, tableindex action, df_row* row, const char* receipt) {
  if (receipt != nullptr && *receipt != '\0')
    set_s(fname, action, pag_field_msg_receipt, row, receipt);
}
// The callers run this before recipient_row, so a refused type is caught before a row is added to
// the action table.
void need_pagertype(const char* fname, int pagertype) {
  if (pagertype != pag_code(pag_pagertype::alpha) && pagertype != pag_code(pag_pagertype::numeric))
    pag_internal(fname, "invalid 'pagertype' parameter value %d", pagertype);
}

}  // namespace

// Goes round send_request: the null region makes pag_clientaction connect straight to host and
// port, even when the client has a region. A return of PAG_CONNECT_SERVED only says that the
// exchange was completed; whether the kill worked is told by the rows of response, which
// pag_clientshowresult reads.
int pag_clientkillmsg(tableindex response, int action, int id, const char* host, int port) {
  static constexpr char ERR_FNAME[] = "pag_clientkillmsg";
  if (pag_tracing(5))
    pag_trace(ERR_FNAME, "%d,%d,%d,%s,%d", response, action, id, pag_shown(host), port);
  pag_needinit(ERR_FNAME);
  need_action(ERR_FNAME, in_range(action, pag_msgaction::killmsg, pag_msgaction::killegroup),
              action);
  if (id <= 0) pag_internal(ERR_FNAME, "invalid 'id' parameter value %d", id);
  pag_needarg(ERR_FNAME, host, "host");
  if (port <= 0) pag_internal(ERR_FNAME, "invalid 'port' parameter value %d", port);
  df_row* row = request_row(ERR_FNAME, action);
  set_i(ERR_FNAME, pag.table_msg_temp, pag_field_msg_id, row, id);
  set_requester(ERR_FNAME, row);
  // Only the server that queued the message holds it.
  return pag_clientaction(pag.table_msg_temp, -1, response, -1, nullptr, host, port, 0);
}

int pag_clientlistmsg(tableindex response, int action, tableindex& data) {
  static constexpr char ERR_FNAME[] = "pag_clientlistmsg";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%d,%d", response, action);
  pag_needinit(ERR_FNAME);
  need_action(ERR_FNAME, in_range(action, pag_msgaction::listmsgall, pag_msgaction::listmsgown),
              action);
  // The caller gets the shared table itself, so the next listing replaces these rows. It is set
  // before the exchange, and pag_clientaction empties it only once the response has been read:
  // after a failed connect it still holds what was there before, so check the return code before
  // using the rows.
  data = pag.table_msg_new;
  df_row* row = request_row(ERR_FNAME, action);
  set_requester(ERR_FNAME, row);
  return send_request(response, data, 0);
}

int pag_clientlisttable(tableindex response, int action, tableindex& table) {
  static constexpr char ERR_FNAME[] = "pag_clientlisttable";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%d,%d", response, action);
  pag_needinit(ERR_FNAME);
  need_action(ERR_FNAME, in_range(action, pag_msgaction::listrule, pag_msgaction::listfilter),
              action);
  // The range check above is what keeps this index within 0 to 4.
  const table_kind& kind = kinds[action - pag_code(pag_msgaction::listrule)];
  // This is the live table, not a copy. For regions, the listing replaces the rows that
  // pag_sort_region points to, and region_order notices only a changed row count: 5 rows replaced
  // by 5 others would keep the stale order without the sort below.
  table = *kind.table;
  // Reading from the spool directory makes no connection, so this value stands and
  // pag_clientshowcode treats the listing as a success. The emptied response likewise holds no
  // failing row for pag_clientshowresult.
  int rc = PAG_CONNECT_SERVED;
  if (!pag_client_spooldir.empty()) {
    // The cache file itself, without a server; a cache that reads only in
    // part is still listed, as far as it goes.
    df_empty(response);
    if (pag_read(pag_client_spooldir.c_str(), kind.cache, table) == PAG_READ_FAILED)
      pag_clientfatal(ERR_FNAME, "unable to read '%s/%s'", pag_client_spooldir.c_str(), kind.cache);
  } else {
    df_row* row = request_row(ERR_FNAME, action);
    set_requester(ERR_FNAME, row);
    // Listing the regions through a region works because the server is chosen and connected to
    // before pag_clientaction empties the table for the answer.
    rc = send_request(response, table, 0);
  }
  // The region order must follow the rows that replaced the start-up's.
  if (table == pag_table_region) pag_clientregionsort();
  return rc;
}

int pag_clientmodtable(tableindex response, int action, const char* entry, int line) {
  static constexpr char ERR_FNAME[] = "pag_clientmodtable";
  if (pag_tracing(5)) {
    // The entry is masked in a copy, so only the trace text changes; the request below carries the
    // entry as given.
    std::string shown = pag_shown(entry);
    pag_maskentry(shown);
    pag_trace(ERR_FNAME, "%d,%d,%s,%d", response, action, shown.c_str(), line);
  }
  pag_needinit(ERR_FNAME);
  // Three separate ranges, so the groups need not be adjacent in pag_msgaction. Which table is
  // edited follows from the action code alone, as no other field of the request names it.
  const bool add = in_range(action, pag_msgaction::addrule, pag_msgaction::addfilter);
  const bool remove = in_range(action, pag_msgaction::deleterule, pag_msgaction::deletefilter);
  const bool replace = in_range(action, pag_msgaction::replacerule, pag_msgaction::replacefilter);
  need_action(ERR_FNAME, add || remove || replace, action);
  if (!remove) pag_needarg(ERR_FNAME, entry, "entry");
  df_row* row = request_row(ERR_FNAME, action);
  set_requester(ERR_FNAME, row);
  // Sent for deletes too, where the position is the only field that says which entry is meant.
  set_i(ERR_FNAME, pag.table_msg_temp, pag_field_msg_pos, row, line);
  // A delete leaves the entry out even if the caller passed one.
  if (!remove) set_s(ERR_FNAME, pag.table_msg_temp, pag_field_msg_entry, row, entry);
  return send_request(response, -1, 0);
}

int pag_clientlock(tableindex response, int action) {
  static constexpr char ERR_FNAME[] = "pag_clientlock";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%d,%d", response, action);
  pag_needinit(ERR_FNAME);
  // One function serves both requests; the range is just its two ends, so it relies on no other
  // code lying between lock and unlock.
  need_action(ERR_FNAME, in_range(action, pag_msgaction::lock, pag_msgaction::unlock), action);
  df_row* row = request_row(ERR_FNAME, action);
  set_requester(ERR_FNAME, row);
  return send_request(response, -1, 0);
}

int pag_clientstatus(tableindex response, int action) {
  static constexpr char ERR_FNAME[] = "pag_clientstatus";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%d,%d", response, action);
  pag_needinit(ERR_FNAME);
  need_action(ERR_FNAME, action == pag_code(pag_msgaction::daemonstatus), action);
  df_row* row = request_row(ERR_FNAME, action);
  set_requester(ERR_FNAME, row);
  // The status comes back as rows of response; with -1 for indata no data table is read.
  return send_request(response, -1, 0);
}

// First step of sending: fill one template row, call a recipient function for each recipient to
// copy it into the action table, then call pag_clientnewmsgsend. The row must stay in place until
// the last recipient is added, and a second call on the same table empties it.
df_row* pag_clientnewmsginit(tableindex templ) {
  static constexpr char ERR_FNAME[] = "pag_clientnewmsginit";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%d", templ);
  pag_needinit(ERR_FNAME);
  df_empty(templ);
  df_row* row = df_addrow(templ, -1);
  // Copied into the recipient rows, this code is also what pag_clientforward looks for when it
  // fills in a missing region.
  set_e(ERR_FNAME, templ, pag_field_msg_action, row, pag_code(pag_msgaction::newmsg));
  set_s(ERR_FNAME, templ, pag_field_msg_unixhost, row, pag_myhost.c_str());
  set_s(ERR_FNAME, templ, pag_field_msg_unixuname, row, pag_myuname.c_str());
  return row;
}

df_row* pag_clientnewmsgperson(tableindex templ, const df_row* templrow, tableindex action,
                               const char* person, const char* msg, const char* receipt) {
  static constexpr char ERR_FNAME[] = "pag_clientnewmsgperson";
  if (pag_tracing(5))
    pag_trace(ERR_FNAME, "%d,%d,%s,%s,%s", templ, action, pag_shown(person), pag_shown(msg),
              pag_shown(receipt));
  pag_needarg(ERR_FNAME, person, "person");
  df_row* row = recipient_row(ERR_FNAME, templ, templrow, action, msg);
  set_s(ERR_FNAME, action, pag_field_msg_deviceid, row, person);
  // Persons and services share the deviceid field; display records which of the two was meant.
  set_e(ERR_FNAME, action, pag_field_msg_display, row, pag_code(pag_display::person));
  set_receipt(ERR_FNAME, action, row, receipt);
  return row;
}

df_row* pag_clientnewmsgservice(tableindex templ, const df_row* templrow, tableindex action,
                                const char* service, const char* pin, const char* msg,
                                const char* receipt) {
  static constexpr char ERR_FNAME[] = "pag_clientnewmsgservice";
  if (pag_tracing(5))
    pag_trace(ERR_FNAME, "%d,%d,%s,%s,%s,%s", templ, action, pag_shown(service), pag_shown(pin),
              pag_shown(msg), pag_shown(receipt));
  pag_needarg(ERR_FNAME, service, "service");
  pag_needarg(ERR_FNAME, pin, "pin");
  df_row* row = recipient_row(ERR_FNAME, templ, templrow, action, msg);
  set_s(ERR_FNAME, action, pag_field_msg_deviceid, row, service);
  set_e(ERR_FNAME, action, pag_field_msg_display, row, pag_code(pag_display::service));
  // Unlike a person, a service needs a pin from the caller, so this replaces one that the template
  // may hold.
  set_s(ERR_FNAME, action, pag_field_msg_pin, row, pin);
  set_receipt(ERR_FNAME, action, row, receipt);
  return row;
}

df_row* pag_clientnewmsgtapm(tableindex templ, const df_row* templrow, tableindex action,
                             const char* number, int pagertype, const char* pin, const char* msg,
                             const char* receipt) {
  static constexpr char ERR_FNAME[] = "pag_clientnewmsgtapm";
  if (pag_tracing(5))
    pag_trace(ERR_FNAME, "%d,%d,%s,%d,%s,%s,%s", templ, action, pag_shown(number), pagertype,
              pag_shown(pin), pag_shown(msg), pag_shown(receipt));
  pag_needarg(ERR_FNAME, number, "number");
  pag_needarg(ERR_FNAME, pin, "pin");
  need_pagertype(ERR_FNAME, pagertype);
  df_row* row = recipient_row(ERR_FNAME, templ, templrow, action, msg);
  // The row names the driver and its number directly, and deviceid and display are left as the
  // template has them.
  set_e(ERR_FNAME, action, pag_field_msg_driver, row, pag_code(pag_driver::tapm));
  set_s(ERR_FNAME, action, pag_field_msg_number, row, number);
  set_s(ERR_FNAME, action, pag_field_msg_pin, row, pin);
  set_e(ERR_FNAME, action, pag_field_msg_pagertype, row, pagertype);
  set_receipt(ERR_FNAME, action, row, receipt);
  return row;
}

df_row* pag_clientnewmsgtapd(tableindex templ, const df_row* templrow, tableindex action,
                             int pagertype, const char* pin, const char* msg, const char* receipt) {
  static constexpr char ERR_FNAME[] = "pag_clientnewmsgtapd";
  if (pag_tracing(5))
    pag_trace(ERR_FNAME, "%d,%d,%d,%s,%s,%s", templ, action, pagertype, pag_shown(pin),
              pag_shown(msg), pag_shown(receipt));
  pag_needarg(ERR_FNAME, pin, "pin");
  need_pagertype(ERR_FNAME, pagertype);
  df_row* row = recipient_row(ERR_FNAME, templ, templrow, action, msg);
  // Takes no number, unlike tapm: only the pin and the pager type are set beside the driver.
  set_e(ERR_FNAME, action, pag_field_msg_driver, row, pag_code(pag_driver::tapd));
  set_s(ERR_FNAME, action, pag_field_msg_pin, row, pin);
  set_e(ERR_FNAME, action, pag_field_msg_pagertype, row, pagertype);
  set_receipt(ERR_FNAME, action, row, receipt);
  return row;
}

df_row* pag_clientnewmsgsnpp(tableindex templ, const df_row* templrow, tableindex action,
                             const char* snpphost, int snppport, int pagertype, const char* pin,
                             const char* msg, const char* receipt) {
  static constexpr char ERR_FNAME[] = "pag_clientnewmsgsnpp";
  if (pag_tracing(5))
    pag_trace(ERR_FNAME, "%d,%d,%s,%d,%d,%s,%s,%s", templ, action, pag_shown(snpphost), snppport,
              pagertype, pag_shown(pin), pag_shown(msg), pag_shown(receipt));
  pag_needarg(ERR_FNAME, snpphost, "snpphost");
  if (snppport <= 0) pag_internal(ERR_FNAME, "invalid 'snppport' parameter value %d", snppport);
  pag_needarg(ERR_FNAME, pin, "pin");
  need_pagertype(ERR_FNAME, pagertype);
  df_row* row = recipient_row(ERR_FNAME, templ, templrow, action, msg);
  set_e(ERR_FNAME, action, pag_field_msg_driver, row, pag_code(pag_driver::snpp));
  // Host and port travel in the row as data. The client itself still connects by its region or its
  // server and port.
  set_s(ERR_FNAME, action, pag_field_msg_snpphost, row, snpphost);
  set_i(ERR_FNAME, action, pag_field_msg_snppport, row, snppport);
  set_s(ERR_FNAME, action, pag_field_msg_pin, row, pin);
  set_e(ERR_FNAME, action, pag_field_msg_pagertype, row, pagertype);
  set_receipt(ERR_FNAME, action, row, receipt);
  return row;
}

df_row* pag_clientnewmsgtouch(tableindex templ, const df_row* templrow, tableindex action,
                              const char* number, const char* msg, const char* receipt) {
  static constexpr char ERR_FNAME[] = "pag_clientnewmsgtouch";
  if (pag_tracing(5))
    pag_trace(ERR_FNAME, "%d,%d,%s,%s,%s", templ, action, pag_shown(number), pag_shown(msg),
              pag_shown(receipt));
  pag_needarg(ERR_FNAME, number, "number");
  df_row* row = recipient_row(ERR_FNAME, templ, templrow, action, msg);
  // Only a number goes with this driver here; pin and pager type keep the template's values.
  set_e(ERR_FNAME, action, pag_field_msg_driver, row, pag_code(pag_driver::touch));
  set_s(ERR_FNAME, action, pag_field_msg_number, row, number);
  set_receipt(ERR_FNAME, action, row, receipt);
  return row;
}

// Sends the caller's action table in one exchange, however many recipient rows it holds, and does
// not empty it afterwards. The final 1 matters only with a client region: if none of that region's
// servers answers, pag_clientropen tries the whole region table, and PAG_CONNECT_OTHERREGION comes
// back, which pag_clientshowcode counts as success.
int pag_clientnewmsgsend(tableindex action, tableindex response) {
  static constexpr char ERR_FNAME[] = "pag_clientnewmsgsend";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%d,%d", action, response);
  pag_needinit(ERR_FNAME);
  // A new message may be taken by any region's server, which forwards it.
  return pag_clientaction(action, -1, response, -1,
                          pag_client_region ? pag_client_region->c_str() : nullptr,
                          pag_client_server.c_str(), pag_client_tcpport, 1);
}
