// quorv message listings (-M, -m): the request and the listing's columns.
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "client/client.h"
#include "client/client_trace.h"
#include "paging/pag.h"
#include "support/err.h"

namespace {

constexpr char HEADER[] =
    "msgid                from                 to                   status              "
    "submitted\n";

[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
    return;
  }
  // Longer values push the rest of the line to the right.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  big.pop_back();
  out += big;
}

// A value the listing needs is missing from a message row of the server:
// the run ends with status 1.
[[noreturn]] void missing(tableindex t, fieldindex fld, const char* kind) {
  static constexpr char ERR_FNAME[] = "listmsgresult";
  quorv_fatal(ERR_FNAME, QUORV_EXIT_ERROR, "df_getfirst%svalue(%s(%d),%s(%d)) failed", kind,
              df_tablename(t), t, df_fieldname(t, fld), fld);
}

int32_t required_int(tableindex t, fieldindex fld, const df_row* row) {
  int32_t value = 0;
  if (!df_getfirstivalue(t, fld, row, value)) missing(t, fld, "i");
  return value;
}

int required_enum(tableindex t, fieldindex fld, const df_row* row) {
  int value = 0;
  if (!df_getfirstevalue(t, fld, row, value)) missing(t, fld, "e");
  return value;
}

const char* required_str(tableindex t, fieldindex fld, const df_row* row) {
  const char* value = nullptr;
  if (!df_getfirstsvalue(t, fld, row, value)) missing(t, fld, "s");
  return value;
}

// The status column: 19 characters for attempt counts below 10.
void append_status(std::string& line, tableindex t, const df_row* row) {
  static constexpr char ERR_FNAME[] = "listmsgresult";
  int status = required_enum(t, pag_field_msg_status, row);
  if (status == pag_code(pag_msgstatus::delivered)) {
    line += "delivered          ";
    return;
  }
  if (status != pag_code(pag_msgstatus::queued))
    quorv_fatal(ERR_FNAME, QUORV_EXIT_IMPOSSIBLE, "unexpected field_msg_status code %d", status);
  int32_t retries = required_int(t, pag_field_msg_retries, row);
  if (retries == 0)
    line += "queued             ";
  else if (retries == 1)
    appendf(line, "queued (%d attempt) ", retries);
  else
    appendf(line, "queued (%d attempts)", retries);
}

}  // namespace

void listmsg(int action) {
  static constexpr char ERR_FNAME[] = "listmsg";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, "%d", action);
  df_empty(table_msg_response);
  tableindex messages = -1;
  if (report(pag_clientlistmsg(table_msg_response, action, messages), 0) && !cmd_quiet)
    listmsgresult(messages);
}

void listmsgresult(tableindex messages) {
  static constexpr char ERR_FNAME[] = "listmsgresult";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, "%d", messages);
  std::string line;
  bool header = !cmd_noheader;  // before the first row only: no rows, no header
  for (const df_row* row = df_nextrow(messages, nullptr); row != nullptr;
       row = df_nextrow(messages, row)) {
    if (header) std::fputs(HEADER, stdout);
    header = false;
    line.clear();
    int32_t id = required_int(messages, pag_field_msg_id, row);
    const char* server = required_str(messages, pag_field_msg_server, row);
    int32_t port = required_int(messages, pag_field_msg_tcpport, row);
    appendf(line, "%-20s ", pag_encodeid(id, server, port).c_str());
    appendf(line, "%-20s ", pag_msgfrom(messages, row).c_str());
    appendf(line, "%-20s ", pag_msgto(messages, row).c_str());
    append_status(line, messages, row);
    // The local time text ends with its own line end; right-aligned in 26
    // columns it stands one blank after the status column.
    const time_t ts = required_int(messages, pag_field_msg_ts, row);
    char when[64];
    if (ctime_r(&ts, when) == nullptr) std::snprintf(when, sizeof when, "%s", "\n");
    appendf(line, "%26s", when);
    std::fputs(line.c_str(), stdout);
  }
  std::fflush(stdout);
}
