// The removal procedure against a scripted service manager: every limit of
// the wait for a stopping service, and every failing call.
#include "uninstall/qvdll_remove.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr plt_svcstate STOPPED = PLT_SVC_STOPPED;
constexpr plt_svcstate PENDING = PLT_SVC_STOP_PENDING;
constexpr plt_svcstate RUNNING = PLT_SVC_RUNNING;
constexpr plt_svcstate STARTING = PLT_SVC_START_PENDING;

// A run of states: (state, how many times in a row).
using Runs = std::vector<std::pair<plt_svcstate, int>>;

// One service as the scripted manager presents it.  The states are handed
// out in order, the last one for ever after.
struct Script {
  // The case tables name these fields in this order, as designated initialisers require, and a
  // field left out keeps its default. With nothing named, the service exists and is already
  // stopped, so one query is followed by the deletion.
  bool exists = true;
  Runs queries = {{STOPPED, 1}};  // what each status query reports
  Runs stops = {{PENDING, 1}};    // what each stop request answers
  int fail_query = 0;             // this query (1-based) fails; 0: none
  int fail_stop = 0;              // this stop request (1-based) fails
  bool fail_delete = false;
};

// Counts n, which is 1-based, down through the runs. For RUNNING 1, PENDING 20, STOPPED 1 and n =
// 22, 21 is left after the first run and 1 after the second, which gives STOPPED; n = 30 falls
// past the end and gives STOPPED too. The runs must not be empty, since the last one answers every
// later n.
plt_svcstate nth(const Runs& runs, int n) {
  for (const auto& [state, count] : runs) {
    if (n <= count) return state;
    n -= count;
  }
  return runs.back().first;
}

// What the removal did to one service.
struct Seen {
  // Queries and stop requests are counted before they can fail, so a failing one is included.
  int queries = 0, stops = 0, sleeps = 0;
  unsigned slept_ms = 0;
  bool deleted = false;
};

// Keeps scripts and records by service name, so one instance can take the removal of several
// services in turn. Nothing here waits: sleep_ms only adds up, and 1200 polls take no real time.
class ScriptedManager final : public qvdll_manager {
 public:
  bool manager_fails = false;
  std::map<std::string, Script> services;
  std::map<std::string, Seen> seen;
  std::vector<std::string> opened;  // every service name asked for, in order

  bool open_manager() override {
    // Drops the service opened before, so that a call made ahead of the next open_service is
    // caught by the check in now().
    current_.clear();
    return !manager_fails;
  }
  bool open_service(const char* name) override {
    // Recorded ahead of the lookup, so the list also shows names that turn out not to be
    // installed.
    opened.push_back(name);
    auto it = services.find(name);
    if (it == services.end() || !it->second.exists || seen[name].deleted) return false;
    current_ = name;
    return true;
  }
  bool query_state(plt_svcstate& state) override {
    Seen& s = now();
    int n = ++s.queries;
    // Numbering starts at 1, so the default of 0 never matches. On failure the caller's state is
    // left as it was.
    if (n == script().fail_query) return false;
    state = nth(script().queries, n);
    return true;
  }
  bool send_stop(plt_svcstate& state) override {
    Seen& s = now();
    int n = ++s.stops;
    if (n == script().fail_stop) return false;
    state = nth(script().stops, n);
    return true;
  }
  bool delete_service() override {
    if (script().fail_delete) return false;
    now().deleted = true;
    return true;
  }
  void sleep_ms(unsigned ms) override {
    Seen& s = now();
    ++s.sleeps;
    s.slept_ms += ms;
  }

 private:
  // Every call after open_service works on the service it opened.
  Seen& now() {
    EXPECT_FALSE(current_.empty()) << "a service call before the service was opened";
    return seen[current_];
  }
  const Script& script() { return services[current_]; }
  std::string current_;
};

// What a removal should come to: its result, the calls it made, and
// whether the service was deleted.
struct Outcome {
  int result, queries, stops, sleeps;
  bool deleted;
};

struct RemoveCase {
  const char* what;
  Script script;
  Outcome want;
};

