// The daemons' command line: settings from options and the environment,
// the usage and extended help texts byte for byte, and the exit statuses.
#include <gmock/gmock.h>
#include <netdb.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "paging/pag.h"
#include "tests/support/child_run.h"

namespace {

using ::testing::HasSubstr;

// The environment of one run. The defaults are a complete set, so a test names a value just where
// it differs, and nullptr removes the variable.
struct Env {
  const char* home = "/opt/quorv";
  const char* spool = "/var/spool/quorv";
  const char* port = "4001";
};

// Runs the command line in a child with the environment given (nullptr:
// unset) and prints the settings it left.
quorv_test::child_result run(const char* program, std::vector<const char*> args, int portoption,
                             Env env = {}) {
  // The command line may exit and the code below changes the environment; in a child, neither
  // reaches the test process or the next case.
  return quorv_test::run_child([&] {
    auto put = [](const char* name, const char* value) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    // Each variable is either set or removed, so a value exported where the tests are started
    // cannot change the outcome.
    put("QUORV_HOME", env.home);
    put("QUORV_SPOOLDIR", env.spool);
    put("QUORV_PORT", env.port);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    // The array ends with a null pointer, as main's argv does, and the count passed below leaves
    // it out: "quorvd -h" makes three elements and an argc of 2.
    argv.push_back(nullptr);
    pag_daemoncmdline(program, static_cast<int>(argv.size()) - 1, argv.data(), portoption);
    // Reached only if the command line was accepted. A run that exits with a usage text or an
    // error prints no settings, which is why UsageTexts can expect an empty stdout.
    std::printf("S=%s H=%s C=%s p=%d l=%s i=%d x=%d\n", pag_daemon_spooldir.c_str(),
                pag_daemon_quorvhome.c_str(), pag_daemon_deviceid.c_str(), pag_daemon_tcpport,
                pag_daemon_logfn ? pag_daemon_logfn->c_str() : "(event log)",
                pag_daemon_interactive, pag_daemon_debug);
  });
}

// Spelled out here instead of being taken from the program, so that any changed byte in the real
// text fails the test. The -p line is present just for programs that take a port option.
std::string short_usage(const char* program, bool port) {
  std::string u = "Revision: 3.18 \n";
  u += std::string("Usage: ") + program + " [option...]\n";
  u += "Options:\n";
  u += "\t-S spooldir\t\tspecify QUORV_SPOOLDIR environment value\n";
  u += "\t-H quorvhome\t\tspecify QUORV_HOME environment value\n";
  u += "\t-C deviceid\t\tspecify configuration (see device table)\n";
  if (port) u += "\t-p port\t\t\tspecify tcp port # (default: /etc/services)\n";
  u += "\t-l filename\t\tlogs to filename, '-' for stderr (default: use syslog)\n";
  u += "\t-i\t\t\tinteractive mode (default: run as daemon)\n";
  u += "\t-x debug\t\tdebug level (default: 0)\n";
  u += "\t-h\t\t\tdisplay short usage\n";
  u += "\t-X\t\t\tdisplay extended usage\n";
  return u;
}

std::string extended_usage(const char* program, bool port) {
  // The extended text starts with the complete short text, so a change to an option line is made
  // in one place for both.
  std::string u = short_usage(program, port);
  u += "\nReturn Codes:\n\t0\tsuccess\n\t1\terror\n\t12\tusage displayed\n";
  u += "\nDebug Levels:\n\t0\tnothing\n\t1\terrors/warnings\n\t2\tmessage progress tracing\n"
       "\t3\tclient/server messages\n\t4\ttable dumps\n\t6\tall quorvd function calls\n"
       "\t7\tsome library function calls\n\t9\tall function calls\n";
  u += "\nEnvironment Variables:\n\tQUORV_SPOOLDIR\tspooling directory (required)\n"
       "\tQUORV_HOME\thome directory (required)\n";
  if (port) u += "\tQUORV_PORT\toverride default tcp port (optional)\n";
  return u;
}

TEST(DaemonCommandLine, OptionsAndEnvironment) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<const char*> args;
    int portoption;
    Env env;
    const char* settings;
  };
  // With no -C, the deviceid is the program's name. The transmitter has no -p option but still
  // takes 4001 from the environment. A port of 0 counts as not given. Parsing stops at the first
  // plain argument: after "extra", the "-x 3" is not read and the debug level stays 0.
  const Case cases[] = {
      {"environment only",
       "quorvd",
       {},
       1,
       {},
       "S=/var/spool/quorv H=/opt/quorv C=quorvd p=4001 l=(event log) i=0 x=0\n"},
      {"every option",
       "quorvd",
       {"-S", "/s", "-H", "/h", "-C", "quorvd2", "-p", "4100", "-l", "-", "-i", "-x", "9", "-u",
        "ignored"},
       1,
       {},
       "S=/s H=/h C=quorvd2 p=4100 l=- i=1 x=9\n"},
      {"transmitter",
       "quorvxmit",
       {"-C", "quorvxmit1", "-i", "-l", "/tmp/x.log"},
       0,
       {},
       "S=/var/spool/quorv H=/opt/quorv C=quorvxmit1 p=4001 l=/tmp/x.log i=1 x=0\n"},
      {"-p 0 leaves the environment's port",
       "quorvd",
       {"-p", "0"},
       1,
       {},
       "S=/var/spool/quorv H=/opt/quorv C=quorvd p=4001 l=(event log) i=0 x=0\n"},
      {"options before the first argument only",
       "quorvd",
       {"-i", "extra", "-x", "3"},
       1,
       {},
       "S=/var/spool/quorv H=/opt/quorv C=quorvd p=4001 l=(event log) i=1 x=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.program, c.args, c.portoption, c.env);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.settings);
    // An accepted command line must print nothing on stderr, not even for -u, whose value leaves
    // no trace in the settings.
    EXPECT_EQ(r.err, "");
  }
}

