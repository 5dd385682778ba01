// The exchange of one request: connecting to a server or to a region's
// servers, writing the request tables, reading the answer tables, and
// reporting connect results and response rows.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "io/dmn.h"
#include "paging/pag_client.h"
#include "paging/pag_client_internal.h"
#include "paging/pag_internal.h"
#include "platform/plt_fd.h"

namespace {

// Restores the process's socket stream limit when the request ends.
class StreamLimit {
 public:
  explicit StreamLimit(int32_t limit) : previous_(df_setstreamlimit(limit)) {}
  ~StreamLimit() { df_setstreamlimit(previous_); }
  StreamLimit(const StreamLimit&) = delete;
  StreamLimit& operator=(const StreamLimit&) = delete;

 private:
  int32_t previous_;
};

// Holds back (on 1) or sends (on 0) partial segments of the connection.
// Only a matter of speed: a failure changes nothing that the peer sees.
void set_cork(int fd, int on) { setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }

// Reads one answer stream into table t: 1, or 0 with the failure logged.
bool read_answer(const char* fname, tableindex t, int fd) {
  int rc = df_streamread(t, fd);
  const char* name = df_tablename(t);
  switch (rc) {
    case DF_OK:
      return true;
    case DF_INVALID:
      pag_log(fname, ERR_ERROR, "'%s' missing data or invalid", name);
      return false;
    case DF_REVISION:
      pag_log(fname, ERR_ERROR, "'%s' has invalid revision", name);
      return false;
    case DF_CHECKSUM:
      pag_log(fname, ERR_ERROR, "checksum error reading '%s'", name);
      return false;
    case DF_BADFORMAT:
      pag_log(fname, ERR_ERROR, "'%s' has incompatable format", name);
      return false;
    default:
      pag_internal(fname, "df_streamread = %d", rc);
  }
}

// The hostname and tcpport of a region row; false for a row without them.
bool region_server(const df_row* row, const char*& host, int32_t& port) {
  return df_getfirstsvalue(pag_table_region, pag_field_region_host, row, host) &&
         df_getfirstivalue(pag_table_region, pag_field_region_port, row, port);
}

// The sort index of the region table, rebuilt when it no longer covers the
// table's rows (a region table that was read again).
const df_sortindex* region_order() {
  const int rows = df_tablerows(pag_table_region);
  if (rows == 0) return nullptr;
  if (!pag_sort_region || pag_sort_region->n != rows) pag_clientregionsort();
  return pag_sort_region.get();
}

}  // namespace

int pag_clientopen(const char* host, int port, int& fd) {
  static constexpr char ERR_FNAME[] = "pag_clientopen";
  if (pag_tracing(6)) pag_trace(ERR_FNAME, "%s,%d", pag_shown(host), port);
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, host, "host");
  fd = -1;
  // A port of 0 or less reaches no server; one above 65535 is refused by
  // the connect with "invalid port number".
  if (port <= 0 || *host == '\0') return PAG_CONNECT_NOSERVER;
  std::string digits = std::to_string(port);
  int s = dmn_clientconnect(digits.c_str(), "tcp_number", host);
  if (s < 0) return PAG_CONNECT_NOSERVER;
  fd = s;
  return PAG_CONNECT_SERVED;
}

