// Transmitter queue steps: the driver filter, escalation and expiry (see
// paging/pag_queue.h).
#include "paging/pag_queue.h"

#include <cstdint>
#include <string>

#include "paging/pag_client.h"
#include "paging/pag_daemon.h"
#include "paging/pag_filter.h"
#include "paging/pag_filterinternal.h"
#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_rule.h"
#include "paging/pag_schema.h"
#include "paging/pag_spool.h"

namespace {

// Entry traces of the queue steps.
constexpr int QUEUE_TRACE = 5;

bool has_value(tableindex t, fieldindex fld, const df_row* row) {
  return df_findfieldindex(t, fld, row) >= 0;
}

// Values a step cannot do without: a row lacking one ends the program.
int32_t need_int(const char* fname, tableindex t, fieldindex fld, const df_row* row) {
  int32_t value = 0;
  if (!df_getfirstivalue(t, fld, row, value))
    pag_internal(fname, "df_getfirstivalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, fld), fld);
  return value;
}
int need_enum(const char* fname, tableindex t, fieldindex fld, const df_row* row) {
  int value = 0;
  if (!df_getfirstevalue(t, fld, row, value))
    pag_internal(fname, "df_getfirstevalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, fld), fld);
  return value;
}
const char* need_str(const char* fname, tableindex t, fieldindex fld, const df_row* row) {
  const char* value = nullptr;
  if (!df_getfirstsvalue(t, fld, row, value) || value == nullptr)
    pag_internal(fname, "df_getfirstsvalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, fld), fld);
  return value;
}

void set_str(const char* fname, tableindex t, fieldindex fld, df_row* row, const char* value) {
  if (df_setsvalue(t, fld, row, -1, value) != 0)
    pag_internal(fname, "df_setsvalue(%s(%d),%s(%d),%d,%s) failed", df_tablename(t), t,
                 df_fieldname(t, fld), fld, -1, value);
}

bool is_delivered(const char* fname, tableindex t, const df_row* row) {
  return need_enum(fname, t, pag_field_msg_status, row) == pag_code(pag_msgstatus::delivered);
}

// The queue filter's answer for a row, and the filter row that gave it.
bool escalate_answer(tableindex t, const df_row* row, const df_row*& filterrow) {
  return pag_filter(t, row, -1, pag_code(pag_filtermatch::queue), filterrow) ==
         pag_code(pag_filteraction::escalate);
}

// Releases the row's message lock; a row without id holds none this step
// can name.
void release(tableindex t, const df_row* row) {
  int32_t id = 0;
  if (df_getfirstivalue(t, pag_field_msg_id, row, id)) pag_unlock(pag_daemon_spooldir.c_str(), id);
}

// The keeptime of a delivered message: the row's, else the daemon entry's,
// else none.
long keeptime_of(tableindex t, const df_row* row) {
  int32_t keep = 0;
  if (df_getfirstivalue(t, pag_field_msg_keeptime, row, keep)) return keep;
  if (pag_daemon_devicerow != nullptr &&
      df_getfirstivalue(pag_table_device, pag_field_device_keeptime, pag_daemon_devicerow, keep))
    return keep;
  return 0;
}

// Removes an expired (or escalated) message: its file, its lock and its
// row.  Returns the row after it.
df_row* expire_row(const char* fname, tableindex t, df_row* row, long keeptime) {
  if (pag_debug >= 2)
    pag_log(fname, ERR_NOTICE, "message %s expired, keeptime (%ld seconds) exceeded",
            pag_msgid(t, row).c_str(), keeptime);
  const int32_t id = need_int(fname, t, pag_field_msg_id, row);
  pag_msgkill(pag_daemon_spooldir.c_str(), id);
  pag_unlock(pag_daemon_spooldir.c_str(), id);
  return df_deleterowptr(t, nullptr, row);
}

const char* driver_name(int driver) {
  switch (driver) {
    case pag_code(pag_driver::touch):
      return "touch";
    case pag_code(pag_driver::snpp):
      return "snpp";
    case pag_code(pag_driver::tapm):
      return "tapm";
    case pag_code(pag_driver::tapd):
      return "tapd";
    default:
      return nullptr;
  }
}

// Whether the filter keeps the row; a row it drops has been released and
// reported.
bool served(const char* fname, tableindex t, df_row* row, int drivermask) {
  if (!has_value(t, pag_field_msg_id, row)) {
    pag_log(fname, ERR_INTERNAL, "invalid message: missing id");
    return false;
  }
  std::string errmsg;
  if (has_value(t, pag_field_msg_region, row)) {
    if (pag_checkrule("msg.queue.forward", t, row, errmsg)) return true;
    pag_log(fname, ERR_INTERNAL, "invalid message: %s", errmsg.c_str());
    release(t, row);
    return false;
  }
  int driver = 0;
  if (!df_getfirstevalue(t, pag_field_msg_driver, row, driver)) {
    pag_log(fname, ERR_INTERNAL, "invalid message: missing driver");
    release(t, row);
    return false;
  }
  const char* name = driver_name(driver);
  if (name == nullptr) pag_impossible(fname, "unexpected pag_field_msg_driver value %d", driver);
  const std::string rule = std::string("msg.queue.") + name;
  if (!pag_checkrule(rule.c_str(), t, row, errmsg)) {
    pag_log(fname, ERR_INTERNAL, "invalid message: %s", errmsg.c_str());
    release(t, row);
    return false;
  }
  if ((drivermask & driver) != 0) return true;
  if (pag_debug >= 3)
    pag_log(fname, ERR_ERROR, "message %s ignored, %s delivery disabled", pag_msgid(t, row).c_str(),
            name);
  release(t, row);
  return false;
}

// Adds one person message per escalate value of the filter row, on behalf
// of the delivered message's sender.
void add_escalations(const char* fname, tableindex t, const df_row* row, const df_row* filterrow,
                     tableindex newmsg, tableindex templ, const df_row* templrow) {
  const char* text = need_str(fname, t, pag_field_msg_msg, row);
  const char* uname = nullptr;
  const char* host = nullptr;
  df_getfirstsvalue(t, pag_field_msg_unixuname, row, uname);
  df_getfirstsvalue(t, pag_field_msg_unixhost, row, host);
  int cursor = -1;
  const char* person = nullptr;
  while (
      df_getfieldsvalue(pag_table_filter, pag_field_filter_escalate, filterrow, cursor, person)) {
    df_row* msg = pag_clientnewmsgperson(templ, templrow, newmsg, person, text, nullptr);
    // The text carries its prefix and postfix already; empty values keep
    // the server from adding its defaults a second time.
    set_str(fname, newmsg, pag_field_msg_prefix, msg, "");
    set_str(fname, newmsg, pag_field_msg_postfix, msg, "");
    if (uname != nullptr) set_str(fname, newmsg, pag_field_msg_unixuname, msg, uname);
    if (host != nullptr) set_str(fname, newmsg, pag_field_msg_unixhost, msg, host);
  }
}

}  // namespace

void pag_queuefilter(tableindex queue, int drivermask) {
  static constexpr char ERR_FNAME[] = "pag_queuefilter";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(QUEUE_TRACE)) pag_trace(ERR_FNAME, "%s,%d", df_tablename(queue), drivermask);

  df_row* row = df_nextrow(queue, nullptr);
  while (row != nullptr) {
    if (served(ERR_FNAME, queue, row, drivermask))
      row = df_nextrow(queue, row);
    else
      row = df_deleterowptr(queue, nullptr, row);
  }
}

void pag_queueescalate(tableindex queue, tableindex newmsg, tableindex templ) {
  static constexpr char ERR_FNAME[] = "pag_queueescalate";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(QUEUE_TRACE))
    pag_trace(ERR_FNAME, "%s,%s,%s", df_tablename(queue), df_tablename(newmsg),
              df_tablename(templ));

  const df_row* templrow = pag_clientnewmsginit(templ);
  df_empty(newmsg);
  df_row* row = df_nextrow(queue, nullptr);
  while (row != nullptr) {
    // This step runs before the driver filter: a row without id is left to
    // the filter, which reports and drops it.
    const df_row* filterrow = nullptr;
    if (!has_value(queue, pag_field_msg_id, row) || !is_delivered(ERR_FNAME, queue, row) ||
        !escalate_answer(queue, row, filterrow)) {
      row = df_nextrow(queue, row);
      continue;
    }
    if (!has_value(queue, pag_field_msg_region, row)) {
      const int32_t id = need_int(ERR_FNAME, queue, pag_field_msg_id, row);
      const char* server = need_str(ERR_FNAME, queue, pag_field_msg_server, row);
      const int32_t port = need_int(ERR_FNAME, queue, pag_field_msg_tcpport, row);
      if (pag_debug >= 2)
        pag_log(ERR_FNAME, ERR_NOTICE, "message %s escalated",
                pag_encodeid(id, server, port).c_str());
      add_escalations(ERR_FNAME, queue, row, filterrow, newmsg, templ, templrow);
    }
    // Removed at once, by the one transmitter that escalates, so that the
    // message is never escalated twice and no other transmitter expires it
    // first (a forwarded one is not escalated, but goes the same way).
    row = expire_row(ERR_FNAME, queue, row, keeptime_of(queue, row));
  }
  df_empty(templ);
}

void pag_queueexpire(tableindex queue) {
  static constexpr char ERR_FNAME[] = "pag_queueexpire";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(QUEUE_TRACE)) pag_trace(ERR_FNAME, "%s", df_tablename(queue));

  const time_t now = pag_filternow();
  df_row* row = df_nextrow(queue, nullptr);
  while (row != nullptr) {
    if (!is_delivered(ERR_FNAME, queue, row)) {
      row = df_nextrow(queue, row);
      continue;
    }
    const long keeptime = keeptime_of(queue, row);
    const int32_t uts = need_int(ERR_FNAME, queue, pag_field_msg_uts, row);
    const df_row* filterrow = nullptr;
    // A message waiting for its escalation stays for the transmitter that
    // escalates; that one removes it when it escalates it.
    if (now - static_cast<time_t>(uts) > keeptime && !escalate_answer(queue, row, filterrow))
      row = expire_row(ERR_FNAME, queue, row, keeptime);
    else
      row = df_nextrow(queue, row);
  }
}
