// The shipped sample configuration: it names every rule the system looks
// up, and both daemons start from the caches quorvutil compiles from it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "paging/pag_filter.h"
#include "paging/pag_server.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"
#include "tests/testlib/log_capture.h"
#include "tests/util/util_run.h"

namespace {

using util_test::run_quorvutil;
using util_test::sample_file;

// Every rule name a step of the system looks up; a run that meets a
// missing one ends with "invalid ruleid".
const std::vector<std::string> kSystemRules = {
    "device.touch",
    "device.snpp",
    "device.tapm",
    "device.tapd",
    "msg.queue.forward",
    "msg.queue.touch",
    "msg.queue.snpp",
    "msg.queue.tapm",
    "msg.queue.tapd",
    "msg.action.killmsg",
    "msg.response.killmsg",
    "msg.action.listmsg",
    "msg.response.listmsg",
    "msg.action.newmsgtouch",
    "msg.action.newmsgsnpp",
    "msg.action.newmsgtapm",
    "msg.action.newmsgtapd",
    "msg.response.newmsgtouch",
    "msg.response.newmsgsnpp",
    "msg.response.newmsgtapm",
    "msg.response.newmsgtapd",
    "msg.response.newmsgregion",
    "msg.response.newmsgbad",
    "msg.action.list",
    "msg.response.list",
    "msg.action.lock",
    "msg.response.lock",
    "msg.action.status",
    "msg.response.status",
    "msg.action.add",
    "msg.action.delete",
    "msg.action.replace",
    "msg.response.add",
    "msg.response.delete",
    "msg.response.replace",
};

class Sample : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* t : {"rule", "region", "device", "alias", "filter"}) {
      auto r = run_quorvutil({"-compile", t, spool_.path(), sample_file(std::string(t) + ".txt")});
      ASSERT_EQ(r.status, 0) << t << ": " << r.err;
    }
  }
  quorv_test::TempDir spool_{"qusp"};
};

TEST_F(Sample, NamesEveryRuleTheSystemLooksUp) {
  auto r = run_quorvutil({"-decompile", "rule", spool_.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find(' ')));
  for (const auto& name : kSystemRules) EXPECT_TRUE(names.count(name)) << name;
}

// The rows of a table as the text writer writes them, one line each.
std::string rows_text(tableindex t) {
  std::string out;
  for (df_row* row = df_nextrow(t, nullptr); row != nullptr; row = df_nextrow(t, row))
    out += df_writerowvalue(t, row, 0) + "\r\n";
  return out;
}