int pag_clientropen(const char* region, int any, std::string& host, int& port, int& fd) {
  static constexpr char ERR_FNAME[] = "pag_clientropen";
  if (pag_tracing(6)) pag_trace(ERR_FNAME, "%s,%d", pag_shown(region), any);
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, region, "region");
  if (any != 0 && any != 1) pag_internal(ERR_FNAME, "invalid 'any' parameter value %d", any);
  host.clear();
  port = 0;
  fd = -1;
  auto try_row = [&](const df_row* row) {
    const char* h = nullptr;
    int32_t p = 0;
    if (!region_server(row, h, p) || pag_clientopen(h, p, fd) != PAG_CONNECT_SERVED) return false;
    host = h;
    port = p;
    return true;
  };

  // The region's own servers, by ascending priority.
  bool known = false;
  if (const df_sortindex* order = region_order()) {
    for (const df_row* row : order->rows) {
      const char* id = nullptr;
      if (!df_getfirstsvalue(pag_table_region, pag_field_region_regionid, row, id) ||
          std::string_view(id) != region)
        continue;
      known = true;
      if (try_row(row)) return PAG_CONNECT_SERVED;
    }
  }
  if (!known) return PAG_CONNECT_BADREGION;
  // Then, for a new message, any server of the table in file order (the
  // region's own rows again among them: one may have come up meanwhile).
  if (any) {
    for (df_row* row = df_nextrow(pag_table_region, nullptr); row != nullptr;
         row = df_nextrow(pag_table_region, row))
      if (try_row(row)) return PAG_CONNECT_OTHERREGION;
  }
  return PAG_CONNECT_NOSERVER;
}

void pag_clientforward(tableindex action, const char* region) {
  static constexpr char ERR_FNAME[] = "pag_clientforward";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%d,%s", action, pag_shown(region));
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, region, "region");
  for (df_row* row = df_nextrow(action, nullptr); row != nullptr; row = df_nextrow(action, row)) {
    int code = -1;
    const char* present = nullptr;
    if (!df_getfirstevalue(action, pag_field_msg_action, row, code) ||
        code != pag_code(pag_msgaction::newmsg) ||
        df_getfirstsvalue(action, pag_field_msg_region, row, present))
      continue;
    if (df_setsvalue(action, pag_field_msg_region, row, -1, region) != 0)
      pag_internal(ERR_FNAME, "df_setsvalue(%s(%d),%s(%d),%d,%s) failed", df_tablename(action),
                   action, df_fieldname(action, pag_field_msg_region), pag_field_msg_region, -1,
                   region);
  }
}

int pag_clientaction(tableindex action, tableindex outdata, tableindex response, tableindex indata,
                     const char* region, const char* host, int port, int any) {
  static constexpr char ERR_FNAME[] = "pag_clientaction";
  if (pag_tracing(5))
    pag_trace(ERR_FNAME, "%d,%d,%d,%d,%s,%s,%d,%d", action, outdata, response, indata,
              pag_shown(region), pag_shown(host), port, any);
  pag_needinit(ERR_FNAME);
  if (region == nullptr) pag_needarg(ERR_FNAME, host, "host");
  // The answer of an earlier request never passes for this one's, whatever
  // becomes of this one.
  df_empty(response);

  // 1. Connect; nothing is sent when no server answers.
  int fd = -1;
  int connected;
  if (region != nullptr) {
    std::string usedhost;
    int usedport = 0;
    connected = pag_clientropen(region, any, usedhost, usedport, fd);
  } else {
    connected = pag_clientopen(host, port, fd);
  }
  if (connected == PAG_CONNECT_NOSERVER || connected == PAG_CONNECT_BADREGION) return connected;
  if (connected == PAG_CONNECT_OTHERREGION) {
    // The other region's server forwards the new messages to this one.
    pag_clientforward(action, region);
  } else if (connected != PAG_CONNECT_SERVED) {
    pag_internal(ERR_FNAME, "pag_clientconnect = %d", connected);
  }
  plt_fd conn(fd);

  // 2. The request.
  if (pag_debug >= 3) {
    pag_log(ERR_FNAME, ERR_DEBUG, "action TO server:");
    pag_dumpmsg(action);
  }
  if (pag_debug >= 4 && outdata >= 0) {
    pag_log(ERR_FNAME, ERR_DEBUG, "data TO server:");
    df_dump(outdata);
  }
  // The streams leave in as few segments as they fill: a header sent on its
  // own would cost the server a wake-up and the connection an extra packet.
  set_cork(conn.get(), 1);
  if (!df_streamwrite(action, conn.get(), nullptr)) return PAG_CONNECT_COMMS;
  if (outdata >= 0 && !df_streamwrite(outdata, conn.get(), nullptr)) return PAG_CONNECT_COMMS;
  set_cork(conn.get(), 0);

  // 3 and 4. The answer: the response table, then the data table.  A
  // listing of a full queue is larger than what a server takes from a
  // client, and the body grows only as its bytes arrive.
  StreamLimit limit(PAG_CLIENT_STREAMLIMIT);
  if (!read_answer(ERR_FNAME, response, conn.get())) return PAG_CONNECT_COMMS;
  if (indata >= 0) {
    df_empty(indata);
    if (!read_answer(ERR_FNAME, indata, conn.get())) return PAG_CONNECT_COMMS;
    if (pag_debug >= 4) {
      pag_log(ERR_FNAME, ERR_DEBUG, "data FROM server:");
      df_dump(indata);
    }
  }

  // 5. Done: the server closes its side after one request.
  if (pag_debug >= 3) {
    pag_log(ERR_FNAME, ERR_DEBUG, "response FROM server:");
    pag_dumpmsg(response);
  }
  return connected;
}

