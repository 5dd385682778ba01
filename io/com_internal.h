// Helpers shared by the files of the serial package (com_); internal to io/
// and its tests.  The serial package reports through err_logmsg with a text
// formatted beforehand, as the lower library packages do.
#pragma once

#include <termios.h>

namespace com_detail {

// Formats the text and hands it to err_logmsg with the given flags; with
// the exit flag it never returns.
[[gnu::format(printf, 5, 6)]] void report(const char* fname, int level, int errnoflag, int exitflag,
                                          const char* fmt, ...);
// True for an index of an open slot; otherwise logs "invalid tty index".
bool slot_open(const char* fname, int comfd);
// Closes a line's descriptor, logging "closed failed for '%s' (%d)".
void close_fd(const char* fname, const char* devname, int fd);
// Closes the open line *comfd, waits pausems (when above 0) and opens the
// device again with the slot's stored settings.  True when the line is
// back; when the device cannot be opened the slot is freed and *comfd set
// to -1.
bool reopen(const char* fname, int* comfd, int pausems);

// Fills the flags and control characters of a raw line with the given
// codes (the speed is set apart, since setting it can fail).
void line_attributes(struct termios& t, int databits, int hupcl, int clocal, int parity, int flow);

}  // namespace com_detail

// Internal error "package not initialized" (status 1) before com_init.
void com_needinit(const char* fname);
