// quorv requests without a listing: kills, table edits, lock and unlock,
// and the transmitters' status.  Each reports the server's texts verbosely.
#include <optional>

#include "client/client.h"
#include "client/client_trace.h"
#include "paging/pag.h"
#include "support/err.h"

void killmsg(int action, const std::vector<std::string>& ids) {
  static constexpr char ERR_FNAME[] = "killmsg";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, "%d,%zu", action, ids.size());
  for (const std::string& text : ids) {
    int number = 0;
    int port = 0;
    std::optional<std::string> host;
    // An identifier names the server that holds the message; a number or
    // port of 0 or less names none.
    if (!pag_decodeid(text.c_str(), number, host, port) || number <= 0 || port <= 0) {
      quietexit(QUORV_EXIT_BADID);
      err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 0, 0, "invalid message id '%s' ignored", text.c_str());
      continue;
    }
    df_empty(table_msg_response);
    report(pag_clientkillmsg(table_msg_response, action, number, host->c_str(), port), 1);
  }
}

void modtable(int action, const std::string& entry, int line) {
  static constexpr char ERR_FNAME[] = "modtable";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, "%d,%s,%d", action, entry.c_str(), line);
  df_empty(table_msg_response);
  // A delete carries no entry; only an add sends one.
  const bool add =
      action >= pag_code(pag_msgaction::addrule) && action <= pag_code(pag_msgaction::addfilter);
  report(pag_clientmodtable(table_msg_response, action, add ? entry.c_str() : nullptr, line), 1);
}

void locktable(int action) {
  static constexpr char ERR_FNAME[] = "locktable";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, "%d", action);
  df_empty(table_msg_response);
  report(pag_clientlock(table_msg_response, action), 1);
}

void daemonstatus(int action) {
  static constexpr char ERR_FNAME[] = "daemonstatus";
  if (quorv_tracing()) quorv_trace(ERR_FNAME, "%d", action);
  df_empty(table_msg_response);
  report(pag_clientstatus(table_msg_response, action), 1);
}
