// libQVDLL.so loaded with dlopen, as an installer loads it, against the
// platform's service manager in a temporary root with real service
// processes; and the removal in-process through the same manager with the
// sleep hook, for the limit of the wait.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plt_proc.h"
#include "platform/plt_svc.h"
#include "tests/testlib/test_env.h"
#include "uninstall/qvdll.h"
#include "uninstall/qvdll_plt.h"
#include "uninstall/qvdll_remove.h"

namespace {

using quorv_test::read_file;
using quorv_test::TempDir;
using quorv_test::wait_for;
namespace fs = std::filesystem;

// The library and its entry points, looked up by name.
struct Hook {
  void* handle = nullptr;
  qvdll_ntsrvremove_fn ntsrvremove = nullptr;
  qvdll_uninstfn initialize = nullptr;
  qvdll_uninstfn uninitialize = nullptr;
};

const Hook& hook() {
  static const Hook h = [] {
    Hook k;
    k.handle = dlopen(QVDLL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (k.handle == nullptr) return k;
    k.ntsrvremove = reinterpret_cast<qvdll_ntsrvremove_fn>(dlsym(k.handle, "qvdll_ntsrvremove"));
    k.initialize = reinterpret_cast<qvdll_uninstfn>(dlsym(k.handle, "UninstInitialize"));
    k.uninitialize = reinterpret_cast<qvdll_uninstfn>(dlsym(k.handle, "UninstUnInitialize"));
    return k;
  }();
  return h;
}

// A service process has ended once it is gone or a zombie: it runs
// detached, and the reaper of orphans may take its time.
bool ended(pid_t pid) {
  if (!plt_procalive(pid)) return true;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

int count_lines(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t pos = text.find(line + "\n"); pos != std::string::npos;
       pos = text.find(line + "\n", pos + 1))
    if (pos == 0 || text[pos - 1] == '\n') ++n;
  return n;
}

class QvdllHook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, hook().handle) << dlerror();
    ASSERT_NE(nullptr, hook().ntsrvremove);
    ASSERT_NE(nullptr, hook().initialize);
    ASSERT_NE(nullptr, hook().uninitialize);
    root_ = dir_.file("root");
    setenv("QUORV_PLATFORM_ROOT", root_.c_str(), 1);
    unsetenv("QUORV_SCM_SERVICE");
  }
  // Ends every service process a test left running (they run detached, so
  // by pid); a process ends on SIGTERM in every mode.
  void TearDown() override {
    for (pid_t pid : started_) {
      if (!ended(pid)) kill(pid, SIGTERM);
      EXPECT_TRUE(wait_for([&] { return ended(pid); })) << pid;
    }
  }

  std::string log_of(const std::string& name) { return dir_.file(name + ".log"); }
  // Installs a service running the test service program in a mode.
  plt_svc install(const std::string& name, const std::string& mode = "") {
    plt_scm scm;
    EXPECT_EQ(0, plt_scmopen(scm));
    std::string cmdline = std::string("\"") + PLT_TESTSVC + "\" \"" + log_of(name) + "\"";
    if (!mode.empty()) cmdline += " " + mode;
    plt_svcconfig cfg{name, "Test " + name, cmdline, {"Tcpip", "NuTCRACKER Kernel"}};
    plt_svc svc;
    EXPECT_EQ(0, plt_svccreate(scm, cfg, svc)) << name;
    return svc;
  }
  // Installs and starts it; the pid of the running service process.
  pid_t start(const std::string& name, const std::string& mode = "") {
    plt_svc svc = install(name, mode);
    EXPECT_EQ(0, plt_svcstart(svc)) << name;
    plt_svcstatus st;
    EXPECT_EQ(0, plt_svcquerystatus(svc, st));
    EXPECT_EQ(PLT_SVC_RUNNING, st.state) << name;
    started_.push_back(static_cast<pid_t>(st.pid));
    return static_cast<pid_t>(st.pid);
  }
  bool installed(const std::string& name) {
    plt_scm scm;
    plt_svc svc;
    return plt_scmopen(scm) == 0 && plt_svcopen(scm, name.c_str(), svc) == 0;
  }
  plt_svcstate state(const std::string& name) {
    plt_scm scm;
    plt_svc svc;
    plt_svcstatus st;
    EXPECT_EQ(0, plt_scmopen(scm));
    EXPECT_EQ(0, plt_svcopen(scm, name.c_str(), svc)) << name;
    EXPECT_EQ(0, plt_svcquerystatus(svc, st)) << name;
    return st.state;
  }
  std::string log(const std::string& name) { return read_file(log_of(name)); }

  TempDir dir_{"qvdll"};
  std::string root_;
  std::vector<pid_t> started_;
};

