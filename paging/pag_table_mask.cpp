// Passwords of device entries in table listings and edits: a requester
// whom no admin filter row permits sees "********" in place of every
// password, a replace that sends the mask back keeps the stored one, and
// the debug dumps of requests and answers show every entry's password
// masked.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paging/pag_internal.h"
#include "paging/pag_table_internal.h"
#include "platform/plt_guard.h"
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

constexpr std::string_view PASSWORD_OPTION = "password=";

// The value of a password option token, unquoted; nothing for another token.
std::optional<std::string_view> password_value(std::string_view token) {
  if (token.substr(0, PASSWORD_OPTION.size()) != PASSWORD_OPTION) return std::nullopt;
  std::string_view value = token.substr(PASSWORD_OPTION.size());
  if (value.size() >= 2 && quote(value.front()) && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// Replaces each password option of a device entry line for which make
// gives a new value; true when it replaced one.
template <class Make>
bool replace_password(std::string& entry, Make make) {
  // The tokens as the text reader sees them: the positional deviceid and
  // display first, then name=value options whose values may be quoted.
  constexpr int positional = 2;
  int token = 0;
  bool replaced = false;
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
    const std::optional<std::string_view> value =
        password_value(std::string_view(entry).substr(start, i - start));
    if (!value) continue;
    const std::optional<std::string> replacement = make(*value);
    if (!replacement) continue;
    const std::string option = std::string(PASSWORD_OPTION) + *replacement;
    entry.replace(start, i - start, option);
    i = start + option.size();
    replaced = true;
  }
  return replaced;
}

}  // namespace

bool pag_unmaskentry(std::string& entry, const char* stored) {
  if (stored == nullptr) return false;
  return replace_password(entry, [&](std::string_view value) -> std::optional<std::string> {
    if (value != ERR_SECRET_MASK) return std::nullopt;
    return df_writesvalue(stored, 1);
  });
}

bool pag_maskentry(std::string& entry) {
  return replace_password(entry, [](std::string_view value) -> std::optional<std::string> {
    if (value == ERR_SECRET_MASK) return std::nullopt;
    return std::string(ERR_SECRET_MASK);
  });
}

void pag_dumpmsg(tableindex t, df_row* row) {
  const fieldindex entry = pag_field_msg_entry;
  // The entries as they came, by row and position, put back once the dump
  // is written.
  struct kept {
    df_row* row;
    int at;
    std::string text;
  };
  std::vector<kept> sent;
  plt_scopeguard restore([&] {
    for (const kept& k : sent) df_setsvalue(t, entry, k.row, k.at, k.text.c_str());
  });
  auto mask_row = [&](df_row* r) {
    for (int i = 0; i < r->valcnt(); ++i) {
      if (r->values[static_cast<size_t>(i)]->field != entry) continue;
      const char* text = nullptr;
      if (df_getsvalue(t, r, i, text) != 1 || text == nullptr) continue;
      std::string shown = text;
      if (!pag_maskentry(shown)) continue;
      sent.push_back({r, i, text});
      if (df_setsvalue(t, entry, r, i, shown.c_str()) != DF_OK) return false;
    }
    return true;
  };
  bool masked = true;
  if (row != nullptr) {
    masked = mask_row(row);
  } else {
    for (df_row* r = df_nextrow(t, nullptr); r != nullptr && masked; r = df_nextrow(t, r))
      masked = mask_row(r);
  }
  // Better no dump than a password in the log.
  if (!masked) return;
  if (row != nullptr)
    df_dumprow(t, row);
  else
    df_dump(t);
}
