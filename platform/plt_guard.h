// Undo on failure: a scope guard (plt_scopeguard).
//
// Runs its undo action when the scope is left, on every path, unless it was
// dismissed first: a file made under a temporary name is removed again
// unless it was linked into place, a socket path unless the service came
// up.  The undo keeps errno, as plt_fd's reset does, so the failure a
// caller returns is the one that made it fail.
//
// Header only, in the lowest layer so that every layer can use it.  No
// state beyond the action; neither copied nor moved; the action must not
// throw.
#pragma once

#include <cerrno>
#include <utility>

template <class Undo>
class plt_scopeguard {
 public:
  explicit plt_scopeguard(Undo undo) : undo_(std::move(undo)) {}
  ~plt_scopeguard() {
    if (!armed_) return;
    int saved = errno;
    undo_();
    errno = saved;
  }
  plt_scopeguard(const plt_scopeguard&) = delete;
  plt_scopeguard& operator=(const plt_scopeguard&) = delete;

  // The step succeeded: nothing is undone.
  void dismiss() { armed_ = false; }

 private:
  Undo undo_;
  bool armed_ = true;
};
