// Test support shared by every table test fixture: what earlier tests of the
// same test program leave behind in the process, cleared before each test.
//
// A test program runs all of its tests in one process.  Each checked format
// takes one of the 20 macro formats of the process for its row templates;
// utl_init empties those formats but keeps their indexes handed out, so a
// fixture that checks a few formats per test would run out after a handful
// of tests.  And the daemon package's start installs its SIGCHLD reaper,
// which stays after dmn_cleanup and would take a death test's child from
// under it.  Every table fixture therefore calls df_test_fresh right after
// utl_init, before its first df_formatcheck (a fixture that starts the
// daemon package afterwards has the reaper again for its own tests).
#pragma once

#include <csignal>

#include "support/utl.h"

namespace quorv_test {

inline void df_test_fresh() {
  // The formats of earlier tests are gone with their df_cleanup.
  utl_macrocnt = 0;
  std::signal(SIGCHLD, SIG_DFL);
}

}  // namespace quorv_test
