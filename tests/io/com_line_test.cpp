// Serial lines on pseudo-terminals: open and line settings, the table of 20
// lines, parity on write, timed reads, reopen and close.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "io/com.h"
#include "io/com_internal.h"
#include "support/err.h"
#include "support/utl.h"
#include "tests/io/serial_test_env.h"

namespace {

using serial_test::LoggedTest;
using serial_test::Pty;

// Drives the serial line package through a pseudo-terminal: the package opens the slave side as
// its device and the test plays the modem on the master side. Lines are addressed by their index
// in com_ttys, and failures are checked both by result and by logged text.
class ComLine : public ::testing::Test, public LoggedTest {
 protected:
  void SetUp() override { com_init(0); }
  void TearDown() override {
    // Some tests call com_cleanup() themselves, and a second cleanup must not follow. For the
    // others this closes the lines they left open.
    if (com_initialized) com_cleanup();
  }
  // A plain line: 9600 baud, 8 bits, no parity, no flow control.
  int open_plain(const std::string& dev, int hupcl = 0) {
    // The arguments are codes, not plain values: speed 12 stands for 9600 baud, data bits 3 for
    // eight bits, and 2 for no parity and for no flow control. The 1 sets CLOCAL, and the null
    // pointer asks for no lock.
    return com_open(dev.c_str(), 12, 3, hupcl, 1, 2, 2, nullptr);
  }
  Pty pty;
};

TEST(ComParity, TablesGiveEvenAndOddOnesCounts) {
  // Covers all 256 byte values, so it also shows that an incoming bit 7 is ignored: the lower
  // seven bits of 0xC1 hold two ones, so even parity gives 0x41 and odd parity 0xC1.
  for (int c = 0; c < 256; ++c) {
    auto ones = [](unsigned v) { return __builtin_popcount(v); };
    unsigned char even = com_evenparity(static_cast<unsigned char>(c));
    unsigned char odd = com_oddparity(static_cast<unsigned char>(c));
    EXPECT_EQ(even & 0x7f, c & 0x7f);
    EXPECT_EQ(odd & 0x7f, c & 0x7f);
    EXPECT_EQ(ones(even) % 2, 0) << c;
    EXPECT_EQ(ones(odd) % 2, 1) << c;
  }
}

// The first five members are the codes passed in; the rest is the expected result. All flags in
// cflag_set must be on and all in cflag_clear off, while csize and iflag are compared for
// equality.
struct AttrCase {
  int databits, hupcl, clocal, parity, flow;
  tcflag_t csize, cflag_set, cflag_clear, iflag;
};

TEST(ComLineAttributes, CodesGiveTheLineFlags) {
  // Data bit codes 0 to 3 stand for five to eight bits. Parity 0 is odd, 1 even and 2 none. Flow 0
  // is software flow control through IXON and IXOFF, 1 hardware flow control through CRTSCTS and 2
  // none.
  const AttrCase cases[] = {
      {0, 0, 0, 0, 2, CS5, PARENB | PARODD | CREAD, HUPCL | CLOCAL | CRTSCTS, IGNBRK | IGNPAR},
      {1, 1, 0, 1, 2, CS6, PARENB | HUPCL | CREAD, PARODD | CLOCAL | CRTSCTS, IGNBRK | IGNPAR},
      {2, 0, 1, 2, 0, CS7, CLOCAL | CREAD, PARENB | PARODD | HUPCL | CRTSCTS,
       IGNBRK | IGNPAR | IXON | IXOFF},
      {3, 1, 1, 2, 1, CS8, HUPCL | CLOCAL | CRTSCTS | CREAD, PARENB | PARODD, IGNBRK | IGNPAR},
  };
  for (const auto& c : cases) {
    struct termios t;
    std::memset(&t, 0xff, sizeof t);  // nothing of an earlier setting may survive
    com_detail::line_attributes(t, c.databits, c.hupcl, c.clocal, c.parity, c.flow);
    SCOPED_TRACE(c.databits);
    EXPECT_EQ(t.c_cflag & CSIZE, c.csize);
    EXPECT_EQ(t.c_cflag & c.cflag_set, c.cflag_set);
    EXPECT_EQ(t.c_cflag & c.cflag_clear, 0u);
    // An exact comparison, so a flag left over from the 0xff filling fails the test.
    EXPECT_EQ(t.c_iflag, c.iflag);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    // With VMIN 1 and VTIME 0 a read blocks until at least one byte is there and the driver
    // applies no timeout of its own.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST_F(ComLine, OpenSetsSpeedRawModeAndBlocking) {
  // The full range of valid speed codes, 6 to 14. The codes on either side, 5 and 15, end the
  // program, as BrokenCallContractsEndTheProgram shows.
  const std::pair<int, speed_t> speeds[] = {{6, B300},   {7, B600},    {8, B1200},
                                            {9, B1800},  {10, B2400},  {11, B4800},
                                            {12, B9600}, {13, B19200}, {14, B38400}};
  for (auto [code, baud] : speeds) {
    // An empty lock directory counts as none, the same as a null pointer. A real directory name
    // would make the open fail.
    int idx = com_open(pty.slave().c_str(), code, 3, 1, 1, 2, 1, "");
    // The index is 0 in every round because the close at the end of the loop frees the slot again.
    ASSERT_EQ(idx, 0) << log();
    int fd = com_ttys[idx].fd;
    struct termios t {};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), baud) << code;
    EXPECT_EQ(cfgetispeed(&t), baud) << code;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the line is blocking after set-up";
    // Without this flag, programs started by the daemon would inherit the open line and keep it in
    // use.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(*com_ttys[idx].devname, pty.slave());
    EXPECT_EQ(com_ttys[idx].speed, code);
    // The close takes the address of the index and sets it to -1, so the caller cannot go on using
    // a freed slot by mistake.
    com_close(&idx);
    EXPECT_EQ(idx, -1);
  }
}

