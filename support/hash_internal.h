// Helpers shared by the source files of the hash package.
#pragma once

#include "support/hash.h"

inline bool hash_tracing() { return hash_debug > 7; }
// The "package not initialized" internal error when hash_init has not run.
void hash_needinit(const char* fname);
