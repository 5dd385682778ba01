// TAP session (tap_): the paging terminal's side of TAP over a serial line.
//
// Over a line that is already open and, for a dial-out service, already
// connected, the package obtains the service's ID prompt, logs in, waits for
// the go-ahead, sends one checksummed block per page and closes the
// transaction.  It knows nothing of modems, spool files or retries beyond
// its own; the transmitter's TAP driver and the administration utility's
// TAP test call it.  The serial line stays the caller's: the package never
// opens, reopens or closes it.
//
// State (one copy per process): the trace level, whether the package is
// started, whether a session is open (at most one per process) and the
// session's parity, with which every byte of the session is written.
//
// Life cycle: tap_init after the serial package; then per session
// tap_opensession, any number of tap_send, and tap_closesession, which ends
// the session whatever it returns; tap_cleanup at the end.  A failed
// opening leaves no session.
//
// Diagnostics: broken call contracts (package not started, NULL parameter,
// invalid parity) are internal errors that end the program with status 1.
// A tty index outside 0-19, a second opening and a send or close without a
// session are internal errors that are only logged.  Everything the service
// or the line does wrong is logged with the service name and reported by
// the result.  The log-in password never appears in a trace or log line.
//
// Trace levels (tap_debug): arguments above 8; the service's comment lines,
// the "sending" and "accepted" notices and the missing-CR warnings of
// sending and close-out above 0; the progress notices (prompt, log-in,
// go-ahead, transaction complete) above 1.
//
// Every step has two forms: one over a slot of the serial package (comfd
// pointer, as io/com.h), and one over a tap_line, which tests script.
#pragma once

#include "tap/tap_block.h"
#include "tap/tap_line.h"

// Results of tap_send (1 is not assigned).
enum tap_result : int {
  TAP_OK = 0,          // the service accepted the page (ACK)
  TAP_ABANDONED = 2,   // the service abandoned the page (RS)
  TAP_DISCONNECT = 3,  // the service forced a disconnect (EOT)
  TAP_IOERROR = 4,     // no session, bad index, failed write, no answer, unknown code
};

// The log-in password is a setting of the transmitter: its callers read the
// environment variable and fall back on the default, and pass the result
// to tap_opensession.
inline constexpr const char* TAP_PASSWORD_ENV = "QUORV_TAP_PASSWORD";
inline constexpr const char* TAP_DEFAULT_PASSWORD = "731946";

extern int tap_debug;
extern bool tap_initialized;
extern bool tap_havesession;
extern int tap_parity;  // 0 odd, 1 even, 2 none; set by tap_opensession

void tap_init(int level);
void tap_cleanup();

// Opens the session: ID prompt, log-in (ESC prefix type password CR) and
// go-ahead.  1 open, 0 failed.  service names the carrier in messages only;
// both callers pass prefix "PG" and type "1".
int tap_opensession(int* comfd, const char* service, const char* prefix, const char* type,
                    const char* password, int parity);
int tap_opensession(tap_line& line, const char* service, const char* prefix, const char* type,
                    const char* password, int parity);

// Sends one page as one block; a tap_result.  The session stays open after
// every result: the caller closes it.
int tap_send(int* comfd, const char* service, const char* pin, const char* message);
int tap_send(tap_line& line, const char* service, const char* pin, const char* message);

// Ends the session: EOT CR and the service's confirmation, or nothing at
// all with hangup set (the caller drops the line).  1 when the service
// confirmed the end (or hangup was set), else 0.
int tap_closesession(int* comfd, const char* service, int hangup);
int tap_closesession(tap_line& line, const char* service, int hangup);

// The steps of the session.
// ID prompt: CR, then I D = in sequence; 1 got it, 0 failed.
int tap_idprompt(int* comfd, const char* service);
int tap_idprompt(tap_line& line, const char* service);
// One character within 2000 ms: 3 the expected one, 2 another, 1 none came
// and a CR was sent again, 0 none came and that CR could not be written.
int tap_getc(int* comfd, char expected);
int tap_getc(tap_line& line, char expected);
// Log-in with up to 3 attempts; 1 accepted, 0 failed.
int tap_login(int* comfd, const char* service, const char* prefix, const char* type,
              const char* password);
int tap_login(tap_line& line, const char* service, const char* prefix, const char* type,
              const char* password);
// Go-ahead (ESC [ p CR); 1 got it, 0 failed.
int tap_goahead(int* comfd, const char* service);
int tap_goahead(tap_line& line, const char* service);
// Walks data[*position..length) to the first member of controls (or a NUL,
// taken as the control code), logging the service's comment lines on the
// way.  1 found (*position on it), 0 the data ended first (*position at
// length).
int tap_scan(const char* service, const char* data, int length, int* position,
             const char* controls);
