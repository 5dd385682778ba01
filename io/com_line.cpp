// Serial line table: package start and end, open with the line settings,
// close (see io/com.h).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "io/com.h"
#include "io/com_internal.h"
#include "platform/plt_tty.h"
#include "support/err.h"
#include "support/str.h"
#include "support/sup_report.h"
#include "support/utl.h"

// A fixed array, so a reference to a slot stays valid while other lines are opened and closed.
std::array<com_tty, COM_MAXTTYS> com_ttys;
int com_debug = 0;
bool com_initialized = false;
char com_delimiter = '\r';

namespace {

// Speed codes 6-14 name the platform's speeds from 300 to 38400 baud; the
// table spells them out, since the B constants are not consecutive numbers.
struct speed_entry {
  int code;
  speed_t speed;
};
constexpr speed_entry speed_table[] = {
    {6, B300},   {7, B600},   {8, B1200},   {9, B1800},   {10, B2400},
    {11, B4800}, {12, B9600}, {13, B19200}, {14, B38400},
};
// Indexed directly by the databits code, 0 for CS5 to 3 for CS8, with no range check at the point
// of use; com_open checks the code beforehand.
constexpr tcflag_t databits_table[] = {CS5, CS6, CS7, CS8};

// Code 12 gives B9600, for example.
speed_t speed_of(int code) {
  for (const auto& e : speed_table)
    if (e.code == code) return e.speed;
  return B0;  // not reached: com_open refuses other codes
}

// Closes the descriptor of a failed set-up and returns -1.  Its own close
// failure reads "close failed", without the descriptor of the later
// "closed failed" texts.
int setup_failed(const char* fname, const char* devname, int fd, int errnoflag,
                 const std::string& text) {
  // Logged before the close, which could overwrite the errno of the step that failed. The finished
  // text goes through "%s", so a percent sign in a device name is not taken as a format.
  com_detail::report(fname, ERR_ERROR, errnoflag, 0, "%s", text.c_str());
  if (close(fd) < 0) com_detail::report(fname, ERR_ERROR, 1, 0, "close failed for '%s'", devname);
  return -1;
}

}  // namespace

