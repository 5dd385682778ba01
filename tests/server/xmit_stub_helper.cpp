// A stand-in for the transmitter program, installed by the server tests as
// <home>/BIN/quorvxmit.  It does what the server can see of a transmitter:
// it writes its pid file "<spool>/<deviceid>.pid" and runs until SIGTERM,
// then removes the pid file and ends with status 0.  Each start and stop
// is appended to "<spool>/events.log" as one line:
//
//   start <argv, each argument followed by one blank>
//   stop <deviceid> lock=<1 when quorvd.lock existed at the stop, else 0>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t terminated = 0;

void on_term(int) { terminated = 1; }

void append(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line: lines of several processes never interleave.
  ssize_t put = write(fd, line.data(), line.size());
  (void)put;
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string spool = ".", name = "quorvxmit";
  std::string line = "start ";
  for (int i = 0; i < argc; ++i) {
    line += argv[i];
    line += ' ';
    if (i + 1 < argc && std::strcmp(argv[i], "-S") == 0) spool = argv[i + 1];
    if (i + 1 < argc && std::strcmp(argv[i], "-C") == 0) name = argv[i + 1];
  }
  line += '\n';

  // A server that dies without stopping its transmitters (a failed test
  // kills it) takes its stand-ins with it, silently.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 1;

  // SIGTERM is held except inside sigsuspend, so none is missed.
  sigset_t term, waiting;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &waiting);
  sigdelset(&waiting, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = on_term;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);

  const std::string events = spool + "/events.log";
  const std::string pidfile = spool + "/" + name + ".pid";
  std::string pid = std::to_string(getpid()) + "\n";
  std::string tmp = pidfile + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  if (write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) return 1;
  close(fd);
  // Renamed into place, so the server never reads half a pid.
  if (rename(tmp.c_str(), pidfile.c_str()) < 0) return 1;
  append(events, line);

  while (!terminated) sigsuspend(&waiting);
  struct stat st;
  bool locked = stat((spool + "/quorvd.lock").c_str(), &st) == 0;
  unlink(pidfile.c_str());
  append(events, "stop " + name + " lock=" + (locked ? "1" : "0") + "\n");
  return 0;
}
