// NT helpers: registering and removing an event-log source.
#include <cstdint>
#include <cstring>
#include <string>

#include "support/sup_report.h"
#include "support/utl_internal.h"
#include "support/utl_nt.h"
#include "support/utl_nthandles.h"

namespace {

// Writes and deletes the registry key through which the Windows event log finds an application's
// message texts. Both entry points build the key path here from the application name, so removal
// reaches what installation wrote as long as the names match. Each works step by step and gives 1
// on success; a failed step is reported, ends the call with 0 and undoes nothing done before it. A
// failed close is the exception: it is reported but does not change the result.
std::string source_key(const char* appname) {
  return std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + appname;
}

}  // namespace

int utl_ntmsginstall(const char* appname, const char* dllpath) {
  static constexpr char ERR_FNAME[] = "utl_ntmsginstall";
  utl_needinit(ERR_FNAME);
  if (appname == nullptr) sup_internal(ERR_FNAME, "NULL application name");
  if (dllpath == nullptr) sup_internal(ERR_FNAME, "NULL DLL path");
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s,%s", appname, dllpath);

  std::string path = source_key(appname);
  reg::Key key;
  // Created, or opened when it exists: installing twice is fine.
  if (!reg::createKey(path.c_str(), key)) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegCreateKey(%s) failed", path.c_str());
    return 0;
  }
  // The length counts the closing NUL, which belongs to a registry string: C:\a.dll has 8
  // characters and is stored as 9 bytes.
  if (plt_regsetvalue(key.raw(), "EventMessageFile", PLT_REG_EXPAND_SZ, dllpath,
                      std::strlen(dllpath) + 1) != 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegSetValueEx(%s,%s,%s) failed", path.c_str(),
               "EventMessageFile", dllpath);
    return 0;
  }
  // The three event bits 1, 2 and 4 add up to 7. The failure report below repeats the 7 as a
  // literal, so change both together.
  uint32_t types = 7;  // error, warning and information events
  if (plt_regsetvalue(key.raw(), "TypesSupported", PLT_REG_DWORD, &types, sizeof types) != 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegSetValueEx(%s,%s,%d) failed", path.c_str(),
               "TypesSupported", 7);
    return 0;
  }
  if (key.close() != 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegCloseKey(%s) failed", path.c_str());
  return 1;
}

int utl_ntmsgremove(const char* appname) {
  static constexpr char ERR_FNAME[] = "utl_ntmsgremove";
  utl_needinit(ERR_FNAME);
  if (appname == nullptr) sup_internal(ERR_FNAME, "NULL application name");
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s", appname);

  std::string path = source_key(appname);
  reg::Key key;
  if (!reg::openKey(path.c_str(), true, key)) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegOpenKeyEx(%s) failed", path.c_str());
    return 0;
  }
  // The first failure stops the sequence and leaves the key in place.
  for (const char* value : {"EventMessageFile", "TypesSupported"}) {
    if (plt_regdeletevalue(key.raw(), value) != 0) {
      sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegDeleteValue(%s,%s) failed", path.c_str(),
                 value);
      return 0;
    }
  }
  if (key.close() != 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegCloseKey(%s) failed", path.c_str());
  // Deletion goes by path and not through the handle, so the handle is given up first; a failed
  // close does not prevent the attempt.
  if (plt_regdeletekey(path.c_str()) != 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "RegDeleteKey(%s) failed", path.c_str());
    return 0;
  }
  return 1;
}
