// Spool scans (message names, files set aside, locks) and the change check
// of the table caches.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "tests/paging/pag_spool_fixture.h"

namespace pag_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

class SpoolScan : public SpoolTest {
 protected:
  // A message file whose row lacks msg, which every queue rule requires.
  void queue_without_text(int id) {
    df_empty(other);
    df_row* row = add_message(other, id);
    df_deletefieldvalue(other, pag_field_msg_msg, row);
    ASSERT_EQ(pag_write(spool.c_str(), ("J" + std::to_string(id)).c_str(), other, row), 1);
    df_empty(other);
  }
};

TEST_F(SpoolScan, NamesFilesSetAsideAndRowsKept) {
  queue_message(1);
  queue_message(12);
  ASSERT_EQ(rename(file("J12").c_str(), file("J00012").c_str()), 0);
  queue_message(12);                                         // J12 and J00012 both name message 12
  ASSERT_TRUE(quorv_test::write_file(file("J00013"), "x"));  // no J13 beside it
  ASSERT_TRUE(quorv_test::write_file(file("J4"), "corrupt"));
  queue_without_text(6);
  queue_message(7);
  for (const char* n : {"J0", "J100000", "J12.tmp", "Jx", "BAD.J5", "L3", "rule.cache", "j8"})
    ASSERT_TRUE(quorv_test::write_file(file(n), "x"));

  quorv_test::LogCapture log;
  EXPECT_EQ(pag_msgscan(spool.c_str(), msgs, 0, 0), 1);
  EXPECT_THAT(ids(msgs), UnorderedElementsAre(1, 7, 12));
  for (const char* n : {"J0", "J100000", "J12.tmp", "Jx"}) {
    EXPECT_THAT(log.text(),
                HasSubstr(std::string("invalid message file name '") + spool + "/" + n + "'"));
    EXPECT_TRUE(has(n)) << n;
  }
  for (const char* n : {"J4", "J6", "J00013"}) {
    EXPECT_THAT(log.text(), HasSubstr(std::string("invalid/corrupted message file '") + spool +
                                      "/" + n + "' moved to '" + spool + "/BAD." + n + "'"));
    EXPECT_TRUE(has(std::string("BAD.") + n)) << n;
    EXPECT_FALSE(has(n)) << n;
  }
  EXPECT_THAT(log.text(), HasSubstr("rule msg.queue.tapm: missing 'msg'"));
  EXPECT_TRUE(has("J12"));
  EXPECT_TRUE(has("J00012"));  // the second name of one id is left alone
}

TEST_F(SpoolScan, OneMessageById) {
  queue_message(3);
  queue_without_text(4);
  EXPECT_EQ(pag_msgscan(spool.c_str(), msgs, 3, 0), 1);
  EXPECT_EQ(pag_msgscan(spool.c_str(), msgs, 5, 0), 0);  // no such file: no message
  EXPECT_EQ(pag_msgscan(spool.c_str(), msgs, 4, 0), 0);  // fails its rule, adds no row
  EXPECT_THAT(ids(msgs), ElementsAre(3));
  EXPECT_TRUE(has("J4"));  // only a directory scan sets files aside
}

TEST_F(SpoolScan, EmptySpoolReadsNothing) {
  EXPECT_EQ(pag_msgscan(spool.c_str(), msgs, 0, 1), 0);
  EXPECT_EQ(df_tablerows(msgs), 0);
}

TEST_F(SpoolScan, LockingScanHoldsWhatItReadsAndReleasesTheRest) {
  queue_message(1);
  queue_message(2);
  ASSERT_TRUE(quorv_test::write_file(file("J3"), "corrupt"));
  // Message 2 is held by another living process.
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char c = pag_lock(spool.c_str(), 2, 1) ? 'y' : 'n';
    (void)!write(held[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  pag_debug = 3;
  {
    quorv_test::LogCapture log;
    EXPECT_EQ(pag_msgscan(spool.c_str(), msgs, 0, 1), 1);
    EXPECT_THAT(log.text(), HasSubstr("ignoring locked message 2"));
  }
  pag_debug = 0;
  EXPECT_THAT(ids(msgs), ElementsAre(1));
  EXPECT_TRUE(has("L1"));   // held for the pass
  EXPECT_FALSE(has("L3"));  // set aside: its lock is given back
  EXPECT_TRUE(has("BAD.J3"));
  (void)!write(done[1], "x", 1);
  waitpid(pid, nullptr, 0);
}

// Messages delivered or killed while a scan lists the directory are skipped
// without a word: none is taken for a corrupt file and set aside.
TEST_F(SpoolScan, FilesVanishingDuringTheScanAreSkippedSilently) {
  constexpr int kFiles = 300;
  for (int round = 0; round < 5; ++round) {
    for (int id = 1; id <= kFiles; ++id) queue_message(id);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (int id = kFiles; id >= 1; --id) unlink(file("J" + std::to_string(id)).c_str());
      _exit(0);
    }
    quorv_test::LogCapture log;
    while (has("J1")) {
      df_empty(msgs);
      pag_msgscan(spool.c_str(), msgs, 0, round % 2);
      for (int id : ids(msgs)) pag_unlock(spool.c_str(), id);
    }
    waitpid(pid, nullptr, 0);
    EXPECT_THAT(log.text(), Not(HasSubstr("moved to")));
    for (const std::string& n : names()) EXPECT_NE(n.rfind("BAD.", 0), 0u) << n;
  }
}

// Damaged message files of every kind are read or set aside, never taken
// for an internal error: the scan goes on with the next file.
TEST_F(SpoolScan, DamagedMessageFilesNeverStopTheScan) {
  queue_message(1, "a message long enough to have bytes worth flipping");
  const std::string good = quorv_test::read_file(file("J1"));
  unlink(file("J1").c_str());
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    const int flips = 1 + static_cast<int>(next() % 4);
    for (int i = 0; i < flips; ++i) bytes[next() % bytes.size()] = static_cast<char>(next() >> 16);
    if (next() % 5 == 0) bytes.resize(next() % bytes.size());
    ASSERT_TRUE(quorv_test::write_file(file("J2"), bytes));
    queue_message(3);
    df_empty(msgs);
    {
      quorv_test::LogCapture log;
      pag_msgscan(spool.c_str(), msgs, 0, 0);
    }
    std::vector<int> read = ids(msgs);
    EXPECT_NE(std::find(read.begin(), read.end(), 3), read.end()) << round;
    unlink(file("J2").c_str());
    unlink(file("BAD.J2").c_str());
    unlink(file("J3").c_str());
  }
}

