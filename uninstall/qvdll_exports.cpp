// The entry points of libQVDLL.so.  Only these three leave the library (the
// build hides everything else), so an installer sees nothing of the
// platform layer linked into it.
#include "uninstall/qvdll.h"

#include "uninstall/qvdll_plt.h"
#include "uninstall/qvdll_remove.h"

#define QVDLL_EXPORT __attribute__((visibility("default")))

namespace {

uint32_t result(int status) { return status == 0 ? 0 : QVDLL_FAILED; }

}  // namespace

extern "C" {

QVDLL_EXPORT uint32_t qvdll_ntsrvremove(const char* service) {
  qvdll_pltmanager scm;
  return result(qvdll_remove(scm, service));
}

QVDLL_EXPORT uint32_t UninstInitialize(uint32_t, uint32_t, uint32_t) {
  qvdll_pltmanager scm;
  return result(qvdll_uninstall(scm));
}

QVDLL_EXPORT uint32_t UninstUnInitialize(uint32_t, uint32_t, uint32_t) { return 0; }

}  // extern "C"
