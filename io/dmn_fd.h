// A descriptor owned by one scope of the daemon package (not for callers).
#pragma once

#include <unistd.h>

class dmn_fd {
 public:
  explicit dmn_fd(int fd = -1) : fd_(fd) {}
  ~dmn_fd() { reset(); }
  dmn_fd(const dmn_fd&) = delete;
  dmn_fd& operator=(const dmn_fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now; the close result for the callers that report it.
  int reset(int fd = -1) {
    int result = 0;
    if (fd_ >= 0) result = ::close(fd_);
    fd_ = fd;
    return result;
  }

 private:
  int fd_;
};
