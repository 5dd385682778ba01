// File tests, time stamps and exclusive temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/fil.h"
#include "tests/testlib/log_capture.h"

namespace {

// The test framework builds a new fixture for each test, so each starts with its own empty
// directory and an initialised package.
class Fil : public ::testing::Test {
 protected:
  void SetUp() override {
    // Messages go to standard error because EXPECT_EXIT matches its patterns against that stream.
    quorv_test::log_to_stderr();
    fil_init(0);
  }
  quorv_test::TempDir dir{"qfil"};
};

TEST_F(Fil, ExistCountsFilesAndFifosButNotDirectoriesOrDevices) {
  quorv_test::write_file(dir.file("plain"), "x");
  // The fifo has no writer, so a check that opened it for reading in the usual way would block.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    int want;
  } cases[] = {
      {dir.file("plain"), 1}, {dir.file("fifo"), 1},    {dir.path(), 0},
      {"/dev/null", 0},       {dir.file("missing"), 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fil_exist(c.path.c_str()), c.want) << c.path;
  // An empty path is simply absent, but a null one is fatal. EXPECT_EXIT runs the call in a child
  // process, so the test itself goes on.
  EXPECT_EXIT(fil_exist(nullptr), ::testing::ExitedWithCode(1), "NULL 'path' parameter");
}

TEST_F(Fil, TimeStampsComeFromStat) {
  std::string path = dir.file("stamped");
  quorv_test::write_file(path, "x");
  // The access time comes first, then the modification time. They differ so that swapped results
  // would be noticed.
  struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  time_t a = 0, m = 0, c = 0;
  EXPECT_EQ(fil_ts(path.c_str(), &a, &m, &c), 1);
  EXPECT_EQ(a, 1000000);
  EXPECT_EQ(m, 2000000);
  // The change time cannot be set by utimensat. The system sets it to the present, far beyond
  // 2000000 seconds.
  EXPECT_GT(c, 2000000);
  EXPECT_EQ(fil_ts(dir.file("missing").c_str(), &a, &m, &c), 0);
  EXPECT_EXIT(fil_ts(path.c_str(), &a, nullptr, &c), ::testing::ExitedWithCode(1),
              "NULL data parameter");
}

TEST_F(Fil, TempTakesTheFirstFreeNumber) {
  quorv_test::write_file(dir.file("T1"), "");
  quorv_test::write_file(dir.file("T2"), "");
  ASSERT_EQ(mkdir(dir.file("T3").c_str(), 0700), 0);  // not only existing files are skipped
  str_owned path = "stale";
  // T1 and T2 are files and T3 is a directory, so the first name that can be created is T4. The
  // old content of path must be replaced.
  int fd = fil_temp(dir.path().c_str(), "T", path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(path, dir.file("T4"));
  // Open for reading too, so a caller reads back its file without its name.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(write(fd, "ok", 2), 2);
  // Closing leaves T4 on disk, so its number stays taken for the next call.
  close(fd);

  // A second call starts again at 1 and so takes the next free number.
  int fd2 = fil_temp(dir.path().c_str(), "T", path);
  EXPECT_EQ(path, dir.file("T5"));
  close(fd2);
}

TEST_F(Fil, TempCreatesWithTheCallersMode) {
  // Cleared so that the requested mode arrives in full; a mask of 077 would turn 0640 into 0600.
  mode_t old = umask(0);
  str_owned path;
  int fd = fil_temp(dir.path().c_str(), "cache", path, 0640);
  // The mask belongs to the whole process, so it is restored before the assertions, which may
  // leave the test early.
  umask(old);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  close(fd);
}

TEST_F(Fil, TempInADirectoryThatCannotTakeFilesFails) {
  quorv_test::LogCapture log;
  str_owned path = "stale";
  // On failure the caller gets -1 and an emptied path, so a stale name cannot be mistaken for a
  // new file.
  EXPECT_EQ(fil_temp(dir.file("no-such-dir").c_str(), "T", path), -1);
  EXPECT_TRUE(path.empty());
  EXPECT_NE(log.text().find("error: all temp filenames in use"), std::string::npos) << log.text();
}

TEST_F(Fil, CallsBeforeInitAreInternalErrors) {
  // The child of each EXPECT_EXIT inherits the cleared flag. SetUp calls fil_init again before the
  // next test.
  fil_initialized = false;
  str_owned path;
  EXPECT_EXIT(fil_temp(dir.path().c_str(), "T", path), ::testing::ExitedWithCode(1),
              "\\[fil_temp\\] package not initialized");
  EXPECT_EXIT(fil_exist("x"), ::testing::ExitedWithCode(1), "package not initialized");
}

}  // namespace
