// Test support of the client exchange: a scripted fake server in a child
// process on a loopback address (127.0.0.1, .2 and .3 stand for the hosts
// of different regions), which records each request stream it reads and
// plays one scripted reply per connection; and a fixture that starts every
// package the client needs, in a fresh platform root, home and working
// directory, with the log captured.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/fil.h"
#include "support/opt.h"
#include "tests/paging/pag_fixture.h"

namespace pag_test {

// One scripted reply of the fake server, after it has read the request.
struct Reply {
  enum Kind { answer, close_at_once, never_answer } kind = answer;
  std::string bytes;               // the answer streams
  size_t cut = std::string::npos;  // send only this many bytes, then close
};

inline Reply answer_with(std::string bytes, size_t cut = std::string::npos) {
  return Reply{Reply::answer, std::move(bytes), cut};
}
inline Reply close_at_once() { return Reply{Reply::close_at_once, "", 0}; }
inline Reply never_answer() { return Reply{Reply::never_answer, "", 0}; }

// A socket bound to addr with a port the system chose; listening when
// listen_too, else only bound, so that every connect is refused while it is
// held.  -1 on failure.
inline int bound_socket(const char* addr, int& port, bool listen_too) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = 0;
  if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      (listen_too && listen(fd, 16) != 0)) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

