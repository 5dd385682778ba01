// quorv's command line: the help texts byte for byte, every refusal that
// gives the short help, the option errors, and the start-up failures.
#include <gtest/gtest.h>

#include "tests/client/quorv_fixture.h"

namespace {

using quorv_client_test::QuorvRun;
using quorv_client_test::QuorvTest;

// Every help comparison starts from this text, so it must match the program's output to the byte,
// tabs included. Adjacent literals join without a break: where "message " is followed by "]\n" on
// the next source line, the output still holds one line. Only a \n inside the quotes ends an
// output line.
constexpr char SYNOPSIS[] =
    "Usage:\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] [-R receipt] person ... [ - | message ]\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] [-R receipt] -n service pin ... [ - | message "
    "]\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] [-R receipt] -d modemnumber pin ... [ - | "
    "message ]\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] [-R receipt] -t touchnumber ... [ - | message "
    "]\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] [-R receipt] -i\n"
    "\tquorv [-q] -k id ...\n"
    "\tquorv [-q] -K id ...\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] [-s] -M\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] [-s] -m\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] -T <table>|cregion|person|service|expalias\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] -A <table> line entry\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] -D <table> line\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] -L\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] -U\n"
    "\tquorv [-q] [-p port] [-S host] [-r region] -I daemon\n"
    "\tquorv -h\n"
    "\tquorv -X\n"
    "<table> = rule|device|alias|region|filter\n";

// The pointer to -X is added here and not in SYNOPSIS because the long help starts with the same
// synopsis but must not carry that line.
const std::string SHORT_HELP = std::string(SYNOPSIS) + "Use '-X' for extended help\n";

// Holds only what follows the synopsis in the long help; the leading \n gives the blank line
// between the two. The return codes listed here are the exit statuses that the tests expect, for
// example 12 for displayed usage, so a changed code has to be changed in the text and in the
// tests.
constexpr char EXTENDED[] =
    "\nOptions:\n"
    "\tperson\t\t\tperson (from device table)\n"
    "\tservice\t\t\tmessage service (from device table)\n"
    "\tmodemnumber\t\tmessage service modem access number\n"
    "\tpin\t\t\tpager id number (typically 7-10 digits)\n"
    "\ttouchnumber\t\tpager touch-tone number\n"
    "\tmessage\t\t\tpager message (use quotes to enclose spaces)\n"
    "\t-\t\t\tread message from stdin\n"
    "\tline\t\t\ttable line number\n"
    "\tline\t\t\t\t0=head of table\n"
    "\tline\t\t\t\tn>0=put after row n\n"
    "\tline\t\t\t\t-1=end of table\n"
    "\tline\t\t\t\t-2=insert into class section (device table only)\n"
    "\tline\t\t\t\t-3=insert into daemon section (device table only)\n"
    "\tline\t\t\t\t-4=insert into service section (device table only)\n"
    "\tentry\t\t\tnew table entry\n"
    "\t-i\t\t\tinteractive prompt for new message\n"
    "\t-k id\t\t\tkill message with given id\n"
    "\t-K id\t\t\tkill message (and escalation group)\n"
    "\t-M\t\t\tshow status of all messages\n"
    "\t-m\t\t\tshow status of messages (current user only)\n"
    "\t-T table\t\tshow requested table\n"
    "\t-A table line entry\tadd entry to table\n"
    "\t-D table line\t\tdelete given line from table\n"
    "\t-L\t\t\tlock tables for editing\n"
    "\t-U\t\t\tunlock tables\n"
    "\t-I info\t\t\treturn daemon status information\n"
    "\t-h\t\t\tdisplay short usage help\n"
    "\t-X\t\t\tdisplay long usage help\n"
    "\t-q\t\t\tquiet mode, don't print confirmation/error messages\n"
    "\t-p port\t\t\tspecify server tcp port number\n"
    "\t-S host\t\t\tspecify server hostname\n"
    "\t-r region\t\tspecify the server to use\n"
    "\t-s\t\t\tsuppress header for message lists\n"
    "\t-R receipt\t\tspecify return receipt email address\n"
    "\t-x level\t\tspecify debug level (0-9)\n"
    "\nTables:\n"
    "\tperson\t\t\tpersons\n"
    "\tservice\t\t\tmessaging services\n"
    "\texpalias\t\texpanded aliases\n"
    "\t--\n"
    "\trule\t\t\trule table (internal use)\n"
    "\tdevice\t\t\tdevice table\n"
    "\talias\t\t\talias table\n"
    "\tregion\t\t\tregion table\n"
    "\tfilter\t\t\tfilter table\n"
    "\tcregion\t\t\tclient region table\n"
    "\nReturn Codes:\n"
    "\t0\tsuccess\n"
    "\t1\terror\n"
    "\t2\tinvalid (person) deviceid\n"
    "\t3\tinvalid (service) deviceid\n"
    "\t4\talpha message when expected digital message\n"
    "\t5\tmessage too long\n"
    "\t6\tno right to kill message\n"
    "\t7\tinvalid message id\n"
    "\t9\tinvalid pager id number\n"
    "\t11\tinvalid dial string\n"
    "\t12\tusage displayed\n"
    "\t14\tbad region name\n"
    "\t15\tno server\n"
    "\t19\tcommunications error with server\n"
    "\t20\tinternal error - please report to rvq\n"
    "\t21\tinvalid table rule\n"
    "\t22\tinvalid table line number\n"
    "\t27\ttable configuration error\n"
    "\t28\tquorv.cf configuration error\n"
    "\t29\tdenied per filter rules\n"
    "\nDebug Levels:\n"
    "\t0\tnothing\n"
    "\t3\tclient/server messages\n"
    "\t4\ttable dumps\n"
    "\t6\tall quorv function calls\n"
    "\t7\tsome library function calls\n"
    "\t9\tall function calls\n"
    "\nEnvironment Variables:\n"
    "\tQUORV_HOME\thome directory (required)\n"
    "\tQUORV_CONFIG\toverride default configuration file name (optional)\n"
    "\tQUORV_RECEIPT\treturn receipt email address (optional)\n"
    "\nConfiguration File Locations (highest precedence is last):\n"
    "\t/etc/quorv.cf\n"
    "\t$QUORV_HOME/quorv.cf\n"
    "\t~/.quorv/quorv.cf\n"
    "\t./quorv.cf\n"
    "\t$QUORV_CONFIG\n"
    "\nConfiguration File options:\n"
    "\tserver\t\tserver hostname\n"
    "\ttcpport\t\tserver tcp port #\n"
    "\tregion\t\tregion name\n"
    "\tregiontab\tregion table pathname\n"
    "\tpersonformat\t'-T person' display format\n"
    "\tpersonsort\t'-T person' sort field\n"
    "\tserviceformat\t'-T service' display format\n"
    "\tservicesort\t'-T service' sort field\n"
    "\taliasformat\t'-T expalias' display format\n"
    "\taliassort\t'-T expalias' sort field\n";

using CmdlineTest = QuorvTest;

// Standard output and standard error are collected in separate files, so the empty out shows that
// no part of the help goes to the wrong stream. Asking for help still ends with 12, not 0.
TEST_F(CmdlineTest, HelpTextsAreWrittenToStandardErrorWithExitTwelve) {
  QuorvRun h = quorv({"-h"});
  EXPECT_EQ(h.status, 12);
  EXPECT_EQ(h.err, SHORT_HELP);
  EXPECT_EQ(h.out, "");

  // Compared with SYNOPSIS plus EXTENDED and not with SHORT_HELP: the line that points to -X would
  // fail the test if it appeared in the long help.
  QuorvRun x = quorv({"-X"});
  EXPECT_EQ(x.status, 12);
  EXPECT_EQ(x.err, std::string(SYNOPSIS) + EXTENDED);
  EXPECT_EQ(x.out, "");
}

// A case belongs here when the refusal is the short help and nothing else. The kind of mistake
// decides: "-x abc" is no number and gives the help, while "-x 12" is a number out of range and
// gives an error line, which the next test covers. In the same way "-A device one x" gives the
// help but "-A widget 1 x" an error line. The empty first case runs the program with no arguments
// at all.
TEST_F(CmdlineTest, WrongCommandLinesGiveTheShortHelp) {
  // No server is contacted for any of these: the help comes first.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bob"},
      {"-z", "bob", "hi"},
      {"-T"},
      {"-q", "-M"},
      {"-M", "-q"},  // -q after the action is an extra argument
      {"-Mq"},
      {"-q", "-m"},
      {"-q", "-T", "device"},
      {"-p", "4001", "-k", "17_hosta_4001"},  // a kill goes to the identifier's server
      {"-r", "east", "-K", "17_hosta_4001"},
      {"-R", "ann@ws1", "-M"},
      {"-R", "ann@ws1", "-k", "17_hosta_4001"},
      {"-R", "ann@ws1", "-T", "device"},
      {"-R", "ann@ws1", "-L"},
      {"-R", "ann@ws1", "-I", "daemon"},
      {"-s", "bob", "hi"},
      {"-s", "-k", "17_hosta_4001"},
      {"-s", "-i"},
      {"-s", "-n", "acme", "1234", "hi"},
      {"-s", "-d", "5551234", "1234", "hi"},
      {"-s", "-t", "5551234", "hi"},
      {"-n", "acme", "1234"},
      {"-d", "5551234", "1234"},
      {"-t", "5551234"},
      {"-i", "extra"},
      {"-k"},
      {"-M", "extra"},
      {"-T", "device", "extra"},
      {"-A", "device", "1"},
      {"-A", "device", "1", "x", "y"},
      {"-A", "device", "-5", "x"},  // a line below -4
      {"-A", "device", "one", "x"},
      {"-D", "device"},
      {"-D", "device", "0"},  // a line below 1
      {"-D", "device", "1", "2"},
      {"-L", "extra"},
      {"-U", "extra"},
      {"-x", "abc", "bob", "hi"},
      {"-x"},
  };
  for (const auto& args : cases) {
    std::string shown;
    // The brackets keep argument boundaries visible in a failure message: {"-M", "-q"} is shown as
    // [-M][-q] and {"-Mq"} as [-Mq], which would be hard to tell apart if the words were simply
    // joined.
    for (const auto& a : args) shown += "[" + a + "]";
    // The trace lasts until the end of this loop pass, so a failure below names its own case and
    // no other.
    SCOPED_TRACE(shown);
    QuorvRun r = quorv(args);
    EXPECT_EQ(r.status, 12);
    // The whole of standard error is compared, so an error line printed before or after the help
    // would fail the case as well.
    EXPECT_EQ(r.err, SHORT_HELP);
  }
}

