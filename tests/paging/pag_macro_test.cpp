// Daemon and message macros, their safe_ forms, the shell quoting of
// command values and configured commands run through the shell.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "tests/paging/pag_spool_fixture.h"

namespace pag_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Expands macro templates and runs configured commands against one known message and one known set
// of daemon globals. Message templates go through pag_macro with the table and row; daemon
// templates go through pag_macrocommand with -1 and a null row, which leaves message names such as
// %to% unexpanded. The command tests add a recording script to the same set-up, so that they can
// compare the arguments a shell really passed on. The daemon globals outlive a test, so set-up
// assigns them after the base fixture has started the packages, and tear-down resets several
// before the packages stop.
class Macros : public SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    // The expected %ts% text, Sun Sep  9 01:46:40 2001, is second 1000000000 in UTC; in another
    // zone of the host it would differ.
    setenv("TZ", "UTC", 1);
    tzset();
    pag_macroinit();
    pag_daemon_deviceid = "quorvxmit1";
    pag_daemon_quorvhome = "/opt/quorv";
    // Port 0 means no known port, so [%tcpport%] gives [] until a test sets one.
    pag_daemon_tcpport = 0;
    pag_daemon_email = "ops@example.org";
    row = add_message(msgs, 17, "Call me; now at 555");
    df_setsvalue(msgs, pag_field_msg_deviceid, row, -1, "bob");
    // The enumerated fields expand to their names, not their numbers: display 0 gives person,
    // driver 2 gives tapm and truncate 1 gives TRUE.
    df_setevalue(msgs, pag_field_msg_display, row, -1, 0);
    df_setevalue(msgs, pag_field_msg_driver, row, -1, 2);
    df_setbvalue(msgs, pag_field_msg_truncate, row, -1, 1);
    df_setsvalue(msgs, pag_field_msg_server, row, -1, "pagesrv");
    df_setivalue(msgs, pag_field_msg_tcpport, row, -1, 4001);
    df_setsvalue(msgs, pag_field_msg_unixuname, row, -1, "ann");
    df_setsvalue(msgs, pag_field_msg_unixhost, row, -1, "ws1");
    df_setsvalue(msgs, pag_field_msg_password, row, -1, "tap123");
  }
  void TearDown() override {
    pag_client_mode = 0;
    pag_daemon_deviceid.clear();
    pag_daemon_quorvhome.clear();
    SpoolTest::TearDown();
  }
  // Returns the values unquoted, as they would appear in message text.
  std::string expand(const char* tmpl) {
    str_owned out;
    pag_macro("the summary", tmpl, msgs, row, out);
    return out;
  }
  // The result is a shell command, so each replaced value comes back in single quotes.
  std::string expand_daemon(const char* tmpl) {
    str_owned out;
    pag_macrocommand("the summary", tmpl, -1, nullptr, out);
    return out;
  }
  df_row* row = nullptr;
};

TEST_F(Macros, MessageSetInADaemon) {
  // In a daemon %server% is this host, although the row's server field says pagesrv; %msgid% still
  // uses the row's field.
  const std::string host = pag_myhost;
  struct Case {
    const char* tmpl;
    std::string want;
  };
  // A known name without a value expands to nothing, as %uts% does, while an unknown name stays as
  // written and %% becomes one percent sign. The safe form drops the blanks here but keeps the
  // semicolon.
  const Case cases[] = {
      {"%program% on %server%", "quorvxmit1 on " + host},
      {"[%tcpport%]", "[]"},  // no server port known
      {"%summary%", "the summary"},
      {"%to% from %from% as %msgid%", "bob from ann@ws1 as 17_pagesrv_4001"},
      {"%safe_msg%", "Callme;nowat555"},
      {"%safe_% %nosuchname% 100%%", "%safe_% %nosuchname% 100%"},
      {"%ts%|%uts%", "Sun Sep  9 01:46:40 2001|"},
      {"%driver% %display% %truncate% %id%", "tapm person TRUE 17"},
      {"%spooldir%", "%spooldir%"},  // a name of the daemon set only
      {"%password%", "tap123"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.tmpl), c.want) << c.tmpl;
  // The clock decides this value, so only its shape is checked; the day may be padded with a
  // blank.
  EXPECT_THAT(expand("%now%"), ::testing::MatchesRegex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                       "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"));
  pag_daemon_tcpport = 4001;
  EXPECT_EQ(expand("%tcpport%"), "4001");
}

