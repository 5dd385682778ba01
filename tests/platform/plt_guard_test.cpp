// The scope guard: undone on every way out unless dismissed, errno kept.
#include "platform/plt_guard.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A step that fails with ENOENT after its guard is set, or succeeds.
int guarded_step(bool fail, bool dismiss, int& undone) {
  plt_scopeguard undo([&] {
    ++undone;
    errno = EBADF;  // the undo's own calls may fail too
  });
  if (fail) {
    errno = ENOENT;
    return -1;
  }
  if (dismiss) undo.dismiss();
  return 0;
}

TEST(PltScopeGuard, UndoesUnlessDismissedAndKeepsErrno) {
  const struct {
    bool fail, dismiss;
    int result, undone;
  } cases[] = {
      {true, false, -1, 1},  // a failure is undone
      {false, true, 0, 0},   // a success that dismissed it is kept
      {false, false, 0, 1},  // a success without dismissing is undone too
  };
  for (const auto& c : cases) {
    int undone = 0;
    errno = 0;
    EXPECT_EQ(guarded_step(c.fail, c.dismiss, undone), c.result);
    EXPECT_EQ(undone, c.undone);
    EXPECT_EQ(errno, c.fail ? ENOENT : 0) << "the caller's errno, not the undo's";
  }
}

}  // namespace
