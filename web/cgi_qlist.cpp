// Query lists: insertion at the head, look-up, dump, and the URL-form
// encoding of a list.
#include <cstring>

#include "support/err.h"
#include "web/cgi_internal.h"

// Builds, searches, dumps and frees singly linked lists of name/value pairs, and turns a list back
// into URL-form text. Each entry owns its successor, so the head owns the whole chain. New pairs
// go in at the head, which makes a list run from newest to oldest, and look-up and encoding follow
// that order. The public list functions need cgi_init to have run.
bool cgi_issecret(const std::string& name) { return name == "password"; }

void cgi_qlnew(const char* name, const char* value, cgi_qlist* list) {
  static constexpr char ERR_FNAME[] = "cgi_qlnew";
  cgi_needinit(ERR_FNAME);
  // Traced before the null checks, so either pointer may still be null here; the name test keeps a
  // null out of the std::string that cgi_issecret takes.
  if (cgi_tracing())
    cgi_trace(ERR_FNAME, "%s,%s", cgi_show(name),
              name && cgi_issecret(name) ? ERR_SECRET_MASK : cgi_show(value));
  if (name == nullptr) cgi_internal(ERR_FNAME, "key parameter is NULL");
  if (value == nullptr) cgi_internal(ERR_FNAME, "value parameter is NULL");
  if (list == nullptr) cgi_internal(ERR_FNAME, "NULL 'list' parameter");
  auto entry = std::make_unique<cgi_qlentry>();
  entry->name = name;
  entry->value = value;
  // The old chain must move into the new entry first: assigning the head while it still owned the
  // chain would free it.
  entry->next = std::move(*list);
  *list = std::move(entry);
}

// Frees every entry, so pointers from cgi_qlfind into this list dangle afterwards; the head is
// left null and can be reused.
void cgi_qlold(cgi_qlist* list) {
  static constexpr char ERR_FNAME[] = "cgi_qlold";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  if (list == nullptr) cgi_internal(ERR_FNAME, "NULL 'list' parameter");
  list->reset();
}

// With duplicate names the most recently inserted entry wins. The result still belongs to the
// list.
const cgi_qlentry* cgi_qlfind(const char* name, const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "cgi_qlfind";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", cgi_show(name));
  if (name == nullptr) cgi_internal(ERR_FNAME, "NULL 'name' parameter");
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    if (e->name == name) return e;
  return nullptr;
}

void cgi_qldump(const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "cgi_qldump";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  err_logmsg(ERR_FNAME, "query list dump:", ERR_DEBUG, 0, 0, 0, 0);
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    cgi_trace(ERR_FNAME, "    %s=%s", e->name.c_str(),
              err_redact(e->value.c_str(), cgi_issecret(e->name)));
}

namespace {

// A space passes as unescaped because encode writes it as a single "+"; a literal "+" must be
// escaped, or decoding would make it a space.
bool needs_escape(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == '%' || c == '&' || c == '+' || c == '=';
}

// Must agree with encode byte for byte.
size_t encoded_size(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += needs_escape(c) ? 3 : 1;
  return n;
}

void encode(const std::string& text, std::string& out) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Unsigned, so a byte such as 0xE9 indexes digits at 14 and 9, giving "%E9".
  for (unsigned char c : text) {
    if (c == ' ') {
      out += '+';
    } else if (needs_escape(c)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string cgi_string(const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "cgi_string";
  cgi_needinit(ERR_FNAME);
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  // Measured first, so the text is written into a buffer of exactly its size.
  size_t size = 0;
  // Pairs a="b c" and x="&" measure 5 + 6 = 11, the length of "a=b+c&x=%26".
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    size += (e == list ? 0 : 1) + encoded_size(e->name) + 1 + encoded_size(e->value);
  std::string out;
  out.reserve(size);
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get()) {
    if (e != list) out += '&';
    encode(e->name, out);
    out += '=';
    encode(e->value, out);
  }
  return out;
}
