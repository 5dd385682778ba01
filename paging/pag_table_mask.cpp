// Passwords of device entries in table listings and edits: a requester
// whom no admin filter row permits sees "********" in place of every
// password, and a replace that sends the mask back keeps the stored one.
#include <string>
#include <string_view>

#include "paging/pag_internal.h"
#include "paging/pag_table_internal.h"
#include "table/df_io.h"

void pag_maskpasswords(tableindex t) {
  const fieldindex pw = pag_field_device_password;
  for (df_row* r = df_nextrow(t, nullptr); r != nullptr; r = df_nextrow(t, r))
    for (int i = 0; i < r->valcnt(); ++i)
      if (r->values[static_cast<size_t>(i)]->field == pw)
        df_setsvalue(t, pw, r, i, ERR_SECRET_MASK);
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }
bool quote(char c) { return c == '\'' || c == '"'; }

// Moves past a quoted text that starts at i (a doubled quote stands for
// one); an unclosed quote runs to the end.
void skip_quoted(std::string_view s, size_t& i) {
  const char q = s[i++];
  while (i < s.size()) {
    if (s[i] != q) {
      ++i;
    } else if (i + 1 < s.size() && s[i + 1] == q) {
      i += 2;
    } else {
      ++i;
      return;
    }
  }
}

bool masked_password(std::string_view token) {
  constexpr std::string_view name = "password=";
  if (token.substr(0, name.size()) != name) return false;
  std::string_view value = token.substr(name.size());
  if (value.size() >= 2 && quote(value.front()) && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value == ERR_SECRET_MASK;
}

}  // namespace

bool pag_unmaskentry(std::string& entry, const char* stored) {
  if (stored == nullptr) return false;
  // The tokens as the text reader sees them: the positional deviceid and
  // display first, then name=value options whose values may be quoted.
  constexpr int positional = 2;
  int token = 0;
  size_t i = 0;
  while (i < entry.size()) {
    while (i < entry.size() && blank(entry[i])) ++i;
    if (i >= entry.size()) break;
    const size_t start = i;
    if (quote(entry[i])) {
      skip_quoted(entry, i);
    } else {
      while (i < entry.size() && !blank(entry[i]) && entry[i] != '=') ++i;
      if (i + 1 < entry.size() && entry[i] == '=' && quote(entry[i + 1])) skip_quoted(entry, ++i);
    }
    while (i < entry.size() && !blank(entry[i])) ++i;
    if (++token <= positional) continue;
    if (!masked_password(std::string_view(entry).substr(start, i - start))) continue;
    const std::string replacement = "password=" + df_writesvalue(stored, 1);
    entry.replace(start, i - start, replacement);
    return true;
  }
  return false;
}
