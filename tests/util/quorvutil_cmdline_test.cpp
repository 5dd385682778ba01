// The command line of quorvutil: the usage and the expanded help byte for
// byte, and every command-line error ending with the usage and status 12.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/util/util_run.h"

namespace {

using util_test::run_quorvutil;

// Compared whole with standard output, so each tab, the order of the lines and the final newline
// matter. Adjacent literals join without a separator, so each line carries its own newline.
const std::string kUsage =
    "Usage:\n"
    "\tquorvutil -t tty command\n"
    "\tquorvutil -tx tty command\n"
    "\tquorvutil -tapm tty modeminit [300|1200|2400|9600|19200] dial passwd pin msg\n"
    "\tquorvutil -tapd tty [300|1200|2400|9600|19200] passwd pin msg\n"
    "\tquorvutil -snpp host port pin msg\n"
    "\tquorvutil -msgdump filename\n"
    "\tquorvutil -compile rule|device|alias|region|filter spooldir [infile]\n"
    "\tquorvutil -decompile rule|device|alias|region|filter spooldir [outfile]\n"
    "\tquorvutil -is servicename displayname exepathwargs\n"
    "\tquorvutil -rs servicename\n"
    "\tquorvutil -im appname msgdllpath\n"
    "\tquorvutil -rm appname\n"
    "\tquorvutil -ik regpath\n"
    "\tquorvutil -rk regpath\n"
    "\tquorvutil -iv regpath name [str|int] value\n"
    "\tquorvutil -rv regpath name\n"
    "\tquorvutil -gv regpath name\n"
    "\tquorvutil -h\n"
    "\tquorvutil -X\n";

// Starts with an empty line and does not repeat the usage, which goes to standard output even when
// this text is asked for.
const std::string kExpandedHelp =
    "\nCommands:\n"
    "\t-t ...\t\tsend string to tty\n"
    "\t-tx ...\t\tsend string to tty (output debug trace)\n"
    "\t-tapm ...\tdial-out TAP protocol test\n"
    "\t-tapd ...\tlease-line TAP protocol test\n"
    "\t-snpp ...\tSNPP protocol test\n"
    "\t-msgdump ...\tdump message file\n"
    "\t-compile ...\tcompile configuration table\n"
    "\t-decompile ...\tdecompile configuration table\n"
    "\t-is ...\tinstall NT service\n"
    "\t-rs ...\tremove NT service\n"
    "\t-im ...\tinstall NT message DLL\n"
    "\t-rm ...\tremove NT message DLL\n"
    "\t-ik ...\tinstall NT registry key\n"
    "\t-iv ...\tinstall NT registry value\n"
    "\t-rv ...\tremove NT registry value\n"
    "\t-gv ...\tdisplay NT registry value\n"
    "\t-h\t\tshort help\n"
    "\t-X\t\texpanded help\n"
    "\nArguments:\n"
    "\tfilename\tfile name to use\n"
    "\ttty\t\ttty device to test\n"
    "\tcommand\t\tmodem command, e.g. 'ATI'\n"
    "\tmodeminit\tmodem initialization, e.g. 'ATE0Q0V0X0&D2'\n"
    "\tdial\t\tdial number, e.g. '9w5551212'\n"
    "\tpasswd\t\ttap password\n"
    "\tpin\t\tpager id number\n"
    "\tmsg\t\tmessage to send\n"
    "\thost\t\tSNPP host name\n"
    "\tport\t\tSNPP tcp port #\n"
    "\tspooldir\tspooling directory\n"
    "\nReturn Codes:\n"
    "\t0\tsuccess\n"
    "\t1\terror\n"
    "\t12\tusage displayed\n";

// Asking for help ends with 12 as well, the status the help text lists for a displayed usage, not
// with 0.
TEST(QuorvutilUsage, ShortUsageOnStandardOutput) {
  auto r = run_quorvutil({"-h"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
}

// The streams are compared separately, so a line that moved from one to the other would fail here.
TEST(QuorvutilUsage, ExpandedHelpFollowsOnStandardError) {
  auto r = run_quorvutil({"-X"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, kExpandedHelp);
}

// Words after a help word are accepted, whereas surplus words after the commands below are errors.
// In the second run -x 3 is taken first as the level, and that level adds no trace to the help on
// standard error.
TEST(QuorvutilUsage, HelpWordsIgnoreWhatFollows) {
  EXPECT_EQ(run_quorvutil({"-h", "extra", "words"}).out, kUsage);
  auto r = run_quorvutil({"-x", "3", "-X", "more"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err, kExpandedHelp);
}

// Every malformed command line prints the short usage, nothing else, and
// ends with 12; nothing is started, so nothing is written anywhere.
TEST(QuorvutilUsage, CommandLineErrorsPrintTheUsage) {
  // Each row is the argument list without the program name. Several rows bracket an accepted
  // count: -compile takes a table, a directory and an optional file, so one word after it is too
  // few and four are too many. The type word of -iv is matched with regard to case, so STR is
  // refused.
  const std::vector<std::vector<std::string>> cases = {
      {},                                           // no argument
      {"-x"},                                       // -x alone
      {"-x", "10", "-h"},                           // level out of range
      {"-x", "-1", "-h"},                           // negative level
      {"-x", "abc", "-h"},                          // level not a number
      {"-x", "5"},                                  // no command word
      {"-bogus"},                                   // unknown word
      {"compile", "rule", "/tmp"},                  // a word without its dash
      {"-h", "-x", "3"},                            // -x only as the first argument
      {"-x", "3", "-x", "3", "-h"},                 // ... and only once
      {"-compile", "rule"},                         // too few arguments
      {"-compile", "rule", "/tmp", "in", "extra"},  // too many
      {"-decompile", "rule"},
      {"-decompile", "rule", "/tmp", "out", "extra"},
      {"-msgdump"},
      {"-msgdump", "a", "b"},
      {"-t", "/dev/null"},
      {"-tx", "/dev/null", "AT", "x"},
      {"-tapm", "tty", "init", "300", "dial", "pw", "pin"},
      {"-tapd", "tty", "300", "pw", "pin"},
      {"-snpp", "host", "444", "pin"},
      {"-is", "svc", "display"},
      {"-rs"},
      {"-im", "app"},
      {"-rm", "app", "extra"},
      {"-ik"},
      {"-rk", "a", "b"},
      {"-iv", "key", "name", "str"},
      {"-iv", "key", "name", "dword", "1"},  // a type word other than str or int
      {"-iv", "key", "name", "STR", "1"},
      {"-rv", "key"},
      {"-gv", "key"},
      {"-gv", "key", "name", "extra"},
  };
  for (const auto& args : cases) {
    // Each argument is quoted in the trace, so a failure shows where one ends and the next begins.
    std::string shown;
    for (const auto& a : args) shown += " '" + a + "'";
    SCOPED_TRACE("quorvutil" + shown);
    auto r = run_quorvutil(args);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

// A level in range is consumed together with -x, and the words after it run as the command. The
// table is given as input with - for the file, and holding nothing but a comment line it still
// compiles with status 0. At level 0 both streams stay empty.
TEST(QuorvutilUsage, ValidLevelRunsTheCommand) {
  quorv_test::TempDir spool("qusp");
  auto r = run_quorvutil({"-x", "0", "-compile", "rule", spool.path(), "-"},
                         {.input = "# no rules\n", .env = {}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// At level 6 the same command also writes its entry with the arguments. Only that piece is
// searched for, so other trace text may surround it; for a spool of /tmp/qusp.Ab12Cd it is
// util_compile(rule,/tmp/qusp.Ab12Cd,-).
TEST(QuorvutilUsage, HighLevelTracesTheCommandsEntry) {
  quorv_test::TempDir spool("qusp");
  auto r = run_quorvutil({"-x", "6", "-compile", "rule", spool.path(), "-"},
                         {.input = "# no rules\n", .env = {}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("util_compile(rule," + spool.path() + ",-)"), std::string::npos) << r.err;
}

}  // namespace
