// The table-edit lock and the daemon status: lock and unlock by the owner,
// by administrators and unlock filter rows, by strangers, over damaged lock
// files; the transmitters' pid files.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/paging/pag_table_fixture.h"

namespace pag_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the lock through ask() and compares the response rows. The state that links one request
// to the next is the file table.lock: its mere existence makes a lock request fail, while the row
// inside names the owner by user and host for the unlock check. Filter rows can grant or deny an
// unlock, so configure() comes before the request it should govern. Two tests call
// pag_daemonlock() directly, to control the process around it. The status tests further down need
// device entries and pid files in place before they ask.
class Lock : public TableTest {
 protected:
  std::vector<std::string> lock(const char* who) { return ask(std::string("action=lock ") + who); }
  std::vector<std::string> unlock(const char* who) {
    return ask(std::string("action=unlock ") + who);
  }
};

constexpr const char* ANN = "unixuname=ann unixhost=ws1";

TEST_F(Lock, LockWritesTheRequestRowAndBacksUpEveryCache) {
  EXPECT_THAT(lock(ANN), ElementsAre("0 tables locked"));
  std::optional<std::string> owner;
  df_empty(req);
  row("action=lock unixuname=ann unixhost=ws1");
  // The check is called directly on a request row of the same user and host; it reports the lock
  // as held and hands back the owner joined as user@host.
  EXPECT_EQ(pag_daemonlockcheck(req, df_nextrow(req, nullptr), 0, owner), PAG_LOCK_HELD);
  EXPECT_EQ(owner, "ann@ws1");
  struct stat st;
  ASSERT_EQ(stat(file("table.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The backups must equal the caches byte for byte, as nothing has been edited since the lock was
  // taken.
  for (const char* cache : {"rule", "device", "region", "alias", "filter"}) {
    const std::string name = std::string(cache) + ".cache";
    EXPECT_EQ(quorv_test::read_file(file(name + ".bak")), quorv_test::read_file(file(name)))
        << name;
  }
}

// One request made while ann@ws1 holds the lock: filters is the filter table in force, who the
// fields that follow the action, and locked_after tells whether table.lock must still exist.
struct LockCase {
  const char* name;
  const char* filters;
  const char* action;  // the second request, after ann@ws1 locked
  const char* who;
  const char* outcome;
  bool locked_after;
};

// Ownership takes both user and host, so ann on ws2 is refused like any stranger. Code 2 reports a
// lock conflict and 10 a filter denial, and a deny row beats even ownership.
const LockCase kAfterAnnLocked[] = {
    {"the owner locks again", "", "lock", ANN,
     "2 request rejected, tables already locked by ann@ws1", true},
    {"a stranger locks", "", "lock", "unixuname=bob unixhost=ws2",
     "2 request rejected, tables already locked by ann@ws1", true},
    {"same user, other host unlocks", "", "unlock", "unixuname=ann unixhost=ws2",
     "2 request rejected, tables locked by another user (ann@ws1)", true},
    {"a stranger unlocks", "", "unlock", "unixuname=bob unixhost=ws2",
     "2 request rejected, tables locked by another user (ann@ws1)", true},
    {"the owner unlocks", "", "unlock", ANN, "0 tables unlocked", false},
    {"an administrator unlocks", "admin permit unixuname=^root$\n", "unlock",
     "unixuname=root unixhost=ws9", "0 tables unlocked", false},
    {"an unlock filter row permits", "unlock permit unixuname=^ops$\n", "unlock",
     "unixuname=ops unixhost=ws9", "0 tables unlocked", false},
    {"an unlock filter row denies the owner", "unlock deny\n", "unlock", ANN,
     "10 request rejected, per filter (line 1)", true},
    {"an admin filter deny is no right", "admin deny\n", "unlock", "unixuname=bob unixhost=ws2",
     "2 request rejected, tables locked by another user (ann@ws1)", true},
};

TEST_F(Lock, SecondRequestsTable) {
  for (const LockCase& c : kAfterAnnLocked) {
    // Cases that end locked leave the file behind, and lock_by() would then be refused as already
    // locked.
    unlink(file("table.lock").c_str());
    configure(c.filters);
    lock_by();
    EXPECT_THAT(ask(std::string("action=") + c.action + " " + c.who), ElementsAre(c.outcome))
        << c.name;
    EXPECT_EQ(has("table.lock"), c.locked_after) << c.name;
  }
}

TEST_F(Lock, WithoutALock) {
  EXPECT_THAT(unlock(ANN), ElementsAre("16 request rejected, tables not locked"));
  configure("unlock permit unixuname=^ops$\n");
  // A permitted user gets success even with no lock to remove, whereas ann, without a permitting
  // row, is told that nothing is locked.
  EXPECT_THAT(unlock("unixuname=ops unixhost=ws9"), ElementsAre("0 tables unlocked"));
  EXPECT_FALSE(has("table.lock"));
}

TEST_F(Lock, LockFilterRowDenies) {
  configure("lock deny unixuname=^eve$\n");
  EXPECT_THAT(lock("unixuname=eve unixhost=ws5"),
              ElementsAre("10 request rejected, per filter (line 1)"));
  EXPECT_FALSE(has("table.lock"));
  EXPECT_THAT(lock(ANN), ElementsAre("0 tables locked"));
}

TEST_F(Lock, ALockRequestNamesItsOwner) {
  EXPECT_THAT(lock("unixuname=ann"),
              ElementsAre("16 lock request failed, missing 'unixhost' value"));
  EXPECT_THAT(lock("unixhost=ws1"),
              ElementsAre("16 lock request failed, missing 'unixuname' value"));
  EXPECT_FALSE(has("table.lock"));
}

TEST_F(Lock, ALockFileWithoutItsOwnerIsRefusedNotFatal) {
  df_empty(other);
  std::string err;
  ASSERT_EQ(read_line(other, "action=lock unixhost=ws1", err), 0);
  // Written with pag_write so that the file is a well-formed table whose one row merely lacks
  // unixuname.
  ASSERT_EQ(pag_write(spool.c_str(), "table.lock", other, nullptr), 1);
  const std::string text =
      "16 invalid lock table '" + spool + "/table.lock', missing 'unixuname' value";
  EXPECT_THAT(unlock(ANN), ElementsAre(text));
  // An edit request consults the lock owner too and so fails with the same text as the unlock.
  EXPECT_THAT(ask("action=adddevice unixuname=ann unixhost=ws1 pos=-1 entry='zed person'"),
              ElementsAre(text));
  // A lock request is refused because the file exists; with no owner to read, the text ends
  // without a "by" part.
  EXPECT_THAT(lock(ANN), ElementsAre("2 request rejected, tables already locked"));
}

// A zero-byte file blocks locking yet has no owner, so ann can neither lock nor unlock. The unlock
// filter row is what gets the file removed, after which ann's lock succeeds.
TEST_F(Lock, AnEmptyLockFileCountsAsNoLock) {
  ASSERT_TRUE(quorv_test::write_file(file("table.lock"), ""));
  EXPECT_THAT(lock(ANN), ElementsAre("2 request rejected, tables already locked"));
  EXPECT_THAT(unlock(ANN), ElementsAre("16 request rejected, tables not locked"));
  configure("unlock permit unixuname=^ops$\n");
  EXPECT_THAT(unlock("unixuname=ops unixhost=ws9"), ElementsAre("0 tables unlocked"));
  EXPECT_THAT(lock(ANN), ElementsAre("0 tables locked"));
}

TEST_F(Lock, AnUnlockThatCannotRemoveTheLockSaysSo) {
  // A directory in the lock file's place cannot be unlinked.
  ASSERT_EQ(mkdir(file("table.lock").c_str(), 0700), 0);
  // The permit row carries ops past the ownership question, so the answer comes from the failed
  // unlink itself.
  configure("unlock permit unixuname=^ops$\n");
  EXPECT_THAT(unlock("unixuname=ops unixhost=ws9"),
              ElementsAre("16 unlink failure for '" + spool + "/table.lock'"));
  rmdir(file("table.lock").c_str());
}

TEST_F(Lock, AFailedLockWriteLeavesNoEmptyLockBehind) {
  // No file may grow while the lock is taken: the lock row cannot be written.
  df_empty(at);
  df_empty(rt);
  std::string err;
  ASSERT_EQ(read_line(at, "action=lock unixuname=ann unixhost=ws1", err), 0);
  // By default SIGXFSZ kills the process when a write passes the size limit; ignored, the write
  // fails with an error that the code can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit none = old;
  // Lowering just the soft limit lets the test raise it again without privileges.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  // Called directly because exchange() saves the answer to a file, which could not be written
  // under this limit.
  const int taken = pag_daemonlock(at, rt, pag_code(pag_msgaction::lock));
  // The limit goes back before the signal does, so no write can meet the default action while
  // files are still barred from growing.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(taken, 0);
  const char* text = nullptr;
  int code = -1;
  ASSERT_EQ(df_tablerows(rt), 1);
  df_getfirstevalue(rt, pag_field_msg_response, df_nextrow(rt, nullptr), code);
  df_getfirstsvalue(rt, pag_field_msg_error, df_nextrow(rt, nullptr), text);
  EXPECT_EQ(code, 16);
  EXPECT_EQ(std::string(text), "lock request failed, unable to write '" + spool + "/table.lock'");
  EXPECT_FALSE(has("table.lock"));
  // A leftover lock file would turn this into "already locked".
  EXPECT_THAT(lock(ANN), ElementsAre("0 tables locked"));
}

TEST_F(Lock, OfRequestsThatArriveTogetherOneGetsTheLock) {
  constexpr int requesters = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < requesters; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each request child serves its own request: exit 0 when it locked.
      df_empty(at);
      df_empty(rt);
      std::string err;
      // Users u0 to u7 all differ, so no child can pass for the owner of another's lock.
      std::string line = "action=lock unixuname=u" + std::to_string(i) + " unixhost=ws1";
      // Status 2 marks a broken setup, apart from 1 for losing the race, so the parent does not
      // count it as a loser. _exit skips the exit handlers and destructors inherited from the test
      // process.
      if (read_line(at, line.c_str(), err) != 0) _exit(2);
      _exit(pag_daemonlock(at, rt, pag_code(pag_msgaction::lock)) == 1 ? 0 : 1);
    }
    children.push_back(pid);
  }
  int winners = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2);
    if (WEXITSTATUS(status) == 0) ++winners;
  }
  EXPECT_EQ(winners, 1);
  EXPECT_TRUE(has("table.lock"));
}