int pag_clientshowcode(int code, int quiet) {
  static constexpr char ERR_FNAME[] = "pag_clientshowcode";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%d,%d", code, quiet);
  switch (code) {
    case PAG_CONNECT_SERVED:
    case PAG_CONNECT_OTHERREGION:
      return 1;
    case PAG_CONNECT_NOSERVER:
      if (!quiet) pag_log(ERR_FNAME, ERR_ERROR, "no (quorvd) server available");
      return 0;
    case PAG_CONNECT_BADREGION:
      if (!quiet)
        pag_log(ERR_FNAME, ERR_ERROR, "invalid region '%s'",
                pag_client_region ? pag_client_region->c_str() : "");
      return 0;
    case PAG_CONNECT_COMMS:
      if (!quiet) pag_log(ERR_FNAME, ERR_ERROR, "communications error with (quorvd) server");
      return 0;
    default:
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected code = %d", code);
      return 0;
  }
}

int pag_clientshowresult(tableindex response, int quiet, int verbose, int level, int& last) {
  static constexpr char ERR_FNAME[] = "pag_clientshowresult";
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%d,%d,%d,%d", response, quiet, verbose, level);
  pag_needinit(ERR_FNAME);
  bool failed = false;
  for (df_row* row = df_nextrow(response, nullptr); row != nullptr;
       row = df_nextrow(response, row)) {
    // The rows come from the server: one without its code or its text is
    // a failing row, reported like the others, never the end of the client.
    int code = 0;
    const char* text = nullptr;
    const bool has_code = df_getfirstevalue(response, pag_field_msg_response, row, code) != 0;
    const bool has_text = df_getfirstsvalue(response, pag_field_msg_error, row, text) != 0;
    if (!has_code || !has_text)
      code = has_code && code != 0 ? code : pag_code(pag_msgresponse::error);
    if (code != pag_code(pag_msgresponse::ok)) {
      failed = true;
      last = code;
      if (quiet) return 0;
      if (!has_code)
        pag_log(ERR_FNAME, ERR_ERROR, "df_getfirstevalue(%s(%d),%s(%d)) failed",
                df_tablename(response), response, df_fieldname(response, pag_field_msg_response),
                pag_field_msg_response);
      if (!has_text)
        pag_log(ERR_FNAME, ERR_ERROR, "df_getfirstsvalue(%s(%d),%s(%d)) failed",
                df_tablename(response), response, df_fieldname(response, pag_field_msg_error),
                pag_field_msg_error);
      else
        pag_log(ERR_FNAME, ERR_ERROR, "%s", text);
    } else if (verbose && !quiet) {
      pag_log(ERR_FNAME, level, "%s", text);
    }
  }
  return failed ? 0 : 1;
}
