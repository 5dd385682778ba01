// Counter files: blocks of numbers, wrapping, repair, and many processes at once.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/dmn.h"
#include "tests/io/dmn_testutil.h"
#include "tests/testlib/test_env.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The stored form: 4 bytes, least significant first.
std::string stored(int32_t value) {
  // The unsigned form makes the shifts well defined for negative values too: -5 is 0xfffffffb and
  // is stored as fb ff ff ff, and 99999 is 0x1869f, stored as 9f 86 01 00.
  auto u = static_cast<uint32_t>(value);
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
  return out;
}

class DmnCounter : public ::testing::Test {
 protected:
  void SetUp() override {
    dmn_test::init_packages();
    // Without this the reaper could collect the forked children first, and the waitpid calls in
    // the process test would find no status.
    dmn_setsignal(1);
  }
  quorv_test::TempDir dir{"dmn"};
};

TEST_F(DmnCounter, BlocksWrapsAndRepairs) {
  // A call reserves n numbers and returns the first; the file then holds the last, so after equals
  // first + n - 1. For example, 5 in the file and a block of 3 give 6 to 8.
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // nullopt: no file
    int max, n, first;
    int32_t after;
    bool message;
  };
  // A block is never split across the maximum. From 99996 a block of 3 just fits, ending on 99999;
  // from 99998 it would end on 100001, so it restarts at 1 and 99999 is not handed out. A missing
  // file is a normal start and stays silent, but one shorter than four bytes is reported and
  // counted from 1.
  const Case cases[] = {
      {"missing file", std::nullopt, 99999, 1, 1, 1, false},
      {"missing file, block", std::nullopt, 99999, 3, 1, 3, false},
      {"next number", stored(5), 99999, 1, 6, 6, false},
      {"next block", stored(5), 99999, 3, 6, 8, false},
      {"block ends on the maximum", stored(99996), 99999, 3, 99997, 99999, false},
      {"at the maximum", stored(99999), 99999, 1, 1, 1, false},
      {"block would pass the maximum", stored(99998), 99999, 3, 1, 3, false},
      {"empty file", std::string(), 99999, 2, 1, 2, true},
      {"three bytes", std::string("\x05\x00\x00", 3), 99999, 4, 1, 4, true},
      {"longer file uses its first four bytes", stored(9) + "junk", 99999, 1, 10, 10, false},
      {"largest value never wraps below one", stored(INT32_MAX), INT32_MAX, 1, 1, 1, false},
      {"negative value", stored(-5), 99999, 2, 1, 2, false},
      {"zero", stored(0), 99999, 1, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("jobcount");
    // All cases share one path, so the file of the case before must go, or the missing-file cases
    // would continue its count.
    unlink(path.c_str());
    // This tests for presence, not for content: the empty string still creates a file, of zero
    // length.
    if (c.contents) {
      ASSERT_TRUE(quorv_test::write_file(path, *c.contents));
    }
    CaptureStderr();
    int first = dmn_counter(path.c_str(), c.max, c.n);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(first, c.first);
    // Only the first four bytes are the counter; the longer file may keep its tail.
    EXPECT_EQ(quorv_test::read_file(path).substr(0, 4), stored(c.after));
    // Comparing the two truth values also fails a case that prints the message when it should be
    // silent.
    EXPECT_EQ(err.find("invalid counter file '" + path + "'") != std::string::npos, c.message)
        << err;
  }
}

TEST_F(DmnCounter, CreatedWithOwnerOnlyMode) {
  std::string path = dir.file("esccount");
  ASSERT_EQ(dmn_counter(path.c_str(), 99999, 1), 1);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well, so those must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 4);
}

TEST_F(DmnCounter, ProcessesStartingFromAMissingFileNeverShareANumber) {
  // 8 times 2000 is 16000 numbers, well below the maximum of 99999. The counter therefore cannot
  // wrap, and a repeated number can only come from two processes reading the same value.
  constexpr int kProcs = 8;
  constexpr int kEach = 2000;
  std::string path = dir.file("jobcount");
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> procs;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      // Has the kernel kill the child if the parent dies, so that no child lives on after an
      // aborted run.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The read below ends only when every copy of the write end is closed, so each child must
      // drop its own.
      close(start[1]);
      char c;
      (void)!read(start[0], &c, 1);  // all begin together, on the missing file
      std::string numbers;
      for (int i = 0; i < kEach; ++i)
        numbers += std::to_string(dmn_counter(path.c_str(), 99999, 1)) + "\n";
      // Each child writes to a file of its own, and _exit ends it here without running the
      // parent's exit handlers or going on with the test.
      _exit(quorv_test::write_file(dir.file("out" + std::to_string(p)), numbers) ? 0 : 1);
    }
    procs.push_back(pid);
  }
  close(start[0]);
  // Closing the last write end gives all waiting children end-of-file at once, which is the
  // starting signal.
  close(start[1]);
  for (pid_t pid : procs) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<int> seen;
  size_t total = 0;
  for (int p = 0; p < kProcs; ++p) {
    std::string text = quorv_test::read_file(dir.file("out" + std::to_string(p)));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      seen.insert(std::stoi(text.substr(pos, end - pos)));
      ++total;
      pos = end + 1;
    }
  }
  EXPECT_EQ(total, static_cast<size_t>(kProcs * kEach));
  // A set drops duplicates, so equal sizes mean that no number was given twice. With 16000
  // distinct values from 1 to 16000, none was skipped either.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcs * kEach));
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), kProcs * kEach);
}

TEST(DmnCounterDeath, BadRangesAndPaths) {
  quorv_test::TempDir dir("dmn");
  std::string path = dir.file("jobcount");
  dmn_test::init_packages();
  dmn_setsignal(1);
  EXPECT_EXIT(dmn_counter(path.c_str(), 99999, 0), ::testing::ExitedWithCode(1),
              "internal error: .*invalid 'range' parameter value 0");
  // A block larger than the maximum could never fit, even after a restart at 1, so it is refused
  // outright.
  EXPECT_EXIT(dmn_counter(path.c_str(), 10, 11), ::testing::ExitedWithCode(1),
              "invalid 'range' parameter value 11");
  EXPECT_EXIT(dmn_counter(nullptr, 10, 1), ::testing::ExitedWithCode(1), "NULL 'fn' parameter");
  // A missing file is created, but missing directories above it are not.
  EXPECT_EXIT(dmn_counter(dir.file("no/such/jobcount").c_str(), 10, 1),
              ::testing::ExitedWithCode(1), "cannot open counter file");
}

}  // namespace
