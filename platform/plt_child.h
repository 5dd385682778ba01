// Helpers for the child side of a fork (internal to the platform layer).
//
// Everything here is async-signal-safe, since the parent may have threads.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Marks every descriptor from 3 up close-on-exec, sets every signal to its
// default action and empties the signal mask.  The caller's error pipe is
// already close-on-exec, so it still carries an exec failure back.
void plt_child_reset();

// Writes the whole buffer, retrying on EINTR; async-signal-safe.
void plt_child_write(int fd, const void* data, size_t n);

// Reads up to n bytes until the end of input; the count read, -1 on error.
ssize_t plt_readall(int fd, void* data, size_t n);

// Blocks every signal in the calling thread; the old mask goes to old.
void plt_blockall(sigset_t& old);
