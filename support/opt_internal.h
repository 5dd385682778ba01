// Helpers shared by the source files of the option package.
#pragma once

#include "support/opt.h"

inline bool opt_tracing() { return opt_debug > 8; }
// The "package not initialized" internal error when opt_init has not run.
void opt_needinit(const char* fname);
