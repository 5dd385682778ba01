// SNPP client: one connection, one page at a time (see io/snpp.h).
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "io/dmn.h"
#include "io/snpp.h"
#include "support/err.h"
#include "support/str.h"
#include "support/sup_report.h"

int snpp_debug = 0;
bool snpp_initialized = false;

namespace {

int snpp_fd = -1;
int reply_timeout_ms = 600 * 1000;

// Replies are read into this room: at most 1022 characters are kept.
constexpr int reply_size = 1023;

// A broken call contract: an internal error that ends the program with
// status 1.  The error package drops the message while a fatal exit is
// already under way (from an exit callback); the call never goes on then
// either.
[[noreturn, gnu::format(printf, 2, 3)]] void internal(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_INTERNAL, 0, 0, 1, 1, fmt, ap);
  va_end(ap);
  err_fatalend(1);
}

void snpp_needinit(const char* fname) { sup_needinit(fname, snpp_initialized); }

void require_connection(const char* fname, const char* text) {
  if (snpp_fd < 0) internal(fname, "%s", text);
}

// A text goes on the wire as one line: CR, LF and the other control bytes
// become blanks, so a pin or a message can never start a second command.
std::string one_line(const char* text) {
  std::string s(text);
  for (char& c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return s;
}

// Writes one command line.  The result is not looked at: a broken
// connection shows as a missing reply.
void send_line(const std::string& line) {
  std::string wire = line + "\r\n";
  dmn_write(snpp_fd, wire.data(), static_cast<int>(wire.size()));
}

// Bounds every read and write on the connection, so a server that stops
// answering fails the page instead of holding the process.
void set_timeouts(int fd) {
  struct timeval tv {};
  tv.tv_sec = reply_timeout_ms / 1000;
  tv.tv_usec = (reply_timeout_ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The start of every call on the open connection: the package must be
// started, the arguments are traced, and a connection must be open (else
// the internal error not_connected).
void enter_connected(const char* fname, int port, const char* host, const char* not_connected) {
  snpp_needinit(fname);
  if (snpp_debug > 8)
    err_logf(fname, ERR_DEBUG, 0, 0, 0, 0, "port:%d, host:%s", port, host ? host : "NULL");
  require_connection(fname, not_connected);
}

bool is_ok(int code) { return code >= 200 && code <= 299; }
bool is_failure(int code) { return code >= 500 && code <= 599; }

}  // namespace

void snpp_settimeout(int ms) { reply_timeout_ms = ms > 0 ? ms : 1; }

void snpp_init(int level) {
  static constexpr char ERR_FNAME[] = "snpp_init";
  snpp_debug = level;
  if (snpp_debug > 8) err_logf(ERR_FNAME, ERR_DEBUG, 0, 0, 0, 0, "level:%d", level);
  snpp_initialized = true;
}

void snpp_cleanup() {
  static constexpr char ERR_FNAME[] = "snpp_cleanup";
  snpp_needinit(ERR_FNAME);
  if (snpp_debug > 8) err_logf(ERR_FNAME, ERR_DEBUG, 0, 0, 0, 0, "%s", "");
  snpp_initialized = false;
}

int snpp_parse(int port, const char* host) {
  static constexpr char ERR_FNAME[] = "snpp_parse";
  enter_connected(ERR_FNAME, port, host, "server not connected");
  if (host == nullptr) host = "";

  char buf[reply_size + 1];
  int n = dmn_read(snpp_fd, buf, sizeof buf);
  if (n <= 0) {
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 0, 0, "SNPP (%d@%s): no response from server", port, host);
    return -2;
  }
  if (n == reply_size) {
    // An over-long line: keep its first 1022 characters and drop the rest
    // up to its LF, so the next reply is read from its own line.
    buf[reply_size - 1] = '\0';
    char rest[reply_size + 1];
    while (dmn_read(snpp_fd, rest, sizeof rest) == reply_size) {}
  }

  // The code is the first blank-separated token; the description is the
  // rest of the line without its trailing blanks (a CR before the LF stays).
  std::string line(buf);
  size_t start = line.find_first_not_of(' ');
  size_t end = start == std::string::npos ? std::string::npos : line.find(' ', start);
  std::string token = start == std::string::npos ? "" : line.substr(start, end - start);
  int code = 0;
  if (token.empty() || token[0] == '-' || !str_toint(token.c_str(), &code)) {
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 0, 0, "SNPP (%d@%s): missing or invalid code from server",
             port, host);
    return -1;
  }
  std::string desc;
  if (end != std::string::npos) {
    size_t from = line.find_first_not_of(' ', end);
    size_t to = line.find_last_not_of(' ');
    if (from != std::string::npos) desc = line.substr(from, to - from + 1);
  }
  if (desc.empty()) {
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 0, 0, "SNPP (%d@%s): missing description from server",
             port, host);
    return -1;
  }
  if (snpp_debug > 3)
    err_logf(ERR_FNAME, ERR_DEBUG, 0, 0, 0, 0, "paging service (%d@%s) SNPP code: %d msg: %s", port,
             host, code, desc.c_str());
  return code;
}