TEST_F(Lock, ActionRuleFailureAnswersEveryRow) {
  configure("",
            "msg.action.lock quorvalin.msg required=id optional=action optional=unixuname "
            "optional=unixhost");
  // Neither row has an id, and each gets its own error row.
  EXPECT_THAT(ask({"action=lock unixuname=ann unixhost=ws1", "action=lock unixuname=bob"}),
              ElementsAre("16 rule msg.action.lock: missing 'id' value",
                          "16 rule msg.action.lock: missing 'id' value"));
  EXPECT_FALSE(has("table.lock"));
}

TEST_F(Lock, ResponseRuleFailureEmptiesTheAnswer) {
  configure("",
            "msg.response.lock quorvalin.msg required=id optional=action "
            "optional=unixuname optional=unixhost optional=server optional=tcpport "
            "optional=response optional=error");
  EXPECT_THAT(lock(ANN), IsEmpty());
  EXPECT_TRUE(responses.received);
  // The response rule fails after the lock is taken, so the lock stands although the answer has no
  // row to say so.
  EXPECT_TRUE(has("table.lock"));
}

// ---- status ----

class Status : public TableTest {
 protected:
  void pidfile(const char* deviceid, const std::string& content) {
    ASSERT_TRUE(quorv_test::write_file(file(std::string(deviceid) + ".pid"), content));
  }
  // The id of a process that has ended and been reaped.
  static int dead_pid() {
    // The child must be reaped: until waitpid() its id still belongs to a zombie, which a probe
    // with kill() would find.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
  }
};