TEST_F(Macros, MessageSetInAClient) {
  // A client takes server and port from the message row, giving pagesrv:4001 although the daemon
  // port is 0.
  pag_client_mode = 1;
  pag_daemon_deviceid.clear();
  EXPECT_EQ(expand("[%program%] %server%:%tcpport%"), "[] pagesrv:4001");
  // Without a daemon entry the default safe set applies.
  EXPECT_EQ(expand("%safe_msg%"), "Callme;nowat555");
}

TEST_F(Macros, DaemonSet) {
  pag_daemon_spooldir = "/var/spool/quorv";
  EXPECT_EQ(expand_daemon("%email% %to% %quorvhome%"), "'ops@example.org' %to% '/opt/quorv'");
  // pag_cmd quotes values; the daemon set itself gives them as they are.
  std::optional<std::string> value;
  EXPECT_TRUE(pag_macrodaemoncb("spooldir", value));
  EXPECT_EQ(value, "/var/spool/quorv");
  // The result tells whether the name is known, not whether it has a value: with port 0 the call
  // returns true and leaves the value null.
  EXPECT_TRUE(pag_macrodaemoncb("tcpport", value));
  EXPECT_EQ(value, std::nullopt);
  EXPECT_FALSE(pag_macromsgcb("nosuchname", value));
  EXPECT_FALSE(pag_macromsgcb("summary", value));  // no expansion in progress
}

TEST_F(Macros, SafeCharactersOfTheEntry) {
  // The entry's set replaces the default one. Of "a b;c'd" the semicolon, the quote and the d are
  // missing from it, which leaves "a bc".
  pag_daemon_safechars = "abc ";
  std::optional<std::string> value = "a b;c'd";
  pag_macrosafe(value);
  EXPECT_EQ(value, "a bc");
  // A null value stays null and does not turn into an empty string.
  value.reset();
  pag_macrosafe(value);
  EXPECT_EQ(value, std::nullopt);
}

TEST_F(Macros, PasswordIsMaskedInTraces) {
  pag_debug = 9;
  quorv_test::LogCapture log;
  // The caller still gets the real password; only the trace text is masked.
  EXPECT_EQ(expand("%password% %safe_password%"), "tap123 tap123");
  pag_debug = 0;
  EXPECT_THAT(log.text(), HasSubstr("password=********"));
  EXPECT_THAT(log.text(), HasSubstr("safe_password=********"));
  EXPECT_THAT(log.text(), Not(HasSubstr("tap123")));
}

TEST(ShellQuote, EveryValueIsOneWord) {
  struct Case {
    const char* value;
    const char* quoted;
  };
  // Inside single quotes the shell treats only the quote itself as special, so each one closes the
  // word, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty value becomes ''
  // because otherwise the argument would vanish.
  const Case cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"'; touch x; '", "''\\''; touch x; '\\'''"},
      {"$(id) `id` \"q\" \\ *", "'$(id) `id` \"q\" \\ *'"},
  };
  for (const Case& c : cases) EXPECT_EQ(pag_shellquote(c.value), c.quoted) << c.value;
}

TEST(ShellSwitch, CmdShellsTakeSlashC) {
  EXPECT_STREQ(pag_shellswitch("/bin/sh"), "-c");
  EXPECT_STREQ(pag_shellswitch("bash"), "-c");
  EXPECT_STREQ(pag_shellswitch("cmd"), "/C");
  // The directory and the .exe ending do not matter, but the rest of the name must match: cmdx
  // below gets -c.
  EXPECT_STREQ(pag_shellswitch("C:/WINNT/system32/cmd.exe"), "/C");
  EXPECT_STREQ(pag_shellswitch("/usr/bin/cmdx"), "-c");
}

// ---- configured commands ----

