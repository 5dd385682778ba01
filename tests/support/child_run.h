// Runs a piece of test code in a forked child with its stdout and stderr
// captured, so fatal paths and process-wide state can be looked at from
// outside.  The child starts with a pristine error package.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/err.h"
#include "support/err_state.h"
#include "tests/testlib/test_env.h"

namespace quorv_test {

struct child_result {
  bool exited = false;
  int status = -1;  // exit status, or the signal number when !exited
  std::string out, err;
};

// As a freshly started process sees the package: nothing initialised.
inline void err_pristine() {
  err_st() = err_state{};
  err_initialized = false;
  err_aborting = false;
  err_debug = 0;
}

inline constexpr const char* TEST_TITLE = "Quorvalin (quorvtest)";

// err_init with the test title and placeholder contact texts.
inline void err_start(FILE* stream, int level = 0, err_cleanupfunc_t cb = nullptr) {
  err_init(TEST_TITLE, level, stream, "name", "street", "city", "voice", "fax", "email", cb);
}

// err_fmtsize with the arguments given in place.
inline size_t estimate(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t n = err_fmtsize(fmt, ap);
  va_end(ap);
  return n;
}

inline child_result run_child(const std::function<void()>& body) {
  TempDir dir("qchild");
  std::string outpath = dir.file("out"), errpath = dir.file("err");
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(30);  // no test may hang
    if (!freopen(outpath.c_str(), "w", stdout) || !freopen(errpath.c_str(), "w", stderr)) _exit(99);
    err_pristine();
    body();
    fflush(nullptr);
    _exit(0);
  }
  child_result r;
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(ws)) {
    r.exited = true;
    r.status = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    r.status = WTERMSIG(ws);
  }
  r.out = read_file(outpath);
  r.err = read_file(errpath);
  return r;
}

}  // namespace quorv_test
