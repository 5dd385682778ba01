// Error package: the fatal end shared by every package.
#include <atomic>
#include <climits>
#include <cstdlib>

#include "support/err.h"

void err_fatalend(int status) {
  // The status of the exit under way; INT_MIN while none has begun.  One
  // compare-and-swap decides which caller exits, even across threads.
  static std::atomic<int> ending{INT_MIN};
  int first = INT_MIN;
  if (!ending.compare_exchange_strong(first, status)) std::_Exit(first);
  std::exit(status);
}
