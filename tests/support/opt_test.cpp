// Options: registration, values, option files line by line, the chain of
// option files and the call errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fil.h"
#include "support/opt.h"
#include "support/utl.h"
#include "tests/testlib/log_capture.h"

namespace {

using quorv_test::LogCapture;

// Tests a list of typed options that gets its values from registration and then from option files.
// The fixture gives a test a fresh list of four options and a temporary directory; its helper
// writes a file there, has it read into the list and returns the path, which the messages quote. A
// later line or file replaces an earlier value, while a refused line leaves it alone. The file
// package is started before the option package, and the list is released before the option package
// is closed. Fatal calls run in child processes and leave the list unchanged.
class Opt : public ::testing::Test {
 protected:
  void SetUp() override {
    quorv_test::log_to_stderr();
    fil_init(0);
    opt_init(0);
    opt_register(&list, "tcpport", OPT_INTEGER, "-1", 0);
    opt_register(&list, "region", OPT_STRING, "", 0);
    opt_register(&list, "personformat", OPT_STRING, "%deviceid% %name%", 0);
    opt_register(&list, "dummyselect", OPT_BOOLEAN, "TRUE", 0);
  }
  void TearDown() override {
    opt_free(&list);
    opt_cleanup();
  }
  // Writes an option file into the temporary directory and reads it.
  std::string read(const std::string& content, const char* name = "quorv.cf") {
    std::string path = dir.file(name);
    quorv_test::write_file(path, content);
    opt_getoptions(&list, path.c_str());
    return path;
  }

