// URL-form decoding: the text of a GET query or a POST body into pairs.
//
// The decoder walks the text once and never reads past its end; names and
// values are bounded (CGI_MAXTEXT bytes each, the rest dropped), so a hostile
// request costs time in proportion to its length and nothing more.
#include <cstring>

#include "support/err.h"
#include "web/cgi_internal.h"

namespace {

// At most this many bad escapes are reported per decode, each quoting at
// most this many bytes of the text: a request of a million "%zz" must not
// turn into a million log entries of a megabyte each.
constexpr int MAX_HEX_REPORTS = 10;
constexpr size_t MAX_QUOTED = 200;

int hexdigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name or value being collected: bounded, and ended by a decoded byte 0
// as it would be in a C string.
class Field {
 public:
  void add(char c) {
    if (cut_ || text_.size() >= CGI_MAXTEXT) return;
    if (c == '\0') {
      cut_ = true;
      return;
    }
    text_ += c;
  }
  std::string take() {
    cut_ = false;
    return std::move(text_);
  }
  const std::string& text() const { return text_; }
  void clear() {
    text_.clear();
    cut_ = false;
  }

 private:
  std::string text_;
  bool cut_ = false;
};

}  // namespace

std::vector<cgi_rawpair> cgi_decodepairs(const char* fname, std::string_view text) {
  std::vector<cgi_rawpair> pairs;
  size_t start = text.rfind('?');
  start = start == std::string_view::npos ? 0 : start + 1;

  Field buf;
  bool inkey = true;  // the buffer collects a name
  std::string name;
  size_t valuestart = std::string_view::npos;
  bool inhex = false;
  int hexcnt = 0;
  unsigned hexval = 0;
  int reports = 0;

  auto end_pair = [&](size_t at) {
    cgi_rawpair p;
    if (inkey) {
      p.name = buf.take();
      p.valuestart = p.valueend = at;
    } else {
      p.name = std::move(name);
      p.value = buf.take();
      p.valuestart = valuestart;
      p.valueend = at;
    }
    pairs.push_back(std::move(p));
    buf.clear();
    name.clear();
    inkey = true;
  };
  auto trace_step = [&] {
    cgi_trace(fname, "inhex:%d hexcnt:%d fcnt:%d inkey:%d key:%s value:%s", inhex ? 1 : 0, hexcnt,
              static_cast<int>(buf.text().size()), inkey ? 1 : 0, inkey ? "<NULL>" : name.c_str(),
              inkey                ? "<NULL>"
              : cgi_issecret(name) ? ERR_SECRET_MASK
                                   : buf.text().c_str());
  };
  bool steptrace = fname != nullptr && cgi_debug >= 9;

  for (size_t i = start; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (inhex) {
      if (hexcnt < 2) {
        // An escape always takes the two characters after its "%", whatever
        // they are, so "&", "=", "+" and "%" are digits here too.
        int d = hexdigit(c);
        if (d >= 0) {
          hexval = hexval * 16 + static_cast<unsigned>(d);
        } else if (fname != nullptr && reports < MAX_HEX_REPORTS) {
          ++reports;
          std::string quoted(text.substr(0, MAX_QUOTED));
          cgi_error(fname, 0, "invalid hex character in '%s'", quoted.c_str());
        }
        ++hexcnt;
        if (steptrace) trace_step();
        continue;
      }
      buf.add(static_cast<char>(hexval));
      inhex = false;
    }
    switch (c) {
      case '&':
        end_pair(i);
        break;
      case '=':
        if (inkey) {
          name = buf.take();
          buf.clear();
          inkey = false;
          valuestart = i + 1;
        } else {
          buf.add('=');
        }
        break;
      case '+':
        buf.add(' ');
        break;
      case '%':
        inhex = true;
        hexcnt = 0;
        hexval = 0;
        break;
      default:
        buf.add(static_cast<char>(c));
        break;
    }
    if (steptrace) trace_step();
  }
  // An open escape gives its value with whatever digits it had.
  if (inhex) buf.add(static_cast<char>(hexval));
  end_pair(text.size());
  return pairs;
}

cgi_qlist cgi_decode(const char* text) {
  static constexpr char ERR_FNAME[] = "cgi_decode";
  cgi_needinit(ERR_FNAME);
  if (text == nullptr) cgi_internal(ERR_FNAME, "qs parameter is NULL");
  if (cgi_tracing()) {
    // The text may hold a password: the trace shows it masked.
    std::string shown = cgi_maskquery(text);
    cgi_trace(ERR_FNAME, "%s", shown.c_str());
  }
  cgi_qlist list;
  for (cgi_rawpair& p : cgi_decodepairs(ERR_FNAME, text)) {
    auto entry = std::make_unique<cgi_qlentry>();
    entry->name = std::move(p.name);
    entry->value = std::move(p.value);
    entry->next = std::move(list);
    list = std::move(entry);
  }
  return list;
}

std::string cgi_maskquery(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (const cgi_rawpair& p : cgi_decodepairs(nullptr, text)) {
    if (!cgi_issecret(p.name) || p.valuestart >= p.valueend) continue;
    out.append(text.substr(copied, p.valuestart - copied));
    out += ERR_SECRET_MASK;
    copied = p.valueend;
  }
  out.append(text.substr(copied));
  return out;
}
