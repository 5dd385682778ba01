// Call contracts of the TAP package: what ends the program, what is only
// logged, and the password kept out of every trace.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tap/tap.h"
#include "tests/tap/tap_test_env.h"

namespace {

using tap_test::ScriptedLine;
using tap_test::TapTest;

// Adds nothing to the shared fixture but a suite name of its own.
class TapContract : public TapTest {};

// Each call runs in a child process of the death test, so neither the exit nor a tap_cleanup in
// one case reaches the next. The expected texts are regular expressions, hence the escaped
// brackets.
TEST_F(TapContract, BrokenCallsEndTheProgram) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* text;
  };
  int comfd = 0;
  // The cases name the line in both ways the package accepts, by index pointer and by scripted
  // line, so that the checks are tried on each.
  ScriptedLine line;
  // In the "before init" cases the first tap_cleanup undoes the initialization, and the comma
  // operator then runs the call under test on a package that is no longer set up.
  const Case cases[] = {
      {"cleanup before init", [] { tap_cleanup(), tap_cleanup(); },
       R"(\[tap_cleanup\] package not initialized)"},
      {"open before init",
       [&] { tap_cleanup(), tap_opensession(&comfd, "svc", "PG", "1", "pw", 1); },
       R"(\[tap_opensession\] package not initialized)"},
      {"send before init", [&] { tap_cleanup(), tap_send(line, "svc", "1", "m"); },
       R"(\[tap_send\] package not initialized)"},
      {"close before init", [&] { tap_cleanup(), tap_closesession(&comfd, "svc", 0); },
       R"(\[tap_closesession\] package not initialized)"},
      {"NULL comfd", [] { tap_opensession(nullptr, "svc", "PG", "1", "pw", 1); },
       R"(\[tap_opensession\] NULL parameter)"},
      {"NULL service", [&] { tap_opensession(&comfd, nullptr, "PG", "1", "pw", 1); },
       R"(\[tap_opensession\] NULL parameter)"},
      {"NULL prefix", [&] { tap_opensession(line, "svc", nullptr, "1", "pw", 1); },
       R"(\[tap_opensession\] NULL parameter)"},
      {"NULL type", [&] { tap_opensession(line, "svc", "PG", nullptr, "pw", 1); },
       R"(\[tap_opensession\] NULL parameter)"},
      {"NULL password", [&] { tap_opensession(&comfd, "svc", "PG", "1", nullptr, 1); },
       R"(\[tap_opensession\] NULL parameter)"},
      {"parity above 2", [&] { tap_opensession(&comfd, "svc", "PG", "1", "pw", 3); },
       R"(\[tap_opensession\] invalid 'parity' parameter value 3)"},
      {"parity below 0", [&] { tap_opensession(line, "svc", "PG", "1", "pw", -1); },
       R"(\[tap_opensession\] invalid 'parity' parameter value -1)"},
      {"NULL pin", [&] { tap_send(&comfd, "svc", nullptr, "m"); },
       R"(\[tap_send\] NULL parameter)"},
      {"NULL message", [&] { tap_send(line, "svc", "1", nullptr); },
       R"(\[tap_send\] NULL parameter)"},
      {"NULL comfd at close", [] { tap_closesession(nullptr, "svc", 0); },
       R"(\[tap_closesession\] NULL parameter)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The death test matches only what the child writes to stderr, so the log is sent there first.
    // Both the exit code 1 and the text must fit.
    EXPECT_EXIT(
        {
          quorv_test::log_to_stderr();
          c.call();
        },
        ::testing::ExitedWithCode(1), c.text);
  }
}

// These faults must return a plain failure value to the caller: 0 from opening and closing,
// TAP_IOERROR from sending.
TEST_F(TapContract, BadIndexAndMissingSessionAreOnlyLogged) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
    const char* logged;
  };
  // 20 and -1 fail the index check, whereas 0 passes it and so reaches the check for a session.
  int high = 20;
  int low = -1;
  int free_slot = 0;
  const Case cases[] = {
      {"open, index 20", [&] { return tap_opensession(&high, "svc", "PG", "1", "pw", 1); }, 0,
       "internal error: [tap_opensession] invalid tty index '20'"},
      {"send, index -1", [&] { return tap_send(&low, "svc", "1", "m"); }, TAP_IOERROR,
       "internal error: [tap_send] invalid tty index '-1'"},
      {"close, index 20", [&] { return tap_closesession(&high, "svc", 0); }, 0,
       "internal error: [tap_closesession] invalid tty index '20'"},
      {"send without a session", [&] { return tap_send(&free_slot, "svc", "1", "m"); }, TAP_IOERROR,
       "internal error: [tap_send] no session"},
      {"close without a session", [&] { return tap_closesession(&free_slot, "svc", 1); }, 0,
       "internal error: [tap_closesession] no session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows from case to case, so only the messages added after this count are compared,
    // and there must be exactly one.
    size_t before = messages().size();
    EXPECT_EQ(c.call(), c.result);
    auto all = messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              std::vector<std::string>{c.logged});
  }
  // A rejected index is left as it was in the caller's variable.
  EXPECT_EQ(high, 20);
  EXPECT_EQ(low, -1);
}

TEST_F(TapContract, ThePasswordNeverShowsInATrace) {
  tap_debug = 9;
  const char* password = "S3cretPw";
  // One reply for each write: the prompt, a NAK for the first log-in, ACK and go-ahead for the
  // second, ACK for the page, and the close-out. The NAK makes the package log in again, so the
  // retry is traced as well.
  ScriptedLine line({"ID=", "\x15\r", "\x06\r\x1b[p\r", "\x06\r", "\x1b\x04\r"});
  ASSERT_EQ(tap_opensession(line, "svc", "PG", "1", password, 1), 1);
  ASSERT_EQ(tap_send(line, "svc", "123", "HI"), TAP_OK);
  ASSERT_EQ(tap_closesession(line, "svc", 0), 1);
  std::string text = logged();
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  // The masked forms must be there too; otherwise the search above would also pass if nothing had
  // been traced.
  EXPECT_NE(text.find("tap_opensession(comfd:-1, service:'svc', prefix:'PG', type:'1', "
                      "password:'********', parity:1)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("tap_login(service:'svc', prefix:'PG', type:'1', password:'********')"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("tap_send(comfd:-1, service:'svc', pin:'123', msg:'HI')"), std::string::npos);
}

}  // namespace
