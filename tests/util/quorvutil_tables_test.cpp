// quorvutil -compile and -decompile, run as a user would: the sample
// configuration, round trips, the dependency loads and every error text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/util/util_run.h"

namespace {

using quorv_test::read_file;
using quorv_test::write_file;
using util_test::error_line;
using util_test::run_quorvutil;
using util_test::sample_file;

// The order in which a site compiles its tables.
const std::vector<std::string> kCompileOrder = {"rule", "region", "device", "alias", "filter"};

class QuorvutilTables : public ::testing::Test {
 protected:
  util_test::run_result compile(const std::string& table, const std::string& infile) {
    return run_quorvutil({"-compile", table, spool_.path(), infile});
  }
  util_test::run_result compile_text(const std::string& table, const std::string& text) {
    return run_quorvutil({"-compile", table, spool_.path()}, {.input = text, .env = {}});
  }
  util_test::run_result decompile(const std::string& table) {
    return run_quorvutil({"-decompile", table, spool_.path()});
  }
  void compile_sample(const std::vector<std::string>& tables = kCompileOrder) {
    for (const auto& t : tables) {
      auto r = compile(t, sample_file(t + ".txt"));
      ASSERT_EQ(r.status, 0) << t << ": " << r.err;
    }
  }
  std::string cache(const std::string& table) { return spool_.file(table + ".cache"); }
  std::string in(const std::string& name, const std::string& text) {
    std::string path = work_.file(name);
    EXPECT_TRUE(write_file(path, text));
    return path;
  }

