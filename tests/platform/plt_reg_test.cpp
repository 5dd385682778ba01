// Registry stand-in: keys, values, path checks and concurrent writers.
#include "platform/plt_reg.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/plt_host.h"
#include "tests/testlib/test_env.h"

namespace {

using quorv_test::TempDir;
namespace fs = std::filesystem;

// Gives each test a registry root of its own inside a temporary directory. The root is named but
// not created, which the test of missing keys relies on.
class RegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.file("root");
    setenv("QUORV_PLATFORM_ROOT", root_.c_str(), 1);
  }
  std::string hklm() const { return root_ + "/registry/HKEY_LOCAL_MACHINE"; }
  int set_sz(const plt_regkey& k, const char* name, const std::string& text,
             unsigned type = PLT_REG_SZ) {
    // The size counts the terminating NUL, so "x" is stored as two bytes. Queries are expected to
    // hand the NUL back too.
    return plt_regsetvalue(k, name, type, text.c_str(), text.size() + 1);
  }
  TempDir dir_;
  std::string root_;
};

TEST_F(RegTest, KeysAndValuesBehaveAsTheCallersExpect) {
  plt_regkey k;
  ASSERT_EQ(0, plt_regcreatekey("SOFTWARE\\Kelvardyn\\Quorvalin\\CurrentVersion", k));
  EXPECT_TRUE(fs::is_directory(hklm() + "/SOFTWARE/Kelvardyn/Quorvalin/CurrentVersion"));
  EXPECT_EQ(fs::perms(0755), fs::status(k.dir).permissions() & fs::perms::mask);
  EXPECT_EQ(0, set_sz(k, "Path", "C:\\quorv\ttab\nline"));
  // Above 2147483647, so a signed conversion on the way to the file or back would change the
  // number.
  uint32_t dw = 4000000000u;
  EXPECT_EQ(0, plt_regsetvalue(k, "Count", PLT_REG_DWORD, &dw, sizeof dw));
  EXPECT_EQ(0, set_sz(k, "Exp", "%SystemRoot%\\x.dll", PLT_REG_EXPAND_SZ));
  // Five bytes: a, NUL, b, NUL, and the NUL the compiler adds. The last two together form the
  // empty string that ends the list.
  const char multi[] = "a\0b\0";
  EXPECT_EQ(0, plt_regsetvalue(k, "Multi", PLT_REG_MULTI_SZ, multi, sizeof multi));
  EXPECT_EQ(0, plt_regclosekey(k));
  // The first close leaves the handle closed, and a second one must report failure.
  EXPECT_EQ(-1, plt_regclosekey(k));

  // Open another way round: components and names match in any case.
  plt_regkey r;
  ASSERT_EQ(0, plt_regopenkey("software\\KELVARDYN\\quorvalin\\currentversion", 0, r));
  struct Case {
    const char* name;
    unsigned type;
    std::string data;
  };
  // The first text has 17 characters (8 for the path, a tab, 3, a newline, 4) and its NUL makes
  // 18. The DWORD comes back as its four raw bytes in host order, not as decimal text.
  const Case cases[] = {
      {"PATH", PLT_REG_SZ, std::string("C:\\quorv\ttab\nline", 17) + '\0'},
      {"count", PLT_REG_DWORD, std::string(reinterpret_cast<const char*>(&dw), 4)},
      {"Exp", PLT_REG_EXPAND_SZ, std::string("%SystemRoot%\\x.dll") + '\0'},  // not expanded
      {"Multi", PLT_REG_MULTI_SZ, std::string(multi, sizeof multi)},
  };
  for (const Case& c : cases) {
    unsigned type = 99;
    std::string data;
    ASSERT_EQ(0, plt_regqueryvalue(r, c.name, type, data)) << c.name;
    EXPECT_EQ(c.type, type) << c.name;
    EXPECT_EQ(c.data, data) << c.name;
  }
  // One line per value, whatever the bytes.
  std::string file = quorv_test::read_file(r.dir + "/.values");
  // The Path text contains a newline; stored unescaped, it would make five lines out of four
  // values.
  EXPECT_EQ(4, std::count(file.begin(), file.end(), '\n')) << file;
  // The name keeps the spelling it was first written with, although queries match it in any case.
  EXPECT_NE(std::string::npos, file.find("4\tCount\t4000000000\n")) << file;

  // Replacing keeps one value; deleting removes it.
  EXPECT_EQ(0, set_sz(r, "path", "/opt/quorv"));
  unsigned type = 0;
  std::string data;
  ASSERT_EQ(0, plt_regqueryvalue(r, "Path", type, data));
  // Written as "path" and read as "Path". Had the write added a second value instead of replacing
  // the first, the old text could come back.
  EXPECT_EQ(std::string("/opt/quorv") + '\0', data);
  EXPECT_EQ(0, plt_regdeletevalue(r, "Multi"));
  errno = 0;
  EXPECT_EQ(-1, plt_regdeletevalue(r, "Multi"));
  EXPECT_EQ(ENOENT, errno);
  errno = 0;
  EXPECT_EQ(-1, plt_regqueryvalue(r, "Multi", type, data));
  EXPECT_EQ(ENOENT, errno);
  // A DWORD is exactly four bytes.
  errno = 0;
  EXPECT_EQ(-1, plt_regsetvalue(r, "Bad", PLT_REG_DWORD, "12", 2));
  EXPECT_EQ(EINVAL, errno);
}

