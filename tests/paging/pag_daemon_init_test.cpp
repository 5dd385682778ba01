// Daemon start-up: the configuration loaded from the five table caches in
// order, with the checks each table needs, and the daemon entry's settings;
// every cache that cannot be read whole ends the start-up.
#include <gmock/gmock.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/paging/pag_spool_fixture.h"

namespace pag_test {
namespace {

using ::testing::HasSubstr;

// Every field of a format as optional values of a rule, but those listed.
std::string optional_fields(formatindex f, std::initializer_list<std::string> skip) {
  // Each item starts with a space, so the result can be appended straight to a list of required
  // fields. If a format had the fields pin and driver and pin were skipped, the result would be "
  // optional=driver".
  std::string out;
  const df_formatdef& fmt = df_formatdefof(f);
  for (int i = 0; i < fmt.fieldcnt; ++i) {
    const std::string& name = fmt.fields[static_cast<size_t>(i)].name;
    if (std::find(skip.begin(), skip.end(), name) == skip.end()) out += " optional=" + name;
  }
  return out;
}

// Gives each test a spool directory with five readable caches and the settings a command line
// would have left. Tests then change a cache or the deviceid and call pag_daemoninit, which works
// on global tables and settings; TearDown puts back those that could affect the next test.
class DaemonInit : public SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    // Remembered because pag_daemoninit makes the spool directory the working directory.
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    pag_daemon_tcpport = 4001;
    pag_daemon_deviceid = "quorvd";
    write_caches();
  }
  void TearDown() override {
    // Leaves the spool directory before the base class tears down.
    ASSERT_EQ(chdir(cwd_), 0);
    df_oldsort(pag_sort_region);
    pag_client_region.reset();
    pag_client_server.clear();
    pag_daemon_deviceid.clear();
    SpoolTest::TearDown();
  }
  // The five caches of a small configuration; the rule table stays loaded,
  // since the checks of the other tables need it.
  void write_caches() {
    std::string rules;
    // One rule for each kind of device, naming the fields that are required and allowing all the
    // others. A person entry without a pin breaks such a rule.
    for (const char* kind : {"touch", "snpp", "tapm", "tapd"})
      rules += std::string("device.") + kind +
               " quorvalin.device required=deviceid required=display required=pin" +
               optional_fields(pag_format_device, {"deviceid", "display", "pin"}) + "\n";
    // Written first and kept loaded, because reading the tables that follow checks them against
    // these rules.
    write_cache("rule.cache", pag_table_rule, rules, true);
    write_cache("device.cache", pag_table_device, device_text());
    write_cache("region.cache", pag_table_region, "east host1 4001 20\neast host2 4001 10\n");
    write_cache("filter.cache", pag_table_filter, "newmsg deny duptime=300\n");
    write_cache("alias.cache", pag_table_alias, "staff expand=bob\n");
    for (tableindex t : {pag_table_device, pag_table_region, pag_table_filter, pag_table_alias})
      df_empty(t);
  }
  // Eight entries, a number the tests count on. quorvxmit1 names a region that exists, quorvxmit2
  // one that does not, and quorvxmit3 a server and port instead of a region.
  static std::string device_text() {
    return "lastclass class\n"
           "quorvd daemon email=ops@example.org\n"
           "quorvxmit1 daemon shellexe=/bin/bash safechars=abc region=east admincmd='echo "
           "%summary%'\n"
           "quorvxmit2 daemon region=west\n"
           "quorvxmit3 daemon server=pagesrv tcpport=4100\n"
           "lastdaemon daemon\n"
           "lastservice service\n"
           "bob person driver=tapm pin=1234567\n";
  }
  // Reads a text table into the live table and writes it as a cache; the
  // rule table stays loaded, since the later tables' checks need it.
  void write_cache(const char* name, tableindex t, const std::string& text, bool keep = false) {
    df_empty(t);
    ASSERT_EQ(read_table(t, text, std::string(name) + ".txt"), 0) << name;
    // pag_write reports success with 1, whereas read_table above does so with 0.
    ASSERT_EQ(pag_write(spool.c_str(), name, t, nullptr), 1);
    if (!keep) df_empty(t);
  }
  char cwd_[4096] = {};
};

