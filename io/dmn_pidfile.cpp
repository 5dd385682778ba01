// Pid files and process liveness: dmn_pid, dmn_getpid, dmn_checkpid, dmn_killpid.
#include <cerrno>
#include <cctype>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_report.h"
#include "platform/plt_fd.h"
#include "platform/plt_proc.h"

namespace {

constexpr mode_t DMN_PIDFILE_MODE = 0644;

// A decimal integer after optional white space, as a scan for "%d" reads it;
// nullopt when the text does not begin with one or it does not fit an int.
std::optional<int> leading_int(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

int dmn_pid(const char* path) {
  static constexpr char ERR_FNAME[] = "dmn_pid";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s", path ? path : "(null)");
  if (path == nullptr) dmn_internal(ERR_FNAME, "'fn' parameter is NULL");
  // O_NOFOLLOW: a link planted at the pid path must not redirect the write
  // (and the mode change) to its target.
  plt_fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, DMN_PIDFILE_MODE));
  if (!fd.ok()) return 0;
  // An existing file keeps its old mode through open; the pid names the
  // process the server will signal, so only its owner may write it.
  fchmod(fd.get(), DMN_PIDFILE_MODE);
  std::string text = std::to_string(getpid()) + "\n";
  ssize_t put;
  do {
    put = write(fd.get(), text.data(), text.size());
  } while (put < 0 && errno == EINTR);
  // A pid file cut short would name another process, which the server
  // would then take for this daemon (and stop): none is left behind.
  if (put != static_cast<ssize_t>(text.size())) {
    unlink(path);
    return 0;
  }
  if (fd.close() < 0) dmn_log(ERR_FNAME, ERR_ERROR, 1, "close failed for '%s'", path);
  return 1;
}

int dmn_getpid(const char* path) {
  static constexpr char ERR_FNAME[] = "dmn_getpid";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s", path ? path : "(null)");
  if (path == nullptr) dmn_internal(ERR_FNAME, "'fn' parameter is NULL");
  plt_fd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return -1;
  std::string text;
  char buf[64];
  for (;;) {
    ssize_t got = read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
    if (text.size() >= 64) break;  // more than any pid line; the number comes first
  }
  if (fd.close() < 0) dmn_log(ERR_FNAME, ERR_ERROR, 1, "close failed for '%s'", path);
  std::optional<int> pid = leading_int(text);
  if (!pid) {
    dmn_log(ERR_FNAME, ERR_ERROR, 0, "invalid pid file '%s'", path);
    return -1;
  }
  return dmn_checkpid(*pid) ? *pid : -1;
}

int dmn_checkpid(int pid) {
  static constexpr char ERR_FNAME[] = "dmn_checkpid";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d", pid);
  return plt_procalive(pid);  // an id of 0 or less is never alive
}

int dmn_killpid(int pid, int sig) {
  static constexpr char ERR_FNAME[] = "dmn_killpid";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d,%d", pid, sig);
  // kill() with 0 or a negative id would reach a whole process group.
  if (pid <= 0) {
    errno = ESRCH;
    return 0;
  }
  if (kill(pid, sig) < 0) return 0;
  plt_procwaitgone(pid);  // its own result is not examined
  return 1;
}
