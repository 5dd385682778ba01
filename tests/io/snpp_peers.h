// SNPP peers of the tests, both on a free loopback port: the real
// Net::SNPP::Server (run by tests/io/snpp_peer.pl in a child process) and a
// scripted server for replies the real one never sends.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serial_test {

// Net::SNPP::Server in a child process, stopped by its pid.  record is the
// file of the pages sent; with a send_reply the server answers every SEND
// with it and closes the connection, and record gets the commands it
// received, one per line.
class PerlSnppPeer {
 public:
  explicit PerlSnppPeer(const std::string& record, const std::string& send_reply = "");
  ~PerlSnppPeer();
  PerlSnppPeer(const PerlSnppPeer&) = delete;
  PerlSnppPeer& operator=(const PerlSnppPeer&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

// Serves one connection: sends the greeting, then answers each line it
// receives with the next reply of its script ("250 OK" once the script is
// used up).  The reply "<close>" closes the connection, "<silent>" never
// answers.  Replies are sent as written: each carries its own line end.
class ScriptedSnppServer {
 public:
  ScriptedSnppServer(std::string greeting, std::vector<std::string> script);
  ~ScriptedSnppServer();
  ScriptedSnppServer(const ScriptedSnppServer&) = delete;
  ScriptedSnppServer& operator=(const ScriptedSnppServer&) = delete;
  int port() const { return port_; }
  std::vector<std::string> received() const;  // lines without CR LF

 private:
  void serve();
  std::string greeting_;
  std::vector<std::string> script_;
  int listener_ = -1;
  int port_ = -1;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// A loopback port held bound but not listening, so every connect to it is
// refused (and no other test can take it meanwhile).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

}  // namespace serial_test
