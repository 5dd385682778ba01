// Administration utility: the device tests -t, -tx, -tapm, -tapd and -snpp.
//
// Each test starts and cleans up the packages it needs itself.  The TAP and
// SNPP tests run them at trace level 9 whatever -x said, so that the whole
// dialogue with the carrier is traced on standard error; the TAP log-in
// password shows as the mask there, as everywhere.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/com.h"
#include "io/dmn.h"
#include "io/snpp.h"
#include "support/err.h"
#include "support/str.h"
#include "tap/tap.h"
#include "util/util.h"

namespace {

// The trace level of the packages under the TAP and SNPP tests.
constexpr int DEVTEST_TRACE = 9;

// Line settings of every test line: no line parity, 8 data bits, hang-up on
// close, local line, XON/XOFF flow, no lock directory.
constexpr int LINE_DATABITS = 3;
constexpr int LINE_HUPCL = 1;
constexpr int LINE_CLOCAL = 1;
constexpr int LINE_PARITY = 2;
constexpr int LINE_FLOW = 0;
// The tty test always runs at 300 baud.
constexpr int TTY_SPEED = 6;

// The tty test's command buffer: the command, a carriage return and the
// end mark.
constexpr size_t TTY_BUFSIZE = 1024;
constexpr size_t TTY_MAXCOMMAND = TTY_BUFSIZE - 2;
constexpr int TTY_READ_MS = 2000;

// The TAP test's modem dialogue and session.
constexpr int TAP_INIT_TRIES = 3;
constexpr int TAP_INIT_MS = 5000;
constexpr int TAP_DIAL_MS = 120000;
constexpr const char* TAP_SERVICE = "test";
constexpr int TAP_EVEN_PARITY = 1;

constexpr const char* TEST_PREFIX = "Quorvalin test message: ";

struct rate_word {
  const char* word;
  int speed;
};
constexpr rate_word TAP_RATES[] = {
    {"300", 6}, {"1200", 8}, {"2400", 10}, {"9600", 12}, {"19200", 13},
};

std::string test_page(const char* msg) {
  str_owned text;
  str_fmtalloc(text, "%s/%s", TEST_PREFIX, msg);
  return text;
}

[[gnu::format(printf, 2, 3)]] void notice(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_NOTICE, 0, 0, 0, 0, fmt, ap);
  va_end(ap);
}

[[gnu::format(printf, 2, 3)]] void error(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_ERROR, 0, 0, 0, 0, fmt, ap);
  va_end(ap);
}

// The tty test's failures: a line on standard output and status 1, without
// a log message.
[[noreturn, gnu::format(printf, 1, 2)]] void tty_fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  err_fatalend(UTIL_EXIT_ERROR);
}

}  // namespace

void ttytest(int verbose, const char* tty, const char* command) {
  static constexpr char ERR_FNAME[] = "ttytest";
  if (util_debug > 5) util_trace(ERR_FNAME, "%d,%s,%s", verbose, tty, command);
  // A command that does not fit the command buffer is refused before the
  // line is touched.
  if (std::strlen(command) > TTY_MAXCOMMAND)
    tty_fail("command too long for tty '%s' (at most %zu characters)\n", tty, TTY_MAXCOMMAND);
  com_init(0);

  int comfd = com_open(tty, TTY_SPEED, LINE_DATABITS, LINE_HUPCL, LINE_CLOCAL, LINE_PARITY,
                       LINE_FLOW, nullptr);
  if (comfd < 0) tty_fail("open of tty '%s' failed\n", tty);
  if (verbose) {
    std::printf("open of tty '%s' succeeded\n", tty);
    std::printf("sending '%s'\n", command);
  }

  std::string line = std::string(command) + "\r";
  if (!com_writestr(comfd, line.data(), static_cast<int>(line.size()), LINE_PARITY))
    tty_fail("write to tty '%s' failed\n", tty);
  if (verbose) std::printf("write succeeded\n");

  char reply[TTY_BUFSIZE];
  for (;;) {
    const int n = com_readstr(&comfd, reply, TTY_READ_MS, 0, sizeof reply, 0, 0);
    if (n <= 0) break;
    if (verbose)
      std::printf("got %d chars: %s\n", n, str_debugstr(reply, n).c_str());
    else
      std::fwrite(reply, 1, static_cast<size_t>(n), stdout);
  }
  std::fflush(stdout);

  if (comfd >= 0) com_close(&comfd);
  com_cleanup();
}

