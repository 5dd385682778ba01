// NT helpers: installing and removing a service.
#include <errno.h>

#include "support/sup_report.h"
#include "support/utl_internal.h"
#include "support/utl_nt.h"
#include "support/utl_nthandles.h"

// Registers a service with the service control manager and removes it again. Both functions first
// open the manager, then obtain a service handle through it, by creating the service or by opening
// it under its name, and work on that handle. Each failure before the closes is reported and gives
// 0. Removal also asks for the service's state and goes on to delete it only when it is stopped.
int utl_ntsrvinstall(const char* sname, const char* dname, const char* path) {
  static constexpr char ERR_FNAME[] = "utl_ntsrvinstall";
  utl_needinit(ERR_FNAME);
  if (sname == nullptr) sup_internal(ERR_FNAME, "NULL service name");
  if (dname == nullptr) sup_internal(ERR_FNAME, "NULL display name");
  if (path == nullptr) sup_internal(ERR_FNAME, "NULL service path");
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s,%s,%s", sname, dname, path);

  scm::Manager mgr;
  if (!scm::openManager(mgr)) {
    // The manager is not opened for a particular service; sname is in the message to tell which
    // installation failed.
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "OpenSCManager(%s) failed", sname);
    return 0;
  }
  // Own process, automatic start, normal error control, local system
  // account: the stand-in records these with the dependencies.
  plt_svcconfig cfg{sname, dname, path, {"Tcpip", "NuTCRACKER Kernel"}};
  scm::Service svc;
  if (!scm::createService(mgr, cfg, svc)) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "CreateService(%s,%s,%s) failed", sname, dname, path);
    return 0;
  }
  // Handles are closed in reverse order of opening. The service is registered by now, so a failed
  // close is reported without turning the result into 0.
  if (svc.close() != 0) sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "CloseService(Service) failed");
  if (mgr.close() != 0) sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "CloseService(SCManager) failed");
  return 1;
}

int utl_ntsrvremove(const char* sname) {
  static constexpr char ERR_FNAME[] = "utl_ntsrvremove";
  utl_needinit(ERR_FNAME);
  if (sname == nullptr) sup_internal(ERR_FNAME, "NULL 'sname' parameter");
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s", sname);

  scm::Manager mgr;
  if (!scm::openManager(mgr)) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "OpenSCManager(%s) failed", sname);
    return 0;
  }
  scm::Service svc;
  if (!scm::openService(mgr, sname, svc)) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "OpenService(%s) failed", sname);
    return 0;
  }
  plt_svcstatus st;
  if (plt_svcquerystatus(svc.svc, st) != 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "QueryServiceStatus(%s) failed", sname);
    return 0;
  }
  // A running service is never stopped here: that is the uninstaller's job.
  if (st.state != PLT_SVC_STOPPED) {
    // Reached in every state but stopped, so also while a service is starting, stopping or paused.
    // No system call has failed here, hence the 0 where the other reports pass 1.
    sup_report(ERR_FNAME, ERR_ERROR, 0, 0, 0, "Service '%s' still running", sname);
    return 0;
  }
  // Deletion works through the open service handle, so both closes have to come after it.
  if (plt_svcdelete(svc.svc) != 0) {
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "DeleteService(%s) failed", sname);
    return 0;
  }
  if (svc.close() != 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "CloseService(Service) for '%s' failed", sname);
  if (mgr.close() != 0)
    sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "CloseService(SCManager) for '%s' failed", sname);
  return 1;
}
