// An owned file descriptor, closed when the object dies.
//
// The platform layer's files and the daemon package's lock, pid and
// counter files hold their descriptors in it.
// reset() keeps errno, so a failure being reported is not overwritten by
// the close; close() is for the callers that report a failed close.
#pragma once

class plt_fd {
 public:
  plt_fd() = default;
  explicit plt_fd(int fd) : fd_(fd) {}
  ~plt_fd() { reset(); }
  plt_fd(plt_fd&& o) noexcept : fd_(o.release()) {}
  plt_fd& operator=(plt_fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  plt_fd(const plt_fd&) = delete;
  plt_fd& operator=(const plt_fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (errno kept) and takes fd.
  void reset(int fd = -1);
  // Closes the held descriptor now: close's result and errno (0 when none
  // was held).
  int close();

 private:
  int fd_ = -1;
};