void taptest(int dialout, const char* tty, const char* rate, const char* modeminit,
             const char* dial, const char* password, const char* pin, const char* msg) {
  static constexpr char ERR_FNAME[] = "taptest";
  if (util_debug > 5)
    util_trace(ERR_FNAME, "%d,%s,%s,%s,%s,%s,%s,%s", dialout, tty, rate, modeminit, dial,
               ERR_SECRET_MASK, pin, msg);
  int speed = -1;
  for (const rate_word& r : TAP_RATES)
    if (std::strcmp(r.word, rate) == 0) speed = r.speed;
  if (speed < 0) util_fatal(ERR_FNAME, "invalid baud rate '%s'", rate);

  com_init(DEVTEST_TRACE);
  tap_init(DEVTEST_TRACE);

  // From here on a failure ends the run at once; the process exit releases
  // the line.
  int comfd =
      com_open(tty, speed, LINE_DATABITS, LINE_HUPCL, LINE_CLOCAL, LINE_PARITY, LINE_FLOW, nullptr);
  if (comfd < 0) util_fatal(ERR_FNAME, "unable to open tty '%s'", tty);

  if (dialout) {
    const std::string init = std::string(modeminit) + "\r";
    if (!com_modeminit(&comfd, init.c_str(), "0\r", TAP_INIT_TRIES, TAP_INIT_MS))
      util_fatal(ERR_FNAME, "tty '%s': init '%s' failed", tty, modeminit);
    str_owned dialcmd;
    str_fmtalloc(dialcmd, "ATDT%s%c", dial, '\r');
    if (!com_modemdial(&comfd, dialcmd.c_str(), TAP_DIAL_MS))
      util_fatal(ERR_FNAME, "tty '%s': connection to '%s' failed", tty, dial);
  }

  if (!tap_opensession(&comfd, TAP_SERVICE, "PG", "1", password, TAP_EVEN_PARITY))
    util_fatal(ERR_FNAME, "tty '%s': tap login failed", tty);

  const std::string page = test_page(msg);
  const char* p = page.c_str();
  switch (tap_send(&comfd, TAP_SERVICE, pin, p)) {
    case TAP_OK:
      notice(ERR_FNAME, "tty '%s': tap message '%s' to pin '%s' ok", tty, p, pin);
      break;
    case 1:  // no send result carries this code
      util_fatal(ERR_FNAME, "tty '%s': tap message '%s' to pin '%s' failed (checksum)", tty, p,
                 pin);
    case TAP_ABANDONED:
      util_fatal(ERR_FNAME, "tty '%s': tap message '%s' to pin '%s' failed (abandoned)", tty, p,
                 pin);
    case TAP_DISCONNECT:
      util_fatal(ERR_FNAME, "tty '%s': tap message '%s' to pin '%s' failed (disconnect)", tty, p,
                 pin);
    case TAP_IOERROR:
      util_fatal(ERR_FNAME, "tty '%s': tap message '%s' to pin '%s' failed (i/o error)", tty, p,
                 pin);
    default:
      break;
  }

  tap_closesession(&comfd, TAP_SERVICE, 0);
  if (comfd >= 0) com_close(&comfd);
  tap_cleanup();
  com_cleanup();
}

void snpptest(const char* host, const char* port, const char* pin, const char* msg) {
  static constexpr char ERR_FNAME[] = "snpptest";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s,%s,%s,%s", host, port, pin, msg);
  int tcpport = -1;
  if (!str_toint(port, &tcpport) || tcpport < 0 || tcpport > 99999)
    util_fatal(ERR_FNAME, "invalid tcp port '%s'", port);

  dmn_init(DEVTEST_TRACE);
  snpp_init(DEVTEST_TRACE);

  if (!snpp_open(tcpport, host))
    util_fatal(ERR_FNAME, "%d@%s: unable to connect (snpp service not responding)", tcpport, host);

  // A failed delivery is only reported: the test ran to its end.
  const std::string page = test_page(msg);
  const char* p = page.c_str();
  switch (const int rc = snpp_job(tcpport, host, pin, p)) {
    case SNPP_OK:
      notice(ERR_FNAME, "%d@%s: msg '%s' delivered to pager '%s'", tcpport, host, p, pin);
      break;
    case SNPP_ERROR:
      error(ERR_FNAME, "%d@%s: forced disconnect", tcpport, host);
      break;
    case SNPP_BADPIN:
      error(ERR_FNAME, "%d@%s: bad pager '%s'", tcpport, host, pin);
      break;
    case SNPP_FAILURE:
      error(ERR_FNAME, "%d@%s: error for msg '%s' pager '%s'", tcpport, host, p, pin);
      break;
    case SNPP_BADMSG:
      error(ERR_FNAME, "%d@%s: invalid msg '%s' pager '%s'", tcpport, host, p, pin);
      break;
    case SNPP_DUPLICATE:
      error(ERR_FNAME, "%d@%s: duplicate msg '%s' pager '%s'", tcpport, host, p, pin);
      break;
    case SNPP_INCOMPLETE:
      error(ERR_FNAME, "%d@%s: incomplete msg '%s' pager '%s'", tcpport, host, p, pin);
      break;
    default:
      err_logf(ERR_FNAME, ERR_INTERNAL, 0, 0, 1, UTIL_EXIT_ERROR, "unknown return code '%d'", rc);
      err_fatalend(UTIL_EXIT_ERROR);
  }

  if (snpp_quit(tcpport, host) != 0)
    error(ERR_FNAME, "%d@%s: session closeout failed", tcpport, host);
  snpp_close(tcpport, host);
  snpp_cleanup();
  dmn_cleanup();
}
