// Filter conditions that need more than a comparison: patterns on message
// fields and the requester's IPv4 addresses.
#include <string>
#include <unordered_map>
#include <variant>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "paging/pag_filter.h"
#include "paging/pag_filterinternal.h"
#include "paging/pag_internal.h"
#include "support/str_regex.h"
#include "table/df_io.h"

namespace {

// A pattern as compiled once: the expression, or the compiler's message.
struct compiled_pattern {
  str_regex re;
  std::string error;
};

// Filter tables hold a few dozen patterns; a process that reloads its
// configuration many times starts the cache over rather than let it grow.
constexpr size_t PATTERN_CACHE_LIMIT = 1024;

std::unordered_map<std::string, compiled_pattern>& pattern_cache() {
  static std::unordered_map<std::string, compiled_pattern> cache;
  return cache;
}

// The compiled pattern; a bad one is reported as found in the filter line.
const str_regex* compiled(const char* fname, const char* pattern, int linenum) {
  auto& cache = pattern_cache();
  auto it = cache.find(pattern);
  if (it == cache.end()) {
    if (cache.size() >= PATTERN_CACHE_LIMIT) cache.clear();
    compiled_pattern entry;
    std::optional<std::string> err;
    if (!entry.re.compile(pattern, 0, err)) entry.error = err.value_or("");
    it = cache.emplace(pattern, std::move(entry)).first;
  }
  if (!it->second.re.compiled()) {
    pag_log(fname, ERR_ERROR, "invalid regular expression '%s' in filter table line %d: %s",
            pattern, linenum, it->second.error.c_str());
    return nullptr;
  }
  return &it->second.re;
}

int system_resolve(const char* host, std::vector<pag_hostaddr>& addrs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0) return rc;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    pag_hostaddr h;
    h.family = a->ai_family;
    if (a->ai_family == AF_INET) h.v4 = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    addrs.push_back(h);
  }
  freeaddrinfo(found);
  return 0;
}

pag_resolvefn resolver = system_resolve;

// The addresses of the requester: the peer's, or the resolved unixhost's.
void look_up(const char* fname, tableindex mt, const df_row* row, pag_filteraddrs& addrs) {
  addrs.looked_up = true;
  if (std::optional<in_addr> peer = pag_filterpeer()) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &*peer, text, sizeof text);
    addrs.dotted.assign(1, text);
    addrs.ok = true;
    return;
  }
  const char* host = nullptr;
  if (!df_getfirstsvalue(mt, pag_field_msg_unixhost, row, host)) return;

  std::vector<pag_hostaddr> found;
  if (resolver(host, found) != 0) {
    pag_log(fname, ERR_ERROR, "invalid filter table unixhost value '%s' (gethostname failed)",
            host);
    return;
  }
  for (const pag_hostaddr& a : found) {
    if (a.family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.v4, text, sizeof text);
    addrs.dotted.emplace_back(text);
  }
  if (addrs.dotted.empty()) {
    pag_log(fname, ERR_ERROR, "unexpected host address type for '%s'", host);
    return;
  }
  addrs.ok = true;
}

}  // namespace

void pag_filtersetresolver(pag_resolvefn resolve) { resolver = resolve ? resolve : system_resolve; }

int pag_filterresolve(const char* host, std::vector<pag_hostaddr>& addrs) {
  return resolver(host, addrs);
}

int pag_filterpattern(tableindex mt, const df_row* row, fieldindex fld, const char* pattern,
                      int linenum) {
  static constexpr char ERR_FNAME[] = "pag_filterpattern";
  pag_needarg(ERR_FNAME, row, "row");
  pag_needarg(ERR_FNAME, pattern, "pattern");
  if (pag_tracing(6))
    pag_trace(ERR_FNAME, "%s,%s,'%s',%d", df_tablename(mt), df_fieldname(mt, fld), pattern,
              linenum);
  const str_regex* re = compiled(ERR_FNAME, pattern, linenum);
  if (re == nullptr) return 0;
  int pos = df_findfieldindex(mt, fld, row);
  if (pos < 0) return 0;
  // The text as the table writer writes it, without quotes; a string is
  // its own text.
  const df_value& value = *row->values[pos];
  if (const std::string* text = std::get_if<std::string>(&value.v)) return re->match(text->c_str());
  return re->match(df_writevalue(mt, value).c_str());
}

int pag_filteripcached(tableindex mt, const df_row* row, const char* pattern, int linenum,
                       pag_filteraddrs& addrs) {
  static constexpr char ERR_FNAME[] = "pag_filterip";
  pag_needarg(ERR_FNAME, row, "row");
  pag_needarg(ERR_FNAME, pattern, "pattern");
  if (pag_tracing(6)) pag_trace(ERR_FNAME, "%s,'%s',%d", df_tablename(mt), pattern, linenum);
  const str_regex* re = compiled(ERR_FNAME, pattern, linenum);
  if (re == nullptr) return 0;
  if (!addrs.looked_up) look_up(ERR_FNAME, mt, row, addrs);
  if (!addrs.ok) return 0;
  for (const std::string& address : addrs.dotted)
    if (re->match(address.c_str())) return 1;
  return 0;
}

int pag_filterip(tableindex mt, const df_row* row, const char* pattern, int linenum) {
  pag_filteraddrs addrs;
  return pag_filteripcached(mt, row, pattern, linenum, addrs);
}