  quorv_test::TempDir spool_{"qusp"};
  quorv_test::TempDir work_{"quwk"};
};

TEST_F(QuorvutilTables, SampleCompilesWithoutAnErrorLine) {
  for (const auto& t : kCompileOrder) {
    SCOPED_TRACE(t);
    auto r = compile(t, sample_file(t + ".txt"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(read_file(cache(t)).empty());
  }
}

// A decompiled table compiled again decompiles to the same text: the rows
// survive the round trip.  (The caches themselves differ in the source line
// numbers they keep for each row.)
TEST_F(QuorvutilTables, DecompileGivesBackTheCompiledRows) {
  compile_sample();
  quorv_test::TempDir again("qusp");
  for (const auto& t : kCompileOrder) {
    SCOPED_TRACE(t);
    auto text = decompile(t);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    auto r = run_quorvutil({"-compile", t, again.path()}, {.input = text.out, .env = {}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_quorvutil({"-decompile", t, again.path(), "-"}).out, text.out);
  }
}

TEST_F(QuorvutilTables, DecompiledLinesEndWithCrLf) {
  compile_sample({"rule", "region"});
  auto r = decompile("region");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "east localhost 4001 10\r\n"
            "east pager2.east.example.org 4001 20\r\n"
            "west pager.west.example.org 4001 10\r\n");
}

// device.cache keeps the entries as written; expdevice shows them with
// what they inherit from their class.
TEST_F(QuorvutilTables, DeviceKeepsEntriesAsWrittenExpdeviceShowsInheritance) {
  compile_sample({"rule", "region", "device"});
  const std::string own =
      "ann person class=skytel name='Ann Archer' pin=1234567 email=ann@localhost";
  const std::string inherited =
      " driver=tapm numberprefix=9 number=18007596366 password=000000 pagertype=alpha maxlen=240"
      " maxretries=10 keeptime=86400";
  auto asis = decompile("device");
  ASSERT_EQ(asis.status, 0) << asis.err;
  EXPECT_NE(asis.out.find("\r\n" + own + "\r\n"), std::string::npos) << asis.out;
  auto expanded = decompile("expdevice");
  ASSERT_EQ(expanded.status, 0) << expanded.err;
  EXPECT_NE(expanded.out.find("\r\n" + own + inherited + "\r\n"), std::string::npos)
      << expanded.out;
  // An entry without a class is the same either way.
  const std::string carl =
      "\r\ncarl person name='Carl Cole' driver=touch number=5551234 touchdelay=8\r\n";
  EXPECT_NE(asis.out.find(carl), std::string::npos);
  EXPECT_NE(expanded.out.find(carl), std::string::npos);
}

TEST_F(QuorvutilTables, CompileReadsStandardInputWithoutInfileOrWithDash) {
  compile_sample({"rule"});
  const std::string text = "east hostA 4001 10\n";
  EXPECT_EQ(compile_text("region", text).status, 0);
  EXPECT_EQ(decompile("region").out, "east hostA 4001 10\r\n");
  auto r = run_quorvutil({"-compile", "region", spool_.path(), "-"},
                         {.input = "west hostB 4002 5\n", .env = {}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(decompile("region").out, "west hostB 4002 5\r\n");
}

TEST_F(QuorvutilTables, DecompileWritesTheOutfile) {
  compile_sample({"rule", "region"});
  const std::string out = work_.file("region.txt");
  auto r = run_quorvutil({"-decompile", "region", spool_.path(), out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(out), decompile("region").out);
}

// An entry of an undefined class is reported and the compile refused; the
// cache keeps what the previous compile wrote.
TEST_F(QuorvutilTables, UndefinedClassLeavesThePreviousCache) {
  compile_sample({"rule", "region", "device"});
  const std::string before = read_file(cache("device"));
  std::string text = read_file(sample_file("device.txt"));
  text += "zed person class=nosuch pin=1\n";
  const int line = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  const std::string path = in("device.txt", text);
  auto r = compile("device", path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line("file " + cache("device") + " line " + std::to_string(line) +
                              ": device 'zed' references undefined class 'nosuch'") +
                       error_line("errors in '" + cache("device") + "', table not loaded"));
  EXPECT_EQ(read_file(cache("device")), before);
}

// Every bad line is reported before the run ends, and nothing is written.
TEST_F(QuorvutilTables, BadLinesAreAllReportedAndNothingIsSaved) {
  compile_sample({"rule"});
  const std::string before = read_file(cache("rule"));
  const std::string path = in("rule.txt",
                              "good quorvalin.msg required=action\n"
                              "bad1 nosuchformat\n"
                              "# a comment\n"
                              "bad2 quorvalin.msg required=nosuchfield\n");
  auto r = compile("rule", path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line("file " + path + " line 2: undefined format 'nosuchformat'") +
                       error_line("file " + path + " line 4: invalid field name 'nosuchfield'") +
                       error_line("invalid data, table not saved"));
  EXPECT_EQ(read_file(cache("rule")), before);
}

TEST_F(QuorvutilTables, FilterRowChecksRunWhileReading) {
  compile_sample({"rule", "region", "device"});
  auto r = compile_text("filter", "newmsg permit duptime=60\nnewmsg deny duptime=60\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line("file - line 1: 'duptime' value not allowed here") +
                       error_line("invalid data, table not saved"));
}

TEST_F(QuorvutilTables, AliasOfAServiceFailsTheAliasCheck) {
  compile_sample({"rule", "region", "device"});
  auto r = compile_text("alias", "svc expand=skytelsvc\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("errors in '" + cache("alias") + "'"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(cache("alias")).empty());
}

// Each table needs the caches it refers to; a missing one ends the run
// with the path of the first that is missing, in the load order.
TEST_F(QuorvutilTables, MissingDependenciesAreNamed) {
  struct Case {
    std::string table;
    std::vector<std::string> present;
    std::string message;
  };
  const std::string sp = spool_.path();
  const std::vector<Case> cases = {
      {"device", {}, "unable to open '" + sp + "/rule.cache'"},
      {"region", {}, "unable to open '" + sp + "/rule.cache'"},
      {"filter", {"rule"}, "unable to open '" + sp + "/device.cache'"},
      {"alias", {"rule"}, "unable to open '" + sp + "/region.cache'"},
      {"alias", {"rule", "region"}, "unable to open '" + sp + "/device.cache'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table + " after " + std::to_string(c.present.size()) + " tables");
    for (const auto& t : kCompileOrder) std::remove(cache(t).c_str());
    compile_sample(c.present);
    auto r = compile(c.table, sample_file(c.table + ".txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_line(c.message));
    EXPECT_TRUE(read_file(cache(c.table)).empty());
    auto d = decompile(c.table);
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.err, error_line(c.message));
  }
}

// A dependency that does not read whole counts as missing: the table would
// otherwise be checked against half a table.
TEST_F(QuorvutilTables, CorruptDependencyIsNotUsed) {
  ASSERT_TRUE(write_file(cache("rule"), "not a table cache"));
  auto r = compile("device", sample_file("device.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(error_line("unable to open '" + spool_.path() + "/rule.cache'")),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(cache("device")).empty());
}

TEST_F(QuorvutilTables, DeviceCacheFailingItsCheckIsInvalidData) {
  compile_sample({"rule", "region", "device"});
  // A leased-line rule without prefix: bob, who has one, no longer checks.
  std::string rules = read_file(sample_file("rule.txt"));
  const size_t prefix = rules.find("optional=prefix ", rules.find("device.tapd quorvalin.device"));
  rules.erase(prefix, std::string("optional=prefix ").size());
  ASSERT_EQ(compile_text("rule", rules).status, 0);
  auto r = compile("alias", sample_file("alias.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(error_line("invalid data in '" + cache("device") + "'")), std::string::npos)
      << r.err;
  auto d = decompile("expdevice");
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.err.find(error_line("invalid data in '" + cache("device") + "'")), std::string::npos);
}

TEST_F(QuorvutilTables, InvalidTableWords) {
  compile_sample({"rule"});
  auto r = compile("expdevice", sample_file("device.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line("invalid table 'expdevice'"));
  auto d = decompile("msg");
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, error_line("invalid table 'msg'"));
}

TEST_F(QuorvutilTables, UnopenableFiles) {
  compile_sample({"rule"});
  const std::string missing = work_.file("missing.txt");
  auto r = compile("region", missing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, error_line("unable to open '" + missing + "'"));

  auto d = decompile("region");
  EXPECT_EQ(d.status, 1);
  EXPECT_EQ(d.err, error_line("unable to open '" + cache("region") + "'"));

  // A spool directory that does not exist: nothing to write into.
  const std::string nospool = work_.file("nospool");
  auto w = run_quorvutil({"-compile", "rule", nospool, sample_file("rule.txt")});
  EXPECT_EQ(w.status, 1);
  const std::string last = error_line("unable to write '" + nospool + "/rule.cache'");
  ASSERT_GE(w.err.size(), last.size());
  EXPECT_EQ(w.err.substr(w.err.size() - last.size()), last);

  compile_sample({"region"});
  const std::string nodir = work_.file("nodir/region.txt");
  auto o = run_quorvutil({"-decompile", "region", spool_.path(), nodir});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, error_line("unable to open '" + nodir + "'"));
}

// A cache without data reads as an empty table (the loader says so) and
// gives an empty text.
TEST_F(QuorvutilTables, EmptyCacheDecompilesToNothing) {
  compile_sample({"rule"});
  ASSERT_TRUE(write_file(cache("region"), ""));
  auto r = decompile("region");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("missing or invalid data"), std::string::npos);
}

TEST_F(QuorvutilTables, DecompileOntoAFullDiskFails) {
  compile_sample({"rule", "region"});
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto r = run_quorvutil({"-decompile", "region", spool_.path(), "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(error_line("unable to write '/dev/full'")), std::string::npos) << r.err;
}

TEST_F(QuorvutilTables, CachesAreWrittenWithTheCacheMode) {
  compile_sample({"rule"});
  struct stat st {};
  ASSERT_EQ(stat(cache("rule").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only the cache is left behind: no temporary file.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(spool_.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// The TAP password stays out of every trace, even at the highest level; the
// decompiled text, like the text file, holds it.
TEST_F(QuorvutilTables, TracesNeverShowThePassword) {
  compile_sample({"rule", "region"});
  auto c =
      run_quorvutil({"-x", "9", "-compile", "device", spool_.path(), sample_file("device.txt")});
  EXPECT_EQ(c.status, 0);
  EXPECT_NE(c.err.find("********"), std::string::npos);
  EXPECT_EQ(c.err.find("password=000000"), std::string::npos);
  EXPECT_EQ(c.err.find("000000"), std::string::npos);
  auto d = run_quorvutil({"-x", "9", "-decompile", "expdevice", spool_.path()});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err.find("000000"), std::string::npos);
  EXPECT_NE(d.out.find(" password=000000 "), std::string::npos);
}

}  // namespace
