// Error package: initialisation, clean-up and settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/err_state.h"

int err_debug = 0;
bool err_initialized = false;
bool err_aborting = false;

err_state& err_st() {
  // Never destroyed on purpose (see err_state.h).
  static err_state* st = new err_state;
  return *st;
}

namespace {

constexpr mode_t ERR_LOGFILE_MODE = 0640;

// The arguments are checked before anything is marked or opened, so a bad
// first call leaves the package uninitialised and its line goes to stderr.
void err_checkargs(const char* title, int level, const char* name, const char* street,
                   const char* city, const char* voice, const char* fax, const char* email) {
  if (level < 0 || level > 9) err_pkgfail("***ERROR (err_init): invalid debug level...aborting");
  if (!title || !name || !street || !city || !voice || !fax || !email)
    err_pkgfail("***ERROR (err_init): NULL parameter...aborting");
}

// The log file opened for appending.  Only a file created here gets the
// log mode: an existing path (a shared log, /dev/null) is used as it is.
// CLOEXEC: the shell commands a daemon runs must not inherit its log.
int err_openlog(const char* path) {
  for (;;) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, ERR_LOGFILE_MODE);
    if (fd < 0 && errno == EEXIST) {
      // O_EXCL does not follow a link: a link to a log not made yet would
      // send this loop round for ever.  The log is made where it points.
      struct stat st;
      if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, ERR_LOGFILE_MODE);
      else
        continue;  // another process created it in between: open that one
    }
    if (fd >= 0) (void)fchmod(fd, ERR_LOGFILE_MODE);  // whatever the umask
    return fd;
  }
}

}  // namespace

void err_init(const char* title, int level, FILE* logstream, const char* name, const char* street,
              const char* city, const char* voice, const char* fax, const char* email,
              err_cleanupfunc_t cleanupfunc) {
  err_checkargs(title, level, name, street, city, voice, fax, email);
  err_state& st = err_st();
  bool first = !err_initialized;
  err_initialized = true;
  st.err_program = title;
  st.err_cname = name;
  st.err_caddr = street;
  st.err_ccity = city;
  st.err_cvoice = voice;
  st.err_cfax = fax;
  st.err_cemail = email;
  err_debug = level;
  st.err_logfile = logstream;
  st.err_cleanupfunc = cleanupfunc;
  st.cleanedup = false;
  // The daemons initialise again after detaching; the source stays the first one.
  if (first) st.err_nteventsrc = plt_evtregister(title);
}

void err_initfn(const char* title, int level, const char* logpath, int foreground, const char* name,
                const char* street, const char* city, const char* voice, const char* fax,
                const char* email, err_cleanupfunc_t cleanupfunc) {
  err_checkargs(title, level, name, street, city, voice, fax, email);
  err_state& st = err_st();
  FILE* stream = nullptr;
  FILE* opened = nullptr;
  if (logpath && std::strcmp(logpath, "-") == 0) {
    if (!foreground) err_pkgfail("***ERROR: logfile '-' not allowed in daemon mode");
    stream = stderr;
  } else if (logpath) {
    int fd = err_openlog(logpath);
    if (fd < 0) err_pkgfail("***ERROR: unable to open log file");
    stream = fdopen(fd, "a");
    if (!stream) {
      close(fd);
      err_pkgfail("***ERROR: unable to open log file");
    }
    opened = stream;
  }
  FILE* old = st.logfile;
  err_init(title, level, stream, name, street, city, voice, fax, email, cleanupfunc);
  st.logfile = opened;
  if (old && old != opened) fclose(old);  // initialised twice without err_cleanup
}

void err_cleanup() {
  static constexpr char ERR_FNAME[] = "err_cleanup";
  if (!err_initialized)
    err_pkgfail("***ERROR (err_cleanup): err package not initialized...aborting");
  if (err_debug > 7) err_logmsg(ERR_FNAME, "", ERR_DEBUG, 0, 0, 0, 0);
  err_state& st = err_st();
  if (st.logfile) {
    fclose(st.logfile);
    st.logfile = nullptr;
  }
  // Cleared whatever it was, so a failing re-initialisation never writes
  // to a closed stream: until then reports go to the event log.
  st.err_logfile = nullptr;
  err_free(st.err_program);
  err_free(st.err_cname);
  err_free(st.err_caddr);
  err_free(st.err_ccity);
  err_free(st.err_cvoice);
  err_free(st.err_cfax);
  err_free(st.err_cemail);
  st.cleanedup = true;
}

void err_setdebug(int level) {
  if (level < 0 || level > 9)
    err_pkgfail("***ERROR (err_setdebug): invalid debug level...aborting");
  err_debug = level;
}

void err_sethtml(int html, int duplog) {
  err_state& st = err_st();
  st.err_html = html != 0;
  st.err_htmlduplog = duplog != 0;
}
