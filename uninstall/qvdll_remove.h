// Removal of services by the uninstall hook (qvdll_remove, qvdll_uninstall).
//
// The procedure runs over an abstract service manager, so that the tests can
// script the states a manager reports (a service stuck in STOP_PENDING, one
// that returns to RUNNING after every stop request) and the hook binds the
// platform's manager (qvdll_plt.h).
//
// qvdll_remove(scm, name):
//   1. open the manager; failure: -1;
//   2. open the service; failure, whatever the reason: 0 (already removed);
//   3. read its state; failure: -1;
//   4. unless STOPPED: send STOP (failure: -1) and take the state it
//      returns; then, while not STOPPED, with fewer than 1200 polls in a row
//      in STOP_PENDING and fewer than 3 repeated requests: wait 100 ms, read
//      the state (failure: -1); STOPPED ends the wait, STOP_PENDING counts a
//      poll, any other state counts a repeat, resets the polls and sends STOP
//      again (failure: -1); a service not STOPPED at the end gives -1 and is
//      not deleted;
//   5. delete the service; failure: -1; else 0.
// qvdll_uninstall(scm): qvdll_remove of "quorvd"; -1 ends it there, with
// "Apache" untouched; otherwise the result of qvdll_remove of "Apache".
//
// State: none of its own; the manager holds the opened handles of one
// removal.  Diagnostics: the result only.
#pragma once

#include "platform/plt_svc.h"

// The service manager calls of one removal.  Each returns true on success;
// the state arguments receive the service's current state.
class qvdll_manager {
 public:
  virtual ~qvdll_manager() = default;
  virtual bool open_manager() = 0;
  // The service the later calls work on.
  virtual bool open_service(const char* name) = 0;
  virtual bool query_state(plt_svcstate& state) = 0;
  // Sends the stop request; state is the one the service answers with.
  virtual bool send_stop(plt_svcstate& state) = 0;
  virtual bool delete_service() = 0;
  virtual void sleep_ms(unsigned ms) = 0;
};

// The limits of the wait for a stopping service.
inline constexpr unsigned QVDLL_POLL_MS = 100;
inline constexpr int QVDLL_POLL_LIMIT = 1200;  // polls in a row in STOP_PENDING
inline constexpr int QVDLL_REPEAT_LIMIT = 3;   // stop requests after the first

// The services of the system, in the order they are removed.
inline constexpr char QVDLL_SERVER_SERVICE[] = "quorvd";
inline constexpr char QVDLL_WEB_SERVICE[] = "Apache";

// 0 or -1, as described above.
int qvdll_remove(qvdll_manager& scm, const char* name);
int qvdll_uninstall(qvdll_manager& scm);