namespace com_detail {

void report(const char* fname, int level, int errnoflag, int exitflag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sup_vreport(fname, level, errnoflag, exitflag, 1, fmt, ap);
  va_end(ap);
  // The error package drops the message while a fatal exit is already
  // under way (from an exit callback); a fatal call never goes on then.
  if (exitflag) err_fatalend(1);
}

// The range tests come first, so the table is never read with a bad index. The message does not
// end the program; each caller then returns its own failure value, such as 0 from com_writestr and
// -1 from com_readstr.
bool slot_open(const char* fname, int comfd) {
  if (comfd < 0 || comfd >= COM_MAXTTYS || com_ttys[comfd].fd < 0) {
    report(fname, ERR_INTERNAL, 0, 0, "invalid tty index '%d'", comfd);
    return false;
  }
  return true;
}

// Changes t alone and touches no device, so the flags can be checked without a line. The input,
// output, local and control flags are replaced outright, so nothing an earlier user of the device
// set there survives; control characters other than VMIN and VTIME keep their values.
void line_attributes(struct termios& t, int databits, int hupcl, int clocal, int parity, int flow) {
  // Raw line: no input or output processing, no echo, no canonical input.
  t.c_iflag = IGNBRK | IGNPAR;
  // With no output processing the modem gets the bytes exactly as written, without a newline
  // turned into CR and LF.
  t.c_oflag = 0;
  t.c_lflag = 0;
  // CREAD switches the receiver on; without it no input would arrive.
  t.c_cflag = databits_table[databits] | CREAD;
  if (hupcl) t.c_cflag |= HUPCL;
  if (clocal) t.c_cflag |= CLOCAL;
  // PARENB alone means even parity and PARODD turns it to odd, so code 0 needs both, code 1 the
  // first, and code 2 leaves parity off.
  if (parity == 0) t.c_cflag |= PARENB | PARODD;
  if (parity == 1) t.c_cflag |= PARENB;
  if (flow == 0) t.c_iflag |= IXON | IXOFF;
  // POSIX termios has no flag for RTS/CTS, so the platform layer sets it.
  if (flow == 1) plt_ttyhwflow(t, 1);
  // A read returns as soon as one byte is there and has no time limit of its own; the limit comes
  // from the poll in com_readstr.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// A failed close is logged and otherwise ignored. The slot still holds the old descriptor
// afterwards, so the caller has to replace or clear it.
void close_fd(const char* fname, const char* devname, int fd) {
  if (close(fd) < 0) report(fname, ERR_ERROR, 1, 0, "closed failed for '%s' (%d)", devname, fd);
}

// The caller must have checked the index, as com_readstr does with slot_open; it is used here
// without a test.
bool reopen(const char* fname, int* comfd, int pausems) {
  com_tty& tty = com_ttys[*comfd];
  std::string devname = tty.devname.value_or("");
  // The device is closed first because on a hang-up line that drops DTR, and the pause then gives
  // the modem time to notice.
  close_fd(fname, devname.c_str(), tty.fd);
  if (pausems > 0) utl_sleep(pausems);
  // Goes to com_fdopen and not com_open, so the line keeps its slot and the caller's index stays
  // the same.
  int fd = com_fdopen(devname.c_str(), tty.speed, tty.databits, tty.hupcl, tty.clocal, tty.parity,
                      tty.flow);
  if (fd < 0) {
    // Clearing the slot frees it for the next com_open; the old descriptor is already closed and
    // must not be used again.
    tty = com_tty{};
    *comfd = -1;
    return false;
  }
  tty.fd = fd;
  return true;
}

}  // namespace com_detail

using com_detail::report;

void com_needinit(const char* fname) { sup_needinit(fname, com_initialized); }

void com_init(int level) {
  static constexpr char ERR_FNAME[] = "com_init";
  // Stored first, since the trace test below already depends on it.
  com_debug = level;
  if (com_debug > 7) report(ERR_FNAME, ERR_DEBUG, 0, 0, "level:%d", level);
  com_initialized = true;
  // Clears the slots without closing anything, so lines still open from an earlier com_init have
  // to go through com_cleanup first.
  com_ttys.fill(com_tty{});
  com_delimiter = '\r';
}

void com_cleanup() {
  static constexpr char ERR_FNAME[] = "com_cleanup";
  com_needinit(ERR_FNAME);
  if (com_debug > 7) report(ERR_FNAME, ERR_DEBUG, 0, 0, "%s", "");
  // Closes without the half-second wait that com_close makes on hang-up lines.
  for (auto& tty : com_ttys) {
    if (tty.fd >= 0) com_detail::close_fd(ERR_FNAME, tty.devname.value_or("").c_str(), tty.fd);
    tty = com_tty{};
  }
  // Set last; from here on a call into the package, a second com_cleanup included, is an internal
  // error until com_init runs again.
  com_initialized = false;
}

int com_lock(const char* lockdir, const char* devname, std::optional<std::string>& lockfile) {
  static constexpr char ERR_FNAME[] = "com_lock";
  com_needinit(ERR_FNAME);
  if (devname == nullptr) report(ERR_FNAME, ERR_INTERNAL, 0, 1, "NULL 'devname' parameter");
  if (com_debug > 8)
    report(ERR_FNAME, ERR_DEBUG, 0, 0, "lockdir:'%s', devname:'%s'", lockdir ? lockdir : "NULL",
           devname);
  // Cleared before the result is known, so the caller never sees the name of an earlier lock.
  lockfile.reset();
  // A NULL or empty directory means that no lock is wanted. Any other value returns 0, and
  // com_open then refuses the device.
  if (lockdir == nullptr || *lockdir == '\0') return 1;
  report(ERR_FNAME, ERR_ERROR, 0, 0, "tty locking not currently supported");
  return 0;
}

void com_unlock(const char* lockfile) {
  static constexpr char ERR_FNAME[] = "com_unlock";
  com_needinit(ERR_FNAME);
  if (com_debug > 7)
    report(ERR_FNAME, ERR_DEBUG, 0, 0, "lockfile:'%s'", lockfile ? lockfile : "NULL");
  if (lockfile != nullptr && *lockfile != '\0') unlink(lockfile);
}

// Works on the device alone and leaves the table to com_open and reopen. The codes are not checked
// here, so they must already be in range. Once the device is open, each failing step goes through
// setup_failed, which closes the descriptor.
int com_fdopen(const char* devname, int speed, int databits, int hupcl, int clocal, int parity,
               int flow) {
  static constexpr char ERR_FNAME[] = "com_fdopen";
  com_needinit(ERR_FNAME);
  if (devname == nullptr) report(ERR_FNAME, ERR_INTERNAL, 0, 1, "devname parameter is NULL");
  if (com_debug > 8)
    report(ERR_FNAME, ERR_DEBUG, 0, 0,
           "devname:'%s', speed:%d, databits:%d, hupcl:%d, clocal:%d, parity:%d, flow:%d", devname,
           speed, databits, hupcl, clocal, parity, flow);

  // Opened without blocking: with CLOCAL still clear, a plain open would wait
  // for carrier detect.  The line is made blocking once it is set up.
  int fd = open(devname, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    report(ERR_FNAME, ERR_ERROR, 1, 0, "unable to open '%s'", devname);
    return -1;
  }
  // A regular file or /dev/null is turned away here, before any terminal call. errno is left out
  // of the message, as the text says enough.
  if (!isatty(fd))
    return setup_failed(ERR_FNAME, devname, fd, 0, err_traceFmtAlloc("'%s' not a tty", devname));
  struct termios t {};
  // Starts from the current attributes, so the fields that line_attributes does not set keep valid
  // values.
  if (tcgetattr(fd, &t) < 0)
    return setup_failed(ERR_FNAME, devname, fd, 1,
                        err_traceFmtAlloc("unable to get '%s' attributes", devname));

  com_detail::line_attributes(t, databits, hupcl, clocal, parity, flow);
  // The speed has to follow line_attributes: on Linux it is kept in bits of c_cflag, which that
  // function overwrites.
  if (cfsetispeed(&t, speed_of(speed)) < 0)
    return setup_failed(ERR_FNAME, devname, fd, 1,
                        err_traceFmtAlloc("cfsetispeed failed for '%s'", devname));
  if (cfsetospeed(&t, speed_of(speed)) < 0)
    return setup_failed(ERR_FNAME, devname, fd, 1,
                        err_traceFmtAlloc("cfsetospeed failed for '%s'", devname));
  // A pseudo-terminal (the test lines, virtual serial ports) keeps 8 bits
  // without parity; the parity is applied in software on write anyway.
  bool sizekept = false;
  if (plt_ttysetattr(fd, t, sizekept) < 0)
    return setup_failed(ERR_FNAME, devname, fd, 1,
                        err_traceFmtAlloc("unable to set '%s' attributes", devname));
  if (sizekept && com_debug > 8)
    report(ERR_FNAME, ERR_DEBUG, 0, 0, "'%s' keeps its own character size and parity", devname);
  // Clears O_NONBLOCK and keeps the other flags. com_writestr relies on this: on a non-blocking
  // line a full output queue would make write fail, and the message would be given up halfway.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    return setup_failed(ERR_FNAME, devname, fd, 1,
                        err_traceFmtAlloc("unable to set '%s' attributes", devname));

