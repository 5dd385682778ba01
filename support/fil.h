// File helpers (fil_): file tests, time stamps and exclusive temporary files.
//
// fil_temp hands out a new file under a numbered name in a directory; the
// exclusive open guarantees that two processes never get the same name.
// The descriptor is close-on-exec, so commands that the daemons start do
// not inherit it, and the file gets the mode of the file it will become
// (by default 0600).
//
// State: fil_debug (traces above 8) and fil_initialized.  Life cycle:
// fil_init before any other call, fil_cleanup at the end.
//
// Diagnostics: NULL arguments and use before fil_init are internal errors
// (status 1); a directory in which no name can be created is reported
// ("all temp filenames in use", not fatal) and gives -1.
#pragma once

#include <sys/types.h>

#include <ctime>

#include "support/str.h"

extern int fil_debug;
extern bool fil_initialized;

void fil_init(int level);
void fil_cleanup();

// 1 when the path exists and is neither a directory nor a device; else 0.
int fil_exist(const char* path);
// Stores the access, modification and status-change times; 1, or 0 when
// the path cannot be read.
int fil_ts(const char* path, time_t* atime, time_t* mtime, time_t* ctime);

// The highest number fil_temp tries.
inline constexpr int FIL_TEMPMAX = 32000;
// Creates "<dir>/<prefix><n>" for the first n of 1..32000 that opens
// exclusively and returns its descriptor, open for reading and writing (a
// caller reads back what it wrote without opening the name again), with
// the path in path; -1 (path empty) when no name could be created.
int fil_temp(const char* dir, const char* prefix, str_owned& path, mode_t mode = 0600);
