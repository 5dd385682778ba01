// Row templates: %field%, %$index%, %$linenum%, %$dump% and
// %$if$field=pattern?then:else% expanded for one row through the format's
// macro set.  The row being formatted is held in package variables, so one
// template is expanded at a time.
#include <string_view>

#include "support/utl.h"
#include "table/df_internal.h"
#include "table/df_io.h"
#include "table/df_iointernal.h"
#include "table/df_regex.h"

// Expands row templates by parking the table and row in two globals and letting utl_macro work
// through the text. cb_pretty answers one macro name at a time from those globals: the built-in $
// names first, then the conditional through pretty_if, then a plain field lookup. A false return
// means the name got no value. Both globals must be set before a name is resolved, and cb_pretty
// stops fatally otherwise.
tableindex df_macrotable = -1;
const df_row* df_macrorow = nullptr;

std::string df_prettyrow(tableindex t, const df_row* row, const char* tmpl) {
  static constexpr char ERR_FNAME[] = "df_prettyrow";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  if (tmpl == nullptr) df_fatal(ERR_FNAME, "NULL 'template' parameter");
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d,%s", df_tables[t].name.c_str(), row->rownum, tmpl);
  df_macrotable = t;
  df_macrorow = row;
  str_owned result;
  utl_macro(df_tformat(t).mi, tmpl, result);
  return result;
}

// The first value of a field as text (strings unquoted); false when none.
static bool first_value(tableindex t, fieldindex fld, const df_row* row, std::string& text) {
  // Values are scanned in stored order, so a repeated field yields just its earliest value.
  for (const auto& v : row->values) {
    if (v->field == fld) {
      text = df_writevalue(t, *v);
      return true;
    }
  }
  return false;
}

// "$if$field=pattern?then:else"
static bool pretty_if(std::string_view name, std::optional<std::string>& value) {
  static constexpr char ERR_FNAME[] = "cb_pretty";
  const std::string macro(name);
  // Drops the four characters "$if$". For "$if$state=^on?yes:no" the rest splits at 5, 9 and 13
  // into field "state", pattern "^on", then "yes" and else "no".
  std::string_view rest = name.substr(4);
  size_t eq = rest.find('=');
  if (eq == std::string_view::npos) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "invalid macro '%s', missing '='", macro.c_str());
    return false;
  }
  // Each search starts after the previous delimiter, so a pattern may hold '=' or ':' but not '?',
  // and the then text ends at its first ':'. The else text may hold further colons.
  size_t qm = rest.find('?', eq + 1);
  if (qm == std::string_view::npos) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "invalid macro '%s', missing '?'", macro.c_str());
    return false;
  }
  size_t colon = rest.find(':', qm + 1);
  if (colon == std::string_view::npos) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "invalid macro '%s', missing ':'", macro.c_str());
    return false;
  }
  std::string field(rest.substr(0, eq));
  std::string pattern(rest.substr(eq + 1, qm - eq - 1));
  std::string then_text(rest.substr(qm + 1, colon - qm - 1));
  std::string else_text(rest.substr(colon + 1));
  // An empty pattern selects the else text before the field name is looked up.
  if (pattern.empty()) {
    value = else_text;
    return true;
  }
  // Matching is case-sensitive and finds the pattern anywhere in the value, so a whole-value test
  // needs ^ and $.
  df_regex re(pattern.c_str(), false);
  if (!re.ok()) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "invalid macro '%s': %s", macro.c_str(), re.error().c_str());
    return false;
  }
  fieldindex fld = df_findfield(df_tables[df_macrotable].format, field.c_str());
  if (fld < 0) {
    df_log(ERR_FNAME, ERR_ERROR, 0, "invalid macro name '%s'", macro.c_str());
    return false;
  }
  std::string text;
  // A row without the field takes neither branch, and nothing is logged.
  if (!first_value(df_macrotable, fld, df_macrorow, text)) return false;
  value = re.match(text) ? then_text : else_text;
  return true;
}

bool cb_pretty(std::string_view name, std::optional<std::string>& value) {
  static constexpr char ERR_FNAME[] = "cb_pretty";
  if (df_macrotable < 0 || df_macrorow == nullptr)
    df_fatal(ERR_FNAME, "no row template in progress");
  if (df_tracing()) df_trace(ERR_FNAME, "%.*s", static_cast<int>(name.size()), name.data());
  const df_row* row = df_macrorow;
  if (name == "$index") {
    value = std::to_string(row->rownum);
    return true;
  }
  if (name == "$linenum") {
    value = std::to_string(row->linenum);
    return true;
  }
  if (name == "$dump") {
    value = df_rowline(df_macrotable, row, 0, true);
    return true;
  }
  if (name.substr(0, 4) == "$if$") return pretty_if(name, value);
  const std::string field(name);
  fieldindex fld = df_findfield(df_tables[df_macrotable].format, field.c_str());
  // Unlike in pretty_if, an unknown field is not logged here.
  if (fld < 0) return false;
  std::string text;
  if (!first_value(df_macrotable, fld, row, text)) return false;
  value = std::move(text);
  return true;
}
