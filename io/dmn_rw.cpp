// Descriptor I/O: line reads, exact-length block reads with a time-out,
// complete writes.
#include <cerrno>
#include <csignal>
#include <string>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_report.h"
#include "support/str.h"

volatile std::sig_atomic_t dmn_timeout = 0;

namespace {

constexpr unsigned DMN_READ_TIMEOUT = 600;  // seconds per read call
unsigned read_timeout = DMN_READ_TIMEOUT;

// Data traces show the 40-byte header of a table stream, never a body
// (which may carry a password).  The stream writes and reads its header and
// its body in calls of their own, so a block of any other size than the
// header's is traced by its count alone.
constexpr int DMN_TRACE_HEADER = 40;

// The text for count bytes of data from a call for size bytes.
std::string trace_text(const char* data, int count, int size) {
  if (size != DMN_TRACE_HEADER) return "<" + std::to_string(count) + " bytes not shown>";
  return str_debugstr(data, count);
}

// One byte, resuming after a signal: 1 read, 0 end of input, -1 error.
int read_byte(int fd, char* byte) {
  for (;;) {
    ssize_t got = read(fd, byte, 1);
    if (got >= 0) return static_cast<int>(got);
    if (errno != EINTR) return -1;
  }
}

// write() to a pipe or FIFO without a reader raises SIGPIPE, as send()
// with MSG_NOSIGNAL does not for a socket.  The signal is blocked around
// the write, and a SIGPIPE the write raised is taken back before the mask
// is restored, so the failure is the write's -1 (EPIPE) alone.  A SIGPIPE
// that was pending already is left to its owner.
ssize_t write_nosigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t put = write(fd, data, n);
  int saved = errno;
  if (put < 0 && saved == EPIPE && !was_pending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &now) < 0 && errno == EINTR) {}
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return put;
}

void set_alarm_action(const char* fname, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Without SA_RESTART, so that the alarm really interrupts a blocked read.
  sa.sa_flags = 0;
  if (sigaction(SIGALRM, &sa, nullptr) < 0)
    dmn_fatal(fname, ERR_ERROR, 1, 1, "signal(SIGALRM) failed");
}

}  // namespace

void dmn_setreadtimeout(unsigned seconds) { read_timeout = seconds ? seconds : DMN_READ_TIMEOUT; }

int dmn_read(int fd, char* buf, int size) {
  static constexpr char ERR_FNAME[] = "dmn_read";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d,%d", fd, size);
  if (buf == nullptr) dmn_internal(ERR_FNAME, "NULL 'buf' parameter");
  if (size < 1) dmn_internal(ERR_FNAME, "invalid 'size' parameter");
  int count = 0;
  while (count < size - 1) {
    char byte;
    int got = read_byte(fd, &byte);
    if (got < 0) return -1;
    if (got == 0 || byte == '\n') break;
    buf[count++] = byte;
  }
  buf[count] = '\0';
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "buf:%s", str_debugstr(buf, count).c_str());
  return count;
}

int dmn_read_lf(int fd, char* buf, int size) {
  static constexpr char ERR_FNAME[] = "dmn_read_lf";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d,%d", fd, size);
  if (buf == nullptr) dmn_internal(ERR_FNAME, "NULL 'buf' parameter");
  if (size < 1) dmn_internal(ERR_FNAME, "invalid 'size' parameter");
  int count = 0;
  while (count < size) {
    char byte;
    int got = read_byte(fd, &byte);
    if (got < 0) return -1;
    if (got == 0) break;
    buf[count++] = byte;
    if (byte == '\n') break;
  }
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "buf:%s", str_debugstr(buf, count).c_str());
  return count;
}

extern "C" void cb_readtimeout(int) { dmn_timeout = 1; }

int dmn_readblock(int fd, char* buf, int n) {
  static constexpr char ERR_FNAME[] = "dmn_readblock";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d,%d", fd, n);
  if (buf == nullptr && n > 0) dmn_internal(ERR_FNAME, "NULL 'buf' parameter");
  set_alarm_action(ERR_FNAME, cb_readtimeout);
  int count = 0;
  int result = 0;
  while (count < n) {
    dmn_timeout = 0;
    alarm(read_timeout);  // re-armed for each read: the limit is per read call
    ssize_t got;
    do {
      got = read(fd, buf + count, static_cast<size_t>(n - count));
      // Another signal (a child ending) interrupts the read too; only the
      // alarm ends it.
    } while (got < 0 && errno == EINTR && !dmn_timeout);
    if (got < 0) {
      if (dmn_timeout) {
        dmn_log(ERR_FNAME, ERR_ERROR, 1, "read timeout on fd %d", fd);
        result = -2;
      } else {
        dmn_log(ERR_FNAME, ERR_ERROR, 1, "read failure on fd %d", fd);
        result = -1;
      }
      break;
    }
    if (got == 0) break;
    count += static_cast<int>(got);
  }
  alarm(0);
  set_alarm_action(ERR_FNAME, SIG_IGN);
  if (result == 0) result = count;
  if (dmn_tracing()) {
    if (result >= 0)
      dmn_trace(ERR_FNAME, "got %d of %d bytes, buf:%s", result, n,
                trace_text(buf, result, n).c_str());
    else
      dmn_trace(ERR_FNAME, "error return: %d", result);
  }
  return result;
}

int dmn_write(int fd, const char* data, int n) {
  static constexpr char ERR_FNAME[] = "dmn_write";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d,%d", fd, n);
  if (data == nullptr && n > 0) dmn_internal(ERR_FNAME, "NULL 'data' parameter");
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "data:%s", trace_text(data, n, n).c_str());
  bool socket = true;
  int done = 0;
  while (done < n) {
    size_t left = static_cast<size_t>(n - done);
    ssize_t put;
    // send() with MSG_NOSIGNAL: a peer that closed is a failed write, not SIGPIPE.
    if (socket) {
      put = send(fd, data + done, left, MSG_NOSIGNAL);
      if (put < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
    } else {
      put = write_nosigpipe(fd, data + done, left);
    }
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      dmn_log(ERR_FNAME, ERR_ERROR, 1, "write failed to fd %d", fd);
      return -1;
    }
    done += static_cast<int>(put);
  }
  return n;
}
