// Modem set-up for the dial-out and touch-tone drivers (see
// paging/pag_queue.h).
#include <string>

#include "io/com.h"
#include "paging/pag_daemon.h"
#include "paging/pag_internal.h"
#include "paging/pag_queue.h"
#include "paging/pag_schema.h"
#include "support/str.h"
#include "support/utl.h"

namespace {

// The modem's answer to the init string: "0" (OK) and a carriage return.
constexpr const char* INIT_REPLY = "0\r";
constexpr int INIT_TRIES = 10;
constexpr int INIT_MS = 2000;
// After a failed init, before the caller may open the line again.
constexpr int INIT_FAILED_WAIT_MS = 1000;

// The line settings by code (the serial package's codes, passed unchanged).
constexpr int SPEED_300 = pag_code(pag_baudrate::b300);
constexpr int DATABITS_8 = pag_code(pag_databits::d8);
constexpr int FLOW_XON = pag_code(pag_flow::xon);
constexpr int PARITY_NONE = pag_code(pag_parity::none);

// A setting of the message, else of the daemon entry, else the default.
int enum_setting(tableindex t, const df_row* row, fieldindex msgfld, fieldindex devfld,
                 int fallback) {
  int value = 0;
  if (row != nullptr && df_getfirstevalue(t, msgfld, row, value)) return value;
  if (pag_daemon_devicerow != nullptr &&
      df_getfirstevalue(pag_table_device, devfld, pag_daemon_devicerow, value))
    return value;
  return fallback;
}
std::string str_setting(tableindex t, const df_row* row, fieldindex msgfld, fieldindex devfld,
                        const char* fallback) {
  const char* value = nullptr;
  if (row != nullptr && msgfld >= 0 && df_getfirstsvalue(t, msgfld, row, value) && value != nullptr)
    return value;
  if (pag_daemon_devicerow != nullptr &&
      df_getfirstsvalue(pag_table_device, devfld, pag_daemon_devicerow, value) && value != nullptr)
    return value;
  return fallback;
}

}  // namespace

int pag_modeminit(tableindex t, const df_row* row, int init, int& comfd,
                  std::optional<std::string>& lasterr) {
  static constexpr char ERR_FNAME[] = "pag_modeminit";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%d", df_tablename(t), init);
  comfd = -1;
  lasterr.reset();

  // The device is the transmitter's own: a message never chooses it.
  const std::string tty = str_setting(t, nullptr, -1, pag_field_device_tty, PAG_DEFAULT_TTY);
  const int speed =
      enum_setting(t, row, pag_field_msg_baudrate, pag_field_device_baudrate, SPEED_300);
  const int databits =
      enum_setting(t, row, pag_field_msg_databits, pag_field_device_databits, DATABITS_8);
  const int flow = enum_setting(t, row, pag_field_msg_flow, pag_field_device_flow, FLOW_XON);
  const std::string lockdir =
      str_setting(t, row, pag_field_msg_lockdir, pag_field_device_lockdir, "");
  const std::string modeminit = str_setting(t, row, pag_field_msg_modeminit,
                                            pag_field_device_modeminit, PAG_DEFAULT_MODEMINIT);

  comfd = com_open(tty.c_str(), speed, databits, 1, 1, PARITY_NONE, flow, lockdir.c_str());
  if (comfd < 0) {
    comfd = -1;
    str_fmtalloc(lasterr.emplace(), "unable to open %s", tty.c_str());
    return PAG_MODEM_FAILED;
  }
  if (pag_debug >= 2) pag_log(ERR_FNAME, ERR_NOTICE, "opening device '%s'", tty.c_str());
  if (!init) return PAG_MODEM_OK;

  const std::string command = modeminit + "\r";
  if (!com_modeminit(&comfd, command.c_str(), INIT_REPLY, INIT_TRIES, INIT_MS)) {
    str_fmtalloc(lasterr.emplace(), "modeminit failed for %s (%s)", tty.c_str(), modeminit.c_str());
    // The line may already be gone: a reopen between tries can lose it.
    if (comfd >= 0) com_close(&comfd);
    comfd = -1;
    utl_sleep(INIT_FAILED_WAIT_MS);
    return PAG_MODEM_FAILED;
  }
  if (pag_debug >= 2)
    pag_log(ERR_FNAME, ERR_NOTICE, "modeminit successful for %s (%s)", tty.c_str(),
            modeminit.c_str());
  return PAG_MODEM_OK;
}
