// A pseudo-terminal pair standing in for a serial line: the package under
// test opens the slave by its path, the test plays the other end (a modem,
// a paging carrier) on the master.  Header only, for every test program
// that drives a serial line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quorv_test {

// No slave descriptor is kept open here, so the master sees each close of
// the line as a hang-up.
class Pty {
 public:
  Pty() {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) < 0)
      throw std::runtime_error("openpty failed");
    slave_ = name;
    close(slave);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() { close_master(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_; }
  const std::string& slave() const { return slave_; }

  // Reads up to n bytes from the master, waiting at most ms for each.
  std::string read(size_t n, int ms = 2000) {
    std::string out;
    while (out.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) break;
      char buf[256];
      ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

  void write(const std::string& bytes) {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("write to the pty master failed");
  }

  void close_master() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace quorv_test
