// Client connections and service port look-up.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_net.h"
#include "io/dmn_report.h"
#include "support/str.h"

// Opens the client end of a stream connection and looks up service ports. dmn_clientconnect turns
// the port argument into a number (decimal text or a services entry) or, for a local socket, into
// a path address, then creates the socket and hands it to connect_fully. The two look-up functions
// open nothing: dmn_findport tries an environment variable first and falls back on dmn_tcpport.
// The results keep failures apart: -2 is an unknown host, -1 a failed connection with nothing left
// open, while a broken call contract goes to the fatal reporters.
dmn_portcheck dmn_numericport(const char* text, int& port) {
  port = 0;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    // The scan runs to the end even for an oversized number, so "99999x" is notdigits, not
    // outofrange. The two results matter to dmn_clientconnect, which treats the first as fatal and
    // returns -1 for the second.
    if (*p < '0' || *p > '9') return dmn_portcheck::notdigits;
    // Stop accumulating once out of range; the digits are still checked.
    if (value <= 65535) value = value * 10 + (*p - '0');
  }
  // Empty text has no bad digit and ends up here as outofrange. "65536" is accumulated in full and
  // refused, "65535" and "0" pass.
  if (*text == '\0' || value > 65535) return dmn_portcheck::outofrange;
  port = static_cast<int>(value);
  return dmn_portcheck::ok;
}

// Fills addr for a local socket and returns the length to pass with it: the offset of sun_path
// plus the path's bytes, without the terminating NUL.
socklen_t dmn_unixaddr(const char* fname, const char* path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(path);
  // A path exactly as long as sun_path is refused too, because the copy below includes the NUL.
  if (len >= sizeof addr.sun_path)
    dmn_fatal(fname, ERR_INTERNAL, 0, 1, "invalid socket path '%s'", path);
  std::memcpy(addr.sun_path, path, len + 1);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
}

namespace {

// connect() resuming after a signal: an interrupted connect goes on in the
// background, so wait for it to finish and take its outcome.
int connect_fully(int fd, const sockaddr* addr, socklen_t len) {
  if (connect(fd, addr, len) == 0) return 0;
  if (errno != EINTR) return -1;
  // Calling connect again would report that an attempt is already under way, so the loop waits for
  // the socket to become writable instead. The wait has no time limit of its own.
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    int err = 0;
    socklen_t errlen = sizeof err;
    // Writability only says that the attempt has ended; SO_ERROR tells how. A failure is moved
    // into errno, so the caller sees the same convention as from a plain connect.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errlen) < 0) return -1;
    if (err == 0) return 0;
    errno = err;
    return -1;
  }
}

}  // namespace

int dmn_clientconnect(const char* port, const char* proto, const char* host) {
  static constexpr char ERR_FNAME[] = "dmn_clientconnect";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing())
    dmn_trace(ERR_FNAME, "%s,%s,%s", port ? port : "(null)", proto ? proto : "(null)",
              host ? host : "(null)");
  if (port == nullptr) dmn_internal(ERR_FNAME, "NULL 'port' parameter");
  if (proto == nullptr) dmn_internal(ERR_FNAME, "NULL 'proto' parameter");

  // The "_number" forms differ only in how port is read: as decimal digits rather than as a
  // service name.
  bool tcp = std::strcmp(proto, "tcp") == 0 || std::strcmp(proto, "tcp_number") == 0;
  bool udp = std::strcmp(proto, "udp") == 0 || std::strcmp(proto, "udp_number") == 0;
  bool unix_socket = std::strcmp(proto, "unix") == 0;
  if (!tcp && !udp && !unix_socket)
    dmn_fatal(ERR_FNAME, ERR_INTERNAL, 0, 1, "unsupported protocol '%s'", proto);

  int portnum = 0;
  if (std::strcmp(proto, "tcp_number") == 0 || std::strcmp(proto, "udp_number") == 0) {
    switch (dmn_numericport(port, portnum)) {
      case dmn_portcheck::ok:
        break;
      case dmn_portcheck::notdigits:
        dmn_fatal(ERR_FNAME, ERR_ERROR, 0, 1, "invalid port number '%s'", port);
      case dmn_portcheck::outofrange:
        // Refused rather than truncated to 16 bits; the caller treats it as
        // a failed connection (a transmitter requeues instead of dying).
        dmn_log(ERR_FNAME, ERR_ERROR, 0, "invalid port number '%s'", port);
        return -1;
    }
  } else if (!unix_socket) {
    servent* service = getservbyname(port, tcp ? "tcp" : "udp");
    if (service == nullptr)
      dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "service '%s' not defined, see /etc/services", port);
    portnum = ntohs(static_cast<uint16_t>(service->s_port));
  }
  // Checked after the port, so a udp call with an undefined service is reported for the service
  // first.
  if (udp) dmn_fatal(ERR_FNAME, ERR_INTERNAL, 0, 1, "udp not currently supported");

  int fd;
  int result;
  if (tcp) {
    if (host == nullptr || *host == '\0') dmn_internal(ERR_FNAME, "invalid server name");
    addrinfo hints{};
    // Restricting the look-up to IPv4 guarantees that ai_addr holds a sockaddr_in, which the copy
    // below relies on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Every look-up failure, a temporary one included, is an unknown host.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
      if (found) freeaddrinfo(found);
      return -2;
    }
    sockaddr_in addr{};
    // Only the first address found is tried. It is copied out because freeaddrinfo releases the
    // list; the port is filled in separately since the look-up was given no service.
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    freeaddrinfo(found);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(portnum));
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "socket failed");
    result = connect_fully(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_un addr;
    // For "unix" the port argument is the socket's path, and host is not used.
    socklen_t len = dmn_unixaddr(ERR_FNAME, port, addr);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) dmn_fatal(ERR_FNAME, ERR_ERROR, 1, 1, "socket failed");
    result = connect_fully(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  }
  if (result < 0) {
    int saved = errno;  // callers report the failure with the system error text
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Here proto goes straight to the services database, so it must be a name used there, such as
// "tcp"; the "_number" forms of dmn_clientconnect have no meaning.
int dmn_tcpport(const char* portname, const char* proto) {
  static constexpr char ERR_FNAME[] = "dmn_tcpport";
  if (dmn_tracing())
    dmn_trace(ERR_FNAME, "%s,%s", portname ? portname : "(null)", proto ? proto : "(null)");
  if (portname == nullptr) dmn_internal(ERR_FNAME, "NULL 'portname' parameter");
  if (proto == nullptr) dmn_internal(ERR_FNAME, "NULL 'proto' parameter");
  servent* service = getservbyname(portname, proto);
  if (service == nullptr) return 0;
  return ntohs(static_cast<uint16_t>(service->s_port));
}

int dmn_findport(const char* portname, const char* envname) {
  static constexpr char ERR_FNAME[] = "dmn_findport";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing())
    dmn_trace(ERR_FNAME, "%s,%s", portname ? portname : "(null)", envname ? envname : "(null)");
  if (envname != nullptr) {
    const char* value = std::getenv(envname);
    int port;
    // An unset variable or text that str_toint rejects is no error; the service name is tried
    // next.
    if (value != nullptr && str_toint(value, &port)) {
      if (dmn_tracing())
        dmn_trace(ERR_FNAME, "using port '%d' from environment variable '%s'", port, envname);
      return port;
    }
  }
  if (portname == nullptr || *portname == '\0') return -1;
  int port = dmn_tcpport(portname, "tcp");
  // Translates dmn_tcpport's 0 for an unknown service into this function's -1.
  return port > 0 ? port : -1;
}