TEST_F(ComLine, LineOfSevenBitsWithParityOpensAgainAfterAClose) {
  // A pseudo-terminal keeps 8 bits without parity; every later set-up of
  // it must still succeed, as a transmitter's next pass needs.
  const struct { int databits, parity; } settings[] = {{2, 1}, {2, 0}, {1, 1}};
  for (const auto& c : settings) {
    for (int round = 0; round < 3; ++round) {
      int idx = com_open(pty.slave().c_str(), 12, c.databits, 0, 1, c.parity, 2, nullptr);
      ASSERT_EQ(idx, 0) << c.databits << "/" << c.parity << " round " << round << "\n" << log();
      // Declared anew in each round because the write puts the parity bits into the caller's
      // buffer; a reused buffer would carry over the bytes of the round before.
      char text[] = "AB";
      EXPECT_EQ(com_writestr(idx, text, 2, c.parity, false), 1);
      com_close(&idx);
    }
    // Parity is applied in software, so it still reaches the other end.
    std::string expected = c.parity == 1 ? "\x41\x42" : "\xC1\xC2";
    // Two bytes from each of the three rounds. They wait on the master side across the closes and
    // are read together.
    EXPECT_EQ(pty.read(6, 500), expected + expected + expected) << c.parity;
  }
}

TEST_F(ComLine, TableHoldsTwentyLinesAndReusesTheLowestFreeSlot) {
  int idx[COM_MAXTTYS];
  // The same device may be opened many times over, and slots are handed out from 0 upwards.
  for (int i = 0; i < COM_MAXTTYS; ++i) ASSERT_EQ(idx[i] = open_plain(pty.slave()), i);
  EXPECT_EQ(open_plain(pty.slave()), -1);
  EXPECT_NE(log().find("tty table overflow, max of '20' open ttys exceeded"), std::string::npos);
  // Copies are closed because com_close() overwrites the variable it is given with -1.
  int five = idx[5], twelve = idx[12];
  com_close(&twelve);
  com_close(&five);
  // Slot 12 was freed first, yet slot 5 is handed out first: the lowest free index wins, not the
  // order of the closes.
  EXPECT_EQ(open_plain(pty.slave()), 5);
  EXPECT_EQ(open_plain(pty.slave()), 12);
}

