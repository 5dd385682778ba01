// Serial line data: software parity on write, timed reads per character
// with reopen on a failed wait (see io/com.h).
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>

#include "io/com.h"
#include "io/com_internal.h"
#include "support/err.h"
#include "support/str.h"

namespace {

// Each entry is the 7-bit character with bit 7 chosen so that the byte has
// an even (or odd) number of one bits.
constexpr std::array<unsigned char, 128> parity_table(bool odd) {
  // Filled in a constexpr function, so both tables are ready before any code runs and need no
  // start-up call.
  std::array<unsigned char, 128> tab{};
  for (int c = 0; c < 128; ++c) {
    int ones = 0;
    for (int bit = 0; bit < 7; ++bit) ones += (c >> bit) & 1;
    // 'C' is 0x43 with three one bits: the even table sets bit 7 and gives 0xC3, the odd table
    // keeps 0x43. 'A' is 0x41 with two, so it is the odd table that changes it, to 0xC1.
    bool set_bit7 = odd ? (ones % 2 == 0) : (ones % 2 == 1);
    tab[c] = static_cast<unsigned char>(set_bit7 ? (c | 0x80) : c);
  }
  return tab;
}

constexpr auto com_eventab = parity_table(false);
constexpr auto com_oddtab = parity_table(true);
// Checked while compiling. CR (0x0D) has three one bits, so its odd form is the character itself.
static_assert(com_eventab['A'] == 0x41 && com_oddtab['A'] == 0xC1);
static_assert(com_eventab['C'] == 0xC3 && com_eventab['D'] == 0x44 && com_oddtab['\r'] == 0x0D);

using steady = std::chrono::steady_clock;

// Waits until fd is readable, at most ms.  An interrupted wait resumes with
// the time left.  Returns 1 readable, 0 timed out, -1 failed (errno set).
int wait_readable(int fd, int ms) {
  if (ms < 0) ms = 0;
  // A steady clock keeps the wait the same length when the system time is changed.
  auto deadline = steady::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Worked out again in each round: a wait of 1000 ms interrupted after 300 goes on for 700, not
    // for another 1000.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    pollfd p{fd, POLLIN, 0};
    // Time that has run out is passed as 0, because poll takes a negative value as a wait without
    // end.
    int n = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    // poll reports this in revents with a positive result and leaves errno alone, so errno is set
    // here for the caller's log.
    if (p.revents & POLLNVAL) {  // the descriptor is no longer open
      errno = EBADF;
      return -1;
    }
    // Data, an error or a hang-up: the read that follows tells which.
    return 1;
  }
}

}  // namespace

using com_detail::report;

unsigned char com_evenparity(unsigned char c) { return com_eventab[c & 0x7f]; }
unsigned char com_oddparity(unsigned char c) { return com_oddtab[c & 0x7f]; }

void com_setdelimiter(char ch) {
  static constexpr char ERR_FNAME[] = "com_setdelimiter";
  com_needinit(ERR_FNAME);
  if (com_debug > 8) report(ERR_FNAME, ERR_DEBUG, 0, 0, "ch:0x%x", static_cast<unsigned char>(ch));
  // One delimiter serves every line. com_readstr compares it with bytes whose bit 7 is cleared, so
  // a value above 0x7f would never match.
  com_delimiter = ch;
}

