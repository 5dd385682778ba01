// The one fatal end of the library packages: a package whose fatal report
// is dropped, because a fatal exit is already under way, still ends the
// program, and it ends it the same way whichever package it is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/com.h"
#include "io/dmn.h"
#include "io/snpp.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/opt.h"
#include "support/str.h"
#include "support/utl.h"
#include "tests/support/child_run.h"

using namespace quorv_test;

namespace {

// A broken call contract of each package: an internal error with status 1.
struct package_case {
  const char* package;
  void (*fail)();
  const char* text;  // what the package reports when it still can
};

const package_case packages[] = {
    {"err", [] { err_setdebug(42); }, "invalid debug level"},
    {"str",
     [] {
       str_owned s;
       str_sizealloc(s, -1);
     },
     "negative len"},
    {"utl", [] { (void)utl_enctime(1969, 0, 1, 0, 0, 0); }, "invalid 'year' parameter value 1969"},
    {"fil", [] { (void)fil_exist(nullptr); }, "NULL 'path' parameter"},
    {"opt", [] { opt_getoptions(nullptr, nullptr); }, "null filename"},
    {"hash", [] { (void)hash_lookup(nullptr, "k", 0, nullptr); }, "NULL 'table' parameter"},
    {"dmn", [] { (void)dmn_lock(nullptr); }, "NULL 'fn' parameter"},
    {"com", [] { com_close(nullptr); }, "NULL 'comfd' parameter"},
    {"snpp", [] { (void)snpp_job(444, "localhost", "", "text"); }, "invalid 'pid' parameter"},
};

void start_packages() {
  str_init(0);
  utl_init(0);
  fil_init(0);
  opt_init(0);
  hash_init(0);
  dmn_init(0);
  com_init(0);
  snpp_init(0);
}

const package_case* current = nullptr;

// The exit callback of a program whose callback breaks a package's contract.
void failing_callback(const char*, const char*, int) {
  printf("callback\n");  // buffered: only an exit that flushes shows it
  current->fail();
  printf("carried on\n");
}

// An exit handler that does the same while the fatal exit runs; it writes
// unbuffered, since an end from inside exit flushes nothing more.
void failing_exit_handler() {
  const char line[] = "handler\n";
  (void)!write(STDOUT_FILENO, line, sizeof line - 1);
  current->fail();
  (void)!write(STDOUT_FILENO, "carried on\n", 11);
}

}  // namespace

TEST(FatalEnd, EveryPackageReportsItsBrokenContract) {
  for (const auto& c : packages) {
    current = &c;
    auto r = run_child([] {
      err_start(stderr);
      start_packages();
      current->fail();
      printf("carried on\n");
    });
    ASSERT_TRUE(r.exited) << c.package;
    EXPECT_EQ(r.status, 1) << c.package;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << c.package << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.package;
  }
}

TEST(FatalEnd, DroppedReportInsideTheExitCallbackEndsThroughExit) {
  for (const auto& c : packages) {
    current = &c;
    auto r = run_child([] {
      err_start(stderr, 0, failing_callback);
      start_packages();
      err_logmsg("fn", "boom", ERR_ERROR, 0, 0, 1, 7);
    });
    ASSERT_TRUE(r.exited) << c.package;
    // The package's own status; the streams are flushed on the way out and
    // the callback goes no further.
    EXPECT_EQ(r.status, 1) << c.package;
    EXPECT_EQ(r.out, "callback\n") << c.package;
    // The package's report itself is dropped (the error package's own
    // failure lines are not reports and still appear).
    if (std::strcmp(c.package, "err") != 0) {
      EXPECT_EQ(r.err.find(c.text), std::string::npos) << c.package;
    }
  }
}

TEST(FatalEnd, DroppedReportInsideAnExitHandlerKeepsTheExitStatus) {
  for (const auto& c : packages) {
    current = &c;
    auto r = run_child([] {
      err_start(stderr);
      start_packages();
      atexit(failing_exit_handler);
      err_logmsg("fn", "boom", ERR_ERROR, 0, 0, 1, 7);
    });
    ASSERT_TRUE(r.exited) << c.package;
    // exit is not run a second time: the status stays the fatal report's.
    EXPECT_EQ(r.status, 7) << c.package;
    EXPECT_EQ(r.out, "handler\n") << c.package;
  }
}

TEST(FatalEnd, SecondEndWhileExitRunsLeavesAtOnce) {
  auto r = run_child([] {
    atexit([] {
      (void)!write(STDOUT_FILENO, "handler\n", 8);
      err_fatalend(3);
    });
    err_fatalend(5);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "handler\n");
}