TEST_F(RegTest, MissingKeysSubkeysAndDeletion) {
  plt_regkey k;
  errno = 0;
  EXPECT_EQ(-1, plt_regopenkey("SOFTWARE\\Nothing", 0, k));  // no registry yet
  EXPECT_EQ(ENOENT, errno);
  EXPECT_FALSE(fs::exists(root_));  // opening created nothing

  // Creates A on the way to A\B, so two deletions are needed below, the subkey first.
  ASSERT_EQ(0, plt_regcreatekey("A\\B", k));
  ASSERT_EQ(0, set_sz(k, "v", "x"));
  plt_regkey again;
  ASSERT_EQ(0, plt_regcreatekey("a\\b", again));  // opens the existing key
  // The second spelling must lead to the existing directory; a new directory "a" beside "A" would
  // split the key in two.
  EXPECT_EQ(k.dir, again.dir);

  struct Case {
    const char* path;
    int err;
  };
  const Case cases[] = {
      {"A\\Nothing", ENOENT},  // missing key
      {"A", ENOTEMPTY},        // has a subkey
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(-1, plt_regdeletekey(c.path)) << c.path;
    EXPECT_EQ(c.err, errno) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(hklm() + "/A/B"));
  EXPECT_EQ(0, plt_regdeletekey("a\\B"));  // takes its values with it
  EXPECT_FALSE(fs::exists(hklm() + "/A/B"));
  EXPECT_EQ(0, plt_regdeletekey("A"));
  errno = 0;
  EXPECT_EQ(-1, plt_regopenkey("A", 0, k));
  EXPECT_EQ(ENOENT, errno);
  // A handle to a deleted key fails cleanly.
  errno = 0;
  // again still names the directory of the deleted A\B. The write must fail rather than bring the
  // key back.
  EXPECT_EQ(-1, set_sz(again, "v", "y"));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(RegTest, PathsThatCouldLeaveTheTreeAreRefusedAndCreateNothing) {
  // Made by hand because the emptiness check below needs an existing directory, and so that a
  // refusal cannot come from a missing root.
  ASSERT_EQ(0, mkdir(root_.c_str(), 0755));
  const std::string bad[] = {
      "",
      "\\SOFTWARE",
      "SOFTWARE\\",
      "SOFTWARE\\\\x",
      "..",
      "..\\..\\x",
      "SOFTWARE\\..\\..",
      "a/b",
      "../../../tmp",
      ".hidden",
      "SOFTWARE\\.values",
      std::string(256, 'k'),
      "/etc",
  };
  for (const std::string& path : bad) {
    plt_regkey k;
    errno = 0;
    EXPECT_EQ(-1, plt_regcreatekey(path.c_str(), k)) << path;
    EXPECT_EQ(EINVAL, errno) << path;
    errno = 0;
    // EINVAL rather than ENOENT shows that the path is judged before anything is looked up.
    EXPECT_EQ(-1, plt_regopenkey(path.c_str(), 1, k)) << path;
    EXPECT_EQ(EINVAL, errno) << path;
    errno = 0;
    EXPECT_EQ(-1, plt_regdeletekey(path.c_str())) << path;
    EXPECT_EQ(EINVAL, errno) << path;
  }
  // Nothing inside the root, nothing beside it.
  EXPECT_TRUE(fs::is_empty(root_));
  // The temporary directory holds the root and nothing else. A path that climbed out by one level
  // would leave a second entry here.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
  plt_regkey k;
  // The longest component accepted: 255 characters pass, while the 256 in the list above are
  // refused.
  EXPECT_EQ(0, plt_regcreatekey(std::string(255, 'k').c_str(), k));
}

TEST_F(RegTest, DamagedValuesFileIsRefusedAndKeptAsItIs) {
  // A values file edited by hand or cut short: every read and write of the
  // key fails cleanly, and no write replaces what it cannot read.
  const std::string damaged[] = {
      "garbage\n",
      "1\tPath\n",                // no data field
      "x\tPath\t/opt\n",          // type not a number
      "\tPath\t/opt\n",           // no type
      "4\tCount\tabc\n",          // DWORD not a number
      "4\tCount\t99999999999\n",  // DWORD out of range
      "4\tCount\t\n",             // DWORD empty
      "1\tPath\t/opt\\q\n",       // unknown escape
      "1\tPath\t/opt\\x4\n",      // escape cut short
      "1\tPa\\qh\t/opt\n",        // bad escape in the name
      "1\tPath\t/opt\n\n",        // empty line
  };
  plt_regkey k;
  ASSERT_EQ(0, plt_regcreatekey("SOFTWARE\\Damaged", k));
  for (const std::string& text : damaged) {
    ASSERT_TRUE(quorv_test::write_file(k.dir + "/.values", text));
    unsigned type = 0;
    std::string data;
    errno = 0;
    // Some of the damaged lines belong to Count, yet asking for Path must give EINVAL and not
    // ENOENT: one bad line makes the whole file unreadable.
    EXPECT_EQ(-1, plt_regqueryvalue(k, "Path", type, data)) << text;
    EXPECT_EQ(EINVAL, errno) << text;
    errno = 0;
    // Even a value with another name is refused, since it would have to share the file with the
    // line that cannot be read.
    EXPECT_EQ(-1, set_sz(k, "Other", "x")) << text;
    EXPECT_EQ(EINVAL, errno) << text;
    errno = 0;
    EXPECT_EQ(-1, plt_regdeletevalue(k, "Path")) << text;
    EXPECT_EQ(EINVAL, errno) << text;
    EXPECT_EQ(text, quorv_test::read_file(k.dir + "/.values"));
  }
}

TEST_F(RegTest, TwoProcessesWritingOneKeyLoseNothing) {
  plt_regkey k;
  ASSERT_EQ(0, plt_regcreatekey("SOFTWARE\\Shared", k));
  // Two writers make 300 values in one file. If each read the file, added its value and replaced
  // it without locking out the other, values would vanish.
  const int per_writer = 150;
  pid_t kids[2];
  for (int w = 0; w < 2; ++w) {
    kids[w] = fork();
    ASSERT_GE(kids[w], 0);
    if (kids[w] == 0) {
      // The child counts its failures and reports them by exit status, because a gtest failure
      // recorded in a forked child never reaches the parent.
      int failures = 0;
      for (int i = 0; i < per_writer; ++i) {
        std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        plt_regkey mine;
        if (plt_regopenkey("SOFTWARE\\Shared", 1, mine) != 0 ||
            plt_regsetvalue(mine, name.c_str(), PLT_REG_SZ, name.c_str(), name.size() + 1) != 0)
          ++failures;
      }
      // Returning would let the child run the rest of the test as well. _exit also skips flushing
      // the output buffers copied from the parent.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t kid : kids) {
    int st = 0;
    ASSERT_EQ(kid, waitpid(kid, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < per_writer; ++i) {
      std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      unsigned type = 0;
      std::string data;
      ASSERT_EQ(0, plt_regqueryvalue(k, name.c_str(), type, data)) << name;
      EXPECT_EQ(name + '\0', data);
    }
}

TEST(PltHost, ComputerNameIsTheHostNameAndAlwaysTerminated) {
  char buf[256];
  ASSERT_EQ(0, plt_computername(buf, sizeof buf));
  // Zero-filled and offered one byte short, so want ends in a NUL even if gethostname cuts the
  // name.
  char want[256] = {};
  gethostname(want, sizeof want - 1);
  EXPECT_STREQ(want, buf);
  size_t len = std::strlen(want);
  // A one-character name fits into two bytes with its NUL, so the short-buffer case needs at least
  // two.
  if (len >= 2) {
    // Filled with x so that the NUL checked below must have been written by the call, even though
    // it fails.
    char small[2] = {'x', 'x'};
    errno = 0;
    EXPECT_EQ(-1, plt_computername(small, sizeof small));
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_EQ('\0', small[1]);
  }
  errno = 0;
  EXPECT_EQ(-1, plt_computername(buf, 0));
  EXPECT_EQ(EINVAL, errno);
}

}  // namespace
