// Service database: create, open, delete, configuration and status files.
#include <errno.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/plt_evt.h"
#include "platform/plt_file.h"
#include "platform/plt_proc.h"
#include "platform/plt_root.h"
#include "platform/plt_svcint.h"

namespace {

// Indexed by plt_svcstate for writing and searched by position for parsing, so the order must
// match the enum: RUNNING is 3 in both.
const char* const state_names[] = {"STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING"};

// Every change of the database holds this lock.
int lock_db(const plt_scm& scm, int how, plt_fd& fd) {
  return plt_lock(scm.dir + "/.lock", how, fd);
}

bool parse_ulong(const std::string& text, unsigned long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoul reports overflow only through errno, which it leaves alone on success, so it is
  // cleared first. It also accepts a minus sign and wraps the value, hence the test for '-'; "12x"
  // fails because end stops at the x.
  errno = 0;
  out = std::strtoul(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && text[0] != '-';
}

// A status file that cannot be read or holds no status (a crash while the
// disk was full, an edit by hand) would keep the service from ever being
// removed: it reads as STOPPED, and the event log says why.
void warn_unreadable(const plt_svc& svc, const std::string& path, const char* why) {
  std::unique_ptr<plt_evtsource> src = plt_evtregister("Service Control Manager");
  std::string text = "service '" + svc.name + "': status file '" + path + "' unreadable (" + why +
                     "), taken as STOPPED";
  (void)plt_evtreport(*src, PLT_EVT_WARNING, 0, 1, text.c_str());
}

}  // namespace

std::string plt_svcdbdir(const char* root) { return std::string(root) + "/services"; }

int plt_svccontroladdr(const std::string& dir, struct sockaddr_un& addr) {
  std::string path = plt_svccontrolpath(dir);
  addr = sockaddr_un{};
  // The terminating NUL must fit as well: with a sun_path of 108 bytes, a path of 107 characters
  // passes and one of 108 is refused instead of being cut short.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return 0;
}

const char* plt_svcstatename(plt_svcstate state) {
  // The unsigned cast turns a negative value into a large one, so a single comparison guards both
  // ends of the table.
  unsigned i = static_cast<unsigned>(state);
  return i < 4 ? state_names[i] : "UNKNOWN";
}

std::string plt_svcstatusline(const plt_svcstatus& st) {
  return std::string("state=") + plt_svcstatename(st.state) +
         " controls=" + std::to_string(st.controls) +
         " checkpoint=" + std::to_string(st.checkpoint) +
         " waithint=" + std::to_string(st.waithint_ms) +
         " win32exit=" + std::to_string(st.win32exit) + " svcexit=" + std::to_string(st.svcexit) +
         " pid=" + std::to_string(st.pid);
}

// Fields are found by key, so their order is free, but a state must be present. Results collect in
// out and reach st only at the end, so a refused line leaves the caller's status unchanged.
bool plt_svcparsestatus(const std::string& line, plt_svcstatus& st) {
  plt_svcstatus out;
  bool have_state = false;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find_first_of(" \n", pos);
    if (end == std::string::npos) end = line.size();
    std::string item = line.substr(pos, end - pos);
    pos = end + 1;
    // Repeated blanks and the newline that plt_svcwritestatus appends give empty items, which are
    // not errors.
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    std::string key = item.substr(0, eq), val = item.substr(eq + 1);
    if (key == "state") {
      int found = -1;
      for (int i = 0; i < 4; ++i)
        if (val == state_names[i]) found = i;
      if (found < 0) return false;
      out.state = static_cast<plt_svcstate>(found);
      have_state = true;
      continue;
    }
    unsigned long n = 0;
    // The number is checked before the key is looked at, so even an unknown field must carry a
    // plain decimal value or the whole line is refused.
    if (!parse_ulong(val, n)) return false;
    if (key == "controls")
      out.controls = static_cast<unsigned>(n);
    else if (key == "checkpoint")
      out.checkpoint = static_cast<unsigned>(n);
    else if (key == "waithint")
      out.waithint_ms = static_cast<unsigned>(n);
    else if (key == "win32exit")
      out.win32exit = static_cast<unsigned>(n);
    else if (key == "svcexit")
      out.svcexit = static_cast<unsigned>(n);
    else if (key == "pid")
      out.pid = static_cast<long>(n);
    // Unknown keys are skipped, so a later field does not break old readers.
  }
  if (!have_state) return false;
  st = out;
  return true;
}