int snpp_open(int port, const char* host) {
  static constexpr char ERR_FNAME[] = "snpp_open";
  snpp_needinit(ERR_FNAME);
  if (snpp_debug > 8)
    err_logf(ERR_FNAME, ERR_DEBUG, 0, 0, 0, 0, "port:%d, host:%s", port, host ? host : "NULL");
  if (port < 0) internal(ERR_FNAME, "invalid 'port' parameter value '%d'", port);
  if (host == nullptr || *host == '\0') internal(ERR_FNAME, "invalid 'host' parameter value");
  if (snpp_fd >= 0) internal(ERR_FNAME, "server already connected");

  std::string portname = std::to_string(port);
  int fd = dmn_clientconnect(portname.c_str(), "tcp_number", host);
  if (fd == -2) {
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 0, 0, "SNPP host '%s' is unknown", host);
    return 0;
  }
  if (fd < 0) {
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 0, 0, "SNPP service unavailable for port '%d' host '%s'",
             port, host);
    return 0;
  }
  set_timeouts(fd);
  snpp_fd = fd;

  int code = snpp_parse(port, host);
  if (code == 220) return 1;
  if (code >= 0)
    err_logf(ERR_FNAME, ERR_ERROR, 0, 0, 0, 0,
             "SNPP (%d@%s): missing or invalid SNPP server response '%d'", port, host, code);
  close(snpp_fd);
  snpp_fd = -1;
  return 0;
}

int snpp_job(int port, const char* host, const char* pin, const char* message) {
  static constexpr char ERR_FNAME[] = "snpp_job";
  snpp_needinit(ERR_FNAME);
  if (snpp_debug > 8)
    err_logf(ERR_FNAME, ERR_DEBUG, 0, 0, 0, 0, "port:%d, host:%s, pin:%s, message:%s", port,
             host ? host : "NULL", pin ? pin : "NULL", message ? message : "NULL");
  if (pin == nullptr || *pin == '\0') internal(ERR_FNAME, "invalid 'pid' parameter");
  if (message == nullptr || *message == '\0') internal(ERR_FNAME, "invalid 'msg' parameter");
  require_connection(ERR_FNAME, "server not connected");

  send_line("PAGE " + one_line(pin));
  int code = snpp_parse(port, host);
  if (code == 550) return SNPP_BADPIN;
  if (is_failure(code)) return SNPP_FAILURE;
  if (!is_ok(code)) return SNPP_ERROR;

  send_line("MESS " + one_line(message));
  code = snpp_parse(port, host);
  if (code == 550) return SNPP_BADMSG;
  if (code == 503) return SNPP_DUPLICATE;
  if (is_failure(code)) return SNPP_FAILURE;
  if (!is_ok(code)) return SNPP_ERROR;

  send_line("SEND");
  code = snpp_parse(port, host);
  if (is_ok(code)) return SNPP_OK;
  if (code == 503) return SNPP_INCOMPLETE;
  if (code == 550) return SNPP_BADPIN;
  if (is_failure(code)) return SNPP_FAILURE;
  return SNPP_ERROR;
}

namespace {

// Sends a command without arguments; 0 when answered with 200-299, else 1.
int simple_command(const char* fname, int port, const char* host, const char* command) {
  enter_connected(fname, port, host, "server not connected");
  send_line(command);
  return is_ok(snpp_parse(port, host)) ? 0 : 1;
}

}  // namespace

int snpp_quit(int port, const char* host) {
  return simple_command("snpp_quit", port, host, "QUIT");
}

int snpp_reset(int port, const char* host) {
  return simple_command("snpp_reset", port, host, "RESE");
}

int snpp_close(int port, const char* host) {
  static constexpr char ERR_FNAME[] = "snpp_close";
  enter_connected(ERR_FNAME, port, host, "no server connected");
  int rc = close(snpp_fd);
  snpp_fd = -1;
  return rc;
}

int snpp_address(const char* text, int& port, std::optional<std::string>& host) {
  static constexpr char ERR_FNAME[] = "snpp_address";
  snpp_needinit(ERR_FNAME);
  if (text == nullptr || *text == '\0') internal(ERR_FNAME, "invalid 'addr' parameter");
  if (snpp_debug > 8) err_logf(ERR_FNAME, ERR_DEBUG, 0, 0, 0, 0, "addr:%s", text);
  port = 0;
  host.reset();
  std::string s(text);
  size_t at = s.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == s.size()) return 0;
  for (size_t i = 0; i < at; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
  int value = 0;
  if (!str_toint(s.substr(0, at).c_str(), &value)) return 0;  // too many digits
  port = value;
  host = s.substr(at + 1);
  return 1;
}
