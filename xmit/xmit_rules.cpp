// The delivery rules shared by every driver (see xmit/xmit_rules.h).
#include "xmit/xmit_rules.h"

#include <cstdarg>

#include "paging/pag.h"
#include "support/err.h"
#include "xmit/quorvxmit.h"

namespace {

// Attempt limits when neither the row nor the daemon entry gives one.
constexpr int32_t DEFAULT_FWDRETRIES = 360;
// Used for every kind except forward; xmit_begin picks between the two.
constexpr int32_t DEFAULT_MAXRETRIES = 5;

// The command comes from the row only, and without one nothing happens. Table and row are passed
// along, so the row must still hold its values when this runs.
void run_command(fieldindex fld, const xmit_msg& m, const std::string& summary) {
  const char* command = nullptr;
  if (df_getfirstsvalue(m.t, fld, m.row, command) && command != nullptr)
    pag_cmd(pag_daemon_shellexe.c_str(), command, summary.c_str(), m.t, m.row);
}

// The text goes through "%s" because it can contain a pin or message; a percent sign in it must
// not be read as a format.
void log_text(const char* fname, int level, const std::string& text) {
  xmit_log(fname, level, 0, "%s", text.c_str());
}

}  // namespace

std::string xmit_format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = err_vtraceFmtAlloc(fmt, ap);
  va_end(ap);
  return text;
}

