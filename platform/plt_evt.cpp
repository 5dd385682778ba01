#include "platform/plt_evt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/plt_file.h"
#include "platform/plt_root.h"

namespace {

// syslog keeps the ident pointer, so it must outlive the openlog call: the
// text is kept here, allocated once and never freed (no static destructors,
// since exit() may run while service threads still report).
std::string* syslog_ident = nullptr;

void evt_syslog(const plt_evtsource& src, plt_evttype type, const char* text) {
  if (!syslog_ident || *syslog_ident != src.name) {
    closelog();
    if (!syslog_ident) syslog_ident = new std::string;
    *syslog_ident = src.name;
    openlog(syslog_ident->c_str(), LOG_PID, LOG_DAEMON);
  }
  int prio = type == PLT_EVT_ERROR ? LOG_ERR : type == PLT_EVT_WARNING ? LOG_WARNING : LOG_INFO;
  syslog(prio, "%s", text);
}

const char* evt_typename(plt_evttype type) {
  switch (type) {
    case PLT_EVT_ERROR:
      return "error";
    case PLT_EVT_WARNING:
      return "warning";
    default:
      return "information";
  }
}

int evt_append(const plt_evtsource& src, plt_evttype type, unsigned category, unsigned eventid,
               const char* text) {
  std::string dir = std::string(plt_root()) + "/eventlog";
  if (mkdir(dir.c_str(), 0770) == 0) {
    chmod(dir.c_str(), 0770);  // the umask must not take the group's rights away
  } else if (errno != EEXIST) {
    return -1;
  }
  std::string path = dir + "/Application.log";

  char stamp[32] = "";
  time_t now = time(nullptr);
  struct tm tm;
  if (gmtime_r(&now, &tm)) strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);

  std::string line = stamp;
  line += '\t';
  line += plt_escape(src.name);
  char nums[96];
  snprintf(nums, sizeof nums, "\t%ld\t%s\t%u\t%u\t", static_cast<long>(getpid()),
           evt_typename(type), category, eventid);
  line += nums;
  line += plt_escape(text);
  line += '\n';

  // Several accounts append to the one file, so a new file gets 0660 whatever the umask.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd >= 0) {
    fchmod(fd, 0660);
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  if (n != static_cast<ssize_t>(line.size())) {
    errno = n < 0 ? saved : EIO;
    return -1;
  }
  return 0;
}

}  // namespace

std::unique_ptr<plt_evtsource> plt_evtregister(const char* source) {
  auto src = std::make_unique<plt_evtsource>();
  src->name = source ? source : "";
  return src;
}

int plt_evtreport(plt_evtsource& src, plt_evttype type, unsigned category, unsigned eventid,
                  const char* text) {
  if (!text) text = "";
  int saved = errno;
  evt_syslog(src, type, text);
  errno = saved;
  return evt_append(src, type, category, eventid, text);
}
