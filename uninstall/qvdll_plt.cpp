// The uninstall hook's removal bound to the platform's service manager.
#include "uninstall/qvdll_plt.h"

#include "platform/plt_proc.h"

// Turns the platform's zero-for-success results into the bools qvdll_remove tests; open_manager
// must come first, then open_service, which fills the svc_ the later calls act on.
bool qvdll_pltmanager::open_manager() {
  scm_ = plt_scm{};
  svc_ = plt_svc{};
  return plt_scmopen(scm_) == 0;
}

bool qvdll_pltmanager::open_service(const char* name) { return plt_svcopen(scm_, name, svc_) == 0; }

bool qvdll_pltmanager::query_state(plt_svcstate& state) {
  plt_svcstatus st;
  // On failure the caller's state keeps its old value.
  if (plt_svcquerystatus(svc_, st) != 0) return false;
  state = st.state;
  return true;
}

bool qvdll_pltmanager::send_stop(plt_svcstate& state) {
  plt_svcstatus st;
  if (plt_svccontrol(svc_, PLT_SVC_CONTROL_STOP, st) != 0) return false;
  // stop_and_wait tests this before its first sleep, so an answer of STOPPED ends the wait at
  // once.
  state = st.state;
  return true;
}

bool qvdll_pltmanager::delete_service() { return plt_svcdelete(svc_) == 0; }

void qvdll_pltmanager::sleep_ms(unsigned ms) { plt_sleepms(ms); }
