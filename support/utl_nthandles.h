// Handle wrappers of the NT helpers (internal to support/).
//
// The helpers are written the way the platform's own calls are shaped:
// open a manager or key handle, act on it, close it.  These wrappers hold
// the platform layer's handles so that every early return closes them;
// an explicit close() reports its result, so the "...close failed"
// messages keep their place on the normal path.
#pragma once

#include "platform/plt_reg.h"
#include "platform/plt_svc.h"

namespace reg {

class Key {
 public:
  Key() = default;
  ~Key() { close(); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  plt_regkey& raw() { return key_; }
  // 0, or -1 with errno; closing a closed key does nothing.
  int close() {
    if (key_.dir.empty()) return 0;
    return plt_regclosekey(key_);
  }

 private:
  plt_regkey key_;
};

inline bool createKey(const char* path, Key& key) { return plt_regcreatekey(path, key.raw()) == 0; }
inline bool openKey(const char* path, bool write, Key& key) {
  return plt_regopenkey(path, write ? 1 : 0, key.raw()) == 0;
}

}  // namespace reg

namespace scm {

// The manager and a service: plain records in the platform layer, so a
// close can only succeed; it stays a step of its own all the same.
struct Manager {
  plt_scm scm;
  int close() { return 0; }
};
struct Service {
  plt_svc svc;
  int close() { return 0; }
};

inline bool openManager(Manager& m) { return plt_scmopen(m.scm) == 0; }
inline bool createService(Manager& m, const plt_svcconfig& cfg, Service& s) {
  return plt_svccreate(m.scm, cfg, s.svc) == 0;
}
inline bool openService(Manager& m, const char* name, Service& s) {
  return plt_svcopen(m.scm, name, s.svc) == 0;
}

}  // namespace scm
