// The requester check: the host a request claims (unixhost) must be the
// host it came from, unless it came through a trusted relay.
//
// The relays are this host (loopback and its own addresses: the web
// interface and the transmitters of this host), and the servers of the
// region table, which forward their clients' messages with the clients'
// names.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "paging/pag_filterinternal.h"
#include "paging/pag_internal.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "table/df_io.h"

namespace {

bool is_loopback(in_addr a) { return (ntohl(a.s_addr) >> 24) == 127; }

// Whether the host's IPv4 addresses include the address.
bool host_has(const char* host, in_addr a) {
  std::vector<pag_hostaddr> addrs;
  if (pag_filterresolve(host, addrs) != 0) return false;
  for (const pag_hostaddr& h : addrs)
    if (h.family == AF_INET && h.v4.s_addr == a.s_addr) return true;
  return false;
}

bool is_own_address(in_addr a) {
  ifaddrs* list = nullptr;
  bool found = false;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next)
      if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
        found = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == a.s_addr;
    freeifaddrs(list);
  }
  return found || host_has(pag_myhost.c_str(), a);
}

bool is_region_server(in_addr a) {
  if (pag_table_region < 0) return false;
  for (const df_row* r = df_nextrow(pag_table_region, nullptr); r != nullptr;
       r = df_nextrow(pag_table_region, r)) {
    const char* host = pag_rowstr(pag_table_region, pag_field_region_host, r);
    if (host != nullptr && host_has(host, a)) return true;
  }
  return false;
}

bool trusted_relay(in_addr a) { return is_loopback(a) || is_own_address(a) || is_region_server(a); }

}  // namespace

int pag_daemonpeercheck(tableindex at, tableindex rt) {
  static constexpr char ERR_FNAME[] = "pag_daemonpeercheck";
  // A request over a local socket has no peer: it comes from this host.
  std::optional<in_addr> peer = pag_filterpeer();
  if (!peer || trusted_relay(*peer)) return 1;

  // Rows of one request usually name one host: each is looked up once.
  std::unordered_map<std::string, bool> matches;
  bool all_match = true;
  for (const df_row* r = df_nextrow(at, nullptr); r != nullptr && all_match;
       r = df_nextrow(at, r)) {
    const char* host = pag_rowstr(at, pag_field_msg_unixhost, r);
    if (host == nullptr) {
      all_match = false;
      break;
    }
    auto it = matches.find(host);
    if (it == matches.end()) it = matches.emplace(host, host_has(host, *peer)).first;
    all_match = it->second;
  }
  if (all_match) return 1;

  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &*peer, dotted, sizeof dotted);
  bool logged = false;
  for (df_row* r = df_nextrow(at, nullptr); r != nullptr; r = df_nextrow(at, r)) {
    const char* host = pag_rowstr(at, pag_field_msg_unixhost, r);
    std::string text = err_traceFmtAlloc(
        "request rejected, unixhost '%s' does not match peer address %s", host ? host : "", dotted);
    if (!logged) pag_log(ERR_FNAME, ERR_WARNING, "%s", text.c_str());
    logged = true;
    pag_daemonresponse(at, rt, r, nullptr, pag_code(pag_msgresponse::noright), text.c_str(), 0,
                       nullptr);
  }
  return 0;
}
