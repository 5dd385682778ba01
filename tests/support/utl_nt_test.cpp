// NT service, event-log source and registry helpers, through the platform
// layer's stand-in in a fresh root per test.
#include "support/utl_nt.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plt_reg.h"
#include "platform/plt_svc.h"
#include "support/utl.h"
#include "tests/testlib/log_capture.h"

namespace {

namespace fs = std::filesystem;
using quorv_test::TempDir;

// The last part of the key is the application name, so it has to match the name the tests pass to
// utl_ntmsginstall and utl_ntmsgremove.
const char kSource[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Quorvalin (quorvd)";
const char kVersion[] = "SOFTWARE\\Kelvardyn\\Quorvalin\\CurrentVersion";

// Calls the service, event-log source and registry helpers and checks each result in three ways:
// the return value, the logged error texts, and the state left behind, read through the plt_
// functions or the file system. SetUp names a root inside a new temporary directory before the
// package starts, so tests share no services or keys. Since errors() returns only messages not yet
// collected, a test has to call it after each step, or old messages turn up in a later comparison.
class NtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root lies one level below the temporary directory, so that something written just
    // outside it can still be noticed there.
    root_ = dir_.file("root");
    setenv("QUORV_PLATFORM_ROOT", root_.c_str(), 1);
    log_ = std::make_unique<quorv_test::LogCapture>();
    utl_init(0);
  }
  void TearDown() override {
    // The package is closed while the capture still exists, so anything it logs on the way out is
    // caught too.
    utl_cleanup();
    log_.reset();
  }
  // The error texts logged since the last call ("(errno text)" cut off when
  // strip is set, since its wording is the C library's).
  std::vector<std::string> errors(bool strip = true) {
    // The marker also matches lines that say "internal error: ", so both kinds of message are
    // collected.
    std::vector<std::string> all = log_->lines_after(" error: ");
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    if (strip)
      for (std::string& e : fresh) {
        // The last " (" is taken because names can contain one as well: in
        // "RegOpenKeyEx(...\Quorvalin (quorvd)) failed (text)" only "(text)" may go. The brackets
        // right after a function name have no space before them and are not found.
        size_t p = e.rfind(" (");
        if (p != std::string::npos && e.back() == ')') e.erase(p);
      }
    return fresh;
  }
  // Writes type and bytes exactly as given, past the utl_ helpers, so tests can create values of
  // types that utl_ntregvalueinstall has no argument for. A failed assertion here leaves only this
  // helper, not the calling test.
  void set_raw(const char* path, const char* name, unsigned type, const std::string& data) {
    plt_regkey k;
    ASSERT_EQ(0, plt_regcreatekey(path, k));
    ASSERT_EQ(0, plt_regsetvalue(k, name, type, data.data(), data.size()));
  }
  // Makes an installed service look running by writing its status file. The pid is that of the
  // test itself, a process sure to exist while the test runs.
  void mark_running(const char* name) {
    plt_scm scm;
    plt_svc svc;
    ASSERT_EQ(0, plt_scmopen(scm));
    ASSERT_EQ(0, plt_svcopen(scm, name, svc));
    plt_svcstatus st;
    st.state = PLT_SVC_RUNNING;
    st.pid = getpid();
    ASSERT_TRUE(quorv_test::write_file(svc.dir + "/status", plt_svcstatusline(st) + "\n"));
  }
  using Strings = std::vector<std::string>;
  TempDir dir_;
  std::string root_;
  std::unique_ptr<quorv_test::LogCapture> log_;
  // The number of messages errors() has already handed out.
  size_t seen_ = 0;
};

