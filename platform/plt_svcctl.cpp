// Manager side of a running service: controls, start and run.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/plt_child.h"
#include "platform/plt_file.h"
#include "platform/plt_proc.h"
#include "platform/plt_svcint.h"

extern char** environ;

namespace {

constexpr int kReplySeconds = 30;
constexpr int kStartSeconds = 30;

// The root a service directory lies in: <root>/services/<name>.
std::string root_of(const std::string& svcdir) {
  std::string db = svcdir.substr(0, svcdir.rfind('/'));
  return db.substr(0, db.rfind('/'));
}

// A zombie has ended even though kill(pid, 0) still reaches it; without a
// reaping init it would stay one.
bool process_gone(pid_t pid) {
  if (!plt_procalive(pid)) return true;
  std::string stat;
  if (plt_readfile("/proc/" + std::to_string(pid) + "/stat", stat) != 0) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The environment of a service: the caller's, with the manager's two
// variables set to this service.
std::vector<std::string> service_env(const plt_svc& svc) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "QUORV_SCM_SERVICE=", 18) == 0 ||
        std::strncmp(*e, "QUORV_PLATFORM_ROOT=", 20) == 0)
      continue;
    env.emplace_back(*e);
  }
  env.push_back("QUORV_SCM_SERVICE=" + svc.name);
  env.push_back("QUORV_PLATFORM_ROOT=" + root_of(svc.dir));
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Reads the service's command line into argv form; EINVAL when it is empty.
int command_of(const plt_svc& svc, std::vector<std::string>& args) {
  plt_svcconfig cfg;
  if (plt_svcreadconfig(svc, cfg) != 0) return -1;
  args = plt_svcsplitcmdline(cfg.cmdline);
  if (args.empty()) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int require_stopped(const plt_svc& svc) {
  plt_svcstatus st;
  if (plt_svcquerystatus(svc, st) != 0) return -1;
  if (st.state != PLT_SVC_STOPPED) {
    errno = EBUSY;
    return -1;
  }
  return 0;
}

// What a start executes: the command line and the service's environment,
// with the pointer arrays execve takes (pointing into args and env).
struct launch {
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
};

// Only a stopped service is started.
int prepare_launch(const plt_svc& svc, launch& run) {
  if (require_stopped(svc) != 0) return -1;
  if (command_of(svc, run.args) != 0) return -1;
  run.env = service_env(svc);
  run.argv = pointers(run.args);
  run.envp = pointers(run.env);
  return 0;
}

}  // namespace

std::vector<std::string> plt_svcsplitcmdline(const std::string& cmdline) {
  std::vector<std::string> args;
  std::string cur;
  bool in_word = false, quoted = false;
  for (char c : cmdline) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) args.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) args.push_back(cur);
  return args;
}

int plt_svccontrol(const plt_svc& svc, unsigned control, plt_svcstatus& st) {
  if (svc.dir.empty()) {
    errno = EINVAL;
    return -1;
  }
  struct sockaddr_un addr {};
  if (plt_svccontroladdr(svc.dir, addr) != 0) return -1;
  plt_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return -1;
  timeval tv{kReplySeconds, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  while ((rc = connect(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr)) != 0 &&
         errno == EINTR) {}
  if (rc != 0) {
    // No socket, or nobody listening on it: the service is not active.
    if (errno == ENOENT || errno == ECONNREFUSED) errno = ENOTCONN;
    return -1;
  }
  uint32_t code = control;
  if (send(fd.get(), &code, sizeof code, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof code)) {
    if (errno == EAGAIN) errno = ETIMEDOUT;
    return -1;
  }
  plt_svcreply reply{};
  errno = 0;
  ssize_t n = plt_readall(fd.get(), &reply, sizeof reply);
  if (n != static_cast<ssize_t>(sizeof reply)) {
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      errno = ETIMEDOUT;
    else if (n >= 0)
      errno = ENOTCONN;  // the service went away before it answered
    return -1;
  }
  if (reply.state < PLT_SVC_STOPPED || reply.state > PLT_SVC_RUNNING) {
    errno = EINVAL;
    return -1;
  }
  st.state = static_cast<plt_svcstate>(reply.state);
  st.controls = reply.controls;
  st.win32exit = reply.win32exit;
  st.svcexit = reply.svcexit;
  st.checkpoint = reply.checkpoint;
  st.waithint_ms = reply.waithint_ms;
  st.pid = reply.pid;
  if (reply.err != 0) {
    errno = reply.err;
    return -1;
  }
  return 0;
}

int plt_svcstart(const plt_svc& svc) {
  if (svc.dir.empty()) {
    errno = EINVAL;
    return -1;
  }
  // One start at a time per service; the lock goes with this process.
  plt_fd startlock(open((svc.dir + "/start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!startlock.ok()) return -1;
  if (flock(startlock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) errno = EBUSY;
    return -1;
  }
  launch run;
  if (prepare_launch(svc, run) != 0) return -1;
  char** argv = run.argv.data();
  char** envp = run.envp.data();

  int pfd[2];
  if (pipe2(pfd, O_CLOEXEC) != 0) return -1;
  sigset_t old;
  plt_blockall(old);
  pid_t first = fork();
  if (first == 0) {
    // Detach twice: a new session, and a grandchild that no terminal and no
    // caller's wait can reach.
    close(pfd[0]);
    setsid();
    pid_t second = fork();
    if (second != 0) {
      if (second < 0) {
        int32_t msg[2] = {-1, errno};
        plt_child_write(pfd[1], msg, sizeof msg);
      }
      _exit(0);
    }
    plt_child_reset();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    if (chdir("/") != 0) {}
    int32_t me = static_cast<int32_t>(getpid());
    plt_child_write(pfd[1], &me, sizeof me);
    execve(argv[0], argv, envp);
    int32_t err = errno;
    plt_child_write(pfd[1], &err, sizeof err);
    _exit(127);
  }
  int forkerr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(pfd[1]);
  plt_fd rd(pfd[0]);
  if (first < 0) {
    errno = forkerr;
    return -1;
  }
  int st;
  while (waitpid(first, &st, 0) < 0 && errno == EINTR) {}
  int32_t pid = 0, err = 0;
  if (plt_readall(rd.get(), &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) {
    errno = EAGAIN;
    return -1;
  }
  ssize_t n = plt_readall(rd.get(), &err, sizeof err);
  if (pid < 0 || n == static_cast<ssize_t>(sizeof err)) {
    errno = n == static_cast<ssize_t>(sizeof err) && err != 0 ? err : EAGAIN;
    return -1;
  }
  rd.reset();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  for (;;) {
    plt_svcstatus now;
    if (plt_svcquerystatus(svc, now) == 0 && now.state == PLT_SVC_RUNNING && now.pid == pid)
      return 0;
    if (process_gone(pid)) {
      errno = ESRCH;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return -1;
    }
    plt_sleepms(50);
  }
}

int plt_svcrun(const plt_svc& svc) {
  if (svc.dir.empty()) {
    errno = EINVAL;
    return -1;
  }
  launch run;
  if (prepare_launch(svc, run) != 0) return -1;
  execve(run.argv[0], run.argv.data(), run.envp.data());
  return -1;
}