int plt_svcwritestatus(const std::string& dir, const plt_svcstatus& st) {
  return plt_writeatomic(plt_svcstatuspath(dir), plt_svcstatusline(st) + "\n", 0644);
}

bool plt_svcvalidname(const char* name) {
  if (name == nullptr) return false;
  size_t len = std::strlen(name);
  // The name becomes a directory below the database. Refusing a leading dot rules out "." and ".."
  // as well as a clash with the database's .lock file.
  if (len < 1 || len > 256 || name[0] == '.') return false;
  for (size_t i = 0; i < len; ++i) {
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, are not negative and
    // mistaken for control characters.
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

int plt_scmopen(plt_scm& scm) {
  const char* root = plt_root();
  if (plt_ensuredir(root, 0755) != 0) return -1;
  std::string dir = plt_svcdbdir(root);
  if (plt_ensuredir(dir, 0755) != 0) return -1;
  // Opening the manager means being able to change its database.
  if (access(dir.c_str(), W_OK) != 0) return -1;
  // Set only on success; an empty dir is how plt_svccreate and plt_svcopen recognise a manager
  // that was not opened.
  scm.dir = dir;
  return 0;
}

int plt_svccreate(const plt_scm& scm, const plt_svcconfig& cfg, plt_svc& svc) {
  if (scm.dir.empty() || !plt_svcvalidname(cfg.name.c_str())) {
    errno = EINVAL;
    return -1;
  }
  plt_fd lock;
  if (lock_db(scm, LOCK_EX, lock) != 0) return -1;
  std::string found;
  // The lock is held from this lookup until the configuration is written, so two creators of one
  // name cannot both find it free. Case is ignored: "web" is refused when "Web" exists.
  if (plt_findentry(scm.dir, cfg.name, found) == 0) {
    errno = EEXIST;
    return -1;
  }
  // Here the failed lookup is the good case, but only ENOENT shows that the name is free.
  if (errno != ENOENT) return -1;
  std::string dir = scm.dir + "/" + cfg.name;
  if (mkdir(dir.c_str(), 0750) != 0) return -1;
  chmod(dir.c_str(), 0750);  // whatever the umask
  std::string text = "name=" + plt_escape(cfg.name) + "\n" + "display=" + plt_escape(cfg.display) +
                     "\n" + "cmdline=" + plt_escape(cfg.cmdline) + "\n" +
                     "type=own_process\nstart=auto\nerrorcontrol=normal\naccount=LocalSystem\n";
  for (const std::string& dep : cfg.depends) text += "depends=" + plt_escape(dep) + "\n";
  if (plt_writeatomic(plt_svcconfigpath(dir), text, 0640) != 0) {
    int saved = errno;
    // Without this the half-made directory would hold the name, and a retry would fail with
    // EEXIST. errno is saved because rmdir may overwrite the cause.
    rmdir(dir.c_str());
    errno = saved;
    return -1;
  }
  svc.name = cfg.name;
  svc.dir = dir;
  return 0;
}

int plt_svcopen(const plt_scm& scm, const char* name, plt_svc& svc) {
  if (scm.dir.empty() || !plt_svcvalidname(name)) {
    errno = EINVAL;
    return -1;
  }
  std::string found;
  if (plt_findentry(scm.dir, name, found) != 0) return -1;
  // The handle takes the name as stored on disk, not as the caller typed it.
  svc.name = found;
  svc.dir = scm.dir + "/" + found;
  return 0;
}

int plt_svcreadconfig(const plt_svc& svc, plt_svcconfig& cfg) {
  std::string text;
  if (plt_readfile(plt_svcconfigpath(svc.dir), text) != 0) return -1;
  plt_svcconfig out;
  // The name comes from the handle; the name line in the file is skipped below, as are the fixed
  // settings.
  out.name = svc.name;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Only the first '=' separates, so a value may contain more: "cmdline=/bin/d -p=1" splits at
    // position 7 and keeps "/bin/d -p=1" whole.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), val;
    if (!plt_unescape(std::string_view(line).substr(eq + 1), val)) {
      errno = EINVAL;
      return -1;
    }
    if (key == "display")
      out.display = val;
    else if (key == "cmdline")
      out.cmdline = val;
    else if (key == "depends")
      out.depends.push_back(val);
  }
  cfg = out;
  return 0;
}

int plt_svcquerystatus(const plt_svc& svc, plt_svcstatus& st) {
  if (svc.dir.empty()) {
    errno = EINVAL;
    return -1;
  }
  struct stat sb {};
  // Without this test a deleted service would look like one that was never started, since the
  // status file is missing in both cases.
  if (stat(svc.dir.c_str(), &sb) != 0) return -1;  // deleted meanwhile
  std::string path = plt_svcstatuspath(svc.dir);
  std::string text;
  if (plt_readfile(path, text) != 0) {
    if (errno == ENOENT) {
      st = plt_svcstatus{};  // never started
      return 0;
    }
    // A status the caller may not read says nothing about the service.
    if (errno == EACCES || errno == EPERM) return -1;
    warn_unreadable(svc, path, std::strerror(errno));
    st = plt_svcstatus{};
    return 0;
  }
  plt_svcstatus read;
  if (!plt_svcparsestatus(text, read)) {
    warn_unreadable(svc, path, "no valid status line");
    st = plt_svcstatus{};
    return 0;
  }
  // A process that died (a crash, or a supervisor's SIGTERM) never wrote
  // STOPPED; its service is stopped all the same.  So is one whose pid no
  // process can have (it would wrap to another process's pid).
  bool pid_valid = read.pid >= 1 && read.pid <= INT_MAX;
  // The range test stands before the cast and short-circuits it, so plt_procalive sees only a pid
  // that fits.
  if (read.state != PLT_SVC_STOPPED &&
      !(pid_valid && plt_procalive(static_cast<pid_t>(read.pid)))) {
    // Starts from a fresh status so that the old pid, controls, checkpoint and wait hint
    // disappear; just the two exit codes are carried over.
    plt_svcstatus stopped;
    stopped.win32exit = read.win32exit;
    stopped.svcexit = read.svcexit;
    read = stopped;
  }
  st = read;
  return 0;
}

int plt_svcdelete(const plt_svc& svc) {
  if (svc.dir.empty()) {
    errno = EINVAL;
    return -1;
  }
  // The handle holds no database path, so it is cut from the service directory: "/r/services/web"
  // gives "/r/services", the directory whose lock plt_svccreate takes too.
  plt_scm scm{svc.dir.substr(0, svc.dir.rfind('/'))};
  plt_fd lock;
  if (lock_db(scm, LOCK_EX, lock) != 0) return -1;
  plt_svcstatus st;
  if (plt_svcquerystatus(svc, st) != 0) return -1;
  if (st.state != PLT_SVC_STOPPED) {
    errno = EBUSY;
    return -1;
  }
  for (const char* f : {"config", "status", "control", "start.lock"}) {
    std::string path = svc.dir + "/" + f;
    // A service that never ran has no status or control file, so a missing one is fine; this also
    // lets a deletion that stopped halfway be repeated.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  // A file not in the list above makes this fail, and the directory stays.
  if (rmdir(svc.dir.c_str()) != 0) return -1;
  return 0;
}
