// Client start-up: installation directory, option files and their order,
// the region table, and the choice of a region or a server and port.
#include <netdb.h>

#include <algorithm>
#include <cstdlib>

#include "paging/pag_client.h"
#include "support/utl_nt.h"
#include "tests/paging/pag_client_fixture.h"

namespace {

using pag_test::ClientTest;
using quorv_test::write_file;

using ClientInitTest = ClientTest;
using ClientInitDeathTest = ClientTest;

// pag_myhost is set before pag_optregister because the default expected for server is this host
// name rather than a fixed text.
TEST_F(ClientInitTest, EveryKeyIsRegisteredWithItsDefault) {
  pag_myhost = "thishost";
  pag_optregister();
  struct {
    const char* name;
    // A null text sends the row to the integer check, as with tcpport and its -1; in rows with a
    // text, value is not looked at.
    const char* text;  // string options
    int value;         // integer and boolean options
  } const cases[] = {
      {"server", "thishost", 0},
      {"tcpport", nullptr, -1},
      {"region", "", 0},
      {"regiontab", "", 0},
      {"personformat", "%deviceid% %name%", 0},
      {"personsort", "deviceid", 0},
      {"serviceformat", "%deviceid% %name%", 0},
      {"servicesort", "deviceid", 0},
      {"aliasformat", "%aliasid% %name%", 0},
      {"aliassort", "aliasid", 0},
      {"spooldir", "", 0},
      {"htmldir", "", 0},
      {"htmldefault", "HOME", 0},
      {"htmlext", "HTM", 0},
      {"tempdir", "/tmp", 0},
      {"dummyselect", nullptr, 1},
      {"allowcgipaths", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opt_entry* e = opt_find(opt_list.get(), c.name);
    // The entry is dereferenced next, so a missing key has to end the test here instead of being
    // counted as an ordinary failure.
    ASSERT_NE(e, nullptr);
    if (c.text != nullptr) {
      EXPECT_EQ(e->type, OPT_STRING);
      EXPECT_EQ(e->svalue, c.text);
    } else {
      // Integer and boolean keys share this branch, so the check tells them from strings but not
      // from each other.
      EXPECT_NE(e->type, OPT_STRING);
      EXPECT_EQ(e->ivalue, c.value);
    }
  }
}

// Every source has its own port, 1001 to 1005, so the resulting number alone shows which file was
// read last. Only the home file names a server, which shows that a later file replaces just the
// keys it contains.
TEST_F(ClientInitTest, LaterOptionFilesOverrideEarlierOnes) {
  // Each source names the port; the last one present decides.  The server
  // comes from the first file and is never overridden.
  struct Case {
    const char* label;
    bool user, cwd, env, arg;
    int port;
  } const cases[] = {
      {"home only", false, false, false, false, 1001},
      {"$HOME/.quorv over home", true, false, false, false, 1002},
      {"current directory over $HOME/.quorv", true, true, false, false, 1003},
      {"QUORV_CONFIG over the current directory", true, true, true, false, 1004},
      {"the argument over QUORV_CONFIG", true, true, true, true, 1005},
      {"the argument without the others", false, false, false, true, 1005},
  };
  // Created once, since the loop removes only the files in it. Removing a file that is not there
  // is no error, so the first case needs no special handling.
  std::filesystem::create_directory(dir_.file("user/.quorv"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_home_cf("server srv\ntcpport 1001\n");
    std::filesystem::remove(dir_.file("user/.quorv/quorv.cf"));
    std::filesystem::remove(dir_.file("cwd/quorv.cf"));
    if (c.user) {
      ASSERT_TRUE(write_file(dir_.file("user/.quorv/quorv.cf"), "tcpport 1002\n"));
    }
    if (c.cwd) {
      ASSERT_TRUE(write_file(dir_.file("cwd/quorv.cf"), "tcpport 1003\n"));
    }
    // Both files exist in every case, even where nothing points to them. In the first case the
    // port must still be 1001, so a file that is merely present must not count.
    ASSERT_TRUE(write_file(dir_.file("env.cf"), "tcpport 1004\n"));
    ASSERT_TRUE(write_file(dir_.file("arg.cf"), "tcpport 1005\n"));
    // The environment outlives a pass of the loop: without unsetenv, the last case would still
    // have the QUORV_CONFIG set by the two cases before it.
    if (c.env)
      setenv("QUORV_CONFIG", dir_.file("env.cf").c_str(), 1);
    else
      unsetenv("QUORV_CONFIG");
    // The options are set up anew so that a port read in the case before cannot pass for one read
    // in this case.
    opt_cleanup();
    opt_init(0);
    pag_clientinit(home().c_str(), c.arg ? dir_.file("arg.cf").c_str() : nullptr, nullptr, nullptr,
                   0);
    EXPECT_EQ(pag_client_server, "srv");
    EXPECT_EQ(pag_client_tcpport, c.port);
    EXPECT_FALSE(pag_client_region.has_value());
    EXPECT_EQ(pag_client_mode, 1);
  }
}

// With a null home argument the directory has to come from the registry. Server and port are
// written only to the quorv.cf in that directory, so finding them proves the path was followed.
TEST_F(ClientInitTest, HomeComesFromTheRegistryValuePath) {
  const char* key = "SOFTWARE\\Kelvardyn\\Quorvalin\\CurrentVersion";
  ASSERT_EQ(utl_ntregkeyinstall(key), 1);
  ASSERT_EQ(utl_ntregvalueinstall(key, "Path", home().c_str(), UTL_NTREG_EXPANDSZ), 1);
  write_home_cf("server fromregistry\ntcpport 4711\n");
  pag_clientinit(nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(pag_client_server, "fromregistry");
  EXPECT_EQ(pag_client_tcpport, 4711);
}

// Keys and arguments are all present with different values, so a mix such as arghost with 2001
// would fail too.
TEST_F(ClientInitTest, ServerAndPortArgumentsWinOverTheKeys) {
  write_home_cf("server keyhost\ntcpport 2001\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, "arghost", 2002);
  EXPECT_EQ(pag_client_server, "arghost");
  EXPECT_EQ(pag_client_tcpport, 2002);
}

TEST_F(ClientInitTest, PortOfZeroOrLessCountsAsNone) {
  // A -p value at or below 0 is ignored like an unset one, and so is a
  // tcpport key at or below 0.
  write_home_cf("server keyhost\ntcpport 2001\n");
  // Each pass starts from a cleaned-up client and new options, so the 2001 found for -5 cannot be
  // left over from the pass for 0.
  for (int port : {0, -5}) {
    pag_clientcleanup();
    opt_cleanup();
    opt_init(0);
    pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, port);
    EXPECT_EQ(pag_client_tcpport, 2001) << port;
  }
}

// The home file leaves out server, so the name must come from pag_myhost, which is set before the
// client starts.
TEST_F(ClientInitTest, TheDefaultServerIsThisHost) {
  pag_myhost = "myownhost";
  write_home_cf("tcpport 2001\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(pag_client_server, "myownhost");
}

// The region is only a key here, while the server and port are also given as arguments, so the
// usual precedence of arguments over keys does not help them. Both must end up empty, not merely
// unused.
TEST_F(ClientInitTest, ARegionAnywhereWinsOverAnyServerOrPort) {
  use_regions("east 127.0.0.1 4001 10\n", "region east\nserver keyhost\ntcpport 2001\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, "otherhost", 3001);
  ASSERT_TRUE(pag_client_region.has_value());
  EXPECT_EQ(*pag_client_region, "east");
  EXPECT_EQ(pag_client_server, "");
  EXPECT_EQ(pag_client_tcpport, 0);
}

// Both regions are in the table, so either would be accepted and only the precedence decides.
TEST_F(ClientInitTest, TheRegionArgumentWinsOverTheKey) {
  use_regions("east 127.0.0.1 4001 10\nwest 127.0.0.2 4001 10\n", "region east\n");
  pag_clientinit(home().c_str(), nullptr, "west", nullptr, 0);
  EXPECT_EQ(pag_client_region.value_or(""), "west");
}

// Of three lines the middle one has no numeric port. It is dropped and reported, the line after it
// is still read, and start-up continues, leaving two rows.
TEST_F(ClientInitTest, ARegionTableWithBadLinesKeepsItsGoodRows) {
  use_regions("east 127.0.0.1 4001 10\neast 127.0.0.2 notaport 10\nwest 127.0.0.3 4001 10\n",
              "server s\ntcpport 1\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(df_tablerows(pag_table_region), 2);
  const std::string wanted = "errors in region table '" + dir_.file("regions.txt") + "'";
  const std::vector<std::string> logged = errors();
  // The text is searched for among all logged errors, so further messages, for instance about the
  // bad line itself, do not matter.
  EXPECT_NE(std::find(logged.begin(), logged.end(), wanted), logged.end());
  ASSERT_NE(pag_sort_region, nullptr);
  EXPECT_EQ(pag_sort_region->n, 2);
}

// The second start follows without pag_clientcleanup, so pag_clientinit itself must drop the old
// rows; if it appended, east would still be listed beside west.
TEST_F(ClientInitTest, StartingAgainReplacesTheRegionTable) {
  use_regions("east 127.0.0.1 4001 10\n", "server s\ntcpport 1\n");
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(write_file(dir_.file("regions.txt"), "west 127.0.0.3 4001 10\n"));
  opt_cleanup();
  opt_init(0);
  pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(rows_of(pag_table_region), std::vector<std::string>{"west 127.0.0.3 4001 10"});
}

// ---- start-up failures: the Part's texts, status 1 ----

TEST_F(ClientInitDeathTest, MissingRegistryValueEndsWithStatusOne) {
  // EXPECT_EXIT runs the block in a child process and matches its standard error, so the log,
  // captured by the fixture, is first redirected there. The dots in the key stand for any
  // character and so match the backslashes.
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        pag_clientinit(nullptr, nullptr, nullptr, nullptr, 0);
      },
      testing::ExitedWithCode(1),
      "registry key 'SOFTWARE.Kelvardyn.Quorvalin.CurrentVersion' value 'Path' not defined");
}

TEST_F(ClientInitDeathTest, UnknownRegionEndsWithStatusOne) {
  use_regions("east 127.0.0.1 4001 10\n");
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        pag_clientinit(home().c_str(), nullptr, "west", nullptr, 0);
      },
      testing::ExitedWithCode(1), "invalid region 'west'");
}

// No regiontab key is given, so even a plausible region name cannot be found and gets the same
// message as an unknown one.
TEST_F(ClientInitDeathTest, RegionWithoutARegionTableEndsWithStatusOne) {
  write_home_cf("region east\n");
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
      },
      testing::ExitedWithCode(1), "invalid region 'east'");
}

TEST_F(ClientInitDeathTest, RegionTableThatCannotBeOpenedEndsWithStatusOne) {
  // No region is asked for, yet start-up must fail: a table that is named has to open even if
  // nothing would use it.
  write_home_cf("regiontab " + dir_.file("missing.txt") + "\n");
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
      },
      testing::ExitedWithCode(1), "unable to open '.*missing.txt'");
}

