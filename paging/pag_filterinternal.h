// Shared steps of the filter package's sources (not for use outside paging/).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "table/df.h"

// Now, by the filter clock.
time_t pag_filternow();
// The request's peer, by the peer hook.
std::optional<in_addr> pag_filterpeer();

// One address of a host as the resolver gives it: the family, and the
// IPv4 address when the family is AF_INET.
struct pag_hostaddr {
  int family = 0;
  in_addr v4{};
};
// The host look-up of unixip conditions without a peer: 0 with the host's
// addresses in the resolver's order, or non-zero when the look-up failed.
// The default is getaddrinfo (AF_UNSPEC); tests give hosts of their own.
using pag_resolvefn = int (*)(const char* host, std::vector<pag_hostaddr>& addrs);
void pag_filtersetresolver(pag_resolvefn resolve);
// A host's addresses by the resolver above (the requester check uses it too).
int pag_filterresolve(const char* host, std::vector<pag_hostaddr>& addrs);

// The IPv4 addresses of a requester in dotted form, looked up once per
// evaluation: pag_filter keeps one for all rows it tests.
struct pag_filteraddrs {
  bool looked_up = false;
  bool ok = false;  // false: the failure was reported, the condition fails
  std::vector<std::string> dotted;
};

// pag_filterip with the addresses kept in addrs across calls.
int pag_filteripcached(tableindex mt, const df_row* row, const char* pattern, int linenum,
                       pag_filteraddrs& addrs);
