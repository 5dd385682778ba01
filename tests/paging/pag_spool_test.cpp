// Spool directory: table and message files written through temporary files,
// read back byte for byte, their modes, failed writes, copies, message locks
// and the removal of stale ones, and new message numbers.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "tests/paging/pag_spool_fixture.h"

namespace pag_test {
namespace {

using ::testing::HasSubstr;

// The bytes the stream codec writes for the table (or one row of it).
std::string encoded(tableindex t, const df_row* row) {
  // The codec writes to a descriptor, so the bytes take a detour through a scratch file, which is
  // closed before it is read back. A null row encodes the whole table; the tests compare that
  // against files written by pag_write with a null row.
  quorv_test::TempDir d("qenc");
  std::string path = d.file("s");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_EQ(df_streamwrite(t, fd, row), 1);
  close(fd);
  return quorv_test::read_file(path);
}

// The mask 07777 drops the file type bits, so a regular file of mode 0100600 compares equal to
// 0600. If stat fails, the zeroed struct makes the result 0 and the path is reported.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SpoolFiles : public SpoolTest {};

TEST_F(SpoolFiles, MessageFileIsOneStreamAndReadsBackByteForByte) {
  df_row* row = add_message(msgs, 42, "caf\xc3\xa9 at 5 'o' \"clock\"\t;|&");
  // Index -1 adds a value after those already present, which is how driver and history come to
  // hold several values in one row.
  df_setevalue(msgs, pag_field_msg_driver, row, -1, 2);  // a second driver value
  df_setsvalue(msgs, pag_field_msg_unixuname, row, -1, "ann");
  df_setsvalue(msgs, pag_field_msg_password, row, -1, "secret1");
  df_setbvalue(msgs, pag_field_msg_truncate, row, -1, 1);
  df_setsvalue(msgs, pag_field_msg_history, row, -1, "1_a_4001");
  df_setsvalue(msgs, pag_field_msg_history, row, -1, "2_b_4001");
  ASSERT_EQ(pag_msgqueuerow(spool.c_str(), msgs, row, 0), PAG_QUEUE_OK);

  std::string bytes = quorv_test::read_file(file("J42"));
  // Equality with the bare encoding proves that the message file carries nothing before or after
  // the stream.
  EXPECT_EQ(bytes, encoded(msgs, row));
  EXPECT_EQ(mode_of(file("J42")), 0600u);

  ASSERT_EQ(pag_msgread(file("J42").c_str(), other), 1);
  ASSERT_EQ(df_tablerows(other), 1);
  EXPECT_EQ(df_diff(msgs, other, 1), 1);
  // Encoding the row that was read back gives a second check besides df_diff: a lost, altered or
  // reordered value would change the bytes.
  EXPECT_EQ(encoded(other, df_nextrow(other, nullptr)), bytes);
  EXPECT_FALSE(temp_left());
}

TEST_F(SpoolFiles, TablesAndCopiesGetTheirModes) {
  // The umask belongs to the whole process, so it is fixed here to keep the modes independent of
  // the caller's shell. 022 takes away no bit of 0640 or 0600, whereas 077 could cut 0640 down to
  // 0600.
  umask(022);
  add_message(msgs, 1);
  add_message(msgs, 2);
  ASSERT_EQ(pag_write(spool.c_str(), "rule.cache", msgs, nullptr), 1);
  // Passing the first row writes that row alone, while the null row above writes both. The
  // encodings compared at the end differ in the same way.
  ASSERT_EQ(pag_write(spool.c_str(), "table.lock", msgs, df_nextrow(msgs, nullptr)), 1);
  ASSERT_EQ(pag_copy(spool.c_str(), "rule.cache", "rule.cache.bak"), 1);
  EXPECT_EQ(mode_of(file("rule.cache")), 0640u);
  EXPECT_EQ(mode_of(file("rule.cache.bak")), 0640u);
  EXPECT_EQ(mode_of(file("table.lock")), 0600u);
  EXPECT_EQ(quorv_test::read_file(file("rule.cache")), encoded(msgs, nullptr));
  EXPECT_EQ(quorv_test::read_file(file("rule.cache.bak")), encoded(msgs, nullptr));
  EXPECT_EQ(quorv_test::read_file(file("table.lock")), encoded(msgs, df_nextrow(msgs, nullptr)));
  EXPECT_FALSE(temp_left());
}

TEST_F(SpoolFiles, FailedWritesLeaveTargetAndNoTemporaryFile) {
  add_message(msgs, 3);
  // A directory in the way: the rename is refused.
  ASSERT_EQ(mkdir(file("J3").c_str(), 0700), 0);
  {
    // Each capture lives in its own block, so a message expected in one part cannot be satisfied
    // by text logged in another.
    quorv_test::LogCapture log;
    EXPECT_EQ(pag_write(spool.c_str(), "J3", msgs, nullptr), 0);
    // The temporary file T1 sits in the spool directory itself. rename works only within one file
    // system, so a temporary file elsewhere could not be moved into place.
    EXPECT_THAT(log.text(),
                HasSubstr("rename from '" + spool + "/T1' to '" + spool + "/J3' failed"));
  }
  EXPECT_FALSE(temp_left());

  // A copy whose source is missing, and one whose source is a directory
  // (every read fails): the target stays as it was.
  ASSERT_TRUE(quorv_test::write_file(file("old.bak"), "old"));
  {
    quorv_test::LogCapture log;
    EXPECT_EQ(pag_copy(spool.c_str(), "nosuch", "old.bak"), 0);
    EXPECT_THAT(log.text(), HasSubstr("unable to open '" + spool + "/nosuch'"));
    // J3 is the directory made above. Opening a directory for reading succeeds and the first read
    // fails, so this reaches the read error, while the missing source before it stops at the open.
    EXPECT_EQ(pag_copy(spool.c_str(), "J3", "old.bak"), 0);
    EXPECT_THAT(log.text(), HasSubstr("read failed from '" + spool + "/J3'"));
  }
  EXPECT_EQ(quorv_test::read_file(file("old.bak")), "old");
  EXPECT_FALSE(temp_left());

  quorv_test::LogCapture log;
  std::string missing = spool + "/nosuchdir";
  // With no directory to create it in, the temporary file never gets a number, and the message
  // shows the pattern T... instead.
  EXPECT_EQ(pag_write(missing.c_str(), "J3", msgs, nullptr), 0);
  EXPECT_THAT(log.text(), HasSubstr("unable to create '" + missing + "/T...'"));
}

TEST_F(SpoolFiles, ReadResults) {
  // A valid cache of the message format, then damaged copies of it.
  add_message(msgs, 1);
  add_message(msgs, 2);
  ASSERT_EQ(pag_write(spool.c_str(), "good", msgs, nullptr), 1);
  const std::string good = quorv_test::read_file(file("good"));
  std::string flipped = good;
  // The header takes 40 bytes, so byte 50 lies in the body. The stored checksum is left alone and
  // no longer matches.
  flipped[50] = static_cast<char>(flipped[50] ^ 0x01);
  std::string revision = good;
  // Byte 7 belongs to the header. The checksum is computed over the body only, so it needs no
  // correction for this change to be reported as a bad revision.
  revision[7] = 9;
  std::string corrupt_body = good;
  // 99 is more than the 52 values a row can hold, so the decoder has to reject the row.
  corrupt_body[MESSAGE_HEADER_SIZE + 7] = 99;  // the first row's value count
  {
    // Keep the checksum right so the body is decoded and found wrong.
    int32_t sum = df_streamchecksum(
        reinterpret_cast<const unsigned char*>(corrupt_body.data()) + MESSAGE_HEADER_SIZE,
        static_cast<int32_t>(corrupt_body.size()) - MESSAGE_HEADER_SIZE);
    // The checksum fills bytes 36 to 39, the last four of the 40-byte header. Without this update
    // the case would end as a checksum error and never reach the decoder.
    str_longtostd(sum, reinterpret_cast<unsigned char*>(corrupt_body.data()) + 36);
  }
  df_empty(msgs);
  // This stream is intact but describes the region table, so reading it into a message table must
  // fail on the format and not on damage.
  ASSERT_EQ(pag_write(spool.c_str(), "other.format", pag_table_region, nullptr), 1);

  struct Case {
    const char* name;
    const char* file;
    std::string content;  // written unless empty name below
    int result;
    int rows;
    const char* message;
  };
  // Data that is absent, cut short or undecodable counts as corrupt. A file that cannot be opened,
  // or whose checksum, revision or format does not match, counts as failed.
  const Case cases[] = {
      {"good", "good", good, PAG_READ_OK, 2, nullptr},
      {"missing", "missing", "", PAG_READ_FAILED, 0, nullptr},
      {"zero length", "zero", "", PAG_READ_CORRUPT, 0, "'%s' missing or invalid data"},
      {"truncated body", "short", good.substr(0, good.size() - 3), PAG_READ_CORRUPT, 0,
       "'%s' missing or invalid data"},
      {"corrupt body", "corrupt", corrupt_body, PAG_READ_CORRUPT, 0,
       "'%s' missing or invalid data"},
      {"bit flipped", "flipped", flipped, PAG_READ_FAILED, 0, "checksum error reading '%s'"},
      {"revision", "revision", revision, PAG_READ_FAILED, 0, "'%s' has invalid revision"},
      {"other format", "other.format", "", PAG_READ_FAILED, 0, "'%s' has incompatable format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.file;
    // The three names skipped here need no writing: "good" and "other.format" were produced by
    // pag_write, and "missing" must not exist. "zero" is written with empty content, so it exists
    // with size 0.
    if (name != "missing" && name != "other.format" && name != "good") {
      ASSERT_TRUE(quorv_test::write_file(file(c.file), c.content));
    }
    add_message(other, 77);  // emptied by the read
    quorv_test::LogCapture log;
    EXPECT_EQ(pag_read(spool.c_str(), c.file, other), c.result);
    // Row 77 must be gone whatever the result: a good read leaves 2 rows and not 3, and a failed
    // one leaves 0, even when there was no file to open.
    EXPECT_EQ(df_tablerows(other), c.rows);
    if (c.message == nullptr) {
      // A missing file is reported through the result alone, without a log line, just like a good
      // read.
      EXPECT_EQ(log.text(), "");
    } else {
      char expected[512];
      // The %s in the table stands for the full path, which is known only once the fixture has
      // made its spool directory.
      std::snprintf(expected, sizeof expected, c.message, file(c.file).c_str());
      EXPECT_THAT(log.text(), HasSubstr(expected));
    }
  }
  quorv_test::LogCapture log;
  // The same empty file also logs the size it found, which the table above does not check.
  pag_read(spool.c_str(), "zero", other);
  EXPECT_THAT(log.text(), HasSubstr("corrupted message, header size 0 <> expected size 40"));
}

TEST_F(SpoolFiles, MessageReadCountsCorruptDataAsFailure) {
  ASSERT_TRUE(quorv_test::write_file(file("J5"), ""));
  quorv_test::LogCapture log;
  // pag_msgread has just two outcomes. An empty file, which pag_read tells apart as
  // PAG_READ_CORRUPT, gives 0 here, the same as the absent J6 below.
  EXPECT_EQ(pag_msgread(file("J5").c_str(), msgs), 0);
  EXPECT_THAT(log.text(), HasSubstr("'" + file("J5") + "' missing or invalid data"));
  EXPECT_EQ(pag_msgread(file("J6").c_str(), msgs), 0);
}

class MessageFiles : public SpoolTest {};

TEST_F(MessageFiles, RewriteReplacesOnlyAnExistingFileAndStampsIt) {
  queue_message(7, "first");
  df_row* row = add_message(msgs, 7, "second");
  // Taken before the rewrite and compared with "not less than", since the stamp has whole seconds
  // and both may fall into the same one.
  time_t before = time(nullptr);
  // The last argument 1 asks for a rewrite, which needs J7 to exist; 0 queues a new message, which
  // needs it not to exist.
  ASSERT_EQ(pag_msgqueuerow(spool.c_str(), msgs, row, 1), PAG_QUEUE_OK);
  ASSERT_EQ(pag_msgread(file("J7").c_str(), other), 1);
  const char* text = nullptr;
  int32_t uts = 0;
  df_row* back = df_nextrow(other, nullptr);
  ASSERT_TRUE(df_getfirstsvalue(other, pag_field_msg_msg, back, text));
  EXPECT_STREQ(text, "second");
  ASSERT_TRUE(df_getfirstivalue(other, pag_field_msg_uts, back, uts));
  EXPECT_GE(uts, before);

  // Killed meanwhile: the rewrite writes nothing and the file stays gone.
  ASSERT_EQ(pag_msgkill(spool.c_str(), 7), 1);
  // PAG_QUEUE_GONE is distinct from PAG_QUEUE_FAILED, so a caller can tell a killed message from
  // an error.
  EXPECT_EQ(pag_msgqueuerow(spool.c_str(), msgs, row, 1), PAG_QUEUE_GONE);
  EXPECT_FALSE(has("J7"));
  EXPECT_FALSE(temp_left());
}

TEST_F(MessageFiles, NewMessageNeverReplacesAnExistingFile) {
  queue_message(8, "old");
  const std::string old = quorv_test::read_file(file("J8"));
  df_row* row = add_message(msgs, 8, "new");
  quorv_test::LogCapture log;
  // J8 is already there, so queueing as new must fail and leave the old bytes, rather than rename
  // the new file over them.
  EXPECT_EQ(pag_msgqueuerow(spool.c_str(), msgs, row, 0), PAG_QUEUE_FAILED);
  EXPECT_THAT(log.text(), HasSubstr("unable to queue message 8"));
  EXPECT_EQ(quorv_test::read_file(file("J8")), old);
  EXPECT_FALSE(temp_left());
}

TEST_F(MessageFiles, RowsThatCannotBeQueued) {
  struct Case {
    const char* name;
    // Each builder spoils or changes a row that add_message made complete, so a case shows only
    // its difference from a row that can be queued.
    void (*build)(tableindex, df_row*);
    const char* message;
  };
  const Case cases[] = {
      {"no driver, no region",
       [](tableindex t, df_row* r) { df_deletefieldvalue(t, pag_field_msg_driver, r); },
       "missing driver option, configuration error in device table"},
      {"required field missing",
       [](tableindex t, df_row* r) { df_deletefieldvalue(t, pag_field_msg_msg, r); },
       "rule msg.queue.tapm: missing 'msg', configuration error in device table"},
      {"forwarded row: the forward rule, without a driver",
       [](tableindex t, df_row* r) {
         // A region value marks the row as forwarded. It is then checked against the forward rule,
         // and the driver missing in the first case is no longer an error.
         df_setsvalue(t, pag_field_msg_region, r, -1, "east");
         df_deletefieldvalue(t, pag_field_msg_driver, r);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    df_empty(msgs);
    df_row* row = add_message(msgs, 9);
    c.build(msgs, row);
    quorv_test::LogCapture log;
    int rc = pag_msgqueuerow(spool.c_str(), msgs, row, 0);
    if (c.message) {
      EXPECT_EQ(rc, PAG_QUEUE_FAILED);
      EXPECT_THAT(log.text(), HasSubstr(c.message));
      EXPECT_FALSE(has("J9"));
    } else {
      EXPECT_EQ(rc, PAG_QUEUE_OK);
      EXPECT_TRUE(has("J9"));
      // Queueing as new refuses an existing file, so J9 must go before another case can use the
      // same number.
      unlink(file("J9").c_str());
    }
  }
}

TEST_F(MessageFiles, FieldTheQueueRuleDoesNotListIsReported) {
  // The rule table is replaced by a single rule, so the check can find no other rule to fall back
  // on.
  df_empty(pag_table_rule);
  ASSERT_EQ(read_table(pag_table_rule,
                       "msg.queue.touch quorvalin.msg required=id required=msg required=driver "
                       "optional=number\n",
                       "touch.txt"),
            0);
  df_row* row = add_message(msgs, 12);  // carries a pin and a ts
  // The old driver value has to be removed first, because index -1 below adds a value and the row
  // would otherwise have two drivers. Value 1 leads the check to msg.queue.touch, where an
  // unchanged row leads to msg.queue.tapm.
  df_deletefieldvalue(msgs, pag_field_msg_driver, row);
  df_setevalue(msgs, pag_field_msg_driver, row, -1, 1);
  quorv_test::LogCapture log;
  EXPECT_EQ(pag_checkrulequeue(msgs, row), 0);
  // The last unlisted value of the row is the one named.
  EXPECT_THAT(
      log.text(),
      HasSubstr("rule msg.queue.touch: unexpected 'pin', configuration error in device table"));
}

TEST_F(MessageFiles, FullRowIsRefusedNotAnInternalError) {
  df_row* row = add_message(msgs, 11);
  // Fill the row to its 52 values with history entries, so uts has no room.
  while (df_canset(msgs, pag_field_msg_history, row, -1))
    df_setsvalue(msgs, pag_field_msg_history, row, -1, "1_h_4001");
  // J11 must exist for a rewrite; without it the call could end with PAG_QUEUE_GONE and the full
  // row would go untested.
  queue_message(11);
  quorv_test::LogCapture log;
  EXPECT_EQ(pag_msgqueuerow(spool.c_str(), msgs, row, 1), PAG_QUEUE_FAILED);
  EXPECT_THAT(log.text(), HasSubstr("unable to queue message 11"));
}

TEST_F(MessageFiles, QueueWritesEveryRowAndReportsFailures) {
  add_message(msgs, 21);
  df_row* bad = add_message(msgs, 22);
  df_deletefieldvalue(msgs, pag_field_msg_msg, bad);
  add_message(msgs, 23);
  quorv_test::LogCapture log;
  // One bad row makes the whole call return 0, yet the rows before and after it are still written:
  // J21 and J23 appear, J22 does not.
  EXPECT_EQ(pag_msgqueue(spool.c_str(), msgs, nullptr, 0), 0);
  EXPECT_TRUE(has("J21"));
  EXPECT_FALSE(has("J22"));
  EXPECT_TRUE(has("J23"));
  // Given a row, the call handles that row alone. The first row is message 21, whose file now
  // exists, so a rewrite succeeds although row 22 is still bad.
  EXPECT_EQ(pag_msgqueue(spool.c_str(), msgs, df_nextrow(msgs, nullptr), 1), 1);
}

// A transmitter rewrites message 7 over and over while the server kills it:
// once killed, the message never comes back.
TEST_F(MessageFiles, KillRacingRewritesStaysKilled) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    queue_message(7, "race");
    // The pipe serves as a starting gate: the child blocks in read until the parent closes its
    // write end, and then sees end of file.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
      // If the test program dies, the kernel kills the child too, so no rewriter is left running
      // on the spool.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The child must close its own copy of the write end, or the pipe would stay open and its
      // read would never return.
      close(go[1]);
      char c;
      (void)!read(go[0], &c, 1);
      df_empty(msgs);
      df_row* row = add_message(msgs, 7, "rewritten");
      // The results are ignored because the rewrites after the kill are expected to find the file
      // gone.
      for (int i = 0; i < 200; ++i) pag_msgqueuerow(spool.c_str(), msgs, row, 1);
      // _exit leaves without running the exit handlers and stream flushes inherited from the
      // parent.
      _exit(0);
    }
    close(go[0]);
    close(go[1]);
    // Let the rewriter get going, then kill the message.
    usleep(static_cast<useconds_t>(100 * (round % 10)));
    // The unlink must succeed however the race falls: a rewrite may not leave a moment in which J7
    // does not exist.
    ASSERT_EQ(unlink(file("J7").c_str()), 0);
    int status = 0;
    // The child is reaped before the directory is checked; otherwise a rewrite still under way
    // could make the checks pass or fail by chance.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(has("J7"));
    EXPECT_FALSE(temp_left());
  }
}

class MessageLocks : public SpoolTest {};

TEST_F(MessageLocks, TakeCheckReleaseAndStaleLocks) {
  queue_message(3);
  EXPECT_EQ(pag_lock(spool.c_str(), 3, 1), 1);
  EXPECT_EQ(mode_of(file("L3")), 0600u);
  // Another living process holds it.
  pid_t pid = fork();
  // The child turns the expected refusal into exit status 0, since its own test assertions would
  // not reach the parent.
  if (pid == 0) _exit(pag_lock(spool.c_str(), 3, 1) == 0 ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  pag_unlock(spool.c_str(), 3);
  EXPECT_FALSE(has("L3"));

  // A lock file of a process that is gone is taken over.
  pid = fork();
  if (pid == 0) _exit(0);
  // Waiting reaps the child, so its process number no longer belongs even to a zombie and the lock
  // counts as stale.
  waitpid(pid, &status, 0);
  char text[16];
  // The lock file holds the process number right-aligned in ten columns and a newline, 11
  // characters in all: 4321 is written after six spaces.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  ASSERT_TRUE(quorv_test::write_file(file("L3"), text));
  EXPECT_EQ(pag_lock(spool.c_str(), 3, 1), 1);
  pag_unlock(spool.c_str(), 3);

  // With the check flag, a message removed meanwhile gives its lock back.
  pag_debug = 2;
  quorv_test::LogCapture log;
  // Message 4 was never queued, so with the flag set the lock must be refused and L4 removed
  // again. With flag 0 the same lock is granted without a message file.
  EXPECT_EQ(pag_lock(spool.c_str(), 4, 1), 0);
  EXPECT_THAT(log.text(), HasSubstr("message 4 removed by another daemon"));
  EXPECT_FALSE(has("L4"));
  EXPECT_EQ(pag_lock(spool.c_str(), 4, 0), 1);
  pag_debug = 0;
}

TEST_F(MessageLocks, CleanSpoolRemovesEveryNameStartingWithL) {
  // Only a capital L in first place counts: LOG and Lx go although no number follows, while log
  // and BAD.L2 stay.
  for (const char* n : {"L15", "LOG", "log", "J1", "BAD.L2", "Lx"})
    ASSERT_TRUE(quorv_test::write_file(file(n), "x"));
  pag_cleanspool(spool.c_str());
  EXPECT_EQ(names(), (std::vector<std::string>{"BAD.L2", "J1", "log"}));
}

TEST_F(MessageLocks, UnreadableSpoolEndsTheProgram) {
  std::string missing = spool + "/nosuch";
  // Each statement runs in a child process, so the exit does not end the test program, and the
  // pattern is matched against what the child wrote to stderr.
  EXPECT_EXIT(pag_cleanspool(missing.c_str()), ::testing::ExitedWithCode(1),
              "unable to read '" + missing + "'");
  EXPECT_EXIT(pag_msgscan(missing.c_str(), msgs, 0, 0), ::testing::ExitedWithCode(1),
              "unable to read '" + missing + "'");
  EXPECT_EXIT(pag_lock(spool.c_str(), 0, 1), ::testing::ExitedWithCode(1),
              "invalid 'id' parameter value 0");
  EXPECT_EXIT(pag_msgkill(nullptr, 1), ::testing::ExitedWithCode(1), "NULL 'spooldir' parameter");
  EXPECT_EXIT(pag_msgqueuerow(spool.c_str(), msgs, add_message(msgs, 1), 2),
              ::testing::ExitedWithCode(1), "invalid 'update' parameter value 2");
}

class MessageNumbers : public SpoolTest {
 protected:
  std::string counter() const { return file("jobcount"); }
  // Sets the counter so that the next number handed out is next.
  void counter_at(int next) {
    // The file stores the last number used as four bytes, lowest first. counter_at(99998) stores
    // 99997, which is 0x1869D, as 9d 86 01 00.
    int32_t last = next - 1;
    unsigned char b[4];
    for (int i = 0; i < 4; ++i)
      b[i] = static_cast<unsigned char>((static_cast<uint32_t>(last) >> (8 * i)) & 0xff);
    ASSERT_TRUE(quorv_test::write_file(counter(), std::string(reinterpret_cast<char*>(b), 4)));
  }
};

TEST_F(MessageNumbers, SkipNumbersOfSpooledMessagesAcrossTheWrap) {
  for (int id : {99999, 1, 2, 4}) queue_message(id);
  counter_at(99998);
  // 99998 is free. The next call finds 99999 taken, wraps to 1, passes 1 and 2 and gives 3; the
  // one after passes 4 and gives 5.
  EXPECT_EQ(pag_msgnewid(spool.c_str(), counter().c_str(), 1), 99998);
  EXPECT_EQ(pag_msgnewid(spool.c_str(), counter().c_str(), 1), 3);
  EXPECT_EQ(pag_msgnewid(spool.c_str(), counter().c_str(), 1), 5);
  // A block of three must not hold a spooled number either.
  counter_at(2);
  // Blocks starting at 2, 3 or 4 would each contain the spooled 4, so the first free block is 5 to
  // 7.
  EXPECT_EQ(pag_msgnewid(spool.c_str(), counter().c_str(), 3), 5);
  // A long run of spooled messages is jumped in one go; the counter goes on
  // after the number handed out.
  for (int id = 10; id < 60; ++id) queue_message(id);
  counter_at(10);
  EXPECT_EQ(pag_msgnewid(spool.c_str(), counter().c_str(), 1), 60);
  // Number 60 was handed out but no J60 was written, so getting 61 shows that the counter itself
  // moved on.
  EXPECT_EQ(pag_msgnewid(spool.c_str(), counter().c_str(), 1), 61);
  counter_at(99990);  // a run up to the top: the counter starts again at 1
  for (int id = 99990; id < 99999; ++id) queue_message(id);
  // Numbers 99990 to 99998 are queued here and 99999 was queued at the start, so the search wraps,
  // passes 1 and 2 and ends at 3.
  EXPECT_EQ(pag_msgnewid(spool.c_str(), counter().c_str(), 1), 3);
}

TEST_F(MessageNumbers, FullSpoolGivesNoNumber) {
  queue_message(500);
  quorv_test::LogCapture log;
  // A block as long as the whole number range cannot avoid message 500, so a single spooled
  // message is enough to leave no room.
  EXPECT_EQ(pag_msgnewid(spool.c_str(), counter().c_str(), PAG_MAXMSGID), 0);
  EXPECT_THAT(log.text(), HasSubstr("no free message number in '" + spool + "'"));
}

}  // namespace
}  // namespace pag_test