TEST_F(ClientInitDeathTest, NoServerEndsWithStatusOne) {
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        pag_myhost.clear();
        pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 1234);
      },
      testing::ExitedWithCode(1),
      "'server' or 'region' not specified, see \\$QUORV_HOME/quorv.cf \\(or command line "
      "options\\)");
}

TEST_F(ClientInitDeathTest, NoPortAnywhereEndsWithStatusOne) {
  // A port of 0 counts as none, which leaves the services database as the last source. On a host
  // that defines quorv there, start-up would find a port and the expected exit would not come.
  if (getservbyname("quorv", "tcp") != nullptr) GTEST_SKIP() << "this host's services name quorv";
  write_home_cf("server s\ntcpport 0\n");
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        pag_clientinit(home().c_str(), nullptr, nullptr, nullptr, 0);
      },
      testing::ExitedWithCode(1), "/etc/services 'quorv' service not defined");
}

TEST_F(ClientInitDeathTest, RegionTableNotCreatedIsAnInternalError) {
  EXPECT_EXIT(
      {
        quorv_test::log_to_stderr();
        pag_table_region = -1;
        pag_clientinit(home().c_str(), nullptr, nullptr, "s", 1);
      },
      testing::ExitedWithCode(1), "internal error.*pag_table_region not initialized");
}

}  // namespace
