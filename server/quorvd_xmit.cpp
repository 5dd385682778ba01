// The transmitters of a server that runs as a service: one quorvxmit per
// transmitter entry of the device table (a deviceid beginning with
// "quorvxmit"), started at every configuration load when its pid file names
// no living transmitter, stopped with SIGTERM when its entry is gone and
// when the server ends.
//
// The server signals the process its pid file names, so that file is
// trusted only as far as /proc shows the process to be a quorvxmit of that
// entry: after a crash the pid may have gone to any other process, which
// must never receive the SIGTERM meant for a transmitter.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "platform/plt_fd.h"
#include "server/quorvd.h"
#include "support/err.h"

namespace {

constexpr std::string_view XMIT_PREFIX = "quorvxmit";

struct xmitentry {
  int active = 0;                  // used while reconciling
  std::string name;                // the entry's deviceid
  std::optional<std::string> tty;  // the serial device it drives, if any
};

// Only the main process changes it; the first xmitcnt entries are in use.
std::array<xmitentry, QUORVD_MAXXMIT> xmit;
int xmitcnt = 0;

enum : int { DRIVER_TOUCH = 1, DRIVER_SNPP = 2, DRIVER_TAPM = 4, DRIVER_TAPD = 8 };

// The whole of /proc/<pid>/cmdline, nullopt when the process is gone (or
// the file cannot be read).
std::optional<std::string> read_cmdline(int pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  plt_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t got = read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  return text;
}

std::optional<std::string> first_text(tableindex t, fieldindex fld, const df_row* row) {
  const char* value = nullptr;
  if (!df_getfirstsvalue(t, fld, row, value)) return std::nullopt;
  return std::string(value);
}

// The serial device an entry's drivers need: the tty of the first touch,
// tapm or tapd driver (snpp needs none).  need is set when one of them is
// listed; the device is then its tty value, when the entry has one.
std::optional<std::string> device_of(const df_row* row, bool& need) {
  need = false;
  int cursor = -1;
  int driver = 0;
  while (df_getfieldevalue(pag_table_device, pag_field_device_driver, row, cursor, driver)) {
    if (driver == DRIVER_TOUCH || driver == DRIVER_TAPM || driver == DRIVER_TAPD) {
      need = true;
      return first_text(pag_table_device, pag_field_device_tty, row);
    }
  }
  return std::nullopt;
}

int find_entry(const std::string& name) {
  for (int i = 0; i < xmitcnt; ++i)
    if (xmit[static_cast<size_t>(i)].name == name) return i;
  return -1;
}

// The other entry (not named name) that drives device, or -1.
int device_holder(const std::string& device, const std::string& name) {
  for (int i = 0; i < xmitcnt; ++i) {
    const xmitentry& e = xmit[static_cast<size_t>(i)];
    if (e.name != name && e.tty && *e.tty == device) return i;
  }
  return -1;
}

void startdaemon(const std::string& name, const df_row* row) {
  static constexpr char ERR_FNAME[] = "startdaemon";
  quorvd_trace(ERR_FNAME, "%s", name.c_str());
  const std::string program = pag_daemon_quorvhome + "/BIN/quorvxmit";
  std::vector<std::string> args = {
      "quorvxmit", "-S", pag_daemon_spooldir, "-H", pag_daemon_quorvhome, "-C", name};
  if (auto log = first_text(pag_table_device, pag_field_device_log, row)) {
    args.emplace_back("-l");
    args.push_back(std::move(*log));
  }
  int32_t debug = 0;
  if (df_getfirstivalue(pag_table_device, pag_field_device_debug, row, debug)) {
    args.emplace_back("-x");
    args.push_back(std::to_string(debug));
  }
  args.emplace_back("-i");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  if (quorvd_debugging(3))
    quorvd_log(ERR_FNAME, ERR_NOTICE, 0, "starting '%s' daemon", name.c_str());
  if (dmn_exec(1, program.c_str(), argv.data(), nullptr) != DMN_OK)
    quorvd_log(ERR_FNAME, ERR_ERROR, 0, "exec of '%s' failed", program.c_str());
}

void stopdaemon(const std::string& name) {
  static constexpr char ERR_FNAME[] = "stopdaemon";
  quorvd_trace(ERR_FNAME, "%s", name.c_str());
  int pid = quorvd_xmitpid(name, true);
  if (pid < 0) return;  // no transmitter runs for this entry
  if (quorvd_debugging(3))
    quorvd_log(ERR_FNAME, ERR_NOTICE, 0, "terminating '%s' daemon", name.c_str());
  if (!dmn_killpid(pid, SIGTERM))
    quorvd_log(ERR_FNAME, ERR_ERROR, 1, "dmn_killpid(%d) failed", pid);
}

// Step 2 for one device-table row: its entry marked active (appended when
// new) and its transmitter started unless one runs.
void reconcile_row(df_row* row) {
  static constexpr char ERR_FNAME[] = "managedaemons";
  const char* id = nullptr;
  if (!df_getfirstsvalue(pag_table_device, pag_field_device_deviceid, row, id)) return;
  const std::string name = id;
  if (!std::string_view(name).starts_with(XMIT_PREFIX)) return;

  // The name becomes the pid file's name in the spool directory.
  if (!pag_checkpathcomponent(name.c_str())) {
    quorvd_log(ERR_FNAME, ERR_ERROR, 0, "configuration '%s': '%s' option value '%s' is invalid",
               name.c_str(), "deviceid", name.c_str());
    return;
  }
  bool need = false;
  std::optional<std::string> device = device_of(row, need);
  // The transmitter itself would end at once for want of its line; the
  // server reports the entry and serves on.
  if (need && !device) {
    quorvd_log(ERR_FNAME, ERR_ERROR, 0, "invalid %s configuration, missing tty value",
               name.c_str());
    return;
  }
  if (device) {
    int holder = device_holder(*device, name);
    if (holder >= 0) {
      quorvd_log(ERR_FNAME, ERR_ERROR, 0,
                 "tty '%s' already in use by daemon '%s', daemon '%s' not started", device->c_str(),
                 xmit[static_cast<size_t>(holder)].name.c_str(), name.c_str());
      return;
    }
  }
  int i = find_entry(name);
  if (i >= 0) {
    // The entry's current device, so that no later conflict check is made
    // against a device the configuration no longer names.
    xmit[static_cast<size_t>(i)].active = 1;
    xmit[static_cast<size_t>(i)].tty = device;
  } else if (xmitcnt >= QUORVD_MAXXMIT) {
    quorvd_log(ERR_FNAME, ERR_ERROR, 0, "max number %d of quorvxmit daemons exceeded",
               QUORVD_MAXXMIT);
    return;
  } else {
    xmit[static_cast<size_t>(xmitcnt++)] = xmitentry{1, name, device};
  }
  if (quorvd_xmitpid(name, false) < 0) startdaemon(name, row);
}

}  // namespace

