// Stopping and deleting a service for the uninstall hook.
#include "uninstall/qvdll_remove.h"

namespace {

// Asks a running service to stop and waits for it.  True when it reached
// STOPPED; false when a call failed or the service would not stop within
// the limits.
bool stop_and_wait(qvdll_manager& scm, plt_svcstate& state) {
  if (!scm.send_stop(state)) return false;
  int polls = 0;
  int repeats = 0;
  while (state != PLT_SVC_STOPPED && polls < QVDLL_POLL_LIMIT && repeats < QVDLL_REPEAT_LIMIT) {
    scm.sleep_ms(QVDLL_POLL_MS);
    if (!scm.query_state(state)) return false;
    if (state == PLT_SVC_STOPPED) break;
    if (state == PLT_SVC_STOP_PENDING) {
      ++polls;
      continue;
    }
    // Running again (or starting): the stop request did not take, so ask
    // again, and give the new request a wait of its own.
    ++repeats;
    polls = 0;
    if (!scm.send_stop(state)) return false;
  }
  return state == PLT_SVC_STOPPED;
}

}  // namespace

int qvdll_remove(qvdll_manager& scm, const char* name) {
  if (!scm.open_manager()) return -1;
  // Nothing to remove, whatever kept the service from being opened: the
  // installer goes on as if it had been deleted.
  if (!scm.open_service(name)) return 0;
  plt_svcstate state;
  if (!scm.query_state(state)) return -1;
  // A service left running or stuck stopping keeps its entry, so that it
  // can still be stopped and removed by hand.
  if (state != PLT_SVC_STOPPED && !stop_and_wait(scm, state)) return -1;
  return scm.delete_service() ? 0 : -1;
}

int qvdll_uninstall(qvdll_manager& scm) {
  // The web server is not touched while the server could not be removed.
  if (qvdll_remove(scm, QVDLL_SERVER_SERVICE) != 0) return -1;
  return qvdll_remove(scm, QVDLL_WEB_SERVICE);
}