int32_t xmit_needint(const char* fname, tableindex t, fieldindex fld, const df_row* row) {
  int32_t value = 0;
  if (!df_getfirstivalue(t, fld, row, value))
    xmit_internal(fname, "df_getfirstivalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                  df_fieldname(t, fld), fld);
  return value;
}

// Gives the bare code, to be compared with pag_code() of the matching enum.
int xmit_needenum(const char* fname, tableindex t, fieldindex fld, const df_row* row) {
  int value = 0;
  if (!df_getfirstevalue(t, fld, row, value))
    xmit_internal(fname, "df_getfirstevalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                  df_fieldname(t, fld), fld);
  return value;
}

const char* xmit_needstr(const char* fname, tableindex t, fieldindex fld, const df_row* row) {
  const char* value = nullptr;
  // A string that is present but null counts as missing.
  if (!df_getfirstsvalue(t, fld, row, value) || value == nullptr)
    xmit_internal(fname, "df_getfirstsvalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                  df_fieldname(t, fld), fld);
  return value;
}

// A failed set ends the program as well, so callers go on without checking anything.
void xmit_setint(const char* fname, tableindex t, fieldindex fld, df_row* row, int32_t value) {
  if (df_setivalue(t, fld, row, -1, value) != 0)
    xmit_internal(fname, "df_setivalue(%s(%d),%s(%d),%d,%d) failed", df_tablename(t), t,
                  df_fieldname(t, fld), fld, -1, value);
}

void xmit_setenum(const char* fname, tableindex t, fieldindex fld, df_row* row, int value) {
  if (df_setevalue(t, fld, row, -1, value) != 0)
    xmit_internal(fname, "df_setevalue(%s(%d),%s(%d),%d,%d) failed", df_tablename(t), t,
                  df_fieldname(t, fld), fld, -1, value);
}

const char* xmit_rowstr(tableindex t, fieldindex msgfld, fieldindex devfld, const df_row* row) {
  const char* value = nullptr;
  if (df_getfirstsvalue(t, msgfld, row, value) && value != nullptr) return value;
  value = nullptr;
  // There may be no daemon entry row, so it is tested before the lookup, here and in the two
  // functions below.
  if (pag_daemon_devicerow != nullptr &&
      df_getfirstsvalue(pag_table_device, devfld, pag_daemon_devicerow, value))
    return value;
  return nullptr;
}

// parity_of and touch_row preset value with their default and ignore the result, so value must
// stay untouched when neither place has one. The row wins over the daemon entry.
bool xmit_rowint(tableindex t, fieldindex msgfld, fieldindex devfld, const df_row* row,
                 int32_t& value) {
  if (df_getfirstivalue(t, msgfld, row, value)) return true;
  return pag_daemon_devicerow != nullptr &&
         df_getfirstivalue(pag_table_device, devfld, pag_daemon_devicerow, value);
}

bool xmit_rowenum(tableindex t, fieldindex msgfld, fieldindex devfld, const df_row* row,
                  int& value) {
  if (df_getfirstevalue(t, msgfld, row, value)) return true;
  return pag_daemon_devicerow != nullptr &&
         df_getfirstevalue(pag_table_device, devfld, pag_daemon_devicerow, value);
}

bool xmit_takes(const char* fname, tableindex t, const df_row* row, xmit_kind kind) {
  if (xmit_needenum(fname, t, pag_field_msg_status, row) != pag_code(pag_msgstatus::queued))
    return false;
  // Having a region outranks the driver: a queued row with both a region and the snpp driver is
  // taken by forward alone. The driver is read only after this test, so a forwarded row may lack
  // one.
  const bool forwarded = df_findfieldindex(t, pag_field_msg_region, row) >= 0;
  if (kind == xmit_kind::forward) return forwarded;
  if (forwarded) return false;
  const int driver = xmit_needenum(fname, t, pag_field_msg_driver, row);
  switch (kind) {
    case xmit_kind::snpp:
      return driver == pag_code(pag_driver::snpp);
    case xmit_kind::tapd:
      return driver == pag_code(pag_driver::tapd);
    case xmit_kind::tapm:
      return driver == pag_code(pag_driver::tapm);
    case xmit_kind::touch:
      return driver == pag_code(pag_driver::touch);
    // Forward has returned above; the case is here so that the switch names every kind.
    case xmit_kind::forward:
      break;
  }
  return false;
}

xmit_msg xmit_begin(const char* fname, tableindex t, df_row* row, xmit_kind kind) {
  xmit_msg m;
  m.t = t;
  m.row = row;
  m.kind = kind;
  m.id = xmit_needint(fname, t, pag_field_msg_id, row);
  const char* server = xmit_needstr(fname, t, pag_field_msg_server, row);
  const int32_t tcpport = xmit_needint(fname, t, pag_field_msg_tcpport, row);
  m.ident = pag_encodeid(m.id, server, tcpport);
  m.retries = xmit_needint(fname, t, pag_field_msg_retries, row);
  const bool fwd = kind == xmit_kind::forward;
  // The limit is looked up in three steps: row, daemon entry, constant. A forward uses the
  // fwdretries pair and ends at 360, the other kinds use maxretries and end at 5.
  if (!xmit_rowint(t, fwd ? pag_field_msg_fwdretries : pag_field_msg_maxretries,
                   fwd ? pag_field_device_fwdretries : pag_field_device_maxretries, row, m.limit))
    m.limit = fwd ? DEFAULT_FWDRETRIES : DEFAULT_MAXRETRIES;
  return m;
}

bool xmit_limitreached(const char* fname, const xmit_msg& m) {
  // With a limit of 5, rows with 0 to 4 retries get an attempt and a row with 5 is rejected. A
  // limit of 0 rejects even a message that was never tried.
  if (m.retries < m.limit) return false;
  xmit_rejected(fname, m,
                xmit_format("message %s rejected, exceeded retry limit (%d)", m.ident.c_str(),
                            static_cast<int>(m.limit)));
  return true;
}

void xmit_delivered(const char* fname, const xmit_msg& m, const std::string& text) {
  // The status must be set before pag_msgqueue, which is handed the row to write.
  xmit_setenum(fname, m.t, pag_field_msg_status, m.row, pag_code(pag_msgstatus::delivered));
  // A message the server killed meanwhile finds no file: nothing is written.
  pag_msgqueue(pag_daemon_spooldir.c_str(), m.t, m.row, 1);
  // Success is logged one level later than failure: above 1 here, above 0 for the rejections.
  if (xmit_above(1)) log_text(fname, ERR_NOTICE, text);
  run_command(pag_field_msg_okcmd, m, text);
}

void xmit_requeued(const char* fname, const xmit_msg& m, const std::string& reason) {
  // With 2 retries and a limit of 5 this stores 3 and logs "3 of 5 attempts". Reaching the limit
  // still requeues; the rejection comes when the message is next taken up, in xmit_limitreached.
  // The status stays queued.
  const int32_t count = m.retries + 1;
  xmit_setint(fname, m.t, pag_field_msg_retries, m.row, count);
  pag_msgqueue(pag_daemon_spooldir.c_str(), m.t, m.row, 1);
  // A requeued forward is logged only at the higher level, above 1, where the other kinds need
  // just above 0.
  if (xmit_above(m.kind == xmit_kind::forward ? 1 : 0))
    xmit_log(fname, ERR_WARNING, 0, "message %s requeued (%d of %d attempts), %s", m.ident.c_str(),
             static_cast<int>(count), static_cast<int>(m.limit), reason.c_str());
}

void xmit_rejected(const char* fname, const xmit_msg& m, const std::string& text) {
  if (xmit_above(0)) log_text(fname, ERR_ERROR, text);
  run_command(pag_field_msg_badcmd, m, text);
  pag_msgkill(pag_daemon_spooldir.c_str(), m.id);
}

void xmit_failed(const char* fname, const xmit_msg& m, const std::string& text) {
  pag_msgkill(pag_daemon_spooldir.c_str(), m.id);
  if (xmit_above(0)) log_text(fname, ERR_ERROR, text);
  run_command(pag_field_msg_badcmd, m, text);
}

// Touches neither the file nor the retry count, so a skip costs the message no attempt. It is for
// troubles that are not the message's own, such as a modem that cannot be set up.
void xmit_skipped(const char* fname, const xmit_msg& m, const std::string& text) {
  (void)m;
  if (xmit_above(0)) log_text(fname, ERR_ERROR, text);
}

void xmit_release(const char* fname, const xmit_msg& m) {
  // Comes after the outcome, so the lock covers the file operations.
  pag_unlock(pag_daemon_spooldir.c_str(), m.id);
  // Must not come before the outcome: xmit_requeued writes the row as it stands, and the file
  // would then say ignore instead of queued. In the table it keeps xmit_takes from taking the row
  // again.
  xmit_setenum(fname, m.t, pag_field_msg_status, m.row, pag_code(pag_msgstatus::ignore));
}