// Once the service is open, queries come to sleeps plus one, because a query follows each sleep.
// For RUNNING 1, PENDING 20, STOPPED 1 the first query leads to the stop request, and 21 sleeps
// later query 22 reports STOPPED. A repeated request starts the 1200 polls anew: in the last case
// RUNNING comes back at query 1002, after 1001 sleeps, and 1200 more make 2201 sleeps and 2202
// queries.
TEST(QvdllRemove, StopsWaitsAndDeletesWithinTheLimits) {
  const Runs started_then_pending = {{RUNNING, 1}, {PENDING, 1}};
  const RemoveCase cases[] = {
      {"missing service counts as removed", {.exists = false}, {0, 0, 0, 0, false}},
      {"stopped: deleted without a stop request", {}, {0, 1, 0, 0, true}},
      {"status unreadable", {.fail_query = 1}, {-1, 1, 0, 0, false}},
      {"stopped, delete refused", {.fail_delete = true}, {-1, 1, 0, 0, false}},
      {"stop request refused", {.queries = {{RUNNING, 1}}, .fail_stop = 1}, {-1, 1, 1, 0, false}},
      {"stopped by the request itself",
       {.queries = {{RUNNING, 1}}, .stops = {{STOPPED, 1}}},
       {0, 1, 1, 0, true}},
      {"stops after a few polls",
       {.queries = {{RUNNING, 1}, {PENDING, 20}, {STOPPED, 1}}},
       {0, 22, 1, 21, true}},
      {"stopped at the last poll",
       {.queries = {{RUNNING, 1}, {PENDING, 1199}, {STOPPED, 1}}},
       {0, 1201, 1, 1200, true}},
      {"stop pending for 1200 polls",
       {.queries = started_then_pending},
       {-1, 1201, 1, 1200, false}},
      {"status unreadable while stopping",
       {.queries = started_then_pending, .fail_query = 5},
       {-1, 5, 1, 4, false}},
      {"stopped, but the delete is refused",
       {.queries = {{RUNNING, 1}, {STOPPED, 1}}, .fail_delete = true},
       {-1, 2, 1, 1, false}},
      {"back to running after every request: four requests",
       {.queries = {{RUNNING, 1}}, .stops = {{RUNNING, 1}}},
       {-1, 4, 4, 3, false}},
      {"the third repeated request stops it",
       {.queries = {{RUNNING, 1}}, .stops = {{RUNNING, 3}, {STOPPED, 1}}},
       {0, 4, 4, 3, true}},
      {"starting again counts as a repeat",
       {.queries = {{RUNNING, 1}, {STARTING, 1}}, .stops = {{STARTING, 1}}},
       {-1, 4, 4, 3, false}},
      {"repeated request refused",
       {.queries = {{RUNNING, 1}}, .stops = {{RUNNING, 1}}, .fail_stop = 3},
       {-1, 3, 3, 2, false}},
      // Without the reset, the second stretch would end the wait at 1200.
      {"a repeat gives a fresh wait",
       {.queries = {{RUNNING, 1}, {PENDING, 1000}, {RUNNING, 1}, {PENDING, 1000}, {STOPPED, 1}}},
       {0, 2003, 2, 2002, true}},
      {"not stopped in time after a repeat",
       {.queries = {{RUNNING, 1}, {PENDING, 1000}, {RUNNING, 1}, {PENDING, 1}}},
       {-1, 2202, 2, 2201, false}},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new manager for each case, so no count or deletion carries over.
    ScriptedManager scm;
    scm.services["svc"] = c.script;
    EXPECT_EQ(c.want.result, qvdll_remove(scm, "svc"));
    const Seen& s = scm.seen["svc"];
    EXPECT_EQ(c.want.queries, s.queries);
    EXPECT_EQ(c.want.stops, s.stops);
    EXPECT_EQ(c.want.sleeps, s.sleeps);
    EXPECT_EQ(c.want.sleeps * QVDLL_POLL_MS, s.slept_ms);
    EXPECT_EQ(c.want.deleted, s.deleted);
  }
}

// The single removal and the whole uninstall both give up here; the empty list proves that no
// service name was even asked for.
TEST(QvdllRemove, ManagerThatCannotBeOpenedFailsBeforeAnyService) {
  ScriptedManager scm;
  scm.manager_fails = true;
  scm.services["svc"] = Script{};
  EXPECT_EQ(-1, qvdll_remove(scm, "svc"));
  EXPECT_TRUE(scm.opened.empty());
  EXPECT_EQ(-1, qvdll_uninstall(scm));
  EXPECT_TRUE(scm.opened.empty());
}

struct UninstallCase {
  const char* what;
  Script server, web;
  int result;
  std::vector<std::string> opened;
  bool server_deleted, web_deleted;
};

// An absent server lets the uninstall go on to Apache, while a server that cannot be removed ends
// it before Apache is asked for. The stuck script reports RUNNING once and then PENDING for ever,
// so it runs into the poll limit.
TEST(QvdllUninstall, RemovesTheServerThenTheWebServer) {
  const Script absent{.exists = false};
  const Script stopped{};
  const Script running{.queries = {{RUNNING, 1}, {PENDING, 3}, {STOPPED, 1}}};
  const Script stuck{.queries = {{RUNNING, 1}, {PENDING, 1}}};
  const Script unreadable{.fail_query = 1};
  const std::vector<std::string> both = {"quorvd", "Apache"};
  const std::vector<std::string> server_only = {"quorvd"};
  const UninstallCase cases[] = {
      {"neither installed", absent, absent, 0, both, false, false},
      {"both installed, the server running", running, stopped, 0, both, true, true},
      {"only the web server installed", absent, running, 0, both, false, true},
      {"only the server installed", stopped, absent, 0, both, true, false},
      {"server stuck stopping: web server untouched", stuck, running, -1, server_only, false,
       false},
      {"server unreadable: web server untouched", unreadable, stopped, -1, server_only, false,
       false},
      {"web server stuck stopping", stopped, stuck, -1, both, true, false},
  };
  for (const UninstallCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedManager scm;
    scm.services["quorvd"] = c.server;
    scm.services["Apache"] = c.web;
    EXPECT_EQ(c.result, qvdll_uninstall(scm));
    EXPECT_EQ(c.opened, scm.opened);
    EXPECT_EQ(c.server_deleted, scm.seen["quorvd"].deleted);
    EXPECT_EQ(c.web_deleted, scm.seen["Apache"].deleted);
    // One opened name means the run ended at the server; the zero sum then shows that Apache got
    // neither a query nor a stop request.
    if (c.opened.size() == 1) {
      EXPECT_EQ(0, scm.seen["Apache"].queries + scm.seen["Apache"].stops);
    }
  }
}

}  // namespace
