// Counter files: dmn_counter, dmn_exclusivelock, dmn_exclusiveunlock.
//
// A counter file holds the last number handed out as a 4-byte signed
// integer, least significant byte first.  Every caller reads and rewrites it
// under a record lock on the whole file, so concurrent processes receive
// disjoint blocks of numbers; the system drops the lock when a holder dies.
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_report.h"
#include "platform/plt_fd.h"

namespace {

constexpr mode_t DMN_COUNTER_MODE = 0600;

void encode(int32_t value, unsigned char out[4]) {
  auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

int32_t decode(const unsigned char in[4]) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

int lock_whole(int fd, short type, int cmd) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however long
  for (;;) {
    if (fcntl(fd, cmd, &lock) == 0) return 1;
    if (errno != EINTR) return 0;
  }
}

}  // namespace

int dmn_exclusivelock(int fd) {
  static constexpr char ERR_FNAME[] = "dmn_exclusivelock";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d", fd);
  return lock_whole(fd, F_WRLCK, F_SETLKW);
}

int dmn_exclusiveunlock(int fd) {
  static constexpr char ERR_FNAME[] = "dmn_exclusiveunlock";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d", fd);
  return lock_whole(fd, F_UNLCK, F_SETLK);
}

int dmn_counter(const char* path, int max, int n) {
  static constexpr char ERR_FNAME[] = "dmn_counter";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s,%d,%d", path ? path : "(null)", max, n);
  if (path == nullptr) dmn_internal(ERR_FNAME, "NULL 'fn' parameter");
  if (n < 1 || n > max)
    dmn_fatal(ERR_FNAME, ERR_INTERNAL, 0, 1, "invalid 'range' parameter value %d", n);

  // The creator, too, opens for reading and reads under the lock: another
  // process may have opened the new file and handed out numbers before the
  // creator got the lock.
  bool created = true;
  plt_fd fd(open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, DMN_COUNTER_MODE));
  if (!fd.ok()) {
    created = false;
    fd.reset(open(path, O_RDWR | O_CLOEXEC));
    if (!fd.ok()) dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "cannot open counter file '%s'", path);
  }
  if (!dmn_exclusivelock(fd.get()))
    dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "dmn_exclusivelock failed for '%s'", path);

  unsigned char stored[4];
  int got = 0;
  while (got < 4) {
    ssize_t r = read(fd.get(), stored + got, static_cast<size_t>(4 - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  // 64-bit arithmetic: a stored value near the top of the range must not
  // wrap to a number that was handed out already.
  int64_t candidate = 1;
  if (got == 4) {
    candidate = static_cast<int64_t>(decode(stored)) + 1;
  } else if (!(created && got == 0)) {
    dmn_log(ERR_FNAME, ERR_ERROR, 0, "invalid counter file '%s'", path);
  }
  if (lseek(fd.get(), 0, SEEK_SET) < 0)
    dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "lseek failed for '%s'", path);

  // A block never straddles the maximum, and no number is below 1.
  if (candidate < 1 || candidate + n - 1 > max) candidate = 1;

  unsigned char next[4];
  encode(static_cast<int32_t>(candidate + n - 1), next);
  ssize_t put;
  do {
    put = write(fd.get(), next, sizeof next);
  } while (put < 0 && errno == EINTR);
  if (put != static_cast<ssize_t>(sizeof next))
    dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "write failed for '%s'", path);
  if (!dmn_exclusiveunlock(fd.get()))
    dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "dmn_exclusiveunlock failed for '%s'", path);
  if (fd.close() < 0) dmn_log(ERR_FNAME, ERR_ERROR, 1, "close failed for '%s'", path);
  return static_cast<int>(candidate);
}
