// Serial-port state stand-in: DTR on lines without modem lines, and the
// hardware flow-control flag.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/plt_tty.h"

namespace {

TEST(PltTty, DtrOnAPseudoTerminalIsNothingToDo) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int step = -1;
  EXPECT_EQ(plt_ttydtrenable(slave, step), 0);
  EXPECT_EQ(step, 1) << "no modem lines: the caller can tell";
  close(slave);
  close(master);
}

TEST(PltTty, DtrOnAClosedDescriptorFailsAtTheFirstStep) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  int step = 0;
  errno = 0;
  EXPECT_EQ(plt_ttydtrenable(fds[0], step), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(step, 1);
}

TEST(PltTty, HardwareFlowSetsAndClearsOnlyCrtscts) {
  struct termios t {};
  t.c_cflag = CS8 | CREAD | HUPCL;
  plt_ttyhwflow(t, 1);
  EXPECT_EQ(t.c_cflag, static_cast<tcflag_t>(CS8 | CREAD | HUPCL | CRTSCTS));
  plt_ttyhwflow(t, 0);
  EXPECT_EQ(t.c_cflag, static_cast<tcflag_t>(CS8 | CREAD | HUPCL));
}

}  // namespace
