// Message field checks: dial strings, PINs, passwords, numeric messages,
// the clean-up of a message text, remote addresses and file-name
// components.
#include <cstring>

#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"

namespace {

bool is_dialchar(char c) { return c != '\0' && std::strchr(PAG_DIALCHARS, c) != nullptr; }

bool all_dialchars(const char* text) {
  for (const char* p = text; *p; ++p)
    if (!is_dialchar(*p)) return false;
  return true;
}

// The start of every operation: the package started, the text given, the
// call traced at level 9 (shown is what the trace may print).
void enter(const char* fname, const void* arg, const char* param, const char* shown) {
  pag_needinit(fname);
  if (arg == nullptr) {
    if (param == nullptr) pag_internal(fname, "NULL parameter");
    pag_internal(fname, "NULL '%s' parameter", param);
  }
  if (pag_tracing(8)) pag_trace(fname, "%s", shown);
}

}  // namespace

int pag_checknumber(const char* text) {
  static constexpr char ERR_FNAME[] = "pag_checknumber";
  enter(ERR_FNAME, text, nullptr, text);
  return *text != '\0' && all_dialchars(text);
}

int pag_checkpin(const char* text) {
  static constexpr char ERR_FNAME[] = "pag_checkpin";
  enter(ERR_FNAME, text, nullptr, text);
  if (*text == '\0') return 0;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return 0;
  return 1;
}

int pag_checkpassword(const char* text) {
  static constexpr char ERR_FNAME[] = "pag_checkpassword";
  // The password itself never goes into a trace.
  enter(ERR_FNAME, text, nullptr, ERR_SECRET_MASK);
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    // ASCII only: isalnum would follow the locale.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return 0;
  }
  return 1;
}

int pag_checkmsg(int alpha, const char* text) {
  static constexpr char ERR_FNAME[] = "pag_checkmsg";
  enter(ERR_FNAME, text, nullptr, text);
  if (alpha) return 1;
  return all_dialchars(text);
}

void pag_fixmsg(const char* text, str_owned& copy) {
  static constexpr char ERR_FNAME[] = "pag_fixmsg";
  enter(ERR_FNAME, text, nullptr, text);
  copy = text;
  for (char& c : copy) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7e) c = ' ';
  }
}

int pag_checkpathcomponent(const char* text) {
  static constexpr char ERR_FNAME[] = "pag_checkpathcomponent";
  enter(ERR_FNAME, text, nullptr, text);
  if (*text == '\0' || std::strchr(text, '/') != nullptr) return 0;
  return std::strcmp(text, ".") != 0 && std::strcmp(text, "..") != 0;
}

int pag_decoderegion(const char* address, std::optional<std::string>& id,
                     std::optional<std::string>& region) {
  static constexpr char ERR_FNAME[] = "pag_decoderegion";
  id.reset();
  region.reset();
  enter(ERR_FNAME, address, "address", address);
  const char* at = std::strchr(address, '@');
  if (at == nullptr) return 0;
  id.emplace(address, at);
  region.emplace(at + 1);
  return 1;
}
