// The transmitter's configuration load and its pass loop.
//
// A pass: reload when a cache changed; lock and read every free message
// file; the holder of the escalation lock escalates (before the driver
// filter, so that no transmitter drops a delivered message the holder has
// still to escalate); driver filter; expiry; order; the drivers; release
// every lock still held.  Between passes no message lock is held.
#include <memory>
#include <string>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/err.h"
#include "table/df.h"
#include "table/df_io.h"
#include "tap/tap.h"
#include "xmit/quorvxmit.h"

namespace {

// The holder of the escalation lock turns delivered messages into
// escalation messages and sends them to its server as one request.
void escalate() {
  df_empty(xmit_table_action);
  pag_queueescalate(xmit_table_queue, xmit_table_action, xmit_table_temp);
  if (df_tablerows(xmit_table_action) == 0) return;
  df_empty(xmit_table_result);
  const int code = pag_clientnewmsgsend(xmit_table_action, xmit_table_result);
  if (pag_clientshowcode(code, 0)) {
    int last = 0;
    pag_clientshowresult(xmit_table_result, 0, pag_daemon_debug == 2, 3, last);
  }
}

int driver_mask() {
  return (xmit_touch ? pag_code(pag_driver::touch) : 0) +
         (xmit_snpp ? pag_code(pag_driver::snpp) : 0) +
         (xmit_tapm ? pag_code(pag_driver::tapm) : 0) +
         (xmit_tapd ? pag_code(pag_driver::tapd) : 0);
}

// One pass over the spool directory.
void pass() {
  if (pag_sumcheck(0)) reinit();
  df_empty(xmit_table_queue);
  if (!pag_msgscan(pag_daemon_spooldir.c_str(), xmit_table_queue, -1, 1)) return;
  if (pag_daemon_debug >= 4) df_dump(xmit_table_queue);
  // The holder escalates its whole locked queue before the driver filter,
  // so that no delivered message waiting for escalation is dropped first.
  if (xmit_esclock) escalate();
  pag_queuefilter(xmit_table_queue, driver_mask());
  pag_queueexpire(xmit_table_queue);
  std::unique_ptr<df_sortindex> order = df_sort(xmit_table_queue, pag_cb_queuesort);
  const df_sortindex* si = order.get();
  if (si != nullptr) {
    forward(xmit_table_queue, si, xmit_table_action, xmit_table_result);
    if (xmit_snpp) snpp(xmit_table_queue, si);
    if (xmit_tapd) tap(xmit_table_queue, si, 1);
    if (xmit_tapm) tap(xmit_table_queue, si, 0);
    if (xmit_touch) touch(xmit_table_queue, si);
    unlock(xmit_table_queue, si);
  }
  df_oldsort(order);
}

}  // namespace

void reinit() {
  static constexpr char ERR_FNAME[] = "reinit";
  xmit_trace(ERR_FNAME, "%s", "");
  if (xmit_above(1)) xmit_log(ERR_FNAME, ERR_NOTICE, 0, "(re)reading configuration");
  pag_daemoninit("quorvalin", 0);

  // At every reload the lock may pass to another transmitter.
  if (xmit_esclock) dmn_unlock(xmit_esclock->c_str());
  xmit_esclock = xmit_esclockpath();
  if (!dmn_lock(xmit_esclock->c_str())) xmit_esclock.reset();

  xmit_touch = xmit_snpp = xmit_tapm = xmit_tapd = false;
  int cursor = 0;
  int driver = 0;
  while (df_getfieldevalue(pag_table_device, pag_field_device_driver, pag_daemon_devicerow, cursor,
                           driver)) {
    switch (driver) {
      case pag_code(pag_driver::touch):
        xmit_touch = true;
        break;
      case pag_code(pag_driver::snpp):
        xmit_snpp = true;
        break;
      case pag_code(pag_driver::tapm):
        xmit_tapm = true;
        break;
      case pag_code(pag_driver::tapd):
        xmit_tapd = true;
        break;
      default:
        xmit_internal(ERR_FNAME, "unexpected pag_field_device_driver value %d", driver);
    }
  }
  const char* tty = nullptr;
  if ((xmit_touch || xmit_tapm || xmit_tapd) &&
      !df_getfirstsvalue(pag_table_device, pag_field_device_tty, pag_daemon_devicerow, tty))
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 1, 1, "invalid %s configuration, missing tty value",
             pag_daemon_deviceid.c_str());
  // A password setting the log-in check refuses would reject every TAP
  // message without a password of its own.
  if ((xmit_tapm || xmit_tapd) && !pag_checkpassword(xmit_tappassword().c_str()))
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 1, 1, "setting %s failed, invalid password (TAP)",
             TAP_PASSWORD_ENV);

  int32_t wait = 0;
  xmit_queuewait =
      df_getfirstivalue(pag_table_device, pag_field_device_queuewait, pag_daemon_devicerow, wait)
          ? wait
          : 10;
  xmit_initialized = true;
}

void spooler() {
  for (;;) {
    xmit_sleep(xmit_queuewait * 1000);
    pass();
  }
}

void unlock(tableindex queue, const df_sortindex* sortindex) {
  static constexpr char ERR_FNAME[] = "unlock";
  for (df_row* row : sortindex->rows) {
    int status = 0;
    if (!df_getfirstevalue(queue, pag_field_msg_status, row, status))
      xmit_internal(ERR_FNAME, "df_getfirstevalue(%s(%d),%s(%d)) failed", df_tablename(queue),
                    queue, df_fieldname(queue, pag_field_msg_status), pag_field_msg_status);
    if (status == pag_code(pag_msgstatus::ignore)) continue;
    int32_t id = 0;
    if (!df_getfirstivalue(queue, pag_field_msg_id, row, id))
      xmit_internal(ERR_FNAME, "df_getfirstivalue(%s(%d),%s(%d)) failed", df_tablename(queue),
                    queue, df_fieldname(queue, pag_field_msg_id), pag_field_msg_id);
    pag_unlock(pag_daemon_spooldir.c_str(), id);
  }
}
