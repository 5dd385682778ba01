// Modem set-up of the dial-out drivers against a fake Hayes modem on a
// pseudo-terminal: the line settings by message, entry and default, the
// init dialogue, and the failure texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "io/com.h"
#include "tests/io/serial_test_env.h"
#include "tests/paging/pag_spool_fixture.h"
#include "tests/testlib/log_capture.h"

namespace {

using serial_test::FakeModem;
using serial_test::Pty;

const char* const kInit = "ATE0Q0V0X0&D2\r";

class ModemInitTest : public pag_test::SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    com_init(0);
    msg = pag.table_msg_temp;
  }
  void TearDown() override {
    com_cleanup();
    pag_debug = 0;
    SpoolTest::TearDown();
  }
  // The daemon entry of the transmitter, from a device-table line.
  void entry(const std::string& line) {
    std::string errmsg;
    ASSERT_EQ(read_line(pag_table_device, line.c_str(), errmsg), 0) << errmsg;
    df_row* prev = nullptr;
    pag_daemon_devicerow = df_findrow(pag_table_device, df_tablerows(pag_table_device), prev);
  }
  // The message row, from its fields.
  df_row* message(const std::string& fields) {
    df_empty(msg);
    std::string errmsg;
    EXPECT_EQ(read_line(msg, ("id=1 msg=hi " + fields).c_str(), errmsg), 0) << errmsg;
    df_row* prev = nullptr;
    return df_findrow(msg, 1, prev);
  }
  // Answers OK to every command.
  static FakeModem::Responder ok() {
    return [](const std::string&, int) { return std::string("0\r"); };
  }

  tableindex msg = -1;
  Pty pty;
};

TEST_F(ModemInitTest, OpensTheEntrysTtyAndInitialisesTheModem) {
  FakeModem modem(pty, ok());
  entry("quorvxmit1 daemon tty=" + pty.slave());
  quorv_test::LogCapture log;
  pag_debug = 2;
  int comfd = -7;
  std::optional<std::string> lasterr = "stale";
  ASSERT_EQ(pag_modeminit(msg, message(""), 1, comfd, lasterr), PAG_MODEM_OK);
  ASSERT_GE(comfd, 0);
  EXPECT_FALSE(lasterr);
  EXPECT_EQ(modem.commands(), std::vector<std::string>{kInit});
  const com_tty& line = com_ttys[static_cast<size_t>(comfd)];
  EXPECT_EQ(line.speed, 6) << "300 baud without baudrate";
  EXPECT_EQ(line.databits, 3);
  EXPECT_EQ(line.flow, 0);
  EXPECT_EQ(line.parity, 2);
  EXPECT_EQ(line.hupcl, 1);
  EXPECT_EQ(line.clocal, 1);
  EXPECT_EQ(
      log.lines_after("notice: "),
      (std::vector<std::string>{"opening device '" + pty.slave() + "'",
                                "modeminit successful for " + pty.slave() + " (ATE0Q0V0X0&D2)"}));
  com_close(&comfd);
}

TEST_F(ModemInitTest, TheMessagesSettingsComeBeforeTheEntrys) {
  FakeModem modem(pty, ok());
  entry("quorvxmit1 daemon tty=" + pty.slave() +
        " baudrate=1200 databits=7 flow=none modeminit=ATZ");
  struct Case {
    const char* fields;
    int speed, databits, flow;
    const char* command;
  };
  const Case cases[] = {
      {"", 8, 2, 2, "ATZ\r"},
      {"baudrate=9600 databits=8 flow=rts modeminit=AT&F", 12, 3, 1, "AT&F\r"},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    int comfd = -1;
    std::optional<std::string> lasterr;
    ASSERT_EQ(pag_modeminit(msg, message(c.fields), 1, comfd, lasterr), PAG_MODEM_OK);
    const com_tty& line = com_ttys[static_cast<size_t>(comfd)];
    EXPECT_EQ(line.speed, c.speed);
    EXPECT_EQ(line.databits, c.databits);
    EXPECT_EQ(line.flow, c.flow);
    std::vector<std::string> commands = modem.commands();
    ASSERT_EQ(commands.size(), seen + 1);
    EXPECT_EQ(commands.back(), c.command);
    seen = commands.size();
    com_close(&comfd);
  }
}

TEST_F(ModemInitTest, WithoutTheInitFlagTheLineIsOnlyOpened) {
  FakeModem modem(pty, ok());
  entry("quorvxmit1 daemon tty=" + pty.slave());
  int comfd = -1;
  std::optional<std::string> lasterr;
  ASSERT_EQ(pag_modeminit(msg, message(""), 0, comfd, lasterr), PAG_MODEM_OK);
  EXPECT_GE(comfd, 0);
  usleep(100 * 1000);
  EXPECT_TRUE(modem.commands().empty());
  com_close(&comfd);
}

TEST_F(ModemInitTest, ALineThatCannotBeOpenedFails) {
  const std::string missing = dir_.file("no-such-tty");
  entry("quorvxmit1 daemon tty=" + missing);
  int comfd = 3;
  std::optional<std::string> lasterr;
  EXPECT_EQ(pag_modeminit(msg, message(""), 1, comfd, lasterr), PAG_MODEM_FAILED);
  EXPECT_EQ(comfd, -1);
  EXPECT_EQ(lasterr, "unable to open " + missing);
}

// An entry without tty uses the first serial port of the host.  A lock
// directory that does not exist makes the open fail before the device is
// touched, so the host's real port stays alone and the failure names it.
TEST_F(ModemInitTest, AnEntryWithoutTtyUsesTheFirstSerialPort) {
  entry("quorvxmit1 daemon lockdir=" + dir_.file("no-such-lockdir"));
  int comfd = 3;
  std::optional<std::string> lasterr;
  EXPECT_EQ(pag_modeminit(msg, message(""), 1, comfd, lasterr), PAG_MODEM_FAILED);
  EXPECT_EQ(comfd, -1);
  EXPECT_EQ(lasterr, "unable to open /dev/ttyS0");
}

// Ten tries with their DTR pulses take some fifteen seconds.
TEST_F(ModemInitTest, AModemThatNeverAnswersOkFailsAndTheLineIsClosed) {
  FakeModem modem(pty, [](const std::string&, int) { return std::string("4\r"); });
  entry("quorvxmit1 daemon tty=" + pty.slave());
  int comfd = -1;
  std::optional<std::string> lasterr;
  EXPECT_EQ(pag_modeminit(msg, message(""), 1, comfd, lasterr), PAG_MODEM_FAILED);
  EXPECT_EQ(comfd, -1);
  EXPECT_EQ(lasterr, "modeminit failed for " + pty.slave() + " (ATE0Q0V0X0&D2)");
  EXPECT_EQ(modem.commands().size(), 10u);
  for (const com_tty& line : com_ttys) EXPECT_EQ(line.fd, -1) << "no line left open";
}

}  // namespace
