// Running a daemon as a service: dmn_daemon and its service threads.
//
// dmn_daemon never forks: the process that called it (and took the
// daemon's single-instance lock before) is the one that serves.  The
// dispatcher and the service main run on threads of their own with every
// signal blocked, so SIGTERM, SIGCHLD and SIGALRM always reach the main
// thread; after RUNNING the main thread never waits on them again.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_report.h"
#include "io/dmn_service.h"
#include "platform/plt_proc.h"
#include "platform/plt_svc.h"

namespace {

// Shared by the three threads.  Allocated once and never destroyed: exit()
// may run while the service threads still wait on these events.
struct dmn_svcstate {
  std::string dmn_servicename;
  dmn_initfunc dmn_ntinitfunc = nullptr;
  std::atomic<plt_svcstatushandle*> dmn_status{nullptr};
  std::unique_ptr<plt_event> dmn_ntinitdone;  // set once RUNNING is reported
  std::unique_ptr<plt_event> dmn_ntworkdone;  // set by the handler on STOP
  std::unique_ptr<plt_thread> dmn_ntdispatchthread;
  std::atomic<bool> notstarted{false};  // no RUNNING report will ever come
};

dmn_svcstate& svc() {
  static dmn_svcstate* state = new dmn_svcstate;
  return *state;
}

constexpr unsigned DMN_WAITHINT_MS = 3000;

// The main thread is waiting for RUNNING, which will never come.
void release_main_thread() {
  svc().notstarted = true;
  if (svc().dmn_ntinitdone) plt_eventset(*svc().dmn_ntinitdone);
}

}  // namespace

void dmn_ntreport(plt_svcstatushandle* status, plt_svcstate state, unsigned checkpoint,
                  unsigned waithint) {
  static constexpr char ERR_FNAME[] = "dmn_ntreport";
  if (dmn_tracing())
    dmn_trace(ERR_FNAME, "%d,%u,%u", static_cast<int>(state), checkpoint, waithint);
  if (status == nullptr) {
    dmn_log(ERR_FNAME, ERR_INTERNAL, 0, "status handle is NULL");
    return;
  }
  plt_svcstatus st;
  st.state = state;
  st.controls = PLT_SVC_ACCEPT_STOP | PLT_SVC_ACCEPT_PAUSE_CONTINUE;
  st.win32exit = 0;
  st.svcexit = 0;
  st.checkpoint = checkpoint;
  st.waithint_ms = waithint;
  st.pid = getpid();
  if (plt_svcsetstatus(status, st) < 0) dmn_log(ERR_FNAME, ERR_ERROR, 1, "SetServiceStatus failed");
}

void dmn_nthandler(unsigned control) {
  static constexpr char ERR_FNAME[] = "dmn_nthandler";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%u", control);
  plt_svcstatushandle* status = svc().dmn_status;
  if (status == nullptr) {
    dmn_log(ERR_FNAME, ERR_INTERNAL, 0, "dmn_status is undefined");
    return;
  }
  switch (control) {
    case PLT_SVC_CONTROL_STOP:
      dmn_ntreport(status, PLT_SVC_STOP_PENDING, 1, DMN_WAITHINT_MS);
      if (svc().dmn_ntworkdone) plt_eventset(*svc().dmn_ntworkdone);
      break;
    case PLT_SVC_CONTROL_PAUSE:
      dmn_log(ERR_FNAME, ERR_ERROR, 0, "SCM pause request ignored");
      break;
    case PLT_SVC_CONTROL_CONTINUE:
    case PLT_SVC_CONTROL_INTERROGATE:
      dmn_ntreport(status, PLT_SVC_RUNNING, 0, 0);
      break;
    default:
      dmn_log(ERR_FNAME, ERR_ERROR, 0, "invalid SCM handler request '%d'",
              static_cast<int>(control));
      break;
  }
}

void dmn_ntregister(int, char**) {
  static constexpr char ERR_FNAME[] = "dmn_ntregister";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s", svc().dmn_servicename.c_str());
  plt_svcstatushandle* status =
      plt_svcregisterhandler(svc().dmn_servicename.c_str(), dmn_nthandler);
  if (status == nullptr) {
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "RegisterServiceCtrlHandler failed");
    release_main_thread();
    return;
  }
  svc().dmn_status = status;
  dmn_ntreport(status, PLT_SVC_START_PENDING, 1, DMN_WAITHINT_MS);
  svc().dmn_ntworkdone = plt_eventcreate();
  if (!svc().dmn_ntworkdone)
    dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "CreateEvent(dmn_ntworkdone) failed");
  if (svc().dmn_ntinitfunc) svc().dmn_ntinitfunc();
  dmn_ntreport(status, PLT_SVC_RUNNING, 0, 0);
  plt_eventset(*svc().dmn_ntinitdone);

  if (plt_eventwait(*svc().dmn_ntworkdone) < 0)
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "WaitForSingleObject(dmn_ntworkdone) failed");
  // The event stays allocated: the handler may still be setting it.
  dmn_ntreport(status, PLT_SVC_STOPPED, 0, 0);
  // STOPPED goes out first; the daemon's own handler then ends the process
  // on the main thread.
  plt_raiseprocess(SIGTERM);
}

void dmn_ntdispatch(void*) {
  static constexpr char ERR_FNAME[] = "dmn_ntdispatch";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s", svc().dmn_servicename.c_str());
  const plt_svctableentry table[] = {{svc().dmn_servicename.c_str(), dmn_ntregister},
                                     {nullptr, nullptr}};
  if (plt_svcdispatch(table) < 0) {
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "StartServiceCtrlDispatcher failed");
    release_main_thread();
  }
}

int dmn_ntinit() {
  static constexpr char ERR_FNAME[] = "dmn_ntinit";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s", svc().dmn_servicename.c_str());
  svc().dmn_ntinitdone = plt_eventcreate();
  if (!svc().dmn_ntinitdone)
    dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "CreateEvent(dmn_ntinitdone) failed");
  svc().dmn_ntdispatchthread = plt_threadcreate(dmn_ntdispatch, nullptr);
  if (!svc().dmn_ntdispatchthread) dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "CreateThread failed");
  if (plt_eventwait(*svc().dmn_ntinitdone) < 0)
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "WaitForSingleObject(dmn_ntinitdone) failed");
  // The handle is closed by detaching the thread; the event itself stays
  // allocated, since a late failure of the dispatcher may still set it.
  plt_threadclose(svc().dmn_ntdispatchthread);
  return svc().notstarted ? 0 : 1;
}

void dmn_daemon(const char* dir, const char* servicename, dmn_initfunc initfunc) {
  static constexpr char ERR_FNAME[] = "dmn_daemon";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing())
    dmn_trace(ERR_FNAME, "%s,%s", dir ? dir : "(null)", servicename ? servicename : "(null)");
  if (dir == nullptr) dmn_internal(ERR_FNAME, "NULL 'dir' parameter");
  if (servicename == nullptr) dmn_internal(ERR_FNAME, "NULL 'servicename' parameter");
  if (chdir(dir) < 0) dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "directory '%s' is inaccessible", dir);
  umask(0);  // every file of the daemons is created with an explicit mode
  svc().dmn_servicename = servicename;
  svc().dmn_ntinitfunc = initfunc;
  if (!dmn_ntinit())
    dmn_fatal(ERR_FNAME, ERR_ERROR, 0, 1,
              "not started by the service control manager, use -i to run in the foreground");
}