class Commands : public Macros {
 protected:
  void SetUp() override {
    Macros::SetUp();
    recorder = dir_.file("record.sh");
    // The script writes next to itself, one line for each argument, so an empty argument shows as
    // an empty line.
    ASSERT_TRUE(quorv_test::write_file(
        recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out\"\n"));
    ASSERT_EQ(chmod(recorder.c_str(), 0700), 0);
  }
  // The arguments the recording command saw, one per line.
  std::vector<std::string> recorded() {
    std::string text = quorv_test::read_file(recorder + ".out");
    std::vector<std::string> out;
    size_t pos = 0;
    // Each argument ends in a newline, which the loop relies on to advance; "a\n\nb\n" gives a, an
    // empty string and b.
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
  std::string recorder;
};

TEST_F(Commands, MessageTextStaysOneArgumentAndRunsNothing) {
  // Without quoting, the first quote would end the word and the shell would run touch x.
  df_setsvalue(msgs, pag_field_msg_msg, row, -1, "'; touch x; '");
  df_setsvalue(msgs, pag_field_msg_receipt, row, -1, "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A stray touch would create x in the current directory, so the command runs from the spool
  // directory, where it would be noticed.
  ASSERT_EQ(chdir(spool.c_str()), 0);
  std::string tmpl = recorder + " %msg% %safe_msg% %receipt% %to% %nosuch%";
  pag_cmd("/bin/sh", tmpl.c_str(), "delivered", msgs, row);
  ASSERT_EQ(chdir(cwd), 0);
  // The empty receipt still counts as an argument, and the safe form of the text has lost its
  // quotes and blanks.
  EXPECT_THAT(recorded(), ElementsAre("'; touch x; '", ";touchx;", "", "bob", "%nosuch%"));
  EXPECT_FALSE(has("x"));
  struct stat st;
  EXPECT_NE(stat((std::string(cwd) + "/x").c_str(), &st), 0);
}

TEST_F(Commands, AdminCommandGetsDaemonMacros) {
  std::string tmpl = recorder + " %summary% %program% %to%";
  pag_cmd("/bin/sh", tmpl.c_str(), "exiting on signal 15", -1, nullptr);
  EXPECT_THAT(recorded(), ElementsAre("exiting on signal 15", "quorvxmit1", "%to%"));
}

TEST_F(Commands, FailuresAreLoggedWithThePasswordMasked) {
  quorv_test::LogCapture log;
  pag_cmd("/bin/sh", "exit 3 %password%", "bad", msgs, row);
  EXPECT_THAT(log.text(), HasSubstr("command 'exit 3 '********'' returned status '3'"));
  EXPECT_THAT(log.text(), Not(HasSubstr("tap123")));
  // A shell killed by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  pag_cmd("/bin/sh", "kill -9 $$", "bad", -1, nullptr);
  EXPECT_THAT(log.text(), HasSubstr("command 'kill -9 $$' returned status '137'"));
  // When the shell cannot be started there is no exit status, so the message names a system call
  // error instead.
  pag_cmd(dir_.file("no-such-shell").c_str(), "true", "bad", -1, nullptr);
  EXPECT_THAT(log.text(), HasSubstr("command 'true' failed, os call error"));
}

// The argument vector traced by the program start at its top levels, and
// its failure message, show the password masked; the command gets it.
TEST_F(Commands, StartTracesShowThePasswordMasked) {
  quorv_test::LogCapture log;
  dmn_debug = 9;
  std::string tmpl = recorder + " %password%";
  pag_cmd("/bin/sh", tmpl.c_str(), "delivered", msgs, row);
  // The second run fails before any command starts, so the recorded output checked below is from
  // the first run.
  pag_cmd(dir_.file("no-such-shell").c_str(), "true %password%", "bad", msgs, row);
  dmn_debug = 0;
  EXPECT_THAT(recorded(), ElementsAre("tap123"));
  // Index 2 is the command text, after the shell and its switch.
  EXPECT_THAT(log.text(), HasSubstr("arg[2]: " + recorder + " '********'"));
  EXPECT_THAT(log.text(), HasSubstr("\"true '********'\") failed"));
  EXPECT_THAT(log.text(), Not(HasSubstr("tap123")));
}

TEST_F(Commands, NothingRunsWithoutShellTemplateOrSummary) {
  std::string tmpl = recorder + " ran";
  pag_cmd(nullptr, tmpl.c_str(), "s", -1, nullptr);
  pag_cmd("/bin/sh", nullptr, "s", -1, nullptr);
  pag_cmd("/bin/sh", tmpl.c_str(), nullptr, -1, nullptr);
  // The script creates its output file as soon as it runs, so a missing file proves that none of
  // the three calls started it.
  struct stat st;
  EXPECT_NE(stat((recorder + ".out").c_str(), &st), 0);
}

}  // namespace
}  // namespace pag_test
