// Helpers shared by the source files of the utility package.
#pragma once

#include "support/utl.h"

inline bool utl_tracing() { return utl_debug > 8; }
// The "package not initialized" internal error when utl_init has not run.
void utl_needinit(const char* fname);
// Empties every macro format (utl_init).
void utl_macroreset();
