// Test helpers shared by every test program.
#pragma once

#include <string>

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

}  // namespace quorv_test
