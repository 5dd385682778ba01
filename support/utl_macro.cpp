// The %name% macro expander and its macro formats.
//
// A format keeps its entries in registration order.  A look-up must give the
// entry that a newest-first walk of all entries would find; instead of that
// walk, whole-name entries sit in a map from name to the newest entry of that
// name, and only the few prefix entries are scanned (newest first), the
// later registration of the two candidates winning.
#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/sup_report.h"
#include "support/utl.h"
#include "support/utl_internal.h"

int utl_macrocnt = 0;

namespace {

struct MacroFormat {
  // A deque keeps entries in place while a callback registers more.
  std::deque<utl_macroentry> entries;
  std::unordered_map<std::string, size_t> exact;  // name -> newest whole-name entry
  std::vector<size_t> prefixes;                   // prefix entries, oldest first
};

// The macro formats, one per index handed out by utl_macroformat.
std::array<MacroFormat, UTL_MAXMACROFORMATS> utl_macros;

// strncmp(registered, name, n) == 0, on a name that holds no NUL.
bool prefix_matches(const std::string& registered, std::string_view name, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char a = i < registered.size() ? registered[i] : '\0';
    char b = i < name.size() ? name[i] : '\0';
    if (a != b) return false;
    if (a == '\0') return true;
  }
  return true;
}

const utl_macroentry* find_entry(const MacroFormat& fmt, const std::string& name) {
  long best = -1;
  if (auto it = fmt.exact.find(name); it != fmt.exact.end()) best = static_cast<long>(it->second);
  for (auto it = fmt.prefixes.rbegin(); it != fmt.prefixes.rend(); ++it) {
    if (static_cast<long>(*it) < best) break;
    const utl_macroentry& e = fmt.entries[*it];
    if (prefix_matches(e.name, name, static_cast<size_t>(e.matchlen))) {
      best = static_cast<long>(*it);
      break;
    }
  }
  return best < 0 ? nullptr : &fmt.entries[static_cast<size_t>(best)];
}

void check_format(const char* fname, int format) {
  if (format < 0 || format >= utl_macrocnt)
    sup_internal(fname, "invalid 'format' parameter value %d", format);
}

// One walk over the source.  Out is either a counter (pass 0) or the
// result text (pass 1); both passes call the callbacks the same way.
template <typename Out>
void walk(const MacroFormat& fmt, std::string_view src, const utl_macrofilter& filter, Out& out) {
  std::string name;
  size_t i = 0;
  while (i < src.size()) {
    size_t pct = src.find('%', i);
    if (pct == std::string_view::npos) {
      out.put(src.substr(i));
      return;
    }
    out.put(src.substr(i, pct - i));
    size_t close = src.find('%', pct + 1);
    size_t end = close == std::string_view::npos ? src.size() : close;
    name.assign(src.substr(pct + 1, std::min(end - pct - 1, UTL_MACRONAMEMAX)));
    if (close == std::string_view::npos) {
      out.put("%");
      out.put(name);
      return;
    }
    i = close + 1;
    if (name.empty()) {
      out.put("%");
      continue;
    }
    const utl_macroentry* entry = find_entry(fmt, name);
    if (!entry) {
      out.put("%");
      out.put(name);
      out.put("%");
      continue;
    }
    if (!entry->func) continue;
    std::optional<std::string> value;
    if (entry->func(std::string_view(name), value) && value)
      out.value(filter ? filter(*value) : *value, entry->secret);
  }
}

struct Counter {
  size_t n = 0;
  void put(std::string_view s) { n += s.size(); }
  void value(std::string_view s, bool) { n += s.size(); }
};

// Builds the result and, when tracing, the text the trace shows, in which
// secret values are masked.
struct Writer {
  std::string& text;
  std::string* shown;
  void put(std::string_view s) {
    text.append(s);
    if (shown) shown->append(s);
  }
  void value(std::string_view s, bool secret) {
    text.append(s);
    if (shown) shown->append(secret ? std::string_view(ERR_SECRET_MASK) : s);
  }
};

}  // namespace

void utl_macroreset() {
  for (MacroFormat& fmt : utl_macros) fmt = MacroFormat();
}

int utl_macroformat() {
  static constexpr char ERR_FNAME[] = "utl_macroformat";
  utl_needinit(ERR_FNAME);
  if (utl_tracing()) sup_traceempty(ERR_FNAME);
  if (utl_macrocnt >= UTL_MAXMACROFORMATS)
    sup_internal(ERR_FNAME, "too many macro formats defined, max is %d", UTL_MAXMACROFORMATS);
  return utl_macrocnt++;
}

void utl_macrofield(int format, const char* name, int matchlen, utl_macrofunc func, bool secret) {
  static constexpr char ERR_FNAME[] = "utl_macrofield";
  utl_needinit(ERR_FNAME);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%d,%s,%d", format, name ? name : "NULL", matchlen);
  check_format(ERR_FNAME, format);
  if (!name) sup_internal(ERR_FNAME, "NULL 'name' parameter");
  MacroFormat& fmt = utl_macros[static_cast<size_t>(format)];
  size_t index = fmt.entries.size();
  fmt.entries.push_back(utl_macroentry{name, matchlen, std::move(func), secret});
  if (matchlen > 0)
    fmt.prefixes.push_back(index);
  else
    fmt.exact[name] = index;
}

void utl_macro(int format, const char* source, str_owned& result, const utl_macrofilter& filter) {
  static constexpr char ERR_FNAME[] = "utl_macro";
  utl_needinit(ERR_FNAME);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%d,%s", format, source ? source : "NULL");
  check_format(ERR_FNAME, format);
  if (!source) sup_internal(ERR_FNAME, "NULL 'source' parameter");
  const MacroFormat& fmt = utl_macros[static_cast<size_t>(format)];
  std::string_view src(source);

  // Pass 0 measures; callers rely on each callback running once per pass.
  Counter counter;
  walk(fmt, src, filter, counter);
  if (utl_tracing()) sup_trace(ERR_FNAME, "pass 0: %d bytes", static_cast<int>(counter.n + 1));

  // Pass 1 builds the text; it grows as needed, so a callback whose text
  // changed between the passes cannot overrun anything.
  std::string text;
  text.reserve(counter.n);
  std::string shown;
  Writer writer{text, utl_tracing() ? &shown : nullptr};
  walk(fmt, src, filter, writer);
  // The source may be the old result's own text: trace before replacing it.
  if (utl_tracing()) sup_trace(ERR_FNAME, "before:'%s' after:'%s'", source, shown.c_str());
  result = std::move(text);
}
