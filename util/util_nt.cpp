// Administration utility: the NT commands.  Each passes its arguments
// unchanged to the platform operation, which reports its own failure; the
// results are not examined, so the run ends with status 0 either way.
#include <cstdio>

#include "support/utl_nt.h"
#include "util/util.h"

// Runs the NT commands as thin wrappers over the platform layer: services, event-log message
// sources, and registry keys and values. Each function traces its arguments when util_debug, which
// util_init sets beforehand, is above 5, and then makes a single platform call. The functions
// share no other state, and only the registry value query uses what its call returns.
void util_ntsrvinstall(const char* servicename, const char* displayname, const char* exepath) {
  static constexpr char ERR_FNAME[] = "util_ntsrvinstall";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s,%s,%s", servicename, displayname, exepath);
  utl_ntsrvinstall(servicename, displayname, exepath);
}

void util_ntsrvremove(const char* servicename) {
  static constexpr char ERR_FNAME[] = "util_ntsrvremove";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s", servicename);
  utl_ntsrvremove(servicename);
}

void util_ntmsginstall(const char* appname, const char* msgdllpath) {
  static constexpr char ERR_FNAME[] = "util_ntmsginstall";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s,%s", appname, msgdllpath);
  utl_ntmsginstall(appname, msgdllpath);
}

void util_ntmsgremove(const char* appname) {
  static constexpr char ERR_FNAME[] = "util_ntmsgremove";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s", appname);
  utl_ntmsgremove(appname);
}

void util_ntregkeyinstall(const char* regpath) {
  static constexpr char ERR_FNAME[] = "util_ntregkeyinstall";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s", regpath);
  utl_ntregkeyinstall(regpath);
}

void util_ntregkeyremove(const char* regpath) {
  static constexpr char ERR_FNAME[] = "util_ntregkeyremove";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s", regpath);
  utl_ntregkeyremove(regpath);
}

void util_ntregvalueinstall(const char* regpath, const char* name, int type, const char* value) {
  static constexpr char ERR_FNAME[] = "util_ntregvalueinstall";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s,%s,%d,%s", regpath, name, type, value);
  // The platform call takes the value before the type, the reverse of this function's parameters
  // and of the trace line. The value is still text here, even when the type is UTL_NTREG_DWORD.
  utl_ntregvalueinstall(regpath, name, value, type);
}

void util_ntregvalueremove(const char* regpath, const char* name) {
  static constexpr char ERR_FNAME[] = "util_ntregvalueremove";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s,%s", regpath, name);
  utl_ntregvalueremove(regpath, name);
}

void util_ntregvalueget(const char* regpath, const char* name) {
  static constexpr char ERR_FNAME[] = "util_ntregvalueget";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s,%s", regpath, name);
  // The result tests false when nothing could be read. It stays in scope through the print, which
  // keeps the text behind c_str() alive. An empty value prints the same bare new line as a failed
  // read, so standard output alone cannot tell the two apart.
  if (auto value = utl_ntregvalueget(regpath, name))
    std::printf("%s\n", value->c_str());
  else
    std::printf("\n");
}