bool quorvd_isxmitcmdline(const std::string& cmdline, const std::string& name) {
  std::vector<std::string_view> args;
  std::string_view rest(cmdline);
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    args.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (args.empty()) return false;
  std::string_view program = args[0];
  size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  if (program != XMIT_PREFIX) return false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-C" && i + 1 < args.size() && args[i + 1] == name) return true;
    if (args[i].starts_with("-C") && args[i].substr(2) == name) return true;
  }
  return false;
}

int quorvd_xmitpid(const std::string& name, bool removestale) {
  const std::string path = quorvd_pidpath(name);
  int pid = dmn_getpid(path.c_str());
  if (pid < 0) return -1;
  std::optional<std::string> cmdline = read_cmdline(pid);
  if (cmdline && quorvd_isxmitcmdline(*cmdline, name)) return pid;
  if (removestale) unlink(path.c_str());
  return -1;
}

void managedaemons(int start) {
  static constexpr char ERR_FNAME[] = "managedaemons";
  quorvd_trace(ERR_FNAME, "%d", start);
  if (!start) {
    for (int i = 0; i < xmitcnt; ++i) stopdaemon(xmit[static_cast<size_t>(i)].name);
    return;
  }
  for (int i = 0; i < xmitcnt; ++i) xmit[static_cast<size_t>(i)].active = 0;
  for (df_row* row = df_nextrow(pag_table_device, nullptr); row != nullptr;
       row = df_nextrow(pag_table_device, row))
    reconcile_row(row);
  // From the last entry to the first: a gone entry is stopped and the last
  // entry in use moves into its place.
  for (int i = xmitcnt - 1; i >= 0; --i) {
    if (xmit[static_cast<size_t>(i)].active) continue;
    stopdaemon(xmit[static_cast<size_t>(i)].name);
    if (i != xmitcnt - 1)
      xmit[static_cast<size_t>(i)] = std::move(xmit[static_cast<size_t>(xmitcnt - 1)]);
    xmit[static_cast<size_t>(xmitcnt - 1)] = xmitentry{};
    --xmitcnt;
  }
}
