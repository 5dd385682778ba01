// Runs the built quorvutil as a user would: the arguments, a standard input
// text, extra environment variables on top of the test's own, and the
// standard output, standard error and exit status collected.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/testlib/test_env.h"

namespace util_test {

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

struct run_options {
  std::string input;                                     // standard input
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
};

inline std::string quorvutil_path() { return quorv_test::bin_dir() + "/quorvutil"; }

inline run_result run_quorvutil(const std::vector<std::string>& args, const run_options& opt = {}) {
  quorv_test::TempDir dir("qurun");
  const std::string inpath = dir.file("in"), outpath = dir.file("out"), errpath = dir.file("err");
  if (!quorv_test::write_file(inpath, opt.input)) return {};
  std::vector<std::string> argstore{quorvutil_path()};
  argstore.insert(argstore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argstore) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(inpath.c_str(), O_RDONLY);
    int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(99);
    for (const auto& [name, value] : opt.env) setenv(name.c_str(), value.c_str(), 1);
    signal(SIGPIPE, SIG_DFL);
    alarm(60);  // no test may hang
    execv(argv[0], argv.data());
    _exit(98);
  }
  run_result r;
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = quorv_test::read_file(outpath);
  r.err = quorv_test::read_file(errpath);
  return r;
}

// The line the error package writes for an error on standard error.
inline std::string error_line(const std::string& text) {
  return "***quorvutil error: " + text + "\r\n";
}

// The sample configuration of the source tree.
inline std::string sample_file(const std::string& name) {
  return std::string(QUORV_SOURCE_DIR) + "/sample/" + name;
}

}  // namespace util_test