// ---- change check of the table caches ----

class CacheSums : public SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    // Rule rows whose names can be edited in place keeping size and sum.
    ASSERT_EQ(read_table(pag_table_rule, "ab quorvalin.msg optional=id\n", "r2.txt"), 0);
    for (auto [name, t] : caches()) ASSERT_EQ(pag_write(spool.c_str(), name, t, nullptr), 1);
    load_all();
  }
  static std::vector<std::pair<const char*, tableindex>> caches() {
    return {{"rule.cache", pag_table_rule},
            {"device.cache", pag_table_device},
            {"alias.cache", pag_table_alias},
            {"region.cache", pag_table_region},
            {"filter.cache", pag_table_filter}};
  }
  void load_all() {
    for (auto [name, t] : caches()) ASSERT_EQ(pag_read(spool.c_str(), name, t), PAG_READ_OK);
    ASSERT_EQ(pag_sumcheck(1), 1);
  }
  // Waits until the file clock has moved past the cache's time stamp, as it
  // has for any edit a person or a program makes after a load.
  void wait_clock_tick(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    timespec now{};
    do {
      usleep(1000);
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec == st.st_mtim.tv_sec && now.tv_nsec == st.st_mtim.tv_nsec);
  }
};

TEST_F(CacheSums, UnchangedCachesAreNotAChange) { EXPECT_EQ(pag_sumcheck(0), 0); }

TEST_F(CacheSums, InPlaceEditWithSameHeaderIsSeen) {
  std::string path = file("rule.cache");
  std::string bytes = quorv_test::read_file(path);
  size_t at =
      bytes.find(std::string("\0\0\0\x02"
                             "ab",
                             6));
  ASSERT_NE(at, std::string::npos);
  wait_clock_tick(path);
  // "ab" becomes "ba": same row count, same size, same byte sum.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(pwrite(fd, "ba", 2, static_cast<off_t>(at + 4)), 2);
  close(fd);
  EXPECT_EQ(pag_sumcheck(0), 1);
}

TEST_F(CacheSums, SameContentUnderANewFileIsAChange) {
  ASSERT_EQ(pag_write(spool.c_str(), "filter.cache", pag_table_filter, nullptr), 1);
  EXPECT_EQ(pag_sumcheck(0), 1);
  ASSERT_EQ(pag_sumcheck(1), 1);
  EXPECT_EQ(pag_sumcheck(0), 0);
}

// The sums stored are those of the file that was loaded, even when the
// cache is replaced between the load and the remembering.
TEST_F(CacheSums, SumsComeFromTheLoadedFile) {
  ASSERT_EQ(pag_read(spool.c_str(), "rule.cache", pag_table_rule), PAG_READ_OK);
  // Another program replaces the cache before the sums are remembered.
  ASSERT_EQ(read_table(pag_table_rule, "cd quorvalin.msg optional=id\n", "r3.txt"), 0);
  ASSERT_EQ(pag_write(spool.c_str(), "rule.cache", pag_table_rule, nullptr), 1);
  ASSERT_EQ(pag_sumcheck(1), 1);
  EXPECT_EQ(pag_sumcheck(0), 1);
}

TEST_F(CacheSums, MissingOrCorruptCacheEndsTheDaemon) {
  std::string path = file("alias.cache");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EXIT(pag_sumcheck(0), ::testing::ExitedWithCode(1), "unable to read '" + path + "'");
  ASSERT_TRUE(quorv_test::write_file(path, ""));
  EXPECT_EXIT(pag_sumcheck(0), ::testing::ExitedWithCode(1),
              "invalid or corrupt table '" + path + "'");
  EXPECT_EXIT(pag_sumcheck(1), ::testing::ExitedWithCode(1),
              "invalid or corrupt table '" + path + "'");
}

}  // namespace
}  // namespace pag_test