TEST_F(ComLine, OpenFailuresLeaveTheSlotFreeAndNoDescriptor) {
  const std::string plain_file = dir().file("plain");
  quorv_test::write_file(plain_file, "x");
  // The last two cases make the same call and differ in the text they look for, as a failed lock
  // logs two messages.
  struct Case {
    std::string dev;
    const char* lockdir;
    std::string text;
  } cases[] = {
      {dir().file("missing"), nullptr, "unable to open '" + dir().file("missing") + "'"},
      {plain_file, nullptr, "'" + plain_file + "' not a tty"},
      {pty.slave(), "/var/lock", "tty locking not currently supported"},
      {pty.slave(), "/var/lock", "unable to get tty lock for '" + pty.slave() + "'"},
  };
  // Counted before the loop so that the check behind it covers all the failing opens together. The
  // plain file and the locked line fail after the device has been opened, which is where a
  // descriptor could be left behind.
  int fds = quorv_test::open_fd_count();
  for (const auto& c : cases) {
    EXPECT_EQ(com_open(c.dev.c_str(), 12, 3, 0, 1, 2, 2, c.lockdir), -1);
    EXPECT_NE(log().find(c.text), std::string::npos) << c.text << "\n" << log();
  }
  EXPECT_EQ(quorv_test::open_fd_count(), fds);
  for (const auto& tty : com_ttys) EXPECT_EQ(tty.fd, -1);
}

using ComLineDeath = ComLine;

TEST_F(ComLineDeath, BrokenCallContractsEndTheProgram) {
  const char* dev = pty.slave().c_str();
  // Each case breaks one argument and keeps the others valid, so the text shows which check ended
  // the program. The values lie just outside the ranges: speed 6 to 14, data bits 0 to 3, parity
  // and flow 0 to 2.
  struct Case {
    int speed, databits, parity, flow;
    const char* text;
  } cases[] = {
      {5, 3, 2, 2, "invalid speed value '5'"},     {15, 3, 2, 2, "invalid speed value '15'"},
      {12, 4, 2, 2, "invalid databits value '4'"}, {12, -1, 2, 2, "invalid databits value '-1'"},
      {12, 3, 3, 2, "invalid parity value '3'"},   {12, 3, 2, 3, "invalid flow value '3'"},
  };
  // The statement runs in a child process, so its exit does not end the test program. The log is
  // sent to standard error there because the expected text is matched against that stream.
  for (const auto& c : cases)
    EXPECT_EXIT(
        {
          log_to_stderr();
          com_open(dev, c.speed, c.databits, 0, 1, c.parity, c.flow, nullptr);
        },
        ::testing::ExitedWithCode(1), c.text);
  EXPECT_EXIT(
      {
        log_to_stderr();
        com_open(nullptr, 12, 3, 0, 1, 2, 2, nullptr);
      },
      ::testing::ExitedWithCode(1), "devname parameter is NULL");
  // Inside an exit callback the error package drops the message, and the
  // call still ends there instead of running on with the NULL index.
  EXPECT_EXIT(
      {
        err_aborting = true;
        char buf[4];
        com_readstr(nullptr, buf, 10, 1, sizeof buf, 0, 0);
      },
      ::testing::ExitedWithCode(1), "");
  // Runs in the test process itself, so the children forked below start without an initialized
  // package. TearDown then skips its own cleanup.
  com_cleanup();
  // Index 0 is within the table, so the calls below fail on the missing initialization and not on
  // the index.
  int idx = 0;
  char byte = 'x';
  EXPECT_EXIT(
      {
        log_to_stderr();
        com_close(&idx);
      },
      ::testing::ExitedWithCode(1), "package not initialized");
  EXPECT_EXIT(
      {
        log_to_stderr();
        com_writestr(idx, &byte, 1, 2);
      },
      ::testing::ExitedWithCode(1), "package not initialized");
}

// The wire bytes are expected in two places: at the other end of the line and in the caller's
// buffer after the call.
struct ParityCase {
  std::string data;
  int parity;
  std::string wire;
};

TEST_F(ComLine, WriteAppliesParityInPlaceAndSendsAllBytes) {
  // Worked out for "CD" and a carriage return: 0x43 and 0x0D have three ones and 0x44 has two.
  // Even parity therefore sets bit 7 on the first and last byte, giving C3 44 8D, and odd parity
  // on the middle one, giving 43 C4 0D. Parity code 2 passes all eight bits through unchanged.
  const ParityCase cases[] = {
      {"A", 1, "\x41"},
      {"A", 0, "\xC1"},
      {"CD\r", 1, "\xC3\x44\x8D"},
      {"CD\r", 0, "\x43\xC4\x0D"},
      {"\xC1\x01", 2, "\xC1\x01"},
      {"\xC1", 1, "\x41"},  // bit 7 of the caller's byte never counts
      {std::string(3000, 'x'), 2, std::string(3000, 'x')},
  };
  int idx = open_plain(pty.slave());
  ASSERT_EQ(idx, 0);
  for (const auto& c : cases) {
    // The write changes its buffer, so it gets a copy and the table of cases stays as it is.
    std::string buf = c.data;
    ASSERT_EQ(com_writestr(idx, buf.data(), static_cast<int>(buf.size()), c.parity), 1);
    EXPECT_EQ(buf, c.wire) << "the caller's buffer holds the bytes sent";
    // Reads exactly as many bytes as were sent, which leaves the shared line empty for the next
    // case.
    EXPECT_EQ(pty.read(c.wire.size()), c.wire);
  }
}

