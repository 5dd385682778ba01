/*
 * Provides the SNPP servers that tests talk to on loopback ports. One is a forked perl process
 * that reports its port as a line on a pipe, one is a thread that answers from a list of replies,
 * and the last merely keeps a port bound. A constructor either leaves a usable port behind or
 * throws, and a destructor ends what its constructor began. The test and the serving thread share
 * the received lines under a mutex, and a byte in the stop pipe ends the thread's waits.
 */
#include "tests/io/snpp_peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/testlib/test_env.h"

namespace serial_test {

namespace {

constexpr int peer_wait_ms = 10000;  // bound of every wait on a peer

int listen_loopback(int& port) {
  int fd = quorv_test::loopback_socket(port, 4);
  if (fd < 0) throw std::runtime_error("cannot listen on the loopback");
  return fd;
}

// Waits until fd or the stop pipe is readable; true for fd.
bool wait_for(int fd, int stop) {
  struct pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  // A byte in the stop pipe wins even when fd is readable too; a time-out or a poll error also
  // counts as false.
  return poll(p, 2, peer_wait_ms) > 0 && p[0].revents != 0 && p[1].revents == 0;
}

}  // namespace

PerlSnppPeer::PerlSnppPeer(const std::string& record, const std::string& send_reply) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The copy made by dup2 lacks the close-on-exec flag, so perl keeps it as standard output
    // while both original pipe ends close.
    dup2(out[1], 1);
    std::string script = std::string(QUORV_SOURCE_DIR) + "/tests/io/snpp_peer.pl";
    if (send_reply.empty())
      execlp("perl", "perl", script.c_str(), record.c_str(), static_cast<char*>(nullptr));
    else
      execlp("perl", "perl", script.c_str(), record.c_str(), send_reply.c_str(),
             static_cast<char*>(nullptr));
    // Reached when exec fails; the pipe then closes without a port line, and the parent throws.
    _exit(127);
  }
  // With this end still open, read would not see the end of file when the child dies early.
  close(out[1]);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, peer_wait_ms) > 0) {
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // An empty or non-numeric line gives 0, so time-out, early exit and failed exec share the branch
  // below.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    // The destructor does not run for a peer that failed to start: stop
    // the child here, so that a slow start leaves no server behind.
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    throw std::runtime_error("the SNPP peer did not start (libnet-snpp-perl missing?)");
  }
}

PerlSnppPeer::~PerlSnppPeer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

ScriptedSnppServer::ScriptedSnppServer(std::string greeting, std::vector<std::string> script)
    : greeting_(std::move(greeting)), script_(std::move(script)) {
  listener_ = listen_loopback(port_);
  if (pipe2(stop_pipe_, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  // Started last, because serve() uses the listener and the stop pipe at once.
  thread_ = std::thread([this] { serve(); });
}

ScriptedSnppServer::~ScriptedSnppServer() {
  (void)!write(stop_pipe_[1], "x", 1);
  // The thread may still be polling these descriptors, so they are closed after the join.
  thread_.join();
  close(listener_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

std::vector<std::string> ScriptedSnppServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void ScriptedSnppServer::serve() {
  if (!wait_for(listener_, stop_pipe_[0])) return;
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
  size_t next = 0;
  std::string pending;
  bool silent = false;
  while (wait_for(fd, stop_pipe_[0])) {
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t lf;
    bool closed = false;
    // One recv may bring several commands or half of one; an unfinished line stays in pending.
    while (!closed && (lf = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(line);
      }
      // Once silent, lines are still recorded but take no further reply from the script.
      if (silent) continue;
      std::string reply = next < script_.size() ? script_[next++] : "250 OK\r\n";
      if (reply == "<close>")
        closed = true;
      else if (reply == "<silent>")
        silent = true;
      else
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    if (closed) break;
  }
  close(fd);
}

RefusingPort::RefusingPort() {
  fd_ = quorv_test::loopback_socket(port_, 0);
  if (fd_ < 0) throw std::runtime_error("cannot bind on the loopback");
}

RefusingPort::~RefusingPort() { close(fd_); }

}  // namespace serial_test