TEST_F(QvdllHook, NothingInstalledIsRemovedAlready) {
  // The root does not exist yet: the manager creates its database.
  EXPECT_EQ(0u, hook().ntsrvremove("quorvd"));
  EXPECT_EQ(0u, hook().initialize(0, 0, 0));
  EXPECT_TRUE(fs::is_directory(root_ + "/services"));
  // Names the manager refuses cannot be opened either.
  for (const char* name : {"", "../services", "a/b", ".lock"}) {
    EXPECT_EQ(0u, hook().ntsrvremove(name)) << name;
  }
  EXPECT_TRUE(fs::is_empty(root_ + "/services"));
}

TEST_F(QvdllHook, StopsTheRunningServerAndRemovesBothServices) {
  pid_t server = start("quorvd");
  install("Apache");  // installed, never started
  EXPECT_EQ(0u, hook().initialize(1, 2, 3));
  EXPECT_FALSE(installed("quorvd"));
  EXPECT_FALSE(installed("Apache"));
  EXPECT_TRUE(wait_for([&] { return ended(server); }));
  // One stop request, and the service went through its own stop in order.
  EXPECT_EQ(1, count_lines(log("quorvd"), "control 1"));
  EXPECT_EQ(1, count_lines(log("quorvd"), "status STOPPED"));
  EXPECT_TRUE(wait_for([&] { return log("quorvd").find("sigterm main=1") != std::string::npos; }));
  // A stopped service is deleted without any stop request.
  EXPECT_FALSE(fs::exists(log_of("Apache")));
}

TEST_F(QvdllHook, NamesMatchWithoutRegardToCase) {
  pid_t web = start("apache");
  EXPECT_EQ(0u, hook().initialize(0, 0, 0));
  EXPECT_FALSE(installed("apache"));
  EXPECT_TRUE(wait_for([&] { return ended(web); }));
}

TEST_F(QvdllHook, WaitsForAServiceThatTakesAWhileToStop) {
  start("Apache", "slowstop");
  // The service stays in STOP_PENDING until it is released, a second after
  // the request went out; the hook polls meanwhile.
  std::thread release([&] {
    wait_for([&] { return log("Apache").find("control 1\n") != std::string::npos; });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    quorv_test::write_file(log_of("Apache") + ".release", "");
  });
  EXPECT_EQ(0u, hook().ntsrvremove("Apache"));
  release.join();
  EXPECT_FALSE(installed("Apache"));
  EXPECT_EQ(1, count_lines(log("Apache"), "control 1"));
}

TEST_F(QvdllHook, ServerThatWillNotStopStaysAndTheWebServerIsUntouched) {
  start("quorvd", "nostop");
  start("Apache");
  EXPECT_EQ(QVDLL_FAILED, hook().initialize(0, 0, 0));
  // The first request and three repeats, then the hook gives up.
  EXPECT_EQ(4, count_lines(log("quorvd"), "control 1"));
  EXPECT_TRUE(installed("quorvd"));
  EXPECT_EQ(PLT_SVC_RUNNING, state("quorvd"));
  EXPECT_EQ(std::string::npos, log("Apache").find("control"));
  EXPECT_EQ(PLT_SVC_RUNNING, state("Apache"));
  // Apache on its own is still removable.
  EXPECT_EQ(0u, hook().ntsrvremove("Apache"));
  EXPECT_FALSE(installed("Apache"));
  EXPECT_EQ(QVDLL_FAILED, hook().ntsrvremove("quorvd"));
  EXPECT_EQ(8, count_lines(log("quorvd"), "control 1"));
}

TEST_F(QvdllHook, DamagedStatusReadsAsStoppedAndTheServiceIsRemoved) {
  plt_svc svc = install("quorvd");
  install("Apache");
  ASSERT_TRUE(quorv_test::write_file(svc.dir + "/status", "garbage\n"));
  EXPECT_EQ(0u, hook().initialize(0, 0, 0));
  EXPECT_FALSE(installed("quorvd"));
  EXPECT_FALSE(installed("Apache"));
}

