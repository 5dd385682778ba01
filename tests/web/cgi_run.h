// Runs a CGI program as a web server does: a fresh environment holding only
// the given variables, the request body written into its standard input
// (in pieces with pauses when asked, as a slow client delivers it), and its
// standard output, standard error and exit status collected.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/testlib/test_env.h"

namespace quorv_test {

struct cgi_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

struct cgi_request {
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value"
  std::string body;
  size_t piece = 0;  // above 0: the body is written in pieces of this size, 50 ms apart
};

inline cgi_result run_cgi(const std::string& program, const cgi_request& req) {
  TempDir dir("qcgi");
  std::string outpath = dir.file("out"), errpath = dir.file("err");
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argstore{program};
  argstore.insert(argstore.end(), req.args.begin(), req.args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argstore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envstore = req.env;
  for (auto& e : envstore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(in[0], 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(99);
    signal(SIGPIPE, SIG_DFL);
    alarm(30);  // no test may hang
    execve(argv[0], argv.data(), envp.data());
    _exit(98);
  }
  close(in[0]);
  // A program that stops reading early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  size_t step = req.piece > 0 ? req.piece : req.body.size();
  for (size_t at = 0; at < req.body.size(); at += step) {
    if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string_view part = std::string_view(req.body).substr(at, step);
    if (write(in[1], part.data(), part.size()) != static_cast<ssize_t>(part.size())) break;
  }
  close(in[1]);
  cgi_result r;
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = read_file(outpath);
  r.err = read_file(errpath);
  return r;
}

}  // namespace quorv_test
