// New messages, step 2: each recipient's delivery settings.  A value of the
// request wins over the person's or service's entry (with what that entry
// inherited from its class), which wins over the daemon entry; the driver's
// rule and the content checks then decide whether the row goes on.
#include <bitset>
#include <string>

#include "paging/pag_alias.h"
#include "paging/pag_daemon.h"
#include "paging/pag_device.h"
#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_rule.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "table/df_io.h"

namespace {

using MF = pag_msgfield;
using DF = pag_devicefield;

// The device fields from prefix to lockdir, both included, are the ones pag_mergemsgrow carries
// into a message row. The test is on the numeric range, so a field numbered between them is merged
// too, and one outside never is.
constexpr int MERGE_FIRST = pag_code(DF::prefix);
constexpr int MERGE_LAST = pag_code(DF::lockdir);

// Client rows never choose commands or device settings: only the device
// entries give them.
void drop_client_settings(const char* fname, tableindex at, df_row* row) {
  // This has to run before check_row: a merge skips fields the row already has, so a client's
  // command left in place would win over the device entry's.
  const fieldindex dropped[] = {pag_field_msg_okcmd, pag_field_msg_badcmd, pag_field_msg_modeminit,
                                pag_field_msg_lockdir, pag_field_msg_tty};
  for (fieldindex fld : dropped) {
    if (df_findfieldindex(at, fld, row) < 0) continue;
    pag_log(fname, ERR_WARNING, "newmsg: '%s' value from client ignored (to %s)",
            df_fieldname(at, fld), pag_msgto(at, row).c_str());
    pag_rowdel(at, fld, row);
  }
}

// Merges the daemon entry's values of these device fields where the row has none.
bool merge_from_entry(tableindex at, df_row* row, std::initializer_list<DF> fields) {
  const df_row* entry = pag_daemon_devicerow;
  if (entry == nullptr) return true;
  for (DF f : fields) {
    int pos = df_findfieldindex(pag_table_device, pag_code(f), entry);
    // The test for pos >= 0 guards more than a missing field: pag_mergemsgrow takes a negative
    // position as the whole entry, which would merge fields not listed. On failure the fields
    // merged so far stay in the row.
    if (pos >= 0 && !pag_mergemsgrow(at, row, entry, pos)) return false;
  }
  return true;
}

// What check_row does differently for each driver: the rule to pass, the daemon entry's fields to
// merge before it, and the content checks after it.
struct driver_step {
  const char* rule;
  // An initializer_list only refers to its elements. They last here because the objects in step_of
  // are static.
  std::initializer_list<DF> merged;
  bool always_dial;  // the text must be dial characters whatever the pager
  bool number;       // the number is checked
  bool pin;          // the pin is checked
};

const driver_step* step_of(int driver) {
  // No pagertype is merged for touch, since pag_daemonptype answers numeric for this driver
  // without reading the field.
  static const driver_step touch{"msg.action.newmsgtouch",
                                 {DF::prefix, DF::postfix, DF::touchdelay, DF::numberprefix},
                                 true,
                                 true,
                                 false};
  static const driver_step snpp{
      "msg.action.newmsgsnpp", {DF::prefix, DF::postfix, DF::pagertype}, false, false, true};
  static const driver_step tapm{
      "msg.action.newmsgtapm",
      {DF::prefix, DF::postfix, DF::numberprefix, DF::password, DF::pagertype},
      false,
      true,
      true};
  static const driver_step tapd{"msg.action.newmsgtapd",
                                {DF::prefix, DF::postfix, DF::password, DF::pagertype},
                                false,
                                false,
                                true};
  switch (driver) {
    case 1:
      return &touch;
    case 2:
      return &snpp;
    case 4:
      return &tapm;
    case 8:
      return &tapd;
    default:
      return nullptr;
  }
}

// The outcome of one row: 0 goes on, else the response code with text.
int check_row(const char* fname, tableindex at, df_row* row, std::string& text) {
  // Taken before the merges, so the answers name the recipient as the request gave it. The pointer
  // refers into to_text, which must therefore outlive the lambdas below.
  const std::string to_text = pag_msgto(at, row);
  const char* to = to_text.c_str();

  if (const char* region = pag_rowstr(at, pag_field_msg_region, row)) {
    if (pag_regionknown(region)) return 0;  // forwarded: the other region's server checks it
    text = err_traceFmtAlloc("invalid region (%s)", region);
    return pag_code(pag_msgresponse::badregion);
  }
  if (std::optional<int> display = pag_rowenum(at, pag_field_msg_display, row)) {
    if (*display != pag_code(pag_display::person) && *display != pag_code(pag_display::service)) {
      text = err_traceFmtAlloc("newmsg: unexpected display value %ld", static_cast<long>(*display));
      pag_log(fname, ERR_INTERNAL, "%s", text.c_str());
      return pag_code(pag_msgresponse::error);
    }
    const bool person = *display == pag_code(pag_display::person);
    const char* deviceid = pag_needstr(fname, at, pag_field_msg_deviceid, row);
    // Looked up before the merge so that an unknown deviceid is answered as badperson or
    // badservice and not as the general error below.
    if (pag_finddevice(deviceid, *display) == nullptr) {
      text = err_traceFmtAlloc(person ? "invalid person (%s)" : "invalid service (%s)", deviceid);
      return pag_code(person ? pag_msgresponse::badperson : pag_msgresponse::badservice);
    }
    // Must precede the merges from the daemon entry, as each merge fills only absent fields. With
    // no maxlen in the request, 100 in the person's entry and 200 in the daemon entry, the row
    // gets 100.
    if (pag_mergemsg(at, row, deviceid) != 1) {
      text = "newmsg: unexpected pag_mergemsg failure";
      pag_log(fname, ERR_INTERNAL, "%s", text.c_str());
      return pag_code(pag_msgresponse::error);
    }
  }
  const auto too_many = [&] {
    text = err_traceFmtAlloc("message to %s rejected, too many values", to);
    return pag_code(pag_msgresponse::error);
  };
  if (!merge_from_entry(at, row,
                        {DF::maxlen, DF::truncate, DF::splitmax, DF::splitlong, DF::maxretries,
                         DF::keeptime, DF::fwdretries, DF::okcmd, DF::badcmd, DF::email}))
    return too_many();

  // Neither list passed to merge_from_entry names the driver, so the daemon entry cannot supply
  // it: it must be in the row by now.
  std::optional<int> driver = pag_rowenum(at, pag_field_msg_driver, row);
  if (!driver) {
    text = err_traceFmtAlloc("message to %s rejected, invalid configuration: missing driver value",
                             to);
    pag_log(fname, ERR_ERROR, "%s", text.c_str());
    df_dumprow(at, row);
    return pag_code(pag_msgresponse::badtable);
  }
  // Before the entry's defaults: a pager type that only the daemon entry
  // gives does not govern the text check.
  const int ptype = pag_daemonptype(at, row);
  const driver_step* step = step_of(*driver);
  if (step == nullptr) {  // the decoder admits no other driver
    text = err_traceFmtAlloc("unexpected driver type %ld", static_cast<long>(*driver));
    pag_log(fname, ERR_INTERNAL, "%s", text.c_str());
    return pag_code(pag_msgresponse::error);
  }
  if (!merge_from_entry(at, row, step->merged)) return too_many();

  std::string err;
  // The rule runs after the last merge, so it judges the row with its defaults filled in. A breach
  // is answered as badtable, a configuration matter, unlike a bad text, number or pin further
  // down.
  if (!pag_checkrule(step->rule, at, row, err)) {
    text = err_traceFmtAlloc("message to %s rejected, invalid configuration: %s", to, err.c_str());
    pag_log(fname, ERR_ERROR, "%s", text.c_str());
    df_dumprow(at, row);
    return pag_code(pag_msgresponse::badtable);
  }
  // A rule that lets a row through without what the checks read is a
  // configuration fault: the row is refused, the request goes on.
  const auto missing = [&](fieldindex fld) {
    text = err_traceFmtAlloc("message to %s rejected, invalid configuration: missing '%s' value",
                             to, df_fieldname(at, fld));
    pag_log(fname, ERR_ERROR, "%s", text.c_str());
    return pag_code(pag_msgresponse::badtable);
  };
  const char* msg = pag_rowstr(at, pag_field_msg_msg, row);
  if (msg == nullptr) return missing(pag_field_msg_msg);
  // Only touch and the numeric type limit the text to dial characters; any other type counts as
  // alphanumeric. An empty text passes in both cases.
  const int alpha = step->always_dial ? 0 : (ptype == pag_code(pag_pagertype::numeric) ? 0 : 1);
  if (!pag_checkmsg(alpha, msg)) {
    text = err_traceFmtAlloc("only numeric messages allowed (to %s)", to);
    return pag_code(pag_msgresponse::badmsg);
  }
  if (step->number) {
    const char* number = pag_rowstr(at, pag_field_msg_number, row);
    if (number == nullptr) return missing(pag_field_msg_number);
    if (!pag_checknumber(number)) {
      text = err_traceFmtAlloc("invalid dial string '%s'", number);
      return pag_code(pag_msgresponse::badnumber);
    }
  }
  if (step->pin) {
    const char* pin = pag_rowstr(at, pag_field_msg_pin, row);
    if (pin == nullptr) return missing(pag_field_msg_pin);
    if (!pag_checkpin(pin)) {
      text = err_traceFmtAlloc("invalid pager id number '%s'", pin);
      return pag_code(pag_msgresponse::badpin);
    }
  }
  return 0;
}

}  // namespace