  if (hupcl) {
    // DTR stays up while the line is open; HUPCL drops it at close.
    int step = 0;
    // step has two uses: after a failure it picks the text of the call that failed, and after
    // success 1 means that the device has no modem lines.
    if (plt_ttydtrenable(fd, step) < 0)
      return setup_failed(ERR_FNAME, devname, fd, 1,
                          err_traceFmtAlloc(step == 1 ? "GetCommState failed for '%s'"
                                                      : "SetCommState failed for '%s'",
                                            devname));
    if (step == 1 && com_debug > 8)
      report(ERR_FNAME, ERR_DEBUG, 0, 0, "'%s' has no modem lines, DTR left alone", devname);
  }
  return fd;
}

int com_open(const char* devname, int speed, int databits, int hupcl, int clocal, int parity,
             int flow, const char* lockdir) {
  static constexpr char ERR_FNAME[] = "com_open";
  com_needinit(ERR_FNAME);
  if (devname == nullptr) report(ERR_FNAME, ERR_INTERNAL, 0, 1, "devname parameter is NULL");
  if (com_debug > 7)
    report(ERR_FNAME, ERR_DEBUG, 0, 0,
           "devname:'%s', speed:%d, databits:%d, hupcl:%d, clocal:%d, parity:%d, flow:%d, "
           "lockdir:'%s'",
           devname, speed, databits, hupcl, clocal, parity, flow, lockdir ? lockdir : "NULL");
  // These checks end the program, since a bad code is a caller's error and not a device fault.
  // They also guard the databits lookup, which has no check of its own.
  if (speed < 6 || speed > 14)
    report(ERR_FNAME, ERR_INTERNAL, 0, 1, "invalid speed value '%d'", speed);
  if (databits < 0 || databits > 3)
    report(ERR_FNAME, ERR_INTERNAL, 0, 1, "invalid databits value '%d'", databits);
  if (parity < 0 || parity > 2)
    report(ERR_FNAME, ERR_INTERNAL, 0, 1, "invalid parity value '%d'", parity);
  if (flow < 0 || flow > 2) report(ERR_FNAME, ERR_INTERNAL, 0, 1, "invalid flow value '%d'", flow);

  // Takes the lowest free slot: with 0 and 2 in use the new line gets 1.
  int slot = 0;
  while (slot < COM_MAXTTYS && com_ttys[slot].fd >= 0) ++slot;
  // Tested before the device is opened, so there is no descriptor to give back.
  if (slot == COM_MAXTTYS) {
    report(ERR_FNAME, ERR_ERROR, 0, 0, "tty table overflow, max of '%d' open ttys exceeded",
           COM_MAXTTYS);
    return -1;
  }
  std::optional<std::string> lockfile;
  if (!com_lock(lockdir, devname, lockfile)) {
    report(ERR_FNAME, ERR_ERROR, 0, 0, "unable to get tty lock for '%s'", devname);
    return -1;
  }
  int fd = com_fdopen(devname, speed, databits, hupcl, clocal, parity, flow);
  if (fd < 0) return -1;
  // The slot counts as taken from here, so the failures above leave it free. The settings are
  // stored because reopen needs them to set the device up again.
  com_ttys[slot] =
      com_tty{fd, std::string(devname), speed, databits, hupcl, clocal, parity, flow, std::nullopt};
  return slot;
}

void com_close(int* comfd) {
  static constexpr char ERR_FNAME[] = "com_close";
  com_needinit(ERR_FNAME);
  if (comfd == nullptr) report(ERR_FNAME, ERR_INTERNAL, 0, 1, "NULL 'comfd' parameter");
  if (com_debug > 7) report(ERR_FNAME, ERR_DEBUG, 0, 0, "comfd:%d", *comfd);
  // A bad index is logged and *comfd keeps its value.
  if (!com_detail::slot_open(ERR_FNAME, *comfd)) return;
  com_tty& tty = com_ttys[*comfd];
  com_detail::close_fd(ERR_FNAME, tty.devname.value_or("").c_str(), tty.fd);
  // Give the modem time to see DTR drop before anyone opens the line again.
  if (tty.hupcl) utl_sleep(500);
  if (tty.lockfile) com_unlock(tty.lockfile->c_str());
  // Frees the slot, and the next com_open may hand out the same number, so other copies of this
  // index must no longer be used.
  tty = com_tty{};
  *comfd = -1;
}
