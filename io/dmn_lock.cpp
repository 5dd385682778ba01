// Lock files: dmn_lock, dmn_unlock.
//
// The lock is the file's existence: exclusive creation decides who holds
// it.  The 11-byte content (the holder's pid right-aligned in 10 characters
// and a LF) only tells a stale lock from a living one.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_report.h"
#include "platform/plt_fd.h"
#include "support/str.h"

namespace {

constexpr mode_t DMN_LOCKFILE_MODE = 0600;
constexpr int DMN_LOCKFILE_SIZE = 11;

int create_exclusive(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, DMN_LOCKFILE_MODE);
}

// Reads up to n bytes, resuming after signals; the count read.
int read_full(int fd, char* buf, int n) {
  int count = 0;
  while (count < n) {
    ssize_t got = read(fd, buf + count, static_cast<size_t>(n - count));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    count += static_cast<int>(got);
  }
  return count;
}

// Writes the content of a new lock file.  While it is written the file is
// flock()ed, so a process that meets it half written takes it as held (it
// cannot get the flock) instead of reporting it invalid.
int write_lock(const char* fname, const char* path, plt_fd& fd) {
  flock(fd.get(), LOCK_EX | LOCK_NB);
  char text[DMN_LOCKFILE_SIZE + 1];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  ssize_t put;
  do {
    put = write(fd.get(), text, DMN_LOCKFILE_SIZE);
  } while (put < 0 && errno == EINTR);
  if (put != DMN_LOCKFILE_SIZE) {
    dmn_log(fname, ERR_ERROR, 1, "write failed");
    // Left behind, the short file would read as "invalid lock file" for ever.
    unlink(path);
    return 0;
  }
  fd.reset();
  return 1;
}

}  // namespace

int dmn_lock(const char* path) {
  static const char ERR_FNAME[] = "dmn_lock";
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s", path ? path : "(null)");
  dmn_checkinit(ERR_FNAME);
  if (path == nullptr) dmn_internal(ERR_FNAME, "NULL 'fn' parameter");

  plt_fd fd(create_exclusive(path));
  if (fd.ok()) return write_lock(ERR_FNAME, path, fd);

  plt_fd old(open(path, O_RDONLY | O_CLOEXEC));
  if (!old.ok()) {
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "lock file '%s' is inaccessible", path);
    return 0;
  }
  // Only one process at a time may judge and replace this file; one that
  // finds it busy is racing another for the same lock and leaves it alone.
  if (flock(old.get(), LOCK_EX | LOCK_NB) < 0) return 0;

  char text[DMN_LOCKFILE_SIZE + 1];
  int got = read_full(old.get(), text, DMN_LOCKFILE_SIZE);
  text[got] = '\0';
  int pid;
  if (got < DMN_LOCKFILE_SIZE || !str_toint(text, &pid)) {
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "invalid lock file '%s'", path);
    return 0;
  }
  // The file judged must still be the one under the name: a process that
  // replaced it in the meantime holds the lock now.
  struct stat opened, named;
  if (fstat(old.get(), &opened) < 0 || stat(path, &named) < 0 || opened.st_ino != named.st_ino ||
      opened.st_dev != named.st_dev)
    return 0;
  // A lock naming this very process is stale too: the pid was reused (after
  // a reboot, or pid 1 in a container), since no process asks for a lock it holds.
  if (pid != static_cast<int>(getpid()) && dmn_checkpid(pid)) return 0;

  if (unlink(path) < 0) {
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "unable to remove stale lock file '%s'", path);
    return 0;
  }
  fd.reset(create_exclusive(path));
  if (!fd.ok()) {
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "unable to create '%s'", path);
    return 0;
  }
  return write_lock(ERR_FNAME, path, fd);
}

void dmn_unlock(const char* path) {
  static const char ERR_FNAME[] = "dmn_unlock";
  if (dmn_tracing(7)) dmn_trace(ERR_FNAME, "%s", path ? path : "(null)");
  dmn_checkinit(ERR_FNAME);
  if (path == nullptr) dmn_internal(ERR_FNAME, "NULL 'fn' parameter");
  if (unlink(path) < 0) dmn_log(ERR_FNAME, ERR_ERROR, 1, "unlink failure for lock file '%s'", path);
}
