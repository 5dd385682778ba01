// Line formats of every level on a log file, standard error and the event log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <regex>

#include "tests/support/child_run.h"

using namespace quorv_test;

namespace {

// One message and the line it must give. With errnoflag set, the text of errno is added in
// parentheses, or after a colon at debug level.
struct level_case {
  int level;
  int errnoflag;
  const char* text;
  std::string expected;  // the line after stamp and blank; "PID" stands for the process id
};

// Asked of the C library at run time, because the wording is not fixed.
std::string enoent() { return strerror(ENOENT); }

// The same table serves the log file, standard error and event log tests, so a change of format is
// made here once and each test derives its own variant.
std::vector<level_case> level_cases() {
  std::string t = TEST_TITLE;
  return {
      {ERR_DEBUG, 0, "key", "[DEBUG PID] fn(key)"},
      {ERR_DEBUG, 1, "", "[DEBUG PID] fn(): " + enoent()},
      {ERR_INFO, 0, "started", "started"},
      {ERR_INFO, 1, "x", "x (" + enoent() + ")"},
      {ERR_WARNING, 0, "odd value", "***" + t + " warning: odd value"},
      {ERR_NOTICE, 0, "note", "***" + t + " notice: note"},
      {ERR_ERROR, 1, "cannot open", "***" + t + " error: cannot open (" + enoent() + ")"},
      {ERR_INTERNAL, 0, "NULL 'key' parameter",
       "***" + t + " internal error: [fn] NULL 'key' parameter"},
      {ERR_INTERNAL, 1, "bad", "***" + t + " internal error: [fn] bad (" + enoent() + ")"},
  };
}

// The time stamp replaced by STAMP.
std::string stamped(const std::string& s) {
  return std::regex_replace(s, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"), "STAMP");
}

// Fills in the process id of the child, which is known only after it ran. Lines without "PID" come
// back unchanged.
std::string with_pid(std::string s, pid_t pid) {
  auto at = s.find("PID");
  if (at != std::string::npos) s.replace(at, 3, std::to_string(pid));
  return s;
}

// The event-log copy drops only the prefix: stamp, "[DEBUG n] " or "***title level: ".
std::string event_text(const level_case& c) {
  std::string s = c.expected;
  // "[DEBUG PID] fn(key)" gives "fn(key)"; the 2 skips the bracket and the blank.
  if (c.level == ERR_DEBUG) return s.substr(s.find("] ") + 2);
  // The first ": " ends the prefix, since the title holds none. "***title internal error: [fn]
  // bad" therefore keeps "[fn] bad".
  auto colon = s.find(": ");
  if (c.level >= ERR_WARNING) return s.substr(colon + 2);
  return s;
}

const char* event_type(int level) {
  // Warning is compared for equality, so a level between it and ERR_ERROR counts as information.
  if (level == ERR_WARNING) return "warning";
  if (level >= ERR_ERROR) return "error";
  return "information";
}

}  // namespace

TEST(ErrFormat, LogFileLinesCarryStampAndCrLf) {
  for (const auto& c : level_cases()) {
    TempDir dir;
    std::string log = dir.file("log");
    pid_t child = 0;
    auto r = run_child([&] {
      // The stream is not closed here. The text reaches the file because run_child flushes all
      // streams before it calls _exit, which would not.
      FILE* f = fopen(log.c_str(), "a");
      err_start(f);
      // Set directly before the call, since fopen and err_start may change errno themselves.
      errno = ENOENT;
      err_logmsg("fn", c.text, c.level, 0, c.errnoflag, 0, 0);
      // The child reports its own process id, as child_result does not carry it.
      printf("%d", static_cast<int>(getpid()));
    });
    ASSERT_TRUE(r.exited);
    child = std::stoi(r.out);
    std::string got = read_file(log);
    // The stamp is 17 characters and one blank, which makes the 18 used below.
    std::regex stamp(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d )");
    EXPECT_TRUE(std::regex_search(got, stamp)) << got;
    // Stops the test on a short file, where substr(18) could throw.
    ASSERT_GT(got.size(), 18u);
    EXPECT_EQ(got.substr(18), with_pid(c.expected, child) + "\r\n") << "level " << c.level;
  }
}

// The whole captured text is compared, so a stamp or any extra output would fail the test.
TEST(ErrFormat, StandardErrorLinesHaveNoStamp) {
  for (const auto& c : level_cases()) {
    auto r = run_child([&] {
      err_start(stderr);
      errno = ENOENT;
      err_logmsg("fn", c.text, c.level, 0, c.errnoflag, 0, 0);
      printf("%d", static_cast<int>(getpid()));
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.err, with_pid(c.expected, std::stoi(r.out)) + "\r\n") << "level " << c.level;
  }
}

TEST(ErrFormat, EventLogEntriesCarryTheBareTextAndType) {
  for (const auto& c : level_cases()) {
    TempDir root;
    auto r = run_child([&] {
      setenv("QUORV_PLATFORM_ROOT", root.path().c_str(), 1);
      err_start(nullptr);
      errno = ENOENT;
      err_logmsg("fn", c.text, c.level, 0, c.errnoflag, 0, 0);
    });
    ASSERT_TRUE(r.exited);
    std::string got = read_file(root.file("eventlog/Application.log"));
    // The leading fields vary from run to run, so only the end of the entry is fixed. For
    // "started" at info level it is the fields information, 0, 1 and started, ended by a newline.
    std::string tail = std::string("\t") + event_type(c.level) + "\t0\t1\t" + event_text(c) + "\n";
    // Without this check the unsigned subtraction below would wrap around on a short file.
    ASSERT_GE(got.size(), tail.size()) << got;
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << "level " << c.level;
    // The title must also appear as a field of its own, as the source of the entry.
    EXPECT_NE(got.find(std::string("\t") + TEST_TITLE + "\t"), std::string::npos) << got;
  }
}

TEST(ErrFormat, QuietLevelWritesNothingAnywhere) {
  TempDir root;
  std::string log = root.file("log");
  auto r = run_child([&] {
    setenv("QUORV_PLATFORM_ROOT", root.path().c_str(), 1);
    // With both flags set an ordinary message goes to the HTML page and to the log file, so one
    // quiet call tests both outputs.
    err_sethtml(1, 1);
    err_start(fopen(log.c_str(), "a"));
    err_logmsg("fn", "hidden", ERR_QUIET, 0, 0, 0, 0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(read_file(log), "");
  EXPECT_EQ(r.out, "");
}

TEST(ErrFormat, ErrnoIsTakenAsItWasOnEntry) {
  auto r = run_child([] {
    err_start(stderr);
    // Formatting the text and writing it may change errno, so the package has to save the value
    // before doing either.
    errno = EACCES;
    err_logf("fn", ERR_ERROR, 0, 1, 0, 0, "open %s", "x");
  });
  EXPECT_EQ(r.err,
            std::string("***") + TEST_TITLE + " error: open x (" + strerror(EACCES) + ")\r\n");
}

TEST(ErrFormat, LogfFormatsLongerThanTheEstimate) {
  // %ld of LONG_MIN is 20 characters and %f of 1e300 over 300; both exceed
  // the estimate, so the buffer must come from the real length.
  auto r = run_child([] {
    err_start(stderr);
    err_logf("fn", ERR_INFO, 0, 0, 0, 0, "%ld %f", LONG_MIN, 1e300);
  });
  // The text takes 20 characters for the integer, 1 blank, 308 for the double (301 digits, the
  // point and 6 decimals) and 2 for the line end, 331 in all, so 512 is enough.
  char want[512];
  snprintf(want, sizeof want, "%ld %f\r\n", LONG_MIN, 1e300);
  EXPECT_EQ(r.err, want);
}

TEST(ErrFormat, HtmlModeWritesAHeadPerMessageAndEscapes) {
  struct html_case {
    int duplog;
    bool logged;
  };
  // The second flag of err_sethtml decides whether the log file gets a copy. The HTML output must
  // be the same either way.
  for (html_case c : {html_case{0, false}, html_case{1, true}}) {
    TempDir dir;
    std::string log = dir.file("log");
    auto r = run_child([&] {
      err_sethtml(1, c.duplog);
      // The title holds angle brackets too, since it appears both in the page head and in the
      // message prefix.
      err_init("T<1>", 0, fopen(log.c_str(), "a"), "n", "s", "c", "v", "f", "e", nullptr);
      err_logmsg("fn", "a<b> & 'c' \"d\"", ERR_WARNING, 0, 0, 0, 0);
      err_logmsg("fn", "second", ERR_INFO, 0, 0, 0, 0);
    });
    ASSERT_TRUE(r.exited);
    std::string head = "\n<HTML><HEAD><TITLE>T&lt;1&gt; Error</TITLE></HEAD><BODY>\n";
    EXPECT_EQ(
        stamped(r.out),
        head +
            "<H3>STAMP ***T&lt;1&gt; warning: a&lt;b&gt; &amp; &#39;c&#39; &quot;d&quot;</H3>\n" +
            head + "<H3>STAMP second</H3>\n");
    std::string got = read_file(log);
    if (c.logged) {
      // The log copy keeps the raw characters, as escaping belongs to the page alone.
      EXPECT_NE(got.find("***T<1> warning: a<b> & 'c' \"d\"\r\n"), std::string::npos) << got;
      EXPECT_NE(got.find(" second\r\n"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, "");
    }
  }
}
