// Platform root: the directory under which the stand-in platform keeps its
// registry, service database and event log.
//
// It is $QUORV_PLATFORM_ROOT when that is set and not empty, else the
// default compiled into the platform library.  Read on every call, so a
// test may point it at a temporary directory.
#pragma once

const char* plt_root();
