// Descriptor I/O: line reads, block reads with their time-out, complete writes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/dmn.h"
#include "tests/io/dmn_testutil.h"

namespace {

// A connected socket pair: the test writes into peer, the package reads fd.
struct Pair {
  // A value of -1 marks an end that is not open, and the destructor and closepeer() both test for
  // it before closing.
  int fd = -1;
  int peer = -1;
  Pair() {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    fd = sv[0];
    peer = sv[1];
    dmn_test::bound_socket(fd);
    dmn_test::bound_socket(peer);
  }
  ~Pair() {
    if (fd >= 0) close(fd);
    closepeer();
  }
  // A short write counts as a failure too. The assertion leaves only put(), so the calling test
  // still runs on after it.
  void put(const std::string& data) const {
    ASSERT_EQ(write(peer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // Resetting peer to -1 lets the destructor call this again without closing a descriptor number
  // that may have been reused since.
  void closepeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
};

class DmnRw : public ::testing::Test {
 protected:
  void SetUp() override {
    dmn_test::init_packages();
    dmn_setreadtimeout(0);
  }
  // Runs after a failed assertion as well, so the time-out set by one test does not reach the
  // next.
  void TearDown() override {
    dmn_setreadtimeout(0);
    dmn_setsignal(1);  // the reaper would take the status of gtest's death-test children
  }
};

struct LineCase {
  const char* name;
  std::string input;  // then the peer closes
  // Passed to dmn_read as the buffer size, terminator included: with size 4, "abcdefgh" yields the
  // 3 bytes "abc" and a NUL. It must not exceed the 128-byte buffer of the test.
  int size;
  int result;
  std::string line;
};

TEST_F(DmnRw, ReadLineCases) {
  // The binary case gives explicit lengths because its text holds a NUL: 6 bytes go in, the LF is
  // dropped and 5 come out.
  const LineCase cases[] = {
      {"crlf keeps the cr", "abcdef\r\nnext\n", 100, 7, "abcdef\r"},
      {"closed at once", "", 100, 0, ""},
      {"empty line", "\nrest\n", 100, 0, ""},
      {"size one stores nothing", "abc\n", 1, 0, ""},
      {"long line cut at size-1", "abcdefgh\n", 4, 3, "abc"},
      {"end of input ends the line", "abc", 100, 3, "abc"},
      {"binary bytes pass", std::string("a\0\xff b\n", 6), 100, 5, std::string("a\0\xff b", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.put(c.input);
    // Bytes already written stay readable after the close, so the reader gets the input first and
    // then end of input.
    p.closepeer();
    char buf[128];
    // The filler makes sure that the NUL found at buf[result] was stored by dmn_read and was not
    // there by chance.
    std::memset(buf, 'x', sizeof buf);
    // This has to be a fatal check, since the result is used below as a length and as an index.
    ASSERT_EQ(dmn_read(p.fd, buf, c.size), c.result);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(c.result)), c.line);
    EXPECT_EQ(buf[c.result], '\0');
  }
}

TEST_F(DmnRw, ReadLineReadsNoFurtherThanItsLine) {
  Pair p;
  p.put("one\ntwo\n");
  p.closepeer();
  char buf[64];
  // The first call must leave "two\n" in the socket, or the second call would find nothing to
  // return.
  ASSERT_EQ(dmn_read(p.fd, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "one");
  ASSERT_EQ(dmn_read(p.fd, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "two");
  // End of input gives 0, the same result as an empty line in the cases above.
  EXPECT_EQ(dmn_read(p.fd, buf, sizeof buf), 0);
}

TEST_F(DmnRw, ReadKeepingLf) {
  Pair p;
  p.put("ab\ncdef");
  p.closepeer();
  char buf[64];
  ASSERT_EQ(dmn_read_lf(p.fd, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "ab\n");
  // No room is kept for a terminator here: size 2 yields 2 bytes, where dmn_read would store only
  // 1. That is why the texts are compared by length.
  ASSERT_EQ(dmn_read_lf(p.fd, buf, 2), 2);  // full buffer, no LF yet
  EXPECT_EQ(std::string(buf, 2), "cd");
  ASSERT_EQ(dmn_read_lf(p.fd, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(dmn_read_lf(p.fd, buf, sizeof buf), 0);
}

TEST_F(DmnRw, ReadErrorsReturnMinusOne) {
  char buf[16];
  EXPECT_EQ(dmn_read(-1, buf, sizeof buf), -1);
  EXPECT_EQ(dmn_read_lf(-1, buf, sizeof buf), -1);
  EXPECT_EQ(dmn_readblock(-1, buf, sizeof buf), -1);
}

bool alarm_ignored() {
  struct sigaction sa {};
  // A null new action only queries the current one and changes nothing.
  sigaction(SIGALRM, nullptr, &sa);
  return sa.sa_handler == SIG_IGN;
}

TEST_F(DmnRw, ReadBlockWholeAndShort) {
  {
    Pair p;
    std::thread writer([&] {
      // In pieces, so that the block takes several reads.
      for (int i = 0; i < 4; ++i) p.put(std::string(10, static_cast<char>('a' + i)));
    });
    char buf[40];
    EXPECT_EQ(dmn_readblock(p.fd, buf, 40), 40);
    writer.join();
    EXPECT_EQ(std::string(buf, 40), std::string(10, 'a') + std::string(10, 'b') +
                                        std::string(10, 'c') + std::string(10, 'd'));
    // An alarm that came late would end the process under the default action, so SIGALRM has to be
    // ignored once the block read has returned.
    EXPECT_TRUE(alarm_ignored());
  }
  {
    Pair p;
    p.put("0123456789");
    p.closepeer();
    char buf[40];
    // End of input before the block is full is no error: the count of bytes that did arrive is
    // returned.
    EXPECT_EQ(dmn_readblock(p.fd, buf, 40), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_TRUE(alarm_ignored());
  }
}

TEST_F(DmnRw, ReadBlockTimesOutOnASilentPeer) {
  dmn_setreadtimeout(1);
  Pair p;
  p.put("0123");  // some bytes, then silence with the peer still open
  char buf[40];
  // The time-out has its own result, apart from -1 for an error and from a short count; the 4
  // bytes that arrived are not reported.
  EXPECT_EQ(dmn_readblock(p.fd, buf, 40), -2);
  EXPECT_TRUE(alarm_ignored());
  EXPECT_EQ(dmn_timeout, 1);
}

TEST_F(DmnRw, ReadBlockSurvivesOtherSignals) {
  // A child that ends while the block read waits raises SIGCHLD in this
  // thread; the read must go on and still get the whole block.
  Pair p;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)!write(p.peer, "first", 5);
    _exit(0);
  }
  std::thread writer([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // SIGCHLD goes to the reading thread
    // The wait's result is not checked: "second" is sent either way, so that the block read can
    // complete its 5 + 6 = 11 bytes.
    dmn_test::wait_for([child] { return dmn_test::process_gone(child); });
    p.put("second");
  });
  char buf[11];
  EXPECT_EQ(dmn_readblock(p.fd, buf, 11), 11);
  writer.join();
  EXPECT_EQ(std::string(buf, 11), "firstsecond");
}

TEST_F(DmnRw, WriteAllBytesAndPipes) {
  Pair p;
  // These 1048576 bytes are usually more than a socket pair buffers, so the write needs the reader
  // thread to drain the other end meanwhile.
  std::string data(1 << 20, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values, NUL included, before it repeats, so
  // most lost or shifted pieces show up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    while (received.size() < data.size()) {
      ssize_t got = read(p.peer, buf, sizeof buf);
      if (got <= 0) break;
      received.append(buf, static_cast<size_t>(got));
    }
  });
  EXPECT_EQ(dmn_write(p.fd, data.data(), static_cast<int>(data.size())),
            static_cast<int>(data.size()));
  // Only the reader thread touches received until this join; comparing earlier would race with it.
  reader.join();
  EXPECT_EQ(received, data);

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_EQ(dmn_write(pipefd[1], "hello", 5), 5);  // not a socket: plain write
  char buf[8];
  EXPECT_EQ(read(pipefd[0], buf, sizeof buf), 5);
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST_F(DmnRw, WriteToAClosedPeerFailsWithoutSigpipe) {
  // A socket whose peer closed, a pipe and a FIFO without a reader.
  dmn_setsignal(1);  // death tests wait for their own children
  quorv_test::TempDir dir("dmn");
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  enum kind { socket_pair, pipe_pair, named_fifo };
  for (kind k : {socket_pair, pipe_pair, named_fifo}) {
    // The block runs in a child process. Exit code 3 means the pipe could not be made, 2 that a
    // write did not return -1 or that SIGPIPE is pending, and 0 is a pass. A delivered SIGPIPE
    // would end the child by signal, which does not match ExitedWithCode either.
    EXPECT_EXIT(
        {
          signal(SIGPIPE, SIG_DFL);  // SIGPIPE would end the program
          int fd = -1;
          Pair p;
          int fds[2];
          if (k == socket_pair) {
            p.closepeer();
            fd = p.fd;
          } else if (k == pipe_pair) {
            if (pipe(fds) < 0) _exit(3);
            close(fds[0]);
            fd = fds[1];
          } else {
            // Opening a FIFO for writing blocks until it has a reader, so a non-blocking reader is
            // opened first and closed again once the writer exists.
            int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            fd = open(fifo.c_str(), O_WRONLY);
            close(reader);
          }
          std::string data(4096, 'x');
          int first = dmn_write(fd, data.data(), static_cast<int>(data.size()));
          int second = dmn_write(fd, data.data(), static_cast<int>(data.size()));
          // Nothing is left pending either, to strike once SIGPIPE is unblocked.
          sigset_t pending;
          sigpending(&pending);
          _exit(first == -1 && second == -1 && !sigismember(&pending, SIGPIPE) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "write failed to fd")
        << k;
  }
}

TEST_F(DmnRw, SigpipeAlreadyPendingIsLeftToItsOwner) {
  dmn_setsignal(1);
  // SIGPIPE is blocked and raised before the write, so it is already pending when the write fails.
  // A standard signal is not queued twice, so dmn_write must not consume the one it finds: exit
  // code 0 requires both the -1 and a SIGPIPE that is still pending.
  EXPECT_EXIT(
      {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
        raise(SIGPIPE);
        int fds[2];
        if (pipe(fds) < 0) _exit(3);
        close(fds[0]);
        int put = dmn_write(fds[1], "x", 1);
        sigset_t pending;
        sigpending(&pending);
        _exit(put == -1 && sigismember(&pending, SIGPIPE) ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DmnRw, TracesShowTheStreamHeaderButNeverTheBody) {
  // As a table stream goes: the 40-byte header, then the body, each in a
  // call of its own; short and long bodies alike.
  for (const std::string& body : {std::string("pw=hunter2"), std::string(40, 'b') + "pw=hunter2"}) {
    SCOPED_TRACE(body.size());
    std::string header(40, 'H');
    Pair p;
    dmn_init(9);
    ::testing::internal::CaptureStderr();
    // At most 90 bytes are written before the first read, which the socket buffers, so no second
    // thread is needed.
    int put = dmn_write(p.peer, header.data(), 40);
    put += dmn_write(p.peer, body.data(), static_cast<int>(body.size()));
    char buf[128];
    int got = dmn_readblock(p.fd, buf, 40);
    got += dmn_readblock(p.fd, buf + 40, static_cast<int>(body.size()));
    std::string trace = ::testing::internal::GetCapturedStderr();
    dmn_init(0);
    dmn_setsignal(1);
    int total = static_cast<int>(40 + body.size());
    EXPECT_EQ(put, total);
    EXPECT_EQ(got, total);
    std::string count = std::to_string(body.size());
    EXPECT_NE(trace.find("got 40 of 40 bytes, buf:" + header), std::string::npos) << trace;
    // For the body only the counts are expected, for example "got 10 of 10 bytes", while the
    // header's bytes must follow "buf:" in its own trace.
    EXPECT_NE(trace.find("got " + count + " of " + count + " bytes"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("hunter2"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("bbbb"), std::string::npos) << trace;
  }
}

TEST(DmnRwDeath, BrokenContractsAreInternalErrors) {
  dmn_test::init_packages();
  dmn_setsignal(1);
  char buf[8];
  // The size is checked before anything is read, so descriptor 0 merely fills the parameter.
  EXPECT_EXIT(dmn_read(0, buf, 0), ::testing::ExitedWithCode(1), "internal error");
  EXPECT_EXIT(dmn_read(0, nullptr, 8), ::testing::ExitedWithCode(1), "NULL 'buf' parameter");
  // The flag is cleared in the death test's child process only, so the parent and the cases that
  // follow still see an initialized package.
  EXPECT_EXIT(
      {
        dmn_initialized = false;
        dmn_read(0, buf, 8);
      },
      ::testing::ExitedWithCode(1), "package not initialized");
  EXPECT_EXIT(
      {
        dmn_initialized = false;
        dmn_readblock(0, buf, 8);
      },
      ::testing::ExitedWithCode(1), "package not initialized");
  EXPECT_EXIT(
      {
        dmn_initialized = false;
        dmn_write(1, buf, 1);
      },
      ::testing::ExitedWithCode(1), "package not initialized");
}

}  // namespace