TEST_F(DaemonInit, LoadsTheCachesAndTakesTheServerEntry) {
  pag_daemoninit("quorvd", 1);
  // The tables were emptied after the caches were written, so these rows can only have come from
  // the files.
  EXPECT_EQ(df_tablerows(pag_table_device), 8);
  EXPECT_EQ(df_tablerows(pag_table_region), 2);
  EXPECT_EQ(df_tablerows(pag_table_alias), 1);
  EXPECT_EQ(have_duptime_filter, 1);
  ASSERT_NE(pag_sort_region, nullptr);
  EXPECT_EQ(pag_sort_region->n, 2);
  int32_t port = 0;
  // The variable receives the priority of the first sorted row, not a port. host2 with 10 comes
  // ahead of host1 with 20, although the cache lists host1 first.
  df_getfirstivalue(pag_table_region, pag_field_region_priority, pag_sort_region->rows[0], port);
  EXPECT_EQ(port, 10);  // lowest priority first

  const char* id = nullptr;
  ASSERT_NE(pag_daemon_devicerow, nullptr);
  df_getfirstsvalue(pag_table_device, pag_field_device_deviceid, pag_daemon_devicerow, id);
  EXPECT_STREQ(id, "quorvd");
  EXPECT_EQ(pag_daemon_email, "ops@example.org");
  // The quorvd entry sets nothing but email, so this and the next checks show the defaults: no
  // admin command, /bin/sh as the shell and the built-in character set.
  EXPECT_EQ(pag_daemon_admincmd, std::nullopt);
  EXPECT_EQ(pag_daemon_shellexe, "/bin/sh");
  EXPECT_EQ(pag_daemon_safechars, PAG_DEFAULT_SAFECHARS);
  EXPECT_EQ(std::string(PAG_DEFAULT_SAFECHARS).size(), 90u);
  EXPECT_EQ(pag_daemon_jobcountfile, spool + "/jobcount");
  EXPECT_EQ(pag_daemon_esccountfile, spool + "/esccount");
  EXPECT_EQ(pag_client_region, std::nullopt);
  // With neither region nor server in the entry, the daemon's own requests go to this host, on the
  // port from the command line.
  EXPECT_EQ(pag_client_server, pag_myhost);
  EXPECT_EQ(pag_client_tcpport, 4001);

  // A buffer of its own, since cwd_ still holds the directory that TearDown returns to.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(here), spool);
  EXPECT_EQ(std::string(getenv("TMPDIR")), spool);
  EXPECT_EQ(pag_sumcheck(0), 0);
}

TEST_F(DaemonInit, TransmitterEntriesAndReloads) {
  pag_daemoninit("quorvd", 1);
  // The same process loads again under another entry, so a value can come from the new entry or
  // remain from the first load.
  pag_daemon_deviceid = "quorvxmit1";
  quorv_test::LogCapture log;
  pag_daemoninit("quorvxmit", 0);
  // A reload without email keeps the earlier one, and says so.
  EXPECT_EQ(pag_daemon_email, "ops@example.org");
  EXPECT_THAT(log.text(), HasSubstr("configuration 'quorvxmit1': 'email' option undefined"));
  EXPECT_EQ(pag_daemon_admincmd, "echo %summary%");
  EXPECT_EQ(pag_daemon_shellexe, "/bin/bash");
  EXPECT_EQ(pag_daemon_safechars, "abc");
  EXPECT_EQ(pag_client_region, "east");

  // This entry has a server but no region, so the region taken from quorvxmit1 must be cleared,
  // while the admin command is kept.
  pag_daemon_deviceid = "quorvxmit3";
  // With no port from the command line, the 4100 checked below has to come from the entry.
  pag_daemon_tcpport = 0;
  pag_daemoninit("quorvxmit", 0);
  EXPECT_EQ(pag_client_region, std::nullopt);
  EXPECT_EQ(pag_client_server, "pagesrv");
  EXPECT_EQ(pag_client_tcpport, 4100);
  EXPECT_EQ(pag_daemon_admincmd, "echo %summary%");  // kept from the load before

  // The values that outlived the reloads are gone only after this call.
  pag_daemoncleanup();
  EXPECT_EQ(pag_daemon_devicerow, nullptr);
  EXPECT_EQ(pag_daemon_email, std::nullopt);
  EXPECT_EQ(pag_daemon_admincmd, std::nullopt);
  EXPECT_EQ(pag_daemon_shellexe, "");
}