// A negative position merges the whole device row, another just the value there; one past the end
// merges nothing and still returns 1. A return of 0 means an append failed, and the values
// appended before it remain.
int pag_mergemsgrow(tableindex mt, df_row* row, const df_row* devicerow, int position) {
  static constexpr char ERR_FNAME[] = "pag_mergemsgrow";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, row, "row");
  pag_needarg(ERR_FNAME, devicerow, "devicerow");
  if (df_tableformat(mt) != pag_format_msg)
    pag_internal(ERR_FNAME, "%s table has invalid format (%s <> %s)", df_tablename(mt),
                 df_tformatname(mt), df_formatname(pag_format_msg));
  if (pag_tracing(7)) pag_trace(ERR_FNAME, "%s,%d", df_tablename(mt), position);

  // Collects the row's fields once, so each device value is tested without a search. Field numbers
  // must be below DF_MAXFIELDS, since set and test throw otherwise.
  std::bitset<DF_MAXFIELDS> present;
  for (const auto& v : row->values) present.set(static_cast<size_t>(v->field));
  const int first = position < 0 ? 0 : position;
  const int last = position < 0 ? devicerow->valcnt() - 1 : position;
  for (int pos = first; pos <= last && pos < devicerow->valcnt(); ++pos) {
    const df_value& v = *devicerow->values[static_cast<size_t>(pos)];
    if (v.field < MERGE_FIRST || v.field > MERGE_LAST) continue;
    // Message fields lie at a fixed offset from their device fields, so both enumerations must
    // keep the same order over the merged range.
    const fieldindex target = v.field + PAG_MSG_FROM_DEVICE;
    // A repeated device field lands with its first value only.
    if (present.test(static_cast<size_t>(target))) continue;
    if (!pag_rowappend(mt, target, row, v)) return 0;
    present.set(static_cast<size_t>(target));
  }
  return 1;
}

