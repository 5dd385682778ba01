// Serial-port state of the platform (plt_tty).
//
// Stands in for the port-state calls of the old runtime: raising DTR on a
// line that hangs up on close, and RTS/CTS hardware flow control.  Linux
// drops DTR by itself at the last close of a line set up with HUPCL, so only
// raising it needs a call here.
//
// No state.  Results are 0, or -1 with errno set; the caller reports.
#pragma once

#include <termios.h>

// Raises DTR on an open line, leaving the other modem lines alone.  On
// failure `step` names the call that failed: 1 reading the modem lines, 2
// setting DTR; on success it is 0.  A terminal without modem lines (a
// pseudo-terminal answers ENOTTY or EINVAL at step 1) has no DTR to raise:
// that counts as success and leaves `step` at 1, so the caller can trace it.
int plt_ttydtrenable(int fd, int& step);

// Switches RTS/CTS hardware flow control on (on != 0) or off in a set of
// terminal attributes; the caller applies them.
void plt_ttyhwflow(struct termios& t, int on);
