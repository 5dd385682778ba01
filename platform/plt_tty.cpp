// Serial-port state: DTR and hardware flow control (see plt_tty.h).
#include "platform/plt_tty.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

int plt_ttydtrenable(int fd, int& step) {
  step = 1;
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) < 0) {
    // A pseudo-terminal (the test lines, socat) has no modem lines at all.
    if (errno == ENOTTY || errno == EINVAL) return 0;
    return -1;
  }
  step = 2;
  int dtr = TIOCM_DTR;
  if (ioctl(fd, TIOCMBIS, &dtr) < 0) return -1;
  step = 0;
  return 0;
}

void plt_ttyhwflow(struct termios& t, int on) {
  if (on)
    t.c_cflag |= CRTSCTS;
  else
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
}

namespace {

// The bits of a character's size and parity, which a pseudo-terminal drops.
constexpr tcflag_t size_and_parity = CSIZE | PARENB | PARODD | CMSPAR;

bool same_but_size(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         (a.c_cflag & ~size_and_parity) == (b.c_cflag & ~size_and_parity) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace

int plt_ttysetattr(int fd, const struct termios& want, bool& sizekept) {
  sizekept = false;
  if (tcsetattr(fd, TCSANOW, &want) == 0) return 0;
  if (errno != EINVAL) return -1;
  struct termios now {};
  if (tcgetattr(fd, &now) < 0 || !same_but_size(now, want)) {
    errno = EINVAL;
    return -1;
  }
  sizekept = true;
  return 0;
}