int com_writestr(int comfd, char* buf, int len, int parity, bool secret) {
  static constexpr char ERR_FNAME[] = "com_writestr";
  com_needinit(ERR_FNAME);
  if (buf == nullptr && len > 0) report(ERR_FNAME, ERR_INTERNAL, 0, 1, "NULL 'buf' parameter");
  if (com_debug > 7)
    report(ERR_FNAME, ERR_DEBUG, 0, 0, "comfd:%d, buf:%s, len:%d, parity:%d", comfd,
           err_redact(str_debugstr(buf, len).c_str(), secret), len, parity);
  if (!com_detail::slot_open(ERR_FNAME, comfd)) return 0;
  const com_tty& tty = com_ttys[comfd];

  // Uses the parity argument, not the slot's setting; 2 leaves the bytes alone. Sending the same
  // buffer again does no harm, since the lookup drops bit 7 first: 0xC3 becomes 0x43 and then 0xC3
  // again.
  for (int i = 0; i < len; ++i) {
    auto c = static_cast<unsigned char>(buf[i]);
    if (parity == 1) buf[i] = static_cast<char>(com_evenparity(c));
    if (parity == 0) buf[i] = static_cast<char>(com_oddparity(c));
  }
  int done = 0;
  // write may take part of the data: if 4 of 10 bytes go out, the next round sends 6 from buf + 4.
  while (done < len) {
    ssize_t n = write(tty.fd, buf + done, static_cast<size_t>(len - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      report(ERR_FNAME, ERR_ERROR, 1, 0, "write failed to '%s', %d of %d bytes written",
             tty.devname.value_or("").c_str(), done, len);
      return 0;
    }
    done += static_cast<int>(n);
  }
  return 1;
}

int com_readstr(int* comfd, char* buf, int ms, int count, int size, int retries, int pausems) {
  static constexpr char ERR_FNAME[] = "com_readstr";
  com_needinit(ERR_FNAME);
  if (comfd == nullptr) report(ERR_FNAME, ERR_INTERNAL, 0, 1, "NULL 'comfd' parameter");
  if (buf == nullptr) report(ERR_FNAME, ERR_INTERNAL, 0, 1, "NULL 'buf' parameter");
  if (com_debug > 8)
    report(ERR_FNAME, ERR_DEBUG, 0, 0, "comfd:%d, ms:%d, count:%d, size:%d, retries:%d, pausems:%d",
           *comfd, ms, count, size, retries, pausems);
  if (!com_detail::slot_open(ERR_FNAME, *comfd)) return -1;
  // The reference stays good across a reopen, which puts the new descriptor into the same slot.
  com_tty& tty = com_ttys[*comfd];
  std::string devname = tty.devname.value_or("");

  int got = 0;
  // Counts over the whole call, not per character. With retries 2, the third failed wait returns
  // -1. Characters already read are kept across a reopen.
  int reopens = 0;
  for (;;) {
    int ready = wait_readable(tty.fd, ms);
    if (ready < 0) {
      report(ERR_FNAME, ERR_ERROR, 1, 0, "select failure for '%s'", devname.c_str());
      if (reopens >= retries) return -1;
      if (!com_detail::reopen(ERR_FNAME, comfd, pausems)) return -2;
      ++reopens;
      continue;
    }
    // Silence is no error: what has arrived so far is returned, even without the delimiter or
    // short of count.
    if (ready == 0) break;
    // Tested after the wait, so a reply that fills the buffer exactly is accepted: with size 4,
    // "abc" and CR return 4.
    if (got >= size) {
      report(ERR_FNAME, ERR_ERROR, 0, 0, "buffer overflow for '%s', flushing data",
             devname.c_str());
      return -3;
    }
    // Reads one byte at a time, so whatever follows the delimiter stays in the line for the next
    // call.
    ssize_t n;
    do n = read(tty.fd, buf + got, 1);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
      report(ERR_FNAME, ERR_ERROR, 1, 0, "read failure for '%s'", devname.c_str());
      return -1;
    }
    // Drops the parity bit before the delimiter test: CR sent with even parity arrives as 0x8D and
    // becomes 0x0D.
    buf[got] = static_cast<char>(buf[got] & 0x7f);
    ++got;
    if (count > 0 ? got >= count : buf[got - 1] == com_delimiter) break;
  }
  if (com_debug > 7)
    report(ERR_FNAME, ERR_DEBUG, 0, 0, "'%s' got %d chars: %s", devname.c_str(), got,
           str_debugstr(buf, got).c_str());
  return got;
}
