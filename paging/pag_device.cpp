// Device table: the field checks of the device format, the look-up by
// deviceid, and the merge of an entry's class settings.
#include <bitset>
#include <cstring>

#include "paging/pag_device.h"
#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "table/df_io.h"

// ---- field checks ----

int cb_device_deviceid(const char* name, const char* text, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "cb_device_deviceid";
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%s", name, text);
  if (pag_client_mode) return 1;
  if (*text == '\0') {
    errmsg = err_traceFmtAlloc("empty %s", name);
    return 0;
  }
  // id@region addresses a remote person, and "+" is reserved.
  if (std::strchr(text, '@') != nullptr) {
    errmsg = err_traceFmtAlloc("invalid %s '%s', cannot contain '@'", name, text);
    return 0;
  }
  if (std::strcmp(text, "+") == 0) {
    errmsg = err_traceFmtAlloc("invalid %s '%s', this value is reserved", name, text);
    return 0;
  }
  return 1;
}

int cb_device_number(const char* name, const char* text, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "cb_device_number";
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%s", name, text);
  if (pag_client_mode || pag_checknumber(text)) return 1;
  errmsg = err_traceFmtAlloc("invalid %s value '%s'", name, text);
  return 0;
}

int cb_device_pin(const char* name, const char* text, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "cb_device_pin";
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%s", name, text);
  if (pag_client_mode || pag_checkpin(text)) return 1;
  errmsg = err_traceFmtAlloc("invalid %s '%s'", name, text);
  return 0;
}

int cb_device_password(const char* name, const char* text, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "cb_device_password";
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%s", name, ERR_SECRET_MASK);
  if (pag_client_mode || pag_checkpassword(text)) return 1;
  // The refusal is logged with the file and line: it names the field, never
  // the password.
  errmsg = err_traceFmtAlloc("invalid %s '%s'", name, ERR_SECRET_MASK);
  return 0;
}

// ---- look-up ----

df_row* pag_finddevice(const char* deviceid, int display) {
  static constexpr char ERR_FNAME[] = "pag_finddevice";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, deviceid, "deviceid");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%d", deviceid, display);
  df_row* row = df_keyrow(pag_table_device, pag_field_device_deviceid, deviceid);
  if (row == nullptr) return nullptr;
  int code = -1;
  if (!df_getfirstevalue(pag_table_device, pag_field_device_display, row, code))
    pag_internal(ERR_FNAME, "df_getfirstevalue(%s(%d),%s(%d)) failed",
                 df_tablename(pag_table_device), pag_table_device,
                 df_fieldname(pag_table_device, pag_field_device_display),
                 pag_field_device_display);
  return code == display ? row : nullptr;
}

// ---- class inheritance ----

namespace {

void need_device_format(const char* fname, tableindex t) {
  if (df_tableformat(t) != pag_format_device)
    pag_internal(fname, "%s table has invalid format (%s <> %s)", df_tablename(t),
                 df_tformatname(t), "quorvalin.device");
}

bool inheritable(fieldindex field) {
  return field >= PAG_DEVICE_INHERIT_FIRST && field <= PAG_DEVICE_INHERIT_LAST;
}

// Appends a copy of the value: 1, or 0 when the row has no room left.
int append_copy(const char* fname, tableindex t, df_row* target, const df_value& v) {
  if (!df_canset(t, v.field, target, -1)) return 0;
  int rc = DF_OK;
  switch (df_gettype(t, v.field)) {
    case DF_FIELD_STR:
      rc = df_setsvalue(t, v.field, target, -1, v.str().c_str());
      break;
    case DF_FIELD_INT:
      rc = df_setivalue(t, v.field, target, -1, v.num());
      break;
    case DF_FIELD_BOOL:
      rc = df_setbvalue(t, v.field, target, -1, v.num());
      break;
    case DF_FIELD_ENUM:
      rc = df_setevalue(t, v.field, target, -1, v.num());
      break;
    default:
      rc = DF_INVALID;  // the device format has no range fields
      break;
  }
  if (rc != DF_OK)
    pag_internal(fname, "df_setvalue(%s,%s) failed", df_tablename(t), df_fieldname(t, v.field));
  return 1;
}

}  // namespace

int pag_mergedevicerow(tableindex t, df_row* target, const df_row* source, int position) {
  static constexpr char ERR_FNAME[] = "pag_mergedevicerow";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, target, "targetrow");
  pag_needarg(ERR_FNAME, source, "sourcerow");
  need_device_format(ERR_FNAME, t);
  if (pag_tracing(8)) {
    pag_trace(ERR_FNAME, "%s,%d", df_tablename(t), position);
    df_dumprow(t, target);
    df_dumprow(t, source);
  }
  // An entry that names itself has every value already.
  if (target == source) return 1;

  // Which fields the target has, kept up to date as values arrive: a
  // repeatable field (driver) is inherited only when the target has none,
  // and then only the source's first value of it.
  std::bitset<DF_MAXFIELDS> present;
  for (const auto& v : target->values) present.set(v->field);

  const int first = position < 0 ? 0 : position;
  const int last = position < 0 ? source->valcnt() - 1 : position;
  for (int pos = first; pos <= last && pos < source->valcnt(); ++pos) {
    const df_value& v = *source->values[pos];
    if (!inheritable(v.field) || present.test(v.field)) continue;
    if (!append_copy(ERR_FNAME, t, target, v)) return 0;
    present.set(v.field);
  }
  return 1;
}

int pag_mergedevice(tableindex t, df_row* target, const char* deviceid) {
  static constexpr char ERR_FNAME[] = "pag_mergedevice";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, target, "targetrow");
  pag_needarg(ERR_FNAME, deviceid, "deviceid");
  need_device_format(ERR_FNAME, t);
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%s", df_tablename(t), deviceid);
  const df_row* source = df_keyrow(pag_table_device, pag_field_device_deviceid, deviceid);
  if (source == nullptr) return 0;
  return pag_mergedevicerow(t, target, source, -1) ? 1 : -1;
}