TEST_F(Status, EveryTransmitterEntryInTableOrder) {
  configure_devices(devices_with("lastdaemon",
                                 "quorvxmit1 daemon\nquorvxmit2 daemon\n"
                                 "quorvxmit3 daemon\nquorvxmit4 daemon\n"
                                 "quorvxmit5 daemon\nquorvxmit6 daemon\n"
                                 "xquorvxmit daemon\n"));
  pidfile("quorvxmit1", std::to_string(getpid()) + "\n");
  pidfile("quorvxmit2", std::to_string(dead_pid()) + "\n");
  // To kill(), 0 means the caller's process group and -1 every process it may signal, so a bare
  // probe could succeed; neither counts as a running daemon.
  pidfile("quorvxmit3", "0\n");
  pidfile("quorvxmit4", "garbage\n");
  pidfile("quorvxmit5", "-1\n");
  // A live pid does not bring this entry into the answer, since its name does not begin with
  // quorvxmit. quorvxmit6 has no pid file and is still reported.
  pidfile("xquorvxmit", std::to_string(getpid()) + "\n");
  EXPECT_THAT(ask("action=daemonstatus unixuname=ann unixhost=ws1"),
              ElementsAre("0 daemon 'quorvxmit1' is operational",
                          "16 daemon 'quorvxmit2' is NOT operational",
                          "16 daemon 'quorvxmit3' is NOT operational",
                          "16 daemon 'quorvxmit4' is NOT operational",
                          "16 daemon 'quorvxmit5' is NOT operational",
                          "16 daemon 'quorvxmit6' is NOT operational"));
}

TEST_F(Status, ADeviceidThatIsNoFileNameIsNeverLookedUp) {
  // The second id holds slashes, as a path would. It keeps its row in the answer but counts as not
  // operational, although a live quorvxmit1.pid lies in the spool.
  configure_devices(
      devices_with("lastdaemon", "quorvxmit1 daemon\nquorvxmit/../quorvxmit1 daemon\n"));
  pidfile("quorvxmit1", std::to_string(getpid()) + "\n");
  EXPECT_THAT(ask("action=daemonstatus unixuname=ann unixhost=ws1"),
              ElementsAre("0 daemon 'quorvxmit1' is operational",
                          "16 daemon 'quorvxmit/../quorvxmit1' is NOT operational"));
}

TEST_F(Status, NoTransmitterEntriesGiveAnEmptyAnswer) {
  EXPECT_THAT(ask("action=daemonstatus unixuname=ann unixhost=ws1"), IsEmpty());
  // Tells an empty response table apart from no answer at all.
  EXPECT_TRUE(responses.received);
}

}  // namespace
}  // namespace pag_test
