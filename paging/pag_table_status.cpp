// Daemon status: whether each transmitter entry of the device table has a
// living process behind its pid file.
#include <cstring>
#include <string>

#include "io/dmn.h"
#include "paging/pag_daemon.h"
#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "paging/pag_table_internal.h"
#include "table/df_io.h"

namespace {

constexpr char TRANSMITTER_PREFIX[] = "quorvxmit";

// Whether the entry's pid file names a living process.  A deviceid that is
// not one file name never reaches the file system (its transmitter is
// never started either).
bool operational(const char* deviceid) {
  if (!pag_checkpathcomponent(deviceid)) return false;
  const std::string path = pag_daemon_spooldir + "/" + deviceid + ".pid";
  return dmn_getpid(path.c_str()) > 0;
}

}  // namespace

void pag_daemonstatus(tableindex at, tableindex rt, int action) {
  static constexpr char ERR_FNAME[] = "pag_daemonstatus";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s,%d", df_tablename(at), df_tablename(rt), action);

  df_row* row = pag_daemonfirstaction(ERR_FNAME, at);
  if (row == nullptr) return;
  if (!pag_daemonrowrule(ERR_FNAME, "msg.action.status", at, rt, row)) return;

  const tableindex dt = pag_table_device;
  for (const df_row* d = df_nextrow(dt, nullptr); d != nullptr; d = df_nextrow(dt, d)) {
    const char* deviceid = pag_needstr(ERR_FNAME, dt, pag_field_device_deviceid, d);
    if (std::strncmp(deviceid, TRANSMITTER_PREFIX, sizeof TRANSMITTER_PREFIX - 1) != 0) continue;
    if (operational(deviceid)) {
      pag_daemonanswer(ERR_FNAME, at, rt, row, pag_code(pag_msgresponse::ok),
                       err_traceFmtAlloc("daemon '%s' is operational", deviceid), true);
    } else {
      pag_daemonanswer(ERR_FNAME, at, rt, row, pag_code(pag_msgresponse::error),
                       err_traceFmtAlloc("daemon '%s' is NOT operational", deviceid), true);
    }
  }
  std::string text;
  if (!pag_daemontablerule(ERR_FNAME, "msg.response.status", rt, text)) df_empty(rt);
}
