// Serial-port state: DTR and hardware flow control (see plt_tty.h).
#include "platform/plt_tty.h"

#include <sys/ioctl.h>

#include <cerrno>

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