  opt_head list;
  quorv_test::TempDir dir{"qopt"};
};

TEST_F(Opt, DefaultsComeFromRegistration) {
  EXPECT_EQ(opt_intvalue(&list, "tcpport"), -1);
  EXPECT_EQ(opt_strvalue(&list, "personformat"), "%deviceid% %name%");
  EXPECT_EQ(opt_strvalue(&list, "region"), "");
  EXPECT_EQ(opt_boolvalue(&list, "dummyselect"), 1);
  // New options go to the head of the list.
  EXPECT_EQ(list->name, "dummyselect");
  // opt_find returns null for an unknown name, so reading the type directly relies on SetUp having
  // registered tcpport.
  EXPECT_EQ(opt_find(list.get(), "tcpport")->type, OPT_INTEGER);
  EXPECT_EQ(opt_find(list.get(), "TCPPORT"), nullptr) << "names are case-sensitive";
}

TEST_F(Opt, FileLinesSetTheirOptions) {
  // Blanks around the name and the value are dropped, and so is a carriage return, but blanks
  // inside a string stay and quotes are ordinary characters. A number ends at the first blank, so
  // "+7 trailing" gives 7. Boolean words are read without regard to case.
  const struct {
    const char* line;
    const char* option;
    std::string want;  // the value afterwards, as text
  } cases[] = {
      {"tcpport 2000\n", "tcpport", "2000"},
      {"  tcpport \t 2000  \t\r\n", "tcpport", "2000"},
      {"tcpport 2000", "tcpport", "2000"},  // a last line without line feed keeps its last digit
      {"tcpport +7 trailing\n", "tcpport", "7"},
      {"personformat %deviceid%  %name% (%email%)  \n", "personformat",
       "%deviceid%  %name% (%email%)"},
      {"region \"east\" # not a comment\n", "region", "\"east\" # not a comment"},
      {"dummyselect no\n", "dummyselect", "0"},
      {"dummyselect No\n", "dummyselect", "0"},
      {"dummyselect yes\n", "dummyselect", "1"},
      {"dummyselect fAlSe\n", "dummyselect", "0"},
  };
  for (const auto& c : cases) {
    // Several rows expect 2000. Without going back to -1, the value left by one row would let the
    // next pass even if its line were ignored.
    opt_default(&list, "tcpport", OPT_INTEGER, "-1");
    // The boolean starts at the opposite of what its row wants, so a line without effect fails the
    // check.
    opt_default(&list, "dummyselect", OPT_BOOLEAN, c.want == "0" ? "TRUE" : "FALSE");
    read(c.line);
    const opt_entry* e = opt_find(list.get(), c.option);
    // Booleans share the integer field, which is why the table gives them as 0 and 1.
    std::string got = e->type == OPT_STRING ? e->svalue : std::to_string(e->ivalue);
    EXPECT_EQ(got, c.want) << c.line;
  }
}

TEST_F(Opt, FaultyLinesAreReportedAndSkipped) {
  LogCapture log;
  std::string path = read(
      "tcpport 2000\n"
      "tcpport 20x0\n"
      "region\n"
      "#region north\n"
      " #region south\n"
      "unknown value\n"
      "dummyselect 1\n"
      "\t \r\n"
      "\n"
      "region west\n");
  EXPECT_EQ(opt_intvalue(&list, "tcpport"), 2000) << "a refused value keeps the earlier one";
  EXPECT_EQ(opt_strvalue(&list, "region"), "west");
  EXPECT_EQ(opt_boolvalue(&list, "dummyselect"), 1);
  std::string f = "file '" + path + "' line ";
  EXPECT_EQ(log.lines_after("***qtest "), (std::vector<std::string>{
                                              "error: " + f + "2: invalid integer value '20x0'",
                                              "error: " + f + "3: missing option value",
                                              "warning: " + f + "5: invalid option '#region'",
                                              "warning: " + f + "6: invalid option 'unknown'",
                                              "error: " + f + "7: invalid boolean value '1'",
                                          }));
}

TEST_F(Opt, Level9TracesEveryAcceptedPair) {
  LogCapture log;
  // Starting the running package again only serves to change the trace level; the list registered
  // earlier stays in use.
  opt_init(9);
  read("tcpport 2000\ntcpport 20x0\nregion  east side \t\nnobody here\n");
  opt_init(0);
  EXPECT_EQ(log.lines_after("opt_getoptions(line "),
            (std::vector<std::string>{"1: 'tcpport' = '2000')", "3: 'region' = 'east side')"}));
}

TEST_F(Opt, LongLinesAreReadWhole) {
  LogCapture log;
  std::string value(5000, 'v');
  std::string path =
      read("personformat " + value + "\nbad\ntcpport " + std::string(1200, ' ') + "9");
  EXPECT_EQ(opt_strvalue(&list, "personformat"), value);
  EXPECT_EQ(opt_intvalue(&list, "tcpport"), 9);
  EXPECT_EQ(log.lines_after("***qtest "),
            (std::vector<std::string>{"error: file '" + path + "' line 2: missing option value"}));
}

TEST_F(Opt, LaterFilesOfTheChainWin) {
  quorv_test::TempDir home("qhome"), cwd("qcwd");
  ASSERT_EQ(mkdir((home.path() + "/.quorv").c_str(), 0700), 0);
  // Each option is named by a different set of files, so its final value shows which file was
  // applied last: 3 for tcpport, "explicit" for region and "inst" for personformat.
  quorv_test::write_file(dir.file("quorv.cf"), "tcpport 1\nregion install\npersonformat inst\n");
  quorv_test::write_file(home.file(".quorv/quorv.cf"), "tcpport 2\nregion home\n");
  quorv_test::write_file(cwd.file("quorv.cf"), "tcpport 3\n");
  quorv_test::write_file(dir.file("explicit.cf"), "region explicit\n");

  // Copied into a string because the text getenv points to may change with the setenv below.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  char old_cwd[1024];
  ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
  setenv("HOME", home.path().c_str(), 1);
  // One candidate is a bare file name, looked up in the current directory. That directory and HOME
  // belong to the whole process, so both are put back before the values are checked.
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  // The first name matches no file, and the chain simply continues with the next candidate.
  opt_read(&list, "quorv-test-no-such-file.cf", dir.path().c_str(), "quorv.cf", ".quorv/quorv.cf",
           "quorv.cf", dir.file("explicit.cf").c_str());
  ASSERT_EQ(chdir(old_cwd), 0);
  setenv("HOME", old_home.c_str(), 1);

  EXPECT_EQ(opt_intvalue(&list, "tcpport"), 3);
  EXPECT_EQ(opt_strvalue(&list, "region"), "explicit");
  EXPECT_EQ(opt_strvalue(&list, "personformat"), "inst");
  EXPECT_EQ(opt_boolvalue(&list, "dummyselect"), 1) << "named by no file: the default";

  // Without the directory's name, or with a directory as the explicit path,
  // those candidates are left out.
  opt_free(&list);
  opt_register(&list, "tcpport", OPT_INTEGER, "-1", 0);
  opt_read(&list, nullptr, dir.path().c_str(), nullptr, nullptr, nullptr, dir.path().c_str());
  // The directory still holds a quorv.cf that sets tcpport to 1, so -1 shows that it was not read.
  EXPECT_EQ(opt_intvalue(&list, "tcpport"), -1);
}

TEST_F(Opt, AFileThatCannotBeOpenedIsReported) {
  std::string subdir = dir.file("quorv.d");
  ASSERT_EQ(mkdir(subdir.c_str(), 0755), 0);
  // A directory opens as a stream, but it is no option file.
  const struct {
    // The expected error text is taken from strerror and not written out, because its wording
    // depends on the C library.
    std::string path, errtext;
  } cases[] = {
      {dir.file("missing.cf"), std::strerror(ENOENT)},
      {subdir, std::strerror(EISDIR)},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the message of the first from satisfying the second.
    LogCapture log;
    opt_getoptions(&list, c.path.c_str());
    EXPECT_NE(log.text().find("error: unable to open '" + c.path + "' (" + c.errtext + ")"),
              std::string::npos)
        << log.text();
  }
}

TEST_F(Opt, UnknownNamesDependOnTheList) {
  // With a list of its own, a caller gets an empty answer for an unknown name: no string, or 0,
  // which looks the same as a stored 0. With a null list the package uses its own, and there an
  // unknown name ends the program.
  EXPECT_EQ(opt_strvalue(&list, "nothere"), std::nullopt);
  EXPECT_EQ(opt_intvalue(&list, "nothere"), 0);
  EXPECT_EQ(opt_boolvalue(&list, "nothere"), 0);
  opt_register(nullptr, "server", OPT_STRING, "host", 0);
  EXPECT_EQ(opt_strvalue(nullptr, "server"), "host");
  EXPECT_EXIT(opt_strvalue(nullptr, "nothere"), ::testing::ExitedWithCode(1),
              "\\[opt_strvalue\\] option 'nothere' not registered");
  EXPECT_EXIT(opt_intvalue(nullptr, "nothere"), ::testing::ExitedWithCode(1),
              "option 'nothere' not registered");
}

TEST_F(Opt, DefaultAndDump) {
  opt_default(&list, "region", OPT_STRING, "south east");
  opt_default(&list, "tcpport", OPT_INTEGER, "444");
  opt_default(&list, "dummyselect", OPT_BOOLEAN, "no");
  LogCapture log;
  opt_dump(&list);
  // The dump follows the list, so the option registered last comes first; changing a default does
  // not move an entry. The boolean set with "no" is shown as FALSE.
  EXPECT_EQ(log.lines_after("opt_dump("),
            (std::vector<std::string>{"---- option dump ----)", "  dummyselect=FALSE)",
                                      "  personformat=%deviceid% %name%)", "  region=south east)",
                                      "  tcpport=444)"}));
}

TEST_F(Opt, BrokenCallsAreInternalErrors) {
  const struct {
    const char* name;
    int type;
    const char* text;
    const char* message;
  } reg[] = {
      {"tcpport", OPT_INTEGER, "1", "option tcpport already registered"},
      {nullptr, OPT_STRING, "x", "null optionname"},
      {"n", 3, "x", "invalid option type 3"},
      {"n", OPT_STRING, nullptr, "null defaultvalue"},
      {"n", OPT_INTEGER, "12a", "invalid integer value '12a'"},
      {"n", OPT_BOOLEAN, "maybe", "invalid boolean value 'maybe'"},
  };
  // Each registration ends its child process, so "n" never gets into this list and the rows can
  // use the name again. The first row depends on tcpport from SetUp.
  for (const auto& r : reg)
    EXPECT_EXIT(opt_register(&list, r.name, r.type, r.text, 0), ::testing::ExitedWithCode(1),
                r.message);
  EXPECT_EXIT(opt_default(&list, "nothere", OPT_STRING, "x"), ::testing::ExitedWithCode(1),
              "option 'nothere' not registered");
  // The type has to match the registered one: a new default cannot turn an integer option into a
  // string.
  EXPECT_EXIT(opt_default(&list, "tcpport", OPT_STRING, "x"), ::testing::ExitedWithCode(1),
              "invalid option type 0");
  EXPECT_EXIT(opt_intvalue(&list, "region"), ::testing::ExitedWithCode(1),
              "invalid option type 0 for option 'region'");
  EXPECT_EXIT(opt_getoptions(&list, nullptr), ::testing::ExitedWithCode(1), "null filename");
  // A boolean entry refuses 2 even when it is built directly, without any text being parsed.
  EXPECT_EXIT(opt_alloc("n", OPT_BOOLEAN, nullptr, 2, 0), ::testing::ExitedWithCode(1),
              "invalid 'ivalue' parameter value '2'");
  EXPECT_EXIT(opt_alloc(nullptr, OPT_INTEGER, nullptr, 0, 0), ::testing::ExitedWithCode(1),
              "NULL 'optionname' parameter");
  EXPECT_EXIT(opt_dealloc(nullptr), ::testing::ExitedWithCode(1), "NULL parameter");
  opt_free(&list);
  opt_cleanup();
  EXPECT_EXIT(opt_intvalue(&list, "tcpport"), ::testing::ExitedWithCode(1),
              "package not initialized");
  // TearDown frees the list and closes the package again, so the package is put back into the
  // started state it expects.
  opt_init(0);
}

}  // namespace