TEST_F(ComLine, SecretWriteShowsTheMaskInItsTrace) {
  // SetUp initialized the package with level 0. This second call raises the level so that writes
  // are traced.
  com_init(9);
  int idx = open_plain(pty.slave());
  std::string password = "TopSecret1\r";
  std::string login = "LOGIN\r";
  ASSERT_EQ(com_writestr(idx, login.data(), static_cast<int>(login.size()), 2), 1);
  // The last argument marks the text as secret. It affects the trace and not the bytes sent, as
  // the read of all 17 characters below shows: six for the login line and eleven for the password
  // line.
  ASSERT_EQ(com_writestr(idx, password.data(), static_cast<int>(password.size()), 2, true), 1);
  EXPECT_EQ(pty.read(17), "LOGIN\rTopSecret1\r");
  std::string text = log();
  EXPECT_NE(text.find("LOGIN"), std::string::npos) << text;
  EXPECT_NE(text.find("********"), std::string::npos) << text;
  // The plain login line must show up in the trace while the password must not, so hiding all
  // writes would not pass either.
  EXPECT_EQ(text.find("TopSecret1"), std::string::npos) << text;
}

TEST_F(ComLine, WriteToAFreeOrBadIndexFails) {
  char byte = 'x';
  // The values -1 and 20 lie just outside the table. The values 0 and 19 are its first and last
  // slots, which are in range but not open.
  for (int idx : {-1, 0, 19, 20}) {
    EXPECT_EQ(com_writestr(idx, &byte, 1, 2), 0);
    EXPECT_NE(log().find("invalid tty index '" + std::to_string(idx) + "'"), std::string::npos);
  }
  int idx = open_plain(pty.slave());
  pty.close_master();  // the other end is gone: the write fails
  EXPECT_EQ(com_writestr(idx, &byte, 1, 2), 0);
  EXPECT_NE(log().find("write failed to '" + pty.slave() + "', 0 of 1 bytes written"),
            std::string::npos)
      << log();
}

// A count of 0 means reading up to the delimiter; any other count asks for that many characters.
// The size is the capacity told to com_readstr() and may be smaller than the real buffer, which is
// how the overflow case works.
struct ReadCase {
  const char* name;
  std::string incoming;
  int count, size;
  int result;
  std::string stored;
  const char* text;  // logged text, or nullptr
};

