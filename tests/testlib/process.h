// A program a test runs: started with its own arguments, environment and
// output file, killed and reaped when the test leaves it running.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/testlib/test_env.h"

namespace quorv_test {

// A program the test started; killed (and reaped) when the test leaves it
// running.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { kill_now(); }

  // Starts path with args (args[0] included) and the extra environment
  // variables; standard output and standard error go to the file output.
  void start(const std::string& path, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& output) {
    pid_ = fork();
    if (pid_ == 0) {
      // A test that crashes leaves nothing running behind it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) status_ = st;
    return r == 0;
  }
  // The exit status once it ended (within limit), or -1 (still running, or
  // killed by a signal: 128 + the signal).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (!quorv_test::wait_for([&] { return !running(); }, limit)) return -1;
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  void signal(int sig) {
    if (running()) ::kill(pid_, sig);
  }
  void kill_now() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace quorv_test
