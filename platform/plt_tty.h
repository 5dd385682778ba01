// Serial-port state of the platform (plt_tty).
//
// Stands in for the port-state calls of the old runtime: raising DTR on a
// line that hangs up on close, RTS/CTS hardware flow control, and applying
// line settings to a line that may be a pseudo-terminal.  Linux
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

// Applies a line's attributes at once (tcsetattr TCSANOW).  A
// pseudo-terminal cannot hold a character size or parity of its own: it
// keeps 8 bits without parity, and from then on answers EINVAL to every
// change of its attributes.  When the change fails so, but the line shows
// every requested setting except the size and parity bits (CSIZE, PARENB,
// PARODD, CMSPAR), the attributes count as applied: the result is 0 and
// `sizekept` is true, so the caller can trace it.  Otherwise `sizekept` is
// false and the result is tcsetattr's.
int plt_ttysetattr(int fd, const struct termios& want, bool& sizekept);

// Switches RTS/CTS hardware flow control on (on != 0) or off in a set of
// terminal attributes; the caller applies them.
void plt_ttyhwflow(struct termios& t, int on);
