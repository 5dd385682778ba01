// Serial lines and Hayes modem commands (com_).
//
// Drives the serial devices on which modems and leased paging lines hang.
// The package keeps one process-wide table of 20 lines; a caller holds an
// open line by its index in the table (a "comfd", -1 for none) and passes
// that index by pointer wherever the package may lose the line, so that the
// package can set it to -1.  A line is opened raw with the settings of its
// device entry (speed, data bits, parity, flow control, hang-up on close,
// local line); writes apply software parity in place, reads wait a time per
// character and clear bit 7 of every byte.  On top of that sit the three
// modem dialogues: initialise, dial, and any command answered with OK; they
// expect numeric result codes without command echo.
//
// Life cycle: com_init (after the error and string packages), then opens,
// reads, writes and closes, then com_cleanup, which closes every line still
// open.  Every call into the package before com_init is an internal error.
//
// Diagnostics: broken call contracts (bad codes, NULL device, package not
// initialised) end the program with status 1.  A bad or free index is an
// internal error that is only logged.  Device errors are logged as errors
// and returned: -1 (open, read), 0 (write, modem dialogues), -2 (line lost
// while reopening).
#pragma once

#include <array>
#include <optional>
#include <string>

inline constexpr int COM_MAXTTYS = 20;

// One slot of the line table; fd -1 marks a free slot.
struct com_tty {
  int fd = -1;
  std::optional<std::string> devname;
  int speed = 6;                        // speed code 6-14 (300 to 38400 baud)
  int databits = 3;                     // 0-3: 5 to 8 data bits
  int hupcl = 0;                        // drop DTR on close; DTR raised while open
  int clocal = 0;                       // ignore the modem status lines
  int parity = 2;                       // 0 odd, 1 even, 2 none
  int flow = 2;                         // 0 XON/XOFF, 1 RTS/CTS, 2 none
  std::optional<std::string> lockfile;  // never set: tty locking is not supported
};

extern std::array<com_tty, COM_MAXTTYS> com_ttys;
extern int com_debug;
extern bool com_initialized;
extern char com_delimiter;  // ends a delimited read; CR at start

void com_init(int level);
void com_cleanup();

// Opens a device into the lowest free slot; returns the index or -1.
int com_open(const char* devname, int speed, int databits, int hupcl, int clocal, int parity,
             int flow, const char* lockdir);
// 1 when no lock is needed (no lock directory), 0 when one is asked for.
int com_lock(const char* lockdir, const char* devname, std::optional<std::string>& lockfile);
// Opens and sets up the device; returns the descriptor or -1.
int com_fdopen(const char* devname, int speed, int databits, int hupcl, int clocal, int parity,
               int flow);
// Closes the line and sets *comfd to -1.
void com_close(int* comfd);
void com_unlock(const char* lockfile);

// Applies parity to buf in place (the caller sees the bytes sent) and writes
// all len bytes; 1 written, 0 failed.  A secret write (a login password)
// shows the mask in place of its bytes in the trace.
int com_writestr(int comfd, char* buf, int len, int parity, bool secret = false);
// Reads count characters (count > 0) or up to and including com_delimiter
// (count 0), waiting at most ms for each character.  Returns the count read
// (0 when nothing came in time), -1 on a read failure or a free index, -2
// when the line was lost while reopening it (*comfd is then -1), -3 when
// more characters arrive than size allows.  buf is not NUL-terminated.
int com_readstr(int* comfd, char* buf, int ms, int count, int size, int retries, int pausems);
void com_setdelimiter(char ch);

// Parity forms of a byte (looked up after masking it to 7 bits).
unsigned char com_evenparity(unsigned char c);
unsigned char com_oddparity(unsigned char c);

// Sends command until the modem answers exactly expect; between tries the
// line is closed and reopened, which pulses DTR on a hang-up line.  1 done,
// 0 all tries failed or the line was lost (*comfd is then -1).
int com_modeminit(int* comfd, const char* command, const char* expect, int tries, int ms);
// Sends a dial command; 1 connected, 0 otherwise (the reason is logged).
int com_modemdial(int* comfd, const char* command, int ms);
// Sends a command; 1 when the reply begins with "0" (OK), else 0.
int com_modemop(int* comfd, const char* command, int ms);
