/*
 * Chooses the platform root; the returned pointer is borrowed, not a copy.
 */
#include "platform/plt_root.h"

#include <cstdlib>

const char* plt_root() {
  const char* env = std::getenv("QUORV_PLATFORM_ROOT");
  if (env && *env) return env;
  return QUORV_PLATFORM_ROOT_DEFAULT;
}