// These refusals share status 12 with the help but print one error line in its place. Some of the
// table names are real ones in the wrong place: person and cregion can be shown with -T, yet they
// are not among the five names of <table>, so -A and -D must refuse them.
TEST_F(CmdlineTest, BadOptionValuesEndWithOneErrorLine) {
  struct Case {
    std::vector<std::string> args;
    // Only the part that differs between cases; the prefix and the line end are added at the
    // comparison.
    const char* error;
  } const cases[] = {
      {{"-x", "12", "bob", "hi"}, "invalid debug level 12"},
      {{"-x", "-1", "bob", "hi"}, "invalid debug level -1"},
      {{"-p", "x4001", "bob", "hi"}, "invalid port number 'x4001'"},
      {{"-p", "-1", "bob", "hi"}, "invalid port number '-1'"},
      {{"-A", "widget", "1", "x"}, "invalid table 'widget'"},
      {{"-A", "person", "1", "x"}, "invalid table 'person'"},
      {{"-D", "cregion", "1"}, "invalid table 'cregion'"},
      {{"-T", "widget"}, "invalid table 'widget'"},
      {{"-I", "queue"}, "invalid info type 'queue'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    QuorvRun r = quorv(c.args);
    EXPECT_EQ(r.status, 12);
    // For "-T widget" the full expected text is "***quorv error: invalid table 'widget'\r\n".
    // Error lines end in \r\n, unlike the help texts, which end their lines in \n alone.
    EXPECT_EQ(r.err, std::string("***quorv error: ") + c.error + "\r\n");
    EXPECT_EQ(r.out, "");
  }
}

// Both command lines are well formed, so the failure comes after the arguments have been accepted
// and the status is 1, not the 12 of a usage error. The variable passed to the first run replaces
// the fixture's QUORV_PLATFORM_ROOT, so the program looks in a root other than the one the fixture
// gives by default.
TEST_F(CmdlineTest, StartUpFailuresEndWithStatusOne) {
  // No installation directory in the registry.
  QuorvRun noreg = quorv({"-M"}, "", {"QUORV_PLATFORM_ROOT=" + dir_.file("cwd")});
  EXPECT_EQ(noreg.status, 1);
  // A search instead of an exact comparison: other text may stand around this line, and the full
  // output is printed if the line is not found.
  EXPECT_NE(noreg.err.find("***quorv error: registry key "
                           "'SOFTWARE\\Kelvardyn\\Quorvalin\\CurrentVersion' value 'Path' not "
                           "defined\r\n"),
            std::string::npos)
      << noreg.err;

  // A region that the region table does not name.
  use_regions("east 127.0.0.1 4001 10\n");
  // The table names only east, so west cannot be resolved. The exact comparison below also rules
  // out a second line, such as one about a failed connection.
  QuorvRun region = quorv({"-r", "west", "-M"});
  EXPECT_EQ(region.status, 1);
  EXPECT_EQ(region.err, "***quorv error: invalid region 'west'\r\n");
}

}  // namespace