TEST_F(QvdllHook, FailuresOfTheManagerGiveMinusOne) {
  plt_svc svc = install("quorvd");

  // A service that claims to run but has no control channel (its process
  // lives, the dispatcher is gone): the stop request fails.
  plt_svcstatus running;
  running.state = PLT_SVC_RUNNING;
  running.controls = PLT_SVC_ACCEPT_STOP;
  running.pid = getpid();
  ASSERT_TRUE(quorv_test::write_file(svc.dir + "/status", plt_svcstatusline(running) + "\n"));
  EXPECT_EQ(QVDLL_FAILED, hook().ntsrvremove("quorvd"));
  EXPECT_TRUE(installed("quorvd"));

  // No manager: the root is a plain file.
  std::string file = dir_.file("plain");
  ASSERT_TRUE(quorv_test::write_file(file, ""));
  setenv("QUORV_PLATFORM_ROOT", file.c_str(), 1);
  EXPECT_EQ(QVDLL_FAILED, hook().ntsrvremove("quorvd"));
  EXPECT_EQ(QVDLL_FAILED, hook().initialize(0, 0, 0));
  setenv("QUORV_PLATFORM_ROOT", root_.c_str(), 1);
}

TEST_F(QvdllHook, UnInitializeDoesNothing) {
  start("quorvd");
  install("Apache");
  const uint32_t args[][3] = {{0, 0, 0}, {1, 2, 3}, {UINT32_MAX, UINT32_MAX, UINT32_MAX}};
  for (const auto& a : args) EXPECT_EQ(0u, hook().uninitialize(a[0], a[1], a[2]));
  EXPECT_EQ(PLT_SVC_RUNNING, state("quorvd"));
  EXPECT_EQ(std::string::npos, log("quorvd").find("control"));
  EXPECT_TRUE(installed("Apache"));
}

// The wait's limit on the real manager: a service stuck in STOP_PENDING is
// polled 1200 times, 100 ms apart, then left installed.  The sleep hook
// makes the polls instant (the library has its own copy of the platform
// layer, so this runs the same removal in-process).
std::atomic<int> hooked_sleeps{0};
std::atomic<unsigned> hooked_ms{0};
void count_sleep(unsigned ms) {
  ++hooked_sleeps;
  hooked_ms += ms;
}

TEST_F(QvdllHook, ServiceStuckStoppingIsPolled1200TimesAndLeftInstalled) {
  start("quorvd", "slowstop");
  hooked_sleeps = 0;
  hooked_ms = 0;
  plt_setsleephook(count_sleep);
  qvdll_pltmanager scm;
  int result = qvdll_remove(scm, "quorvd");
  plt_setsleephook(nullptr);
  EXPECT_EQ(-1, result);
  EXPECT_EQ(QVDLL_POLL_LIMIT, hooked_sleeps.load());
  EXPECT_EQ(QVDLL_POLL_LIMIT * QVDLL_POLL_MS, hooked_ms.load());
  EXPECT_TRUE(installed("quorvd"));
  EXPECT_EQ(PLT_SVC_STOP_PENDING, state("quorvd"));
  EXPECT_EQ(1, count_lines(log("quorvd"), "control 1"));

  // Released, it stops, and the next removal deletes it.
  ASSERT_TRUE(quorv_test::write_file(log_of("quorvd") + ".release", ""));
  ASSERT_TRUE(wait_for([&] { return state("quorvd") == PLT_SVC_STOPPED; }));
  EXPECT_EQ(0, qvdll_remove(scm, "quorvd"));
  EXPECT_FALSE(installed("quorvd"));
}

// Only the three entry points leave the library: the platform layer linked
// into it stays inside, so it cannot clash with an installer's symbols.
TEST(QvdllExports, OnlyTheEntryPointsAreExported) {
  std::string cmd = std::string("nm -D --defined-only '") + QVDLL_LIBRARY + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> nm(popen(cmd.c_str(), "r"), pclose);
  ASSERT_NE(nullptr, nm);
  std::set<std::string> names;
  char line[4096];
  while (fgets(line, sizeof line, nm.get())) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    names.insert(l.substr(l.rfind(' ') + 1));
  }
  EXPECT_EQ((std::set<std::string>{"qvdll_ntsrvremove", "UninstInitialize", "UninstUnInitialize"}),
            names);
}

}  // namespace
