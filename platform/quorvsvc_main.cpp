// quorvsvc: starts, stops, shows and runs services of the platform layer's
// service manager.
//
//   quorvsvc start NAME    start detached, wait until it reports RUNNING
//   quorvsvc stop NAME     send STOP, wait until it reports STOPPED
//   quorvsvc status NAME   print the status line
//   quorvsvc run NAME      become the service's program (for systemd)
//
// Exit status: 0 done, 1 failed (the reason on standard error), 2 usage.
#include <errno.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/plt_proc.h"
#include "platform/plt_svc.h"

namespace {

// A stop may take as long as the service's own clean-up; this matches the
// stop time-out of the shipped systemd unit.
constexpr int kStopSeconds = 150;

int usage() {
  std::fputs("Usage: quorvsvc start|stop|status|run servicename\n", stderr);
  return 2;
}

int fail(const char* what, const char* name) {
  std::fprintf(stderr, "quorvsvc: %s %s: %s\n", what, name, std::strerror(errno));
  return 1;
}

int stop(const plt_svc& svc, const char* name) {
  plt_svcstatus st;
  if (plt_svccontrol(svc, PLT_SVC_CONTROL_STOP, st) != 0) return fail("stop", name);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopSeconds);
  while (st.state != PLT_SVC_STOPPED) {
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return fail("stop", name);
    }
    plt_sleepms(100);
    if (plt_svcquerystatus(svc, st) != 0) return fail("status", name);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const char* cmd = argv[1];
  const char* name = argv[2];
  plt_scm scm;
  plt_svc svc;
  if (plt_scmopen(scm) != 0) return fail("open service manager for", name);
  if (plt_svcopen(scm, name, svc) != 0) return fail("open", name);
  if (std::strcmp(cmd, "start") == 0) {
    if (plt_svcstart(svc) != 0) return fail("start", name);
    return 0;
  }
  if (std::strcmp(cmd, "stop") == 0) return stop(svc, name);
  if (std::strcmp(cmd, "status") == 0) {
    plt_svcstatus st;
    if (plt_svcquerystatus(svc, st) != 0) return fail("status", name);
    std::printf("%s\n", plt_svcstatusline(st).c_str());
    return 0;
  }
  if (std::strcmp(cmd, "run") == 0) {
    plt_svcrun(svc);
    return fail("run", name);
  }
  return usage();
}
