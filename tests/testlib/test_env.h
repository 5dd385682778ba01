// Test helpers shared by every test program.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace quorv_test {

// A fresh directory under /tmp, removed with its contents when the object dies.
class TempDir {
 public:
  explicit TempDir(const char* tag = "qt");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
// Replaces a file's contents; returns false on failure.
bool write_file(const std::string& path, const std::string& data);

// Where the build put the programs (<build>/BIN).
std::string bin_dir();

// A TCP socket on 127.0.0.1 with a port the system chose, read back into
// port.  Listening with the backlog when it is above 0; otherwise only
// bound, so that every connect to the port is refused while the socket is
// held and no other test can take the port meanwhile.  -1 on failure.
int loopback_socket(int& port, int backlog);

// Descriptors the process has open (to show that nothing leaks).
int open_fd_count();

// Polls a condition every 10 ms for at most limit; true when it came true.
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorv_test
