// Daemon and message macros: registration, the two value callbacks, the
// safe_ filter and the shell quoting of command values.
#include "paging/pag_macro.h"

#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "paging/pag_daemon.h"
#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "paging/pag_schema.h"
#include "support/err.h"
#include "support/utl.h"
#include "table/df_io.h"

int macro_daemon_index = -1;
int macro_msg_index = -1;

namespace {

constexpr char ERR_FNAME_DAEMONCB[] = "pag_macrodaemoncb";
constexpr char ERR_FNAME_MSGCB[] = "pag_macromsgcb";
constexpr std::string_view SAFE_PREFIX = "safe_";

// What the callbacks see of the expansion in progress.
struct MacroContext {
  const char* summary = nullptr;
  tableindex table = -1;
  const df_row* row = nullptr;
  bool masked = false;  // the text is for a log line or a page: passwords as ********
};
MacroContext macro_context;

// Offers summary, table and row to the callbacks for one expansion, and
// takes them back afterwards whatever happens.
class ContextScope {
 public:
  ContextScope(const char* summary, tableindex t, const df_row* row, bool masked = false) {
    macro_context = MacroContext{summary, t, row, masked};
  }
  ~ContextScope() { macro_context = MacroContext{}; }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
};

const char* const daemon_names[] = {"program", "summary",  "now",       "server",
                                    "tcpport", "spooldir", "quorvhome", "email"};
const char* const message_names[] = {"program", "summary", "now", "to", "from", "msgid"};

// A name asked for, split into the name looked up and its safe_ flag.
struct MacroName {
  std::string_view base;
  bool safe = false;
};

MacroName split_name(std::string_view name) {
  if (name.size() > SAFE_PREFIX.size() && name.substr(0, SAFE_PREFIX.size()) == SAFE_PREFIX)
    return {name.substr(SAFE_PREFIX.size()), true};
  return {name, false};
}

std::optional<std::string> text_if(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

std::string now_text() { return utl_asctime(time(nullptr)); }

// The value of a name that the daemon set and the message set share.
std::optional<std::string> daemon_value(std::string_view base) {
  if (base == "program") return text_if(pag_daemon_deviceid);
  if (base == "summary") {
    if (macro_context.summary == nullptr) return std::nullopt;
    return std::string(macro_context.summary);
  }
  if (base == "now") return now_text();
  if (base == "server") return text_if(pag_myhost);
  if (base == "tcpport") {
    if (pag_daemon_tcpport <= 0) return std::nullopt;
    return std::to_string(pag_daemon_tcpport);
  }
  if (base == "spooldir") return text_if(pag_daemon_spooldir);
  if (base == "quorvhome") return text_if(pag_daemon_quorvhome);
  if (base == "email") return pag_daemon_email;
  return std::nullopt;
}

// The text of the first value of a message field in the row.
std::optional<std::string> field_value(std::string_view base) {
  const tableindex t = macro_context.table;
  const df_row* row = macro_context.row;
  if (t < 0 || row == nullptr) return std::nullopt;
  fieldindex fld = df_findfield(pag_format_msg, std::string(base).c_str());
  if (fld < 0) return std::nullopt;
  int pos = df_findfieldindex(t, fld, row);
  if (pos < 0) return std::nullopt;
  const df_value& v = *row->values[static_cast<size_t>(pos)];
  // Time stamps read as the same 24-character text as now.
  if (fld == pag_field_msg_ts || fld == pag_field_msg_uts)
    return std::string(utl_asctime(static_cast<time_t>(v.num())));
  return df_writevalue(t, v);
}

std::optional<std::string> message_value(std::string_view base) {
  const tableindex t = macro_context.table;
  const df_row* row = macro_context.row;
  if (base == "program") {
    if (pag_client_mode) return std::nullopt;
    return daemon_value(base);
  }
  if (base == "summary" || base == "now") return daemon_value(base);
  if ((base == "server" || base == "tcpport") && !pag_client_mode) return daemon_value(base);
  if (base == "to" || base == "from" || base == "msgid") {
    if (t < 0 || row == nullptr) return std::nullopt;
    if (base == "to") return std::string(pag_msgto(t, row));
    if (base == "from") return std::string(pag_msgfrom(t, row));
    return std::string(pag_msgid(t, row));
  }
  return field_value(base);
}

// Steps 3 and 4 of every lookup: the safe_ filter, then the trace.
void finish(const char* fname, std::string_view name, const MacroName& parts,
            std::optional<std::string>& value) {
  if (parts.safe) pag_macrosafe(value);
  if (pag_debug >= 9) {
    bool secret = parts.base == "password";
    std::string shown = value ? *value : std::string();
    pag_trace(fname, "%.*s=%s", static_cast<int>(name.size()), name.data(),
              err_redact(shown.c_str(), secret && value.has_value()));
  }
}

void register_names(int format, const utl_macrofunc& cb, const char* const* names, size_t n,
                    bool with_fields) {
  auto add = [&](const std::string& name, bool secret) {
    utl_macrofield(format, name.c_str(), 0, cb, secret);
  };
  std::vector<std::pair<std::string, bool>> all;
  for (size_t i = 0; i < n; ++i) all.emplace_back(names[i], false);
  if (with_fields) {
    const df_formatdef& fmt = df_formatdefof(pag_format_msg);
    for (int f = 0; f < fmt.fieldcnt; ++f)
      all.emplace_back(fmt.fields[static_cast<size_t>(f)].name,
                       fmt.fields[static_cast<size_t>(f)].secret);
  }
  for (const auto& [name, secret] : all) add(name, secret);
  for (const auto& [name, secret] : all) add(std::string(SAFE_PREFIX) + name, secret);
}

void check_expansion(const char* fname, const char* summary, const char* tmpl) {
  pag_needinit(fname);
  if (summary == nullptr || tmpl == nullptr) pag_internal(fname, "NULL parameter");
}

}  // namespace

void pag_macroinit() {
  static constexpr char ERR_FNAME[] = "pag_macroinit";
  pag_needinit(ERR_FNAME);
  if (pag_debug >= 9) pag_trace(ERR_FNAME, "%s", "");
  macro_daemon_index = utl_macroformat();
  macro_msg_index = utl_macroformat();
  register_names(macro_daemon_index, pag_macrodaemoncb, daemon_names, std::size(daemon_names),
                 false);
  register_names(macro_msg_index, pag_macromsgcb, message_names, std::size(message_names), true);
}

bool pag_macrodaemoncb(std::string_view name, std::optional<std::string>& value) {
  value.reset();
  MacroName parts = split_name(name);
  value = daemon_value(parts.base);
  finish(ERR_FNAME_DAEMONCB, name, parts, value);
  return true;
}

bool pag_macromsgcb(std::string_view name, std::optional<std::string>& value) {
  value.reset();
  MacroName parts = split_name(name);
  value = message_value(parts.base);
  if (macro_context.masked && value && parts.base == "password") value = ERR_SECRET_MASK;
  finish(ERR_FNAME_MSGCB, name, parts, value);
  return value.has_value();
}

void pag_macrosafe(std::optional<std::string>& value) {
  if (!value) return;
  // A process without a daemon entry (the web interface) keeps the default set.
  const std::string_view safe =
      pag_daemon_safechars.empty() ? std::string_view(PAG_DEFAULT_SAFECHARS) : pag_daemon_safechars;
  std::string kept;
  kept.reserve(value->size());
  for (char c : *value)
    if (safe.find(c) != std::string_view::npos) kept += c;
  value = std::move(kept);
}

std::string pag_shellquote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

void pag_macro(const char* summary, const char* tmpl, tableindex t, const df_row* row,
               str_owned& result) {
  static constexpr char ERR_FNAME[] = "pag_macro";
  check_expansion(ERR_FNAME, summary, tmpl);
  if (row == nullptr) pag_internal(ERR_FNAME, "NULL 'row' parameter");
  if (pag_debug >= 9) pag_trace(ERR_FNAME, "%s,%s,%s", summary, tmpl, df_tablename(t));
  ContextScope scope(summary, t, row);
  utl_macro(macro_msg_index, tmpl, result);
}

void pag_macrohtml(const char* summary, const char* tmpl, tableindex t, const df_row* row,
                   str_owned& result) {
  static constexpr char ERR_FNAME[] = "pag_macrohtml";
  check_expansion(ERR_FNAME, summary, tmpl);
  if (row == nullptr) pag_internal(ERR_FNAME, "NULL 'row' parameter");
  if (pag_debug >= 9) pag_trace(ERR_FNAME, "%s,%s,%s", summary, tmpl, df_tablename(t));
  // Message texts, names and hosts come from users: on a page they are
  // text, never markup.
  ContextScope scope(summary, t, row, true);
  utl_macro(macro_msg_index, tmpl, result,
            [](std::string_view value) { return err_htmlescape(std::string(value).c_str()); });
}

void pag_macrocommand(const char* summary, const char* tmpl, tableindex t, const df_row* row,
                      str_owned& result, str_owned* shown) {
  static constexpr char ERR_FNAME[] = "pag_macrocommand";
  check_expansion(ERR_FNAME, summary, tmpl);
  if (pag_debug >= 9) pag_trace(ERR_FNAME, "%s,%s,%d", summary, tmpl, t);
  const bool message = t >= 0 && row != nullptr;
  const int format = message ? macro_msg_index : macro_daemon_index;
  {
    ContextScope scope(summary, message ? t : -1, message ? row : nullptr);
    // Each value becomes one shell word, so that no message text, sender
    // name or setting can end the command or start another one.
    utl_macro(format, tmpl, result, pag_shellquote);
  }
  if (shown != nullptr) {
    ContextScope scope(summary, message ? t : -1, message ? row : nullptr, true);
    utl_macro(format, tmpl, *shown, pag_shellquote);
  }
}