TEST_F(ComLine, ReadStopsAtCountDelimiterOverflowOrSilence) {
  // The delimiter is stored and counted, so "ATZ" and a carriage return give 4 and the rest stays
  // unread. Bit 7 is cleared before the comparison, so 0x8D also ends a read and is stored as
  // 0x0D. With room for two characters the third gives -3, and the first two remain in the buffer.
  // Running into silence is no error: the result is the number of characters received so far,
  // possibly 0.
  const ReadCase cases[] = {
      {"delimited", "ATZ\rrest", 0, 1024, 4, "ATZ\r", nullptr},
      {"delimiter with bit 7", "OK\x8D", 0, 1024, 3, "OK\r", nullptr},
      {"fixed count", "abcdef", 3, 1024, 3, "abc", nullptr},
      {"bit 7 cleared", "\xC1\xC2", 2, 1024, 2, "AB", nullptr},
      {"overflow", "abc", 3, 2, -3, "ab", "buffer overflow for '"},
      {"silence", "", 0, 1024, 0, "", nullptr},
      {"partial then silence", "AT", 0, 1024, 2, "AT", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty line;  // input left over survives a close of the line
    int idx = open_plain(line.slave());
    ASSERT_EQ(idx, 0);
    if (!c.incoming.empty()) line.write(c.incoming);
    char buf[1024];
    // The filler makes a write past the data visible, which the check behind the stored text looks
    // for.
    std::memset(buf, '#', sizeof buf);
    // Silence costs the whole wait; data written beforehand comes at once.
    EXPECT_EQ(com_readstr(&idx, buf, 500, c.count, c.size, 0, 0), c.result);
    EXPECT_EQ(std::string(buf, c.stored.size()), c.stored);
    EXPECT_EQ(buf[c.stored.size()], '#') << "nothing is stored past the data, no NUL";
    if (c.text) {
      EXPECT_NE(log().find(c.text), std::string::npos) << log();
    }
    EXPECT_EQ(idx, 0);
    com_close(&idx);
  }
}

TEST_F(ComLine, ReadTracesWhatItGot) {
  // Level 8 is high enough to trace reads. Printable characters appear as they are and others in
  // hexadecimal, so the carriage return shows as 0xd.
  com_init(8);
  int idx = open_plain(pty.slave());
  pty.write("0\r");
  char buf[16];
  ASSERT_EQ(com_readstr(&idx, buf, 500, 0, sizeof buf, 0, 0), 2);
  EXPECT_NE(log().find("'" + pty.slave() + "' got 2 chars: 0 0xd"), std::string::npos) << log();
}

TEST_F(ComLine, FailedWaitReopensTheLineWithinItsRetries) {
  // A line whose descriptor is gone (closed behind the package's back) fails
  // the wait for input; each allowed retry reopens the device.
  const std::string link = dir().file("ttyL");
  // Opened through a link so that the device name can be taken away later while the
  // pseudo-terminal itself stays in use.
  ASSERT_EQ(symlink(pty.slave().c_str(), link.c_str()), 0);
  char buf[16];

  int idx = com_open(link.c_str(), 12, 3, 0, 1, 2, 2, nullptr);
  ASSERT_EQ(idx, 0);
  // The table still holds the number of the closed descriptor, so the next wait on it fails.
  close(com_ttys[idx].fd);
  EXPECT_EQ(com_readstr(&idx, buf, 100, 0, sizeof buf, 0, 0), -1) << "no retries: no reopen";
  EXPECT_NE(log().find("select failure for '" + link + "'"), std::string::npos) << log();
  EXPECT_EQ(idx, 0);

  // With one retry the line comes back and the read goes on: the silent
  // line then times out with nothing read.
  EXPECT_EQ(com_readstr(&idx, buf, 100, 0, sizeof buf, 1, 50), 0);
  EXPECT_EQ(idx, 0);
  // The descriptor is read from the table again because the reopen replaced the one closed above.
  int fd = com_ttys[idx].fd;
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "the reopened line is open";
  // Data sent now reaches the caller through the reopened line, under the same index as before.
  pty.write("5\r");
  EXPECT_EQ(com_readstr(&idx, buf, 1000, 0, sizeof buf, 1, 0), 2);

  // A reopen that fails loses the line: the slot is freed and the caller's
  // index set to -1.
  close(com_ttys[idx].fd);
  // A reopen goes by the device name. With the link gone it cannot succeed, although the
  // pseudo-terminal still exists.
  ASSERT_EQ(unlink(link.c_str()), 0);
  // The result -2 means the line is lost, unlike -1, after which the index stays valid and the
  // slot in use.
  EXPECT_EQ(com_readstr(&idx, buf, 100, 0, sizeof buf, 3, 0), -2);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(com_ttys[0].fd, -1);
  EXPECT_FALSE(com_ttys[0].devname.has_value());
}

// Does nothing on purpose. An ignored signal would not interrupt the wait, and the default action
// of SIGALRM would end the program.
extern "C" void ignore_signal(int) {}

TEST_F(ComLine, SignalDuringTheWaitNeitherEndsNorFailsIt) {
  // A handler without SA_RESTART, as the daemons' SIGCHLD reaper: the wait
  // is interrupted long before the reply comes.
  struct sigaction sa {};
  sa.sa_handler = ignore_signal;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  int idx = open_plain(pty.slave());
  // The timer fires once after 50 ms, the reply follows at 300 ms, and the read allows 5 seconds.
  // The signal thus falls into the wait, and the reply is well within the limit.
  std::thread modem([&] {
    usleep(300000);
    pty.write("0\r");
  });
  struct itimerval tick {};
  tick.it_value.tv_usec = 50000;
  setitimer(ITIMER_REAL, &tick, nullptr);
  char buf[16];
  int n = com_readstr(&idx, buf, 5000, 0, sizeof buf, 0, 0);
  modem.join();
  // The former handler is put back so that later tests do not inherit this one.
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(log().find("select failure"), std::string::npos) << log();
}

TEST_F(ComLine, ReadOfAFreeIndexFails) {
  char buf[4];
  // Slot 7 is in range but not open. The call reports -1 and leaves the caller's index alone,
  // unlike the lost line above, where it becomes -1.
  int idx = 7;
  EXPECT_EQ(com_readstr(&idx, buf, 10, 1, sizeof buf, 0, 0), -1);
  EXPECT_EQ(idx, 7);
  EXPECT_NE(log().find("invalid tty index '7'"), std::string::npos);
}

TEST_F(ComLine, ReadAfterTheOtherEndHungUpFails) {
  int idx = open_plain(pty.slave());
  // With the master closed the wait ends at once, and it is the read behind it that fails. No
  // retries are allowed here, so the failure goes straight to the caller.
  pty.close_master();
  char buf[4];
  EXPECT_EQ(com_readstr(&idx, buf, 500, 1, sizeof buf, 0, 0), -1);
  EXPECT_NE(log().find("read failure for '" + pty.slave() + "'"), std::string::npos) << log();
}

TEST_F(ComLine, CloseFreesTheSlotOnceAndDropsTheLine) {
  // This modem answers nothing; it is here to observe when the line is opened and when it hangs
  // up.
  serial_test::FakeModem modem(pty, [](const std::string&, int) { return std::string(); });
  int idx = open_plain(pty.slave(), 1);
  ASSERT_EQ(idx, 0);
  // The modem has to notice the open line first, as otherwise the close could pass before it has
  // seen anything to hang up.
  ASSERT_TRUE(modem.wait_until([&] { return modem.line_open(); }));
  utl_debug = 9;  // traces every wait
  com_close(&idx);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(com_ttys[0].fd, -1);
  EXPECT_TRUE(modem.wait_until([&] { return modem.hangups() == 1; }));
  EXPECT_NE(log().find("utl_sleep(500)"), std::string::npos) << "the modem sees DTR drop";
  // A line without hang-up on close is closed without that wait.
  int plain = open_plain(pty.slave());
  // Remembers how much was logged so far, so that the search below skips the utl_sleep entry of
  // the first close.
  std::string before = log();
  com_close(&plain);
  // The level is a global variable, so it is set back here for the tests that follow.
  utl_debug = 0;
  EXPECT_EQ(log().find("utl_sleep", before.size()), std::string::npos) << log();

  // The index is already -1 from the first close. Closing again logs an error and changes nothing,
  // and the program goes on.
  com_close(&idx);
  EXPECT_EQ(idx, -1);
  EXPECT_NE(log().find("invalid tty index '-1'"), std::string::npos);
  // An index beyond the table is refused in the same way, and the caller's value is left as it
  // was.
  int far = 25;
  com_close(&far);
  EXPECT_EQ(far, 25);
  EXPECT_NE(log().find("invalid tty index '25'"), std::string::npos);
}

TEST_F(ComLine, CleanupClosesEveryOpenLine) {
  int a = open_plain(pty.slave());
  int b = open_plain(pty.slave(), 1);
  // The descriptors are noted before the cleanup, so that the two closed lines can still be
  // checked afterwards.
  int fda = com_ttys[a].fd, fdb = com_ttys[b].fd;
  com_cleanup();
  EXPECT_FALSE(com_initialized);
  // Asking for the flags of a descriptor that is no longer open fails with -1, which proves the
  // close.
  EXPECT_EQ(fcntl(fda, F_GETFD), -1);
  EXPECT_EQ(fcntl(fdb, F_GETFD), -1);
}

TEST_F(ComLine, DelimiterCanBeChanged) {
  // With the newline as delimiter the carriage return is an ordinary character, so the read passes
  // over it and returns all four characters.
  com_setdelimiter('\n');
  int idx = open_plain(pty.slave());
  pty.write("a\rb\n");
  char buf[16];
  EXPECT_EQ(com_readstr(&idx, buf, 500, 0, sizeof buf, 0, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "a\rb\n");
}

}  // namespace