TEST_F(NtTest, Services) {
  EXPECT_EQ(1, utl_ntsrvinstall("quorvd", "Quorvalin server",
                                "/opt/quorv/BIN/quorvd -S /var/spool/quorv"));
  EXPECT_EQ(Strings{}, errors());
  EXPECT_TRUE(fs::is_directory(root_ + "/services/quorvd"));

  struct Case {
    std::function<int()> call;
    int result;
    Strings messages;
  };
  // These rows need quorvd to be installed already. "QUORVD" collides with it, so service names
  // are compared without regard to case.
  const Case cases[] = {
      // Installing twice fails at creation.
      {[] { return utl_ntsrvinstall("QUORVD", "Other", "/bin/true"); },
       0,
       {"CreateService(QUORVD,Other,/bin/true) failed"}},
      {[] { return utl_ntsrvremove("Apache"); }, 0, {"OpenService(Apache) failed"}},
      {[] { return utl_ntsrvremove("../services"); }, 0, {"OpenService(../services) failed"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.call());
    EXPECT_EQ(c.messages, errors());
  }

  // Running: left installed, and the message has no system error text.
  mark_running("quorvd");
  EXPECT_EQ(0, utl_ntsrvremove("quorvd"));
  // The message is compared uncut here; otherwise a system error text at its end would go
  // unnoticed.
  EXPECT_EQ(Strings{"Service 'quorvd' still running"}, errors(false));
  EXPECT_TRUE(fs::is_directory(root_ + "/services/quorvd"));

  // Without the status file the service no longer counts as running, and the same removal
  // succeeds.
  fs::remove(root_ + "/services/quorvd/status");
  EXPECT_EQ(1, utl_ntsrvremove("Quorvd"));
  EXPECT_EQ(Strings{}, errors());
  EXPECT_FALSE(fs::exists(root_ + "/services/quorvd"));
}

TEST_F(NtTest, EventLogSource) {
  EXPECT_EQ(1, utl_ntmsginstall("Quorvalin (quorvd)", "C:\\quorv\\quorvmsg.dll"));
  // Installing again replaces the first path; the value read back below is this one, with
  // %SystemRoot% left unexpanded.
  EXPECT_EQ(1, utl_ntmsginstall("Quorvalin (quorvd)", "%SystemRoot%\\quorvmsg.dll"));
  EXPECT_EQ(Strings{}, errors());
  plt_regkey k;
  ASSERT_EQ(0, plt_regopenkey(kSource, 0, k));
  unsigned type = 0;
  std::string data;
  ASSERT_EQ(0, plt_regqueryvalue(k, "EventMessageFile", type, data));
  EXPECT_EQ(unsigned{PLT_REG_EXPAND_SZ}, type);
  // The raw string data includes its closing NUL.
  EXPECT_EQ(std::string("%SystemRoot%\\quorvmsg.dll") + '\0', data);
  ASSERT_EQ(0, plt_regqueryvalue(k, "TypesSupported", type, data));
  EXPECT_EQ(unsigned{PLT_REG_DWORD}, type);
  uint32_t seven = 7;
  // The number is stored as four bytes in the machine's own order, while utl_ntregvalueget returns
  // it as decimal text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&seven), 4), data);
  EXPECT_EQ(std::optional<std::string>("7"), utl_ntregvalueget(kSource, "TypesSupported"));

  // Without TypesSupported: the first value goes, then the sequence stops.
  ASSERT_EQ(0, plt_regdeletevalue(k, "TypesSupported"));
  EXPECT_EQ(0, utl_ntmsgremove("Quorvalin (quorvd)"));
  EXPECT_EQ(Strings{std::string("RegDeleteValue(") + kSource + ",TypesSupported) failed"},
            errors());
  EXPECT_EQ(-1, plt_regqueryvalue(k, "EventMessageFile", type, data));
  EXPECT_EQ(0, plt_regopenkey(kSource, 0, k));  // the key stays

  // Installing over the half-removed source makes it complete again, so the next removal gets
  // through to the key.
  EXPECT_EQ(1, utl_ntmsginstall("Quorvalin (quorvd)", "x.dll"));
  EXPECT_EQ(1, utl_ntmsgremove("Quorvalin (quorvd)"));
  EXPECT_EQ(Strings{}, errors());
  EXPECT_EQ(-1, plt_regopenkey(kSource, 0, k));
  EXPECT_EQ(0, utl_ntmsgremove("Quorvalin (quorvd)"));
  EXPECT_EQ(Strings{std::string("RegOpenKeyEx(") + kSource + ") failed"}, errors());
  // A name that would leave the registry creates nothing.
  EXPECT_EQ(0, utl_ntmsginstall("../../../escape", "x.dll"));
  EXPECT_EQ(1u, errors().size());
  EXPECT_FALSE(fs::exists(dir_.file("escape")));
}

TEST_F(NtTest, KeysAndValues) {
  uint32_t dw1234 = 1234;
  set_raw("SOFTWARE\\Types", "dword", PLT_REG_DWORD,
          std::string(reinterpret_cast<char*>(&dw1234), 4));
  set_raw("SOFTWARE\\Types", "sz", PLT_REG_SZ, std::string("hello world") + '\0');
  set_raw("SOFTWARE\\Types", "expand", PLT_REG_EXPAND_SZ, std::string("%HOME%\\x") + '\0');
  // The length is given because the data holds NUL bytes: two strings, each with its own NUL, and
  // one more to end the list.
  set_raw("SOFTWARE\\Types", "multi", PLT_REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  set_raw("SOFTWARE\\Types", "binary", PLT_REG_BINARY, std::string("\x01\x02", 2));
  set_raw("SOFTWARE\\Types", "none", PLT_REG_NONE, "");
  // From here on types are given as bare numbers. 6 and 8 are reported as unsupported, a plain
  // error, but 5 and 11 as unrecognized, an internal error.
  set_raw("SOFTWARE\\Types", "link", 6, "x");
  set_raw("SOFTWARE\\Types", "resource", 8, "x");
  set_raw("SOFTWARE\\Types", "bigendian", 5, "xxxx");
  set_raw("SOFTWARE\\Types", "qword", 11, "xxxxxxxx");

  struct Get {
    const char* name;
    std::optional<std::string> value;
    const char* message;  // error text, "" for none
    bool internal;
  };
  const Get gets[] = {
      {"dword", "1234", "", false},
      {"sz", "hello world", "", false},
      {"expand", "%HOME%\\x", "", false},
      {"multi", std::nullopt, "unsupported value type '7'", false},
      {"binary", std::nullopt, "unsupported value type '3'", false},
      {"none", std::nullopt, "unsupported value type '0'", false},
      {"link", std::nullopt, "unsupported value type '6'", false},
      {"resource", std::nullopt, "unsupported value type '8'", false},
      {"bigendian", std::nullopt, "unrecognized value type '5'", true},
      {"qword", std::nullopt, "unrecognized value type '11'", true},
      {"missing", std::nullopt, "RegQueryValueEx(software\\types,missing) failed", false},
  };
  for (const Get& g : gets) {
    // The key was written as "SOFTWARE\Types" and is read in lower case, so every row also checks
    // that key names ignore case.
    EXPECT_EQ(g.value, utl_ntregvalueget("software\\types", g.name)) << g.name;
    // Level 5 reports go on as internal errors naming the function.
    Strings want;
    if (*g.message)
      want.push_back((g.internal ? "[utl_ntregvalueget] " : "") + std::string(g.message));
    EXPECT_EQ(want, errors()) << g.name;
    if (g.internal) {
      EXPECT_NE(std::string::npos, log_->text().find("internal error: [utl_ntregvalueget]"));
    }
  }

  struct Case {
    std::function<int()> call;
    int result;
    Strings messages;
  };
  // The rows build on each other and must stay in order: the key is created before values go into
  // it, and Minus can be removed once but not twice. Removing SOFTWARE\Kelvardyn fails because the
  // key still has a subkey.
  const Case cases[] = {
      {[] { return utl_ntregvalueinstall("SOFTWARE\\None", "Path", "/opt", 0); },
       0,
       {"RegOpenKeyEx(SOFTWARE\\None) failed"}},
      {[] { return utl_ntregkeyinstall(kVersion); }, 1, {}},
      {[] { return utl_ntregkeyinstall(kVersion); }, 1, {}},
      {[] { return utl_ntregvalueinstall(kVersion, "Path", "/opt/quorv", 0); }, 1, {}},
      {[] { return utl_ntregvalueinstall(kVersion, "Count", "42", 1); }, 1, {}},
      {[] { return utl_ntregvalueinstall(kVersion, "Minus", "-1", 1); }, 1, {}},
      {[] { return utl_ntregvalueinstall(kVersion, "Bad", "forty", 1); },
       0,
       {"invalid integer value 'forty'"}},
      {[] { return utl_ntregvalueremove(kVersion, "Minus"); }, 1, {}},
      {[] { return utl_ntregvalueremove(kVersion, "Minus"); },
       0,
       {std::string("RegDeleteValue(") + kVersion + ",Minus) failed"}},
      {[] { return utl_ntregvalueremove("SOFTWARE\\None", "x"); },
       0,
       {"RegOpenKeyEx(SOFTWARE\\None) failed"}},
      {[] { return utl_ntregkeyremove("SOFTWARE\\Kelvardyn"); },
       0,
       {"RegDeleteKey(SOFTWARE\\Kelvardyn) failed"}},
      {[] { return utl_ntregkeyremove("SOFTWARE\\None"); },
       0,
       {"RegDeleteKey(SOFTWARE\\None) failed"}},
      {[] { return utl_ntregkeyinstall("..\\..\\..\\tmp"); },
       0,
       {"RegCreateKey(..\\..\\..\\tmp) failed"}},
      {[] { return utl_ntregkeyinstall("\\SOFTWARE"); }, 0, {"RegCreateKey(\\SOFTWARE) failed"}},
      {[] { return utl_ntregkeyinstall(""); }, 0, {"RegCreateKey() failed"}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].result, cases[i].call()) << "case " << i;
    // "invalid integer value" carries no system error text: compare whole.
    EXPECT_EQ(cases[i].messages, errors(i != 6)) << "case " << i;
  }
  // Stored as "Path" and asked for as "PATH": value names ignore case as well.
  EXPECT_EQ(std::optional<std::string>("/opt/quorv"), utl_ntregvalueget(kVersion, "PATH"));
  EXPECT_EQ(std::optional<std::string>("42"), utl_ntregvalueget(kVersion, "Count"));
  EXPECT_EQ(std::nullopt, utl_ntregvalueget(kVersion, "Bad"));  // nothing written
  EXPECT_EQ(std::nullopt, utl_ntregvalueget(kVersion, "Minus"));
  // Throws away the messages of the two failed lookups above, which would otherwise appear in the
  // comparison further down.
  errors();
  EXPECT_EQ(1, utl_ntregvalueinstall(kVersion, "Minus", "-1", 1));
  EXPECT_EQ(std::optional<std::string>("-1"), utl_ntregvalueget(kVersion, "Minus"));  // round trip
  // The key still holds Path, Count and Minus; values do not prevent removal, unlike subkeys.
  EXPECT_EQ(1, utl_ntregkeyremove(kVersion));
  EXPECT_EQ(std::nullopt, utl_ntregvalueget(kVersion, "Path"));
  EXPECT_EQ(Strings{std::string("RegOpenKeyEx(") + kVersion + ") failed"}, errors());
  // The refused paths left nothing outside the root.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
}

using NtDeathTest = NtTest;

// The alias gives this test a suite name ending in DeathTest, and GoogleTest runs such suites
// before the others.
TEST_F(NtDeathTest, BrokenCallsAreInternalErrors) {
  struct Case {
    std::function<void()> call;
    const char* text;
  };
  const Case cases[] = {
      {[] { utl_ntsrvinstall(nullptr, "d", "p"); }, "NULL service name"},
      {[] { utl_ntsrvinstall("s", nullptr, "p"); }, "NULL display name"},
      {[] { utl_ntsrvinstall("s", "d", nullptr); }, "NULL service path"},
      {[] { utl_ntsrvremove(nullptr); }, "NULL 'sname' parameter"},
      {[] { utl_ntmsginstall(nullptr, "x"); }, "NULL application name"},
      {[] { utl_ntmsginstall("a", nullptr); }, "NULL DLL path"},
      {[] { utl_ntmsgremove(nullptr); }, "NULL application name"},
      {[] { utl_ntregkeyinstall(nullptr); }, "NULL registry path"},
      {[] { utl_ntregkeyremove(nullptr); }, "NULL registry path"},
      {[] { utl_ntregvalueinstall("k", nullptr, "v", 0); }, "NULL name"},
      {[] { utl_ntregvalueinstall("k", "n", nullptr, 0); }, "NULL value"},
      {[] { utl_ntregvalueinstall("k", "n", "v", 2); }, "invalid value type '2'"},
      {[] { utl_ntregvalueremove("k", nullptr); }, "NULL name"},
      {[] { utl_ntregvalueget(nullptr, "n"); }, "NULL registry path"},
      {[] {
         // The flag is cleared by hand after the cleanup to reach the check for a package that was
         // never started. This happens in the child process, so the fixture's own package is
         // untouched.
         utl_cleanup();
         utl_initialized = false;
         utl_ntregvalueget("k", "n");
       },
       "package not initialized"},
  };
  for (const Case& c : cases) {
    // The child sends its log to stderr first, since the fixture captures it and the expected text
    // is only looked for on stderr.
    EXPECT_EXIT(
        {
          quorv_test::log_to_stderr();
          c.call();
        },
        ::testing::ExitedWithCode(1), c.text);
  }
}

}  // namespace
