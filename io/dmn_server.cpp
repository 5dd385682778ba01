// The forking TCP server loop: one child process per accepted connection.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_net.h"
#include "io/dmn_report.h"

namespace {

std::optional<sockaddr_in> peer;
void (*listen_hook)(int) = nullptr;

// The system's largest queue: with a short one (the classic 5), a burst of
// more clients than that waits for TCP's SYN retries, a second or more each.
constexpr int DMN_BACKLOG = SOMAXCONN;

// After an accept failure that is not about the one connection (out of
// descriptors, for example) wait a little, so the loop does not spin.
void accept_pause() {
  timespec pause{0, 100 * 1000 * 1000};
  while (nanosleep(&pause, &pause) < 0 && errno == EINTR) {}
}

int port_of(const char* fname, const char* port, const char* proto) {
  int portnum = 0;
  if (std::strcmp(proto, "tcp_number") == 0 || std::strcmp(proto, "udp_number") == 0) {
    // Refused, never truncated to 16 bits.
    if (dmn_numericport(port, portnum) != dmn_portcheck::ok)
      dmn_fatal(fname, ERR_INTERNAL, 0, 1, "invalid port number '%s'", port);
  } else if (std::strcmp(proto, "tcp") == 0 || std::strcmp(proto, "udp") == 0) {
    portnum = dmn_tcpport(port, proto);
    // A udp service ends at the socket step whatever its port.
    if (portnum <= 0 && std::strcmp(proto, "tcp") == 0)
      dmn_fatal(fname, ERR_ERROR, 1, 1, "service '%s' not defined, see /etc/services", port);
  }
  return portnum;
}

void open_listener(const char* fname, const char* port, const char* proto, int portnum) {
  if (std::strcmp(proto, "tcp") == 0 || std::strcmp(proto, "tcp_number") == 0) {
    dmn_serverfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (dmn_serverfd < 0) dmn_fatal(fname, ERR_ERROR, 1, 1, "socket failed");
    int on = 1;
    if (setsockopt(dmn_serverfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
      dmn_fatal(fname, ERR_ERROR, 1, 1, "setsockopt failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(portnum));
    if (bind(dmn_serverfd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0)
      dmn_fatal(fname, ERR_ERROR, 1, 1, "bind failed");
  } else if (std::strcmp(proto, "udp") == 0 || std::strcmp(proto, "udp_number") == 0) {
    dmn_fatal(fname, ERR_INTERNAL, 0, 1, "udp not currently supported");
  } else if (std::strcmp(proto, "unix") == 0) {
    sockaddr_un addr;
    socklen_t len = dmn_unixaddr(fname, port, addr);
    dmn_serverfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (dmn_serverfd < 0) dmn_fatal(fname, ERR_ERROR, 1, 1, "socket failed");
    if (bind(dmn_serverfd, reinterpret_cast<const sockaddr*>(&addr), len) < 0)
      dmn_fatal(fname, ERR_ERROR, 1, 1, "bind failed");
  }
  // Any other protocol name created no socket and ends at listen.
  if (listen(dmn_serverfd, DMN_BACKLOG) < 0) dmn_fatal(fname, ERR_ERROR, 1, 1, "listen failed");
}

}  // namespace

std::optional<sockaddr_in> dmn_peeraddr() { return peer; }

void dmn_setlistenhook(void (*hook)(int)) { listen_hook = hook; }

void dmn_serverloop(const char* port, const char* proto, dmn_connfunc childfunc,
                    dmn_connfunc acceptfunc, dmn_connfunc parentfunc) {
  static constexpr char ERR_FNAME[] = "dmn_serverloop";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing())
    dmn_trace(ERR_FNAME, "%s,%s", port ? port : "(null)", proto ? proto : "(null)");
  if (port == nullptr) dmn_internal(ERR_FNAME, "NULL 'port' parameter");
  if (proto == nullptr) dmn_internal(ERR_FNAME, "NULL 'proto' parameter");

  int portnum = port_of(ERR_FNAME, port, proto);
  open_listener(ERR_FNAME, port, proto, portnum);
  if (listen_hook) listen_hook(dmn_serverfd);

  for (;;) {
    sockaddr_storage addr{};
    socklen_t addrlen = sizeof addr;
    int fd = accept4(dmn_serverfd, reinterpret_cast<sockaddr*>(&addr), &addrlen, SOCK_CLOEXEC);
    if (fd < 0) {
      // A signal (a child ending) or a connection dropped before accept:
      // retry at once.  Anything else: retry after a pause.
      if (errno != EINTR && errno != ECONNABORTED) accept_pause();
      continue;
    }
    // Kept for the request child, which checks the requester against it.
    if (addr.ss_family == AF_INET)
      peer = *reinterpret_cast<const sockaddr_in*>(&addr);
    else
      peer.reset();

    if (acceptfunc) acceptfunc(fd);
    if (childfunc) {
      std::fflush(nullptr);  // or buffered output would be written twice
      pid_t pid = fork();
      if (pid < 0) {
        dmn_log(ERR_FNAME, ERR_ERROR, 1, "fork failed");
        close(fd);
        continue;
      }
      if (pid == 0) {
        close(dmn_serverfd);
        dmn_serverfd = -1;
        childfunc(fd);
        close(fd);
        std::exit(0);
      }
    }
    if (parentfunc) parentfunc(fd);
    close(fd);
  }
}