// Returns 1 when merged, 0 when deviceid has no entry, and -1 when a value could not be appended,
// so callers must compare with 1 and not just test for non-zero.
int pag_mergemsg(tableindex mt, df_row* row, const char* deviceid) {
  static constexpr char ERR_FNAME[] = "pag_mergedevice";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, deviceid, "deviceid");
  if (pag_tracing(7)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(mt), deviceid);
  const df_row* entry = df_keyrow(pag_table_device, pag_field_device_deviceid, deviceid);
  if (entry == nullptr) return 0;
  return pag_mergemsgrow(mt, row, entry, -1) ? 1 : -1;
}

// Touch is numeric whatever the row says; the other drivers use the row's pagertype, or 0 without
// one. The answer thus depends on when it is asked: by the time pag_daemonnewmsgsplit calls this,
// the daemon entry's type may have been merged.
int pag_daemonptype(tableindex mt, const df_row* row) {
  static constexpr char ERR_FNAME[] = "pag_daemonptype";
  pag_needarg(ERR_FNAME, row, "row");
  const int driver = pag_needenum(ERR_FNAME, mt, pag_field_msg_driver, row);
  switch (driver) {
    case 1:
      return pag_code(pag_pagertype::numeric);
    case 2:
    case 4:
    case 8:
      return pag_rowenum(mt, pag_field_msg_pagertype, row).value_or(0);
    default:
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected driver type %ld", static_cast<long>(driver));
      return 0;
  }
}

void pag_daemonnewmsgrule(tableindex at, tableindex rt) {
  static constexpr char ERR_FNAME[] = "pag_daemonnewmsgrule";
  pag_needinit(ERR_FNAME);
  if (pag_tracing(5)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(at), df_tablename(rt));

  df_row* previous = nullptr;
  for (df_row* row = df_nextrow(at, nullptr); row != nullptr;) {
    drop_client_settings(ERR_FNAME, at, row);
    std::string text;
    const int code = check_row(ERR_FNAME, at, row, text);
    if (code == 0) {
      previous = row;
      row = df_nextrow(at, row);
      continue;
    }
    // The row is refused, so previous stays at the last row kept. Nothing else in this branch
    // advances row: the loop relies on the call to store the next one through &row.
    pag_daemonresponse(at, rt, row, previous, code, text.c_str(), 1, &row);
  }
}
