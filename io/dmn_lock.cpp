// Lock files: dmn_lock, dmn_unlock.
//
// The lock is the file's existence: whoever puts the file under its name
// holds it.  The 11-byte content (the holder's pid right-aligned in 10
// characters and a LF) only tells a stale lock from a living one.  The
// content is written under a temporary name first and then linked to the
// lock name, which fails when the name exists: so no process ever sees a
// lock file half made, and the link decides who holds the lock.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_report.h"
#include "platform/plt_fd.h"
#include "platform/plt_guard.h"
#include "support/str.h"

namespace {

constexpr mode_t DMN_LOCKFILE_MODE = 0600;
constexpr int DMN_LOCKFILE_SIZE = 11;

// Beside the lock, since a link stays within one file system; hidden, so
// that nothing scanning the directory for lock files takes it for one; and
// unique per process and call.
std::string temp_name(const char* path) {
  static std::atomic<unsigned> seq{0};
  std::string name(path);
  size_t slash = name.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  name.insert(base, ".");
  return name + "." + std::to_string(getpid()) + "." + std::to_string(seq.fetch_add(1));
}

// How far the content under the temporary name got.
enum class made { ready, not_created, not_written };

made write_temp(const std::string& tmp) {
  unlink(tmp.c_str());  // left by a process of the same pid that died
  plt_fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, DMN_LOCKFILE_MODE));
  if (!fd.ok()) return made::not_created;
  char text[DMN_LOCKFILE_SIZE + 1];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  int done = 0;
  while (done < DMN_LOCKFILE_SIZE) {
    ssize_t put = write(fd.get(), text + done, static_cast<size_t>(DMN_LOCKFILE_SIZE - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return made::not_written;
    done += static_cast<int>(put);
  }
  if (fd.close() < 0) return made::not_written;
  return made::ready;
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

// Puts the prepared lock file under its name: 1 taken, 0 not (logged).
int link_lock(const char* fname, const char* path, const std::string& tmp, made state,
              int made_errno) {
  if (state != made::ready) {
    errno = made_errno;
    if (state == made::not_written)
      dmn_log(fname, ERR_ERROR, 1, "write failed");
    else
      dmn_log(fname, ERR_ERROR, 1, "unable to create '%s'", path);
    return 0;
  }
  // Fails with EEXIST also when another process took the name in between.
  if (link(tmp.c_str(), path) < 0) {
    dmn_log(fname, ERR_ERROR, 1, "unable to create '%s'", path);
    return 0;
  }
  return 1;
}

}  // namespace

int dmn_lock(const char* path) {
  static constexpr char ERR_FNAME[] = "dmn_lock";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s", path ? path : "(null)");
  if (path == nullptr) dmn_internal(ERR_FNAME, "NULL 'fn' parameter");

  std::string tmp = temp_name(path);
  // The temporary name goes on every way out: linked, it is the lock file.
  plt_scopeguard remove_temp([&] { unlink(tmp.c_str()); });
  made state = write_temp(tmp);
  int made_errno = errno;
  if (state == made::ready) {
    if (link(tmp.c_str(), path) == 0) return 1;
    if (errno != EEXIST) {
      dmn_log(ERR_FNAME, ERR_ERROR, 1, "unable to create '%s'", path);
      return 0;
    }
  } else if (state == made::not_written && access(path, F_OK) < 0 && errno == ENOENT) {
    // The lock was free, but its content cannot be written.
    errno = made_errno;
    dmn_log(ERR_FNAME, ERR_ERROR, 1, "write failed");
    return 0;
  }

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
  // The judged file stays flocked until the new one is in place, so a
  // process that opened the old one before the unlink cannot judge it now.
  return link_lock(ERR_FNAME, path, tmp, state, made_errno);
}

void dmn_unlock(const char* path) {
  static constexpr char ERR_FNAME[] = "dmn_unlock";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing(7)) dmn_trace(ERR_FNAME, "%s", path ? path : "(null)");
  if (path == nullptr) dmn_internal(ERR_FNAME, "NULL 'fn' parameter");
  if (unlink(path) < 0) dmn_log(ERR_FNAME, ERR_ERROR, 1, "unlink failure for lock file '%s'", path);
}
