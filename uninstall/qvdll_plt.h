// The platform's service manager as the uninstall hook's removal sees it
// (qvdll_pltmanager).
//
// State: the manager and the service opened by the last open calls.  The
// platform's handles are names, not resources, so there is nothing to close
// on any path.  One object serves any number of removals in turn; each
// open_manager starts afresh.  Diagnostics: the results only.
#pragma once

#include "platform/plt_svc.h"
#include "uninstall/qvdll_remove.h"

class qvdll_pltmanager final : public qvdll_manager {
 public:
  bool open_manager() override;
  bool open_service(const char* name) override;
  bool query_state(plt_svcstate& state) override;
  bool send_stop(plt_svcstate& state) override;
  bool delete_service() override;
  void sleep_ms(unsigned ms) override;

 private:
  plt_scm scm_;
  plt_svc svc_;
};