// A port on addr that refuses every connection while the object lives.
class ClosedPort {
 public:
  explicit ClosedPort(const char* addr) : fd_(bound_socket(addr, port_, false)) {}
  ~ClosedPort() {
    if (fd_ >= 0) close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
};

class FakeServer {
 public:
  // Serves one connection per reply, in order; requests are recorded as
  // <recorddir>/<tag>.<n>.
  FakeServer(const char* addr, std::vector<Reply> script, std::string recorddir,
             std::string tag = "req")
      : addr_(addr), dir_(std::move(recorddir)), tag_(std::move(tag)) {
    listen_fd_ = bound_socket(addr, port_, true);
    if (listen_fd_ < 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // A test program that ends before its destructors ran (a failed
      // exit, an internal error) takes its fake servers with it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(2);
      serve(script);
    }
  }
  ~FakeServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool ok() const { return listen_fd_ >= 0 && pid_ > 0; }
  int port() const { return port_; }
  const std::string& host() const { return addr_; }
  // The raw request streams recorded so far.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (int n = 0;; ++n) {
      std::string path = dir_ + "/" + tag_ + "." + std::to_string(n);
      if (!std::filesystem::exists(path)) break;
      out.push_back(quorv_test::read_file(path));
    }
    return out;
  }

 private:
  static bool read_exact(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
      ssize_t r = read(fd, buf + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  static void write_all(int fd, const char* data, size_t n) {
    size_t put = 0;
    while (put < n) {
      ssize_t w = send(fd, data + put, n - put, MSG_NOSIGNAL);
      if (w <= 0) return;
      put += static_cast<size_t>(w);
    }
  }

  // The child: reads one stream per connection (header, then the body
  // size it announces), records it whole under a temporary name, replies.
  [[noreturn]] void serve(const std::vector<Reply>& script) {
    for (size_t n = 0; n < script.size(); ++n) {
      int c = accept(listen_fd_, nullptr, nullptr);
      if (c < 0) _exit(2);
      std::string req(MESSAGE_HEADER_SIZE, '\0');
      if (read_exact(c, req.data(), req.size())) {
        uint32_t size = 0;
        for (int i = 32; i < 36; ++i) size = size << 8 | static_cast<unsigned char>(req[i]);
        std::string body(size, '\0');
        if (read_exact(c, body.data(), body.size())) req += body;
      }
      std::string path = dir_ + "/" + tag_ + "." + std::to_string(n);
      quorv_test::write_file(path + ".tmp", req);
      std::rename((path + ".tmp").c_str(), path.c_str());
      const Reply& r = script[n];
      if (r.kind == Reply::never_answer) {
        for (;;) pause();
      }
      if (r.kind == Reply::answer) write_all(c, r.bytes.data(), std::min(r.cut, r.bytes.size()));
      close(c);
    }
    _exit(0);
  }

  std::string addr_;
  std::string dir_;
  std::string tag_;
  int port_ = 0;
  int listen_fd_ = -1;
  pid_t pid_ = -1;
};

class ClientTest : public PagTest {
 protected:
  void SetUp() override {
    PagTest::SetUp();
    fil_init(0);
    opt_init(0);
    dmn_init(0);
    // The fake servers are this process's children, waited for by pid.
    dmn_setsignal(1);
    for (const char* d : {"root", "home", "user", "cwd", "rec", "spool"})
      std::filesystem::create_directory(dir_.file(d));
    setenv("QUORV_PLATFORM_ROOT", dir_.file("root").c_str(), 1);
    setenv("HOME", dir_.file("user").c_str(), 1);
    unsetenv("QUORV_CONFIG");
    oldcwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.file("cwd"));
    log_ = std::make_unique<quorv_test::LogCapture>();
    msg_ = df_table(pag_format_msg, "test.recorded", 0);
  }
  void TearDown() override {
    dmn_setreadtimeout(600);
    pag_clientcleanup();
    pag_client_spooldir.clear();
    log_.reset();
    std::filesystem::current_path(oldcwd_);
    dmn_cleanup();
    opt_cleanup();
    fil_cleanup();
    PagTest::TearDown();
  }

  std::string home() const { return dir_.file("home"); }
  std::string recdir() const { return dir_.file("rec"); }
  void write_home_cf(const std::string& text) {
    ASSERT_TRUE(quorv_test::write_file(dir_.file("home/quorv.cf"), text));
  }
  // A region table file with these lines, named by regiontab in home's quorv.cf.
  void use_regions(const std::string& lines, const std::string& more_options = "") {
    ASSERT_TRUE(quorv_test::write_file(dir_.file("regions.txt"), lines));
    write_home_cf("regiontab " + dir_.file("regions.txt") + "\n" + more_options);
  }

  // The table as one stream, as the server writes it.
  std::string encode(tableindex t) {
    std::string path = dir_.file("encode.bin");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(df_streamwrite(t, fd, nullptr), 1);
    close(fd);
    return quorv_test::read_file(path);
  }
  // A response table of rows "response error" (code and text) as one stream.
  std::string responses(const std::vector<std::pair<int, std::string>>& rows) {
    tableindex t = pag.table_msg_temp;
    df_empty(t);
    for (const auto& [code, text] : rows) {
      df_row* row = df_addrow(t, -1);
      EXPECT_EQ(df_setevalue(t, pag_field_msg_action, row, -1, 2), 0);
      EXPECT_EQ(df_setevalue(t, pag_field_msg_response, row, -1, code), 0);
      EXPECT_EQ(df_setsvalue(t, pag_field_msg_error, row, -1, text.c_str()), 0);
    }
    std::string bytes = encode(t);
    df_empty(t);
    return bytes;
  }
  std::string ok_response() { return responses({{0, "done"}}); }

  // The rows of a recorded request stream as text table lines.
  std::vector<std::string> request_rows(const std::string& stream) {
    df_empty(msg_);
    EXPECT_GE(stream.size(), static_cast<size_t>(MESSAGE_HEADER_SIZE));
    if (stream.size() < static_cast<size_t>(MESSAGE_HEADER_SIZE)) return {};
    auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    df_streamheader h = df_streamdecheader(bytes);
    EXPECT_EQ(h.format, "quorvalin.msg");
    EXPECT_EQ(df_streamdecbody(msg_, bytes + MESSAGE_HEADER_SIZE, h.rowcnt,
                               static_cast<int32_t>(stream.size()) - MESSAGE_HEADER_SIZE),
              DF_OK);
    std::vector<std::string> out;
    for (df_row* r = df_nextrow(msg_, nullptr); r != nullptr; r = df_nextrow(msg_, r))
      out.push_back(df_writerowvalue(msg_, r, 0));
    return out;
  }
  // The rows of a table as text table lines.
  static std::vector<std::string> rows_of(tableindex t) {
    std::vector<std::string> out;
    for (df_row* r = df_nextrow(t, nullptr); r != nullptr; r = df_nextrow(t, r))
      out.push_back(df_writerowvalue(t, r, 0));
    return out;
  }
  // The error texts logged so far.
  std::vector<std::string> errors() { return log_->lines_after(" error: "); }

  std::unique_ptr<quorv_test::LogCapture> log_;
  tableindex msg_ = -1;
  std::filesystem::path oldcwd_;
};

}  // namespace pag_test
