// The fatal sequence: exiting line, callback once, later messages dropped,
// HTML page closed, exit status or abort.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "tests/support/child_run.h"

using namespace quorv_test;

namespace {

// Reports from inside the callback: both must be dropped, so no second
// sequence starts and the callback runs once.
void test_callback(const char* fname, const char* text, int level) {
  // Standard output is captured by run_child, so this line appearing exactly once in r.out shows
  // one callback run and the arguments it got.
  printf("CB %s|%s|%d\n", fname, text, level);
  err_logmsg("cb", "after", ERR_ERROR, 0, 0, 0, 0);
  // The last two arguments ask for an exit with status 9. Were this message honoured, the child
  // would end with 9 and not with the status of the first fatal message.
  err_logmsg("cb", "second fatal", ERR_ERROR, 0, 0, 1, 9);
}

// Replaces each date and time such as "01/02/03 04:05:06" by STAMP, so that texts can be compared
// whole. The blank after the stamp stays.
std::string stamped(const std::string& s) {
  return std::regex_replace(s, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"), "STAMP");
}

enum class dest { file, stderr_, eventlog };

// One destination and level with the text expected there. A quiet fatal message expects no text
// but must still run the callback and exit.
struct fatal_case {
  const char* name;
  dest to;
  int level;
  std::string log;  // expected log file, stderr or event-log texts (one per line)
};

}  // namespace

TEST(ErrFatal, SequencePerDestination) {
  std::string t = TEST_TITLE;
  const fatal_case cases[] = {
      {"file", dest::file, ERR_ERROR,
       "STAMP ***" + t + " error: boom\r\n***" + t + " exiting...\r\n"},
      {"stderr", dest::stderr_, ERR_ERROR, "***" + t + " error: boom\r\n"},
      {"eventlog", dest::eventlog, ERR_ERROR, "error\tboom\nerror\t***" + t + " exiting...\n"},
      {"file quiet", dest::file, ERR_QUIET, ""},
      {"stderr quiet", dest::stderr_, ERR_QUIET, ""},
      {"eventlog quiet", dest::eventlog, ERR_QUIET, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string log = dir.file("log");
    // The body runs in a forked copy, so the environment and package state it changes never reach
    // the parent. Results come back through files, the captured streams and the exit status.
    auto r = run_child([&] {
      setenv("QUORV_PLATFORM_ROOT", dir.path().c_str(), 1);
      // A null stream sends messages to the event log, which lies below the root set just above.
      FILE* f = c.to == dest::file      ? fopen(log.c_str(), "a")
                : c.to == dest::stderr_ ? stderr
                                        : nullptr;
      err_start(f, 0, test_callback);
      err_logmsg("fn", "boom", c.level, 0, 0, 1, 7);
      // Printed only if the fatal call returned, which would then break the comparison of r.out.
      printf("not reached\n");
    });
    ASSERT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 7) << c.name;
    EXPECT_EQ(r.out, "CB fn|boom|" + std::to_string(c.level) + "\n") << c.name;
    std::string got;
    if (c.to == dest::file) got = stamped(read_file(log));
    if (c.to == dest::stderr_) got = r.err;
    if (c.to == dest::eventlog) {
      // Keep only type and text of each entry.
      std::string raw = read_file(dir.file("eventlog/Application.log"));
      // Drops the three varying fields ahead of the type and the constant "0" and "1" after it. An
      // entry "a, b, c, error, 0, 1, boom", with tabs for the commas, becomes "error, boom".
      got = std::regex_replace(raw, std::regex(R"([^\t\n]*\t[^\t\n]*\t[^\t\n]*\t([a-z]+)\t0\t1\t)"),
                               "$1\t");
    }
    EXPECT_EQ(got, c.log) << c.name;
    if (c.to != dest::stderr_) {
      EXPECT_EQ(r.err, "") << c.name;
    }
  }
}

TEST(ErrFatal, HtmlPageIsClosedAfterTheCallback) {
  struct html_case {
    int level;
    std::string out;
  };
  std::string t = TEST_TITLE;
  std::string head = "\n<HTML><HEAD><TITLE>" + t + " Error</TITLE></HEAD><BODY>\n";
  // Each message writes its own page head, so an error gives two heads but one closing line. The
  // callback's output stands before that closing line, which fixes the order.
  const html_case cases[] = {
      {ERR_ERROR, head + "<H3>STAMP ***" + t + " error: boom</H3>\n" + head + "<H3>***" + t +
                      " exiting...</H3>\nCB fn|boom|4\n</BODY></HTML>\n"},
      // Quiet writes nothing but still closes the page.
      {ERR_QUIET, "CB fn|boom|6\n</BODY></HTML>\n"},
  };
  for (const auto& c : cases) {
    TempDir root;
    auto r = run_child([&] {
      setenv("QUORV_PLATFORM_ROOT", root.path().c_str(), 1);
      err_sethtml(1, 1);
      err_start(nullptr, 0, test_callback);
      err_logmsg("fn", "boom", c.level, 0, 0, 1, 3);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(stamped(r.out), c.out);
  }
}

TEST(ErrFatal, AbortFlagAbortsAfterTheCallback) {
  auto r = run_child([] {
    // A forked child inherits signal dispositions, so the default is restored to let abort end it
    // by signal.
    signal(SIGABRT, SIG_DFL);
    err_start(stderr, 0, test_callback);
    // The abort flag (1) and the exit flag (1, status 0) are both set, and the abort must win.
    err_logf("sig", ERR_ERROR, 1, 0, 1, 0, "signal %d", 11);
  });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.status, SIGABRT);
  // Standard output goes to a file and is buffered, so finding this line also shows that it was
  // flushed before the process died.
  EXPECT_EQ(r.out, "CB sig|signal 11|4\n");
}

TEST(ErrFatal, MessagesAfterTheSequenceStartAreDropped) {
  auto r = run_child([] {
    err_start(stderr);
    err_aborting = true;  // as inside an exit callback
    err_logf("fn", ERR_ERROR, 0, 0, 1, 5, "dropped %s", "x");
    err_logmsg("fn", "dropped", ERR_ERROR, 0, 0, 1, 5);
  });
  EXPECT_TRUE(r.exited);
  // Both messages ask for exit status 5. The 0 comes from run_child after the body returned, so
  // neither started a fatal sequence.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}