// Decompiling each compiled table gives the rows of its text file, read
// here with the library the way a daemon's tables are read (the device
// table as written, before its check adds the inherited values).
TEST_F(Sample, DecompileGivesTheRowsOfTheTextFiles) {
  quorv_test::log_to_stderr();
  str_init(0);
  utl_init(0);
  utl_macrocnt = 0;
  hash_init(0);
  df_init(0, 2);
  pag_init(0);
  struct Table {
    const char* word;
    tableindex t;
  };
  for (const Table& table : {Table{"rule", pag_table_rule}, Table{"region", pag_table_region},
                             Table{"device", pag_table_device}, Table{"alias", pag_table_alias},
                             Table{"filter", pag_table_filter}}) {
    SCOPED_TRACE(table.word);
    const std::string path = sample_file(std::string(table.word) + ".txt");
    ASSERT_EQ(df_read(table.t, path.c_str()), 0);
    const std::string expected = rows_text(table.t);
    EXPECT_GT(df_tablerows(table.t), 0);
    if (table.t == pag_table_device) {
      ASSERT_EQ(pag_checkdevice(path.c_str(), pag_table_device), 1);
    }
    auto r = run_quorvutil({"-decompile", table.word, spool_.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
  pag_cleanup();
  df_cleanup();
  hash_cleanup();
  utl_cleanup();
  str_cleanup();
}

// The start-up of a daemon, in a child process (it changes the working
// directory and ends the process on a fault): 0 when it took its entry.
int daemon_start(const std::string& spool, const char* deviceid, int kind) {
  pid_t pid = fork();
  if (pid == 0) {
    quorv_test::log_to_stderr();
    str_init(0);
    utl_init(0);
    fil_init(0);
    dmn_init(0);
    df_init(0, 2);
    hash_init(0);
    pag_init(0);
    pag_macroinit();
    pag_daemon_spooldir = spool;
    pag_daemon_deviceid = deviceid;
    pag_daemon_tcpport = 4001;
    pag_daemoninit(deviceid, kind);
    const bool region = pag_client_region && *pag_client_region == "east";
    _exit(pag_daemon_devicerow != nullptr && region ? 0 : 2);
  }
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid) return -1;
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TEST_F(Sample, BothDaemonsStartFromIt) {
  EXPECT_EQ(daemon_start(spool_.path(), "quorvd", 1), 0);
  for (const char* xmit : {"quorvxmit1", "quorvxmit2", "quorvxmit3"})
    EXPECT_EQ(daemon_start(spool_.path(), xmit, 0), 0) << xmit;
}

// A new message for each person of the sample, as a client sends it and as
// a server of another region forwards it (with the identifier of the
// message there as history), through the server's whole new-message
// pipeline in a child process; returns the number of rows answered with
// anything but "queued", or 100 + n when a row was refused while read.
// The clock stands on a Wednesday noon, when no filter row refuses a
// person.
time_t wednesday_noon() { return 1799323200; }  // Wed Jan 6 2027 12:00 UTC

int newmsg_refusals(const std::string& spool, const std::vector<std::string>& rows) {
  pid_t pid = fork();
  if (pid == 0) {
    quorv_test::log_to_stderr();
    setenv("TZ", "UTC", 1);
    tzset();
    str_init(0);
    utl_init(0);
    fil_init(0);
    dmn_init(0);
    df_init(0, 2);
    hash_init(0);
    pag_init(0);
    pag_macroinit();
    pag_daemon_spooldir = spool;
    pag_daemon_deviceid = "quorvd";
    pag_daemon_tcpport = 4001;
    pag_daemoninit("quorvd", 1);
    pag_filtersetclock(wednesday_noon);
    const tableindex at = df_table(pag_format_msg, "test.actiontable", 0);
    const tableindex rt = df_table(pag_format_msg, "test.responsetable", 0);
    for (size_t i = 0; i < rows.size(); ++i) {
      int state = -1;
      std::unique_ptr<df_row> row;
      std::string err;
      if (df_readrow(at, 1, state, row, rows[i].c_str(), -1, err) != 0) _exit(100 + int(i));
    }
    pag_daemonnewmsgalias(at, rt);
    pag_daemonnewmsgrule(at, rt);
    pag_daemonnewmsgid(at, rt);
    pag_daemonnewmsgfilter(at, rt);
    pag_daemonnewmsgsplit(at, rt);
    pag_daemonnewmsgaccept(at, rt);
    int refused = static_cast<int>(rows.size()) - df_tablerows(rt);
    for (df_row* r = df_nextrow(rt, nullptr); r != nullptr; r = df_nextrow(rt, r)) {
      const char* error = nullptr;
      df_getfirstsvalue(rt, pag_field_msg_error, r, error);
      if (error == nullptr || std::string(error).find(" queued (to ") == std::string::npos) {
        std::fprintf(stderr, "refused: %s\n", error ? error : "(no text)");
        ++refused;
      }
    }
    _exit(refused);
  }
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid) return -1;
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TEST_F(Sample, TheServerQueuesMessagesForEveryPersonDirectAndForwarded) {
  std::vector<std::string> rows;
  const std::string from = "action=newmsg unixuname=root unixhost=localhost ";
  for (const char* person : {"ann", "bob", "carl", "dora"}) {
    // The touch-tone pager takes digits only.
    const std::string text = std::string(person) == "carl" ? "5551234" : "hello";
    const std::string to = std::string("deviceid=") + person + " display=person msg=" + text;
    rows.push_back(from + to);
    rows.push_back(from + to + " history=7_pager.west.example.org_4001");
  }
  rows.push_back(from + "deviceid=erin display=person msg=hello");  // erin@west
  EXPECT_EQ(newmsg_refusals(spool_.path(), rows), 0);
}

}  // namespace