TEST(DaemonCommandLine, UsageTexts) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<const char*> args;
    int portoption;
    bool extended;
    const char* getopt_message;  // what getopt itself says first, if anything
  };
  // "40a1" starts with digits, so a lenient conversion would take it as 40; the whole argument has
  // to be decimal. Debug level 10 is one above the highest accepted, 9. The refused -p of the
  // transmitter gives the usage text alone, without the getopt message that an unknown option such
  // as -z produces.
  const Case cases[] = {
      {"-h server", "quorvd", {"-h"}, 1, false, nullptr},
      {"-h transmitter", "quorvxmit", {"-h"}, 0, false, nullptr},
      {"-X server", "quorvd", {"-X"}, 1, true, nullptr},
      {"-X transmitter", "quorvxmit", {"-X"}, 0, true, nullptr},
      {"transmitter takes no -p", "quorvxmit", {"-p", "4001"}, 0, false, nullptr},
      {"port not decimal", "quorvd", {"-p", "40a1"}, 1, false, nullptr},
      {"port negative", "quorvd", {"-p", "-5"}, 1, false, nullptr},
      {"debug too high", "quorvd", {"-x", "10"}, 1, false, nullptr},
      {"debug not a number", "quorvd", {"-x", "abc"}, 1, false, nullptr},
      {"unknown option", "quorvd", {"-z"}, 1, false, "invalid option -- 'z'\n"},
      {"missing argument", "quorvd", {"-S"}, 1, false, "option requires an argument -- 'S'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.program, c.args, c.portoption);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 12);
    // Even a usage text that was asked for with -h goes to stderr and ends with status 12.
    EXPECT_EQ(r.out, "");
    std::string want =
        c.extended ? extended_usage(c.program, c.portoption) : short_usage(c.program, c.portoption);
    // getopt puts the program name in front of its own message, and that line comes before the
    // usage text.
    if (c.getopt_message) want = std::string(c.program) + ": " + c.getopt_message + want;
    EXPECT_EQ(r.err, want);
  }
}

TEST(DaemonCommandLine, MissingSettings) {
  // Both directories are missing but only QUORV_HOME is reported: it is checked first, and the
  // first failure ends the run.
  auto r = run("quorvd", {}, 1, Env{nullptr, nullptr, "4001"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "***ERROR: 'QUORV_HOME' environment variable not defined\n");

  // With -H in place of the variable, the check gets past the home directory and stops at the
  // spool directory.
  r = run("quorvd", {"-H", "/h"}, 1, Env{nullptr, nullptr, "4001"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "***ERROR: 'QUORV_SPOOLDIR' environment variable not defined\n");

  // The services entry is the last source of a port. On a host that defines it, the runs below
  // would find a port and not fail; the two checks above have already been made by then.
  if (getservbyname("quorv", "tcp") != nullptr)
    GTEST_SKIP() << "this host defines the quorv service";
  // The cast gives the null pointer the same type as the strings, without which the list's element
  // type could not be deduced. Zero, a negative number and a word are all treated like an unset
  // variable.
  for (const char* port : {static_cast<const char*>(nullptr), "0", "-1", "x"}) {
    SCOPED_TRACE(port ? port : "unset");
    r = run("quorvxmit", {}, 0, Env{"/h", "/s", port});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "***ERROR: -p command line option not specified, AND\n"
              "***ERROR: 'QUORV_PORT' environment variable not defined, AND\n"
              "***ERROR: /etc/services 'quorv' service not defined\n");
  }
}

}  // namespace
