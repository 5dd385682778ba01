// SNPP client (snpp_).
//
// Sends one page to a paging service over SNPP level 1 on TCP: connect and
// read the 220 greeting, PAGE with the pager id, MESS with the text, SEND,
// and QUIT (RESE resets a started page).  Each reply is one line: a decimal
// code and a description.
//
// State: one connection per process (its descriptor, -1 when none).  The
// port and host given to each call serve only the messages.
//
// Life cycle: snpp_init, then per page snpp_open, snpp_job, snpp_quit and
// snpp_close; snpp_cleanup at program end.
//
// Diagnostics: network and protocol failures are logged as errors and
// reported by results (0 from snpp_open, a job result, 1 from snpp_quit);
// broken call contracts (package not initialised, no connection, bad
// arguments) end the program with status 1.  A server that stops answering
// is given up after the reply time-out (600 s per read or write call), so
// no page waits for ever.
#pragma once

#include <optional>
#include <string>

// Results of snpp_job.
enum snpp_result : int {
  SNPP_OK = 0,          // PAGE, MESS and SEND each answered 200-299
  SNPP_ERROR = 1,       // a reply missing, unreadable or outside 200-299 and 500-599
  SNPP_BADPIN = 2,      // 550 to PAGE or to SEND
  SNPP_FAILURE = 3,     // any other 500-599
  SNPP_BADMSG = 4,      // 550 to MESS
  SNPP_DUPLICATE = 5,   // 503 to MESS
  SNPP_INCOMPLETE = 6,  // 503 to SEND
};

extern int snpp_debug;
extern bool snpp_initialized;

void snpp_init(int level);
void snpp_cleanup();

// Connects and reads the greeting; 1 connected, 0 not (the reason logged).
int snpp_open(int port, const char* host);
// Sends one page on the open connection; a snpp_result.  Neither quits nor
// closes: the caller decides whether a QUIT is still worth sending.
int snpp_job(int port, const char* host, const char* pin, const char* message);
// QUIT and RESE: 0 when answered with 200-299, else 1.
int snpp_quit(int port, const char* host);
int snpp_reset(int port, const char* host);
// Closes the connection; the result of the close call.
int snpp_close(int port, const char* host);
// Reads one reply: its code, -1 without a valid code or description, -2
// when no reply came.
int snpp_parse(int port, const char* host);
// Splits "digits@host"; 1 when well formed, else 0 (port 0, host unset).
int snpp_address(const char* text, int& port, std::optional<std::string>& host);

// Tests only: the reply time-out for connections opened from now on, in
// milliseconds (600000 by default).
void snpp_settimeout(int ms);
