// File helpers shared by the registry, the service database and the tools.
#include "platform/plt_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

// Wraps POSIX descriptor, file and directory calls, and converts names and values to and from
// one-line text. The file calls return 0, or -1 with errno set, and cleanup on their error paths
// saves errno first so the original cause reaches the caller. Reading, writing and locking hold
// their descriptor in a plt_fd, so an early return closes it through this reset. Unescaping
// reverses escaping, and the directory search relies on the case-insensitive comparison.
void plt_fd::reset(int fd) {
  if (fd_ >= 0) {
    int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int plt_fd::close() {
  int result = 0;
  if (fd_ >= 0) result = ::close(fd_);
  // Cleared even when close fails, so the destructor cannot close a number that another open may
  // have been given since.
  fd_ = -1;
  return result;
}

int plt_ensuredir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return 0;
  if (errno != EEXIST) return -1;
  // mkdir reports EEXIST for any kind of entry, so stat decides; it follows links, so a link to a
  // directory passes.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

// When open fails, out keeps its old contents; when a later read fails, it holds the part read so
// far.
int plt_readfile(const std::string& path, std::string& out) {
  plt_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return -1;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

int plt_writeatomic(const std::string& path, std::string_view data, mode_t mode) {
  // Unique per process and call, so two writers never share a temporary.
  static std::atomic<unsigned> seq{0};
  std::string::size_type slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary sits in the target's own directory because rename cannot cross file systems:
  // "a/b" becomes "a/.b.tmp.<pid>.0" on the first call.
  std::string tmp = dir + "/." + base + ".tmp." + std::to_string(getpid()) + "." +
                    std::to_string(seq.fetch_add(1));
  plt_fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.ok()) return -1;
  // The umask (0 in a daemon) must not widen or narrow the named mode.
  fchmod(fd.get(), mode);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t w = write(fd.get(), p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int saved = errno != 0 ? errno : EIO;
      unlink(tmp.c_str());
      errno = saved;
      return -1;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // release() hands the descriptor over, so the destructor does not close it again. A failed close
  // can report a late write error, and then the rename is skipped and the old file stays.
  if (close(fd.release()) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    unlink(tmp.c_str());
    errno = saved;
    return -1;
  }
  return 0;
}

// The lock lasts as long as the descriptor in fd stays open. If flock fails, for instance with
// LOCK_NB on a held lock, fd still holds the open file.
int plt_lock(const std::string& path, int how, plt_fd& fd) {
  fd.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  // A reader without write access to the folder can still share the lock.
  if (!fd.ok() && (errno == EACCES || errno == EROFS))
    fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return -1;
  while (flock(fd.get(), how) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

std::string plt_escape(std::string_view raw) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size());
  // Unsigned, so that bytes from 0x80 up index the hex table correctly: 0xe9 gives hex[14] and
  // hex[9], written as \xe9.
  for (unsigned char c : raw) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On failure, out holds what was decoded before the bad escape.
bool plt_unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x': {
        // Here i is at the 'x' and both digits must follow: "\x4" has size 3 and i is 1, so 3 >= 3
        // rejects it.
        if (i + 2 >= text.size()) return false;
        int hi = hexval(text[i + 1]), lo = hexval(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

bool plt_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The first match in readdir order wins, and found is unchanged on failure.
int plt_findentry(const std::string& dir, std::string_view name, std::string& found) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return -1;
  while (struct dirent* e = readdir(d.get())) {
    if (e->d_name[0] == '.') continue;
    if (!plt_iequal(e->d_name, name)) continue;
    struct stat st {};
    std::string full = dir + "/" + e->d_name;
    // A matching name that is not a directory does not end the search, since another spelling may
    // be one.
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      found = e->d_name;
      return 0;
    }
  }
  errno = ENOENT;
  return -1;
}
