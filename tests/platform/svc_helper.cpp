// Test service program: runs as a service the way the daemons do (service
// main on its own thread, STOP turned into SIGTERM on the main thread) and
// records what happens in the log file named by argv[1], one line each
// (argv[2], optional: "stoponly" accepts only STOP; "slowstop" stays in
// STOP_PENDING until the file <log>.release exists; "nostop" answers every
// STOP by reporting RUNNING again, and ends only on SIGTERM):
//   status <STATE>            every status it reports
//   control <code>            every control its handler receives
//   sigterm main=<0|1> state=<STATE as the manager reads it>
//   dispatch-failed <errno>   plt_svcdispatch failed
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/plt_proc.h"
#include "platform/plt_svc.h"

namespace {

const char* logpath = nullptr;
unsigned accepted = PLT_SVC_ACCEPT_STOP | PLT_SVC_ACCEPT_PAUSE_CONTINUE;
bool slowstop = false;
bool nostop = false;
plt_svcstatushandle* handle = nullptr;
plt_event* initdone = nullptr;
plt_event* workdone = nullptr;

void logline(const std::string& text) {
  int fd = open(logpath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = text + "\n";
  ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

void report(plt_svcstate state, unsigned checkpoint, unsigned waithint) {
  plt_svcstatus st;
  st.state = state;
  st.controls = accepted;
  st.checkpoint = checkpoint;
  st.waithint_ms = waithint;
  logline(std::string("status ") + plt_svcstatename(state));
  plt_svcsetstatus(handle, st);
}

void handler(unsigned control) {
  logline("control " + std::to_string(control));
  if (control == PLT_SVC_CONTROL_STOP && nostop) {
    report(PLT_SVC_RUNNING, 0, 0);
  } else if (control == PLT_SVC_CONTROL_STOP) {
    report(PLT_SVC_STOP_PENDING, 1, 3000);
    plt_eventset(*workdone);
  } else if (control == PLT_SVC_CONTROL_CONTINUE || control == PLT_SVC_CONTROL_INTERROGATE) {
    report(PLT_SVC_RUNNING, 0, 0);
  }
}

void service_main(int, char** argv) {
  handle = plt_svcregisterhandler(argv[0], handler);
  if (handle == nullptr) {
    logline("register-failed " + std::to_string(errno));
    return;
  }
  report(PLT_SVC_START_PENDING, 1, 3000);
  report(PLT_SVC_RUNNING, 0, 0);
  plt_eventset(*initdone);
  plt_eventwait(*workdone);
  if (slowstop) {
    std::string release = std::string(logpath) + ".release";
    for (int i = 0; i < 2000 && access(release.c_str(), F_OK) != 0; ++i) plt_sleepms(10);
  }
  report(PLT_SVC_STOPPED, 0, 0);
  plt_raiseprocess(SIGTERM);
}

void dispatch(void*) {
  static const plt_svctableentry table[] = {{"testsvc", service_main}, {nullptr, nullptr}};
  if (plt_svcdispatch(table) != 0) {
    logline("dispatch-failed " + std::to_string(errno));
    plt_eventset(*initdone);
  }
}

volatile sig_atomic_t got_term = 0;
volatile sig_atomic_t term_on_main = 0;
void on_term(int) {
  term_on_main = syscall(SYS_gettid) == getpid();
  got_term = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  logpath = argv[1];
  if (argc > 2 && std::strcmp(argv[2], "stoponly") == 0) accepted = PLT_SVC_ACCEPT_STOP;
  if (argc > 2 && std::strcmp(argv[2], "slowstop") == 0) slowstop = true;
  if (argc > 2 && std::strcmp(argv[2], "nostop") == 0) nostop = true;
  struct sigaction sa {};
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, nullptr);
  initdone = plt_eventcreate().release();
  workdone = plt_eventcreate().release();
  std::unique_ptr<plt_thread> th = plt_threadcreate(dispatch, nullptr);
  plt_eventwait(*initdone);
  if (handle == nullptr) return 1;
  logline("serving");
  while (!got_term) pause();
  // Outside the handler: the manager's view at the moment SIGTERM arrived
  // has not changed since (STOPPED is reported before SIGTERM is raised).
  bool main = term_on_main != 0;
  plt_scm scm;
  plt_svc svc;
  plt_svcstatus st;
  std::string state = "unknown";
  if (plt_scmopen(scm) == 0 && plt_svcopen(scm, std::getenv("QUORV_SCM_SERVICE"), svc) == 0 &&
      plt_svcquerystatus(svc, st) == 0)
    state = plt_svcstatename(st.state);
  logline(std::string("sigterm main=") + (main ? "1" : "0") + " state=" + state);
  return 0;
}