TEST_F(DaemonInit, BadPersonEntryIsDroppedAndTheDaemonStarts) {
  // carol has a driver but no pin, which the device rules require. The cache is still written; the
  // fault is found when the daemon loads it, and the count stays at the eight good entries.
  write_cache("device.cache", pag_table_device, device_text() + "carol person driver=tapm\n");
  quorv_test::LogCapture log;
  pag_daemoninit("quorvd", 1);
  EXPECT_EQ(df_tablerows(pag_table_device), 8);
  EXPECT_THAT(log.text(), HasSubstr("errors in '" + spool + "/device.cache'"));
}

TEST_F(DaemonInit, StartUpFailures) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string message;
  };
  auto damage = [this](const char* cache, std::function<void(std::string&)> edit) {
    // Captures the cache name and the edit by value, because the returned function runs long after
    // damage() has returned.
    return [this, cache, edit] {
      std::string path = file(cache);
      std::string bytes = quorv_test::read_file(path);
      edit(bytes);
      ASSERT_TRUE(quorv_test::write_file(path, bytes));
    };
  };
  // In the case of another format, the region cache is moved over the alias cache and a new, empty
  // region cache is written in its place. The region table then loads, and the start-up gets as
  // far as the alias table before it fails. Unlike a bad person entry, an alias that expands to
  // nobody ends the start-up.
  const Case cases[] = {
      {"rule cache missing", [this] { unlink(file("rule.cache").c_str()); },
       "unable to read '" + spool + "/rule.cache'"},
      {"device cache truncated",
       damage("device.cache", [](std::string& b) { b.resize(b.size() - 5); }),
       "unable to read '" + spool + "/device.cache'"},
      {"region cache bit-flipped", damage("region.cache", [](std::string& b) { b[45] ^= 0x10; }),
       "unable to read '" + spool + "/region.cache'"},
      {"filter cache empty", damage("filter.cache", [](std::string& b) { b.clear(); }),
       "unable to read '" + spool + "/filter.cache'"},
      {"alias cache of another format",
       [this] {
         ASSERT_EQ(rename(file("region.cache").c_str(), file("alias.cache").c_str()), 0);
         ASSERT_EQ(pag_write(spool.c_str(), "region.cache", pag_table_region, nullptr), 1);
       },
       "unable to read '" + spool + "/alias.cache'"},
      {"alias naming nobody",
       [this] { write_cache("alias.cache", pag_table_alias, "staff expand=nobody\n"); },
       "errors in '" + spool + "/alias.cache'"},
      {"no entry", [] { pag_daemon_deviceid = "quorvd9"; },
       "configuration 'quorvd9' not found in device table"},
      {"deviceid that is no file name", [] { pag_daemon_deviceid = "../quorvd"; },
       "configuration '../quorvd': 'deviceid' option value '../quorvd' is invalid"},
      {"region not in the region table", [] { pag_daemon_deviceid = "quorvxmit2"; },
       "configuration 'quorvxmit2': 'regionid' option value 'west' is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_caches();  // a case's damage outlives its child
    pag_daemon_deviceid = "quorvd";
    // The damage is done in the child as well. A changed deviceid disappears with it, but changed
    // files remain on disk for the next case.
    EXPECT_EXIT(
        {
          c.prepare();
          pag_daemoninit("quorvd", 1);
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(DaemonInit, NoPortForTheDaemonsOwnRequests) {
  // A services entry would supply the port and let the start-up succeed.
  if (getservbyname("quorv", "tcp") != nullptr)
    GTEST_SKIP() << "this host defines the quorv service";
  // The quorvd entry has no tcpport either, so the services lookup is the one source left.
  pag_daemon_tcpport = 0;
  EXPECT_EXIT(pag_daemoninit("quorvd", 1), ::testing::ExitedWithCode(1),
              "/etc/services 'quorv' service not defined");
}

TEST_F(DaemonInit, EntryShellRunsTheCommands) {
  pag_daemoninit("quorvd", 1);
  // Needed before the command runs, because %program% is replaced by the macro code and not by the
  // shell.
  pag_macroinit();
  std::string out = dir_.file("ran");
  // $0 is left for the shell to expand, so the output names the shell that really ran the command,
  // and the second word shows the macro's value.
  std::string cmd = "echo \"$0\" %program% > " + out;
  pag_cmd(pag_daemon_shellexe.c_str(), cmd.c_str(), "s", -1, nullptr);
  EXPECT_EQ(quorv_test::read_file(out), "/bin/sh quorvd\n");
}

}  // namespace
}  // namespace pag_test
