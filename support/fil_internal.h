// Helpers shared by the source files of the file package.
#pragma once

#include "support/fil.h"

inline bool fil_tracing() { return fil_debug > 8; }
// The "package not initialized" internal error when fil_init has not run.
void fil_needinit(const char* fname);
