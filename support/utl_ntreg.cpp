// NT helpers: registry keys and values.
#include <cstdint>
#include <cstring>
#include <string>

#include "support/str.h"
#include "support/sup_report.h"
#include "support/utl_internal.h"
#include "support/utl_nt.h"
#include "support/utl_nthandles.h"

namespace {

// Creates and deletes registry keys, and sets, deletes and reads single values, with text as the
// caller's form for strings and numbers alike. Each entry point checks and traces its arguments,
// opens or creates the key where it needs a handle, does its one operation and closes the handle.
// Failed registry calls are reported here, so callers see just 0 or an empty optional. Every call
// names its key by path again, since no handle is passed from one call to the next.
void need_path(const char* fname, const char* regpath) {
  if (regpath == nullptr) sup_internal(fname, "NULL registry path");
}
void need_name(const char* fname, const char* name) {
  if (name == nullptr) sup_internal(fname, "NULL name");
}

// A close that fails is reported and nothing more: the caller's operation is over by then, so its
// result stands.
void close_reported(const char* fname, reg::Key& key, const char* regpath) {
  if (key.close() != 0) sup_report(fname, ERR_ERROR, 1, 0, 0, "RegCloseKey(%s) failed", regpath);
}

}  // namespace

int utl_ntregkeyinstall(const char* regpath) {
  static constexpr char ERR_FNAME[] = "utl_ntregkeyinstall";
  utl_needinit(ERR_FNAME);
  need_path(ERR_FNAME, regpath);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s", regpath);
  reg::Key key;
  if (!reg::createKey(regpath, key)) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegCreateKey(%s) failed", regpath);
    return 0;
  }
  close_reported(ERR_FNAME, key, regpath);
  return 1;
}

int utl_ntregkeyremove(const char* regpath) {
  static constexpr char ERR_FNAME[] = "utl_ntregkeyremove";
  utl_needinit(ERR_FNAME);
  need_path(ERR_FNAME, regpath);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s", regpath);
  if (plt_regdeletekey(regpath) != 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegDeleteKey(%s) failed", regpath);
    return 0;
  }
  return 1;
}

int utl_ntregvalueinstall(const char* regpath, const char* name, const char* value, int type) {
  static constexpr char ERR_FNAME[] = "utl_ntregvalueinstall";
  utl_needinit(ERR_FNAME);
  need_path(ERR_FNAME, regpath);
  need_name(ERR_FNAME, name);
  if (value == nullptr) sup_internal(ERR_FNAME, "NULL value");
  // With other types refused here, the else branch further down can take DWORD for granted.
  if (type != UTL_NTREG_EXPANDSZ && type != UTL_NTREG_DWORD)
    sup_internal(ERR_FNAME, "invalid value type '%d'", type);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s,%s,%s,%d", regpath, name, value, type);

  // The key must exist already; it is opened before the value is parsed.
  reg::Key key;
  if (!reg::openKey(regpath, true, key)) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegOpenKeyEx(%s) failed", regpath);
    return 0;
  }
  int rc;
  if (type == UTL_NTREG_EXPANDSZ) {
    rc = plt_regsetvalue(key.raw(), name, PLT_REG_EXPAND_SZ, value, std::strlen(value) + 1);
  } else {
    int n = 0;
    // Text that is no integer ends the call before anything is written, so a value already stored
    // under the name keeps its contents.
    if (!str_toint(value, &n)) {
      sup_report(ERR_FNAME, ERR_ERROR, 0, 0, 0, "invalid integer value '%s'", value);
      return 0;
    }
    // The cast keeps the bit pattern, so negative numbers survive: "-1" is stored as 0xFFFFFFFF,
    // and utl_ntregvalueget turns that back into "-1".
    uint32_t dw = static_cast<uint32_t>(n);
    rc = plt_regsetvalue(key.raw(), name, PLT_REG_DWORD, &dw, sizeof dw);
  }
  if (rc != 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegSetValueEx(%s,%s,%s) failed", regpath, name,
               value);
    return 0;
  }
  close_reported(ERR_FNAME, key, regpath);
  return 1;
}

int utl_ntregvalueremove(const char* regpath, const char* name) {
  static constexpr char ERR_FNAME[] = "utl_ntregvalueremove";
  utl_needinit(ERR_FNAME);
  need_path(ERR_FNAME, regpath);
  need_name(ERR_FNAME, name);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s,%s", regpath, name);
  reg::Key key;
  if (!reg::openKey(regpath, true, key)) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegOpenKeyEx(%s) failed", regpath);
    return 0;
  }
  if (plt_regdeletevalue(key.raw(), name) != 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegDeleteValue(%s,%s) failed", regpath, name);
    return 0;
  }
  close_reported(ERR_FNAME, key, regpath);
  return 1;
}

// Gives the value as text, the counterpart of utl_ntregvalueinstall. An empty optional means that
// the key or value could not be read, or that its type has no text form here. A stored empty
// string comes back as a present but empty text, so callers must test the optional and not the
// length.
std::optional<std::string> utl_ntregvalueget(const char* regpath, const char* name) {
  static constexpr char ERR_FNAME[] = "utl_ntregvalueget";
  utl_needinit(ERR_FNAME);
  need_path(ERR_FNAME, regpath);
  need_name(ERR_FNAME, name);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s,%s", regpath, name);
  reg::Key key;
  if (!reg::openKey(regpath, false, key)) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegOpenKeyEx(%s) failed", regpath);
    return std::nullopt;
  }
  unsigned type = 0;
  std::string data;
  if (plt_regqueryvalue(key.raw(), name, type, data) != 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegQueryValueEx(%s,%s) failed", regpath, name);
    return std::nullopt;
  }
  std::optional<std::string> result;
  // Cases that cannot convert the data leave result empty and break instead of returning, so that
  // the close after the switch is still reached.
  switch (type) {
    case PLT_REG_SZ:
    case PLT_REG_EXPAND_SZ:
      // The text ends at its NUL, which is always there (references to the
      // environment are left unexpanded).
      result = std::string(data.c_str());
      break;
    case PLT_REG_DWORD: {
      uint32_t dw = 0;
      // Copies at most 4 bytes, whatever length is stored. As dw starts at 0, the bytes that
      // shorter data lacks stay 0: on a little-endian machine the two bytes 2C 01 give 300.
      std::memcpy(&dw, data.data(), data.size() < sizeof dw ? data.size() : sizeof dw);
      result = std::to_string(static_cast<int32_t>(dw));
      break;
    }
    case 0:
    case 3:
    case 6:
    case 7:
    case 8:
      // The types listed above count as an ordinary error, those that reach the default case as an
      // internal one; the caller gets an empty optional for both.
      sup_report(ERR_FNAME, ERR_ERROR, 0, 0, 0, "unsupported value type '%d'",
                 static_cast<int>(type));
      break;
    default:
      sup_report(ERR_FNAME, ERR_INTERNAL, 0, 0, 0, "unrecognized value type '%d'",
                 static_cast<int>(type));
      break;
  }
  close_reported(ERR_FNAME, key, regpath);
  return result;
}
