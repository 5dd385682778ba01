// Helpers of the daemon package's tests: loopback sockets, processes, bounded waits.
#pragma once

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/dmn.h"
#include "support/err.h"
#include "support/str.h"
#include "tests/testlib/log_capture.h"
#include "tests/testlib/test_env.h"

namespace dmn_test {

// Starts the error (to stderr), string and daemon packages, as a program does.
// The error package is started again every time: another test of this
// program may have left it on a log file of its own, or cleaned up.
inline void init_packages(int level = 0) {
  quorv_test::log_to_stderr();
  if (!str_initialized) str_init(0);
  dmn_init(level);
}

// Gives a socket a receive and send time-out, so that no test can hang on it.
inline void bound_socket(int fd, int seconds = 20) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A loopback listener on a port the system chose.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() { fd = quorv_test::loopback_socket(port, 64); }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
};

inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    close(fd);
    return -1;
  }
  bound_socket(fd);
  return fd;
}

// Everything until end of input (or the socket's time-out).
inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

using quorv_test::wait_for;

inline bool process_gone(pid_t pid) { return kill(pid, 0) < 0 && errno == ESRCH; }

// Kills a process this test started and waits (bounded) until it is gone.
inline void stop_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);  // ECHILD when the package's reaper took it first
  wait_for([pid] { return process_gone(pid); });
}

// Children of a process, with their state letters ('Z' for a zombie).
inline std::vector<std::pair<pid_t, char>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, char>> found;
  DIR* dir = opendir("/proc");
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string path = std::string("/proc/") + entry->d_name + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (got <= 0) continue;
    buf[got] = '\0';
    std::string stat(buf);
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      found.emplace_back(static_cast<pid_t>(std::stoi(entry->d_name)), state);
  }
  closedir(dir);
  return found;
}

inline bool is_zombie(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t got = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0) return false;
  std::string stat(buf, static_cast<size_t>(got));
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

}  // namespace dmn_test
