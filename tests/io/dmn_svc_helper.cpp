// Test service of the daemon package: a daemon that becomes a service
// through dmn_daemon and records what it sees, one line each, in the file
// named by argv[1] (the package's own messages go to argv[1] + ".err"):
//   init state=<S> checkpoint=<n> waithint=<n>   inside the service main, before RUNNING
//   running main=<0|1> cwd=<dir> umask=<octal>   dmn_daemon has returned
//   signal <n> main=<0|1> state=<S>             the daemon's handler ran
// argv[2] is the directory dmn_daemon changes to.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "io/dmn.h"
#include "platform/plt_svc.h"
#include "support/err.h"
#include "support/str.h"

namespace {

const char* eventlog = nullptr;
volatile std::sig_atomic_t caught = 0;

void event(const std::string& text) {
  int fd = open(eventlog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = text + "\n";
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

bool on_main_thread() { return syscall(SYS_gettid) == getpid(); }

std::string own_status() {
  plt_scm scm;
  plt_svc svc;
  plt_svcstatus st;
  const char* name = std::getenv("QUORV_SCM_SERVICE");
  if (name == nullptr || plt_scmopen(scm) < 0 || plt_svcopen(scm, name, svc) < 0 ||
      plt_svcquerystatus(svc, st) < 0)
    return "unknown";
  return std::string(plt_svcstatename(st.state)) + " checkpoint=" + std::to_string(st.checkpoint) +
         " waithint=" + std::to_string(st.waithint_ms);
}

void in_service_main() { event("init state=" + own_status()); }

void on_signal(int sig) {
  caught = sig;
  if (!on_main_thread()) caught = -sig;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  eventlog = argv[1];
  std::string errlog = std::string(argv[1]) + ".err";
  FILE* errstream = std::fopen(errlog.c_str(), "a");
  if (errstream == nullptr) return 2;
  setvbuf(errstream, nullptr, _IONBF, 0);
  err_init("Quorvalin (dmntest)", 0, errstream, "", "", "", "", "", "", nullptr);
  str_init(0);
  dmn_init(0);
  dmn_siginit(0, on_signal);
  dmn_daemon(argv[2], "Quorvalin (dmntest)", in_service_main);
  char cwd[4096] = "";
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  mode_t mask = umask(0);
  char maskText[16];
  std::snprintf(maskText, sizeof maskText, "%o", static_cast<unsigned>(mask));
  event(std::string("running main=") + (on_main_thread() ? "1" : "0") + " cwd=" + cwd +
        " umask=" + maskText);
  while (caught == 0) pause();
  int sig = caught;
  event("signal " + std::to_string(sig < 0 ? -sig : sig) + " main=" + (sig > 0 ? "1" : "0") +
        " state=" + own_status());
  return 0;
}
