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

// Both checks are needed here: a return value of 0 says nothing failed, and step tells the caller
// how far the call got. Starting step at -1 proves the 1 was written by the call.
TEST(PltTty, DtrOnAPseudoTerminalIsNothingToDo) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int step = -1;
  EXPECT_EQ(plt_ttydtrenable(slave, step), 0);
  EXPECT_EQ(step, 1) << "no modem lines: the caller can tell";
  close(slave);
  close(master);
}

// Nothing may open a descriptor between the closes and the call, or the stale number in fds[0]
// could refer to an open file again. The step is 1 as on a pseudo-terminal, so only the return
// value tells the two apart.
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

// A raw line of 7 data bits with even parity at the given speed.
struct termios seven_even(speed_t speed) {
  // Zeroing leaves the local and output flags clear, so there is no echo, line editing or output
  // processing. With VMIN 1 and VTIME 0 a read blocks until one byte arrives.
  struct termios t {};
  t.c_iflag = IGNBRK | IGNPAR;
  t.c_cflag = CS7 | PARENB | CREAD | CLOCAL | HUPCL;
  t.c_cc[VMIN] = 1;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return t;
}

TEST(PltTty, PseudoTerminalKeepsItsCharacterSizeAndStillTakesTheRest) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The master stays open, which keeps the slave's name valid for the reopens below.
  close(slave);
  // Each open of the line sets it up again, as a reopen after a DTR pulse does.
  for (int open_count = 0; open_count < 3; ++open_count) {
    int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool sizekept = true;
    EXPECT_EQ(plt_ttysetattr(fd, seven_even(B9600), sizekept), 0) << open_count;
    struct termios now {};
    ASSERT_EQ(tcgetattr(fd, &now), 0);
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B9600));
    EXPECT_EQ(now.c_iflag, static_cast<tcflag_t>(IGNBRK | IGNPAR));
    // Only HUPCL is tested in c_cflag, because a pseudo-terminal need not keep the 7 bits and
    // parity asked for.
    EXPECT_NE(now.c_cflag & HUPCL, 0u);
    close(fd);
  }
  close(master);
}

TEST(PltTty, SettingsThatFailForAnotherReasonStayAFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // It starts true, so the false expected below must come from the call.
  bool sizekept = true;
  errno = 0;
  EXPECT_EQ(plt_ttysetattr(fds[0], seven_even(B9600), sizekept), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_FALSE(sizekept);
  close(fds[0]);
  close(fds[1]);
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
