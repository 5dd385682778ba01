// Rules: the rule row check that resolves a rule's field names, and the
// check of rows against a rule by name.
#include "paging/pag_rule.h"

#include <string_view>

#include "paging/pag_internal.h"

namespace {

// The first entry of the list for this field, or -1.  A field listed twice
// is marked through its first entry only, so a field listed optional and
// then required counts as missing even when it has a value.
int pag_rulefind(const pag_rulelist& list, fieldindex field) {
  for (size_t i = 0; i < list.entries.size(); ++i)
    if (list.entries[i].field == field) return static_cast<int>(i);
  return -1;
}

// One trace line per entry; touched is the state of a check in progress,
// or NULL outside one.
void pag_ruledump(const pag_rulelist& list, const std::vector<char>* touched) {
  static constexpr char ERR_FNAME[] = "pag_ruledump";
  for (size_t i = 0; i < list.entries.size(); ++i) {
    const pag_ruleentry& e = list.entries[i];
    pag_trace(ERR_FNAME, "  [%d]: %s %s %s", static_cast<int>(i + 1),
              df_fieldformatname(list.format, e.field), e.required ? "required" : "optional",
              touched && (*touched)[i] ? "touched" : "not-touched");
  }
}

void need_ruletable(const char* fname) {
  if (pag_table_rule < 0) pag_internal(fname, "pag_table_rule not initialized");
}

// The rule row of that name: the first row of the rule table whose name
// equals it.  The table is small and searched linearly.
const pag_rulelist& find_rule(const char* fname, const char* ruleid) {
  const int rows = df_tablerows(pag_table_rule);
  for (int n = 1; n <= rows; ++n) {
    df_row* prev = nullptr;
    const df_row* r = df_findrow(pag_table_rule, n, prev);
    const char* name = nullptr;
    if (!df_getfirstsvalue(pag_table_rule, pag_field_rule_ruleid, r, name) ||
        std::string_view(name) != ruleid)
      continue;
    const auto* list = dynamic_cast<const pag_rulelist*>(r->data.get());
    if (list == nullptr) pag_internal(fname, "NULL rulerow->data");
    return *list;
  }
  pag_internal(fname, "invalid ruleid '%s'", ruleid);
}

// The check of one row: unlisted values first (the last such value of the
// row is the one reported), then required fields in rule order.
int pag_rulerow(const pag_rulelist& rule, tableindex t, df_row* row, int deleteflag,
                fieldindex& fieldout) {
  static constexpr char ERR_FNAME[] = "pag_rulerow";
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%d", df_tablename(t), row->rownum);
  fieldout = -1;
  // The touched marks belong to this check alone, so checks may nest.
  std::vector<char> touched(rule.entries.size(), 0);
  for (int pos = row->valcnt() - 1; pos >= 0; --pos) {
    const fieldindex field = row->values[pos]->field;
    const int entry = pag_rulefind(rule, field);
    if (entry >= 0) {
      touched[entry] = 1;
      continue;
    }
    // The value that moves into a deleted one's place has been seen already.
    if (!deleteflag || df_deletevalue(t, row, pos) != DF_OK) {
      fieldout = field;
      return PAG_RULE_UNEXPECTED;
    }
  }
  if (pag_tracing(8)) pag_ruledump(rule, &touched);
  for (size_t i = 0; i < rule.entries.size(); ++i)
    if (rule.entries[i].required && !touched[i]) {
      fieldout = rule.entries[i].field;
      return PAG_RULE_MISSING;
    }
  return PAG_RULE_OK;
}

}  // namespace

int pag_rule(const char* ruleid, tableindex t, df_row* row, int deleteflag, fieldindex& fieldout) {
  static constexpr char ERR_FNAME[] = "pag_rule";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, ruleid, "ruleid");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%s,%d", ruleid, df_tablename(t), deleteflag);
  need_ruletable(ERR_FNAME);
  fieldout = -1;
  const pag_rulelist& rule = find_rule(ERR_FNAME, ruleid);
  if (row != nullptr) return pag_rulerow(rule, t, row, deleteflag, fieldout);
  const int rows = df_tablerows(t);
  for (int n = 1; n <= rows; ++n) {
    df_row* prev = nullptr;
    const int rc = pag_rulerow(rule, t, df_findrow(t, n, prev), deleteflag, fieldout);
    if (rc != PAG_RULE_OK) return rc;
  }
  return PAG_RULE_OK;
}

int pag_checkrule(const char* ruleid, tableindex t, df_row* row, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "pag_checkrule";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, ruleid, "ruleid");
  errmsg.clear();
  fieldindex field = -1;
  const int rc = pag_rule(ruleid, t, row, 0, field);
  switch (rc) {
    case PAG_RULE_OK:
      return 1;
    case PAG_RULE_UNEXPECTED:
      errmsg = err_traceFmtAlloc("unexpected '%s' value", df_fieldname(t, field));
      return 0;
    case PAG_RULE_MISSING:
      errmsg = err_traceFmtAlloc("missing '%s' value", df_fieldname(t, field));
      return 0;
    default:
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected pag_rule return: %d", rc);
      return 0;
  }
}

int cb_rule(tableindex t, df_row* row, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "cb_rule";
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s", df_tablename(t));
  need_ruletable(ERR_FNAME);
  pag_needarg(ERR_FNAME, row, "row");
  errmsg.clear();
  if (pag_client_mode) return 1;

  const char* formatname = nullptr;
  if (!df_getfirstsvalue(t, pag_field_rule_format, row, formatname))
    pag_internal(ERR_FNAME, "df_getfirstsvalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, pag_field_rule_format), pag_field_rule_format);
  const formatindex format = df_formatindex(formatname);
  if (format < 0) {
    errmsg = err_traceFmtAlloc("undefined format '%s'", formatname);
    return 0;
  }

  auto list = std::make_unique<pag_rulelist>();
  list->format = format;
  // Every value but the two positional ones, in row order (a row from a
  // stream may carry its values in any order).
  for (const auto& v : row->values) {
    if (v->field == pag_field_rule_ruleid || v->field == pag_field_rule_format) continue;
    if (v->field != pag_field_rule_required && v->field != pag_field_rule_optional)
      pag_internal(ERR_FNAME, "unrecognized field type %s(%d)", df_fieldname(t, v->field),
                   v->field);
    const std::string& name = v->str();
    const fieldindex field = df_findfield(format, name.c_str());
    if (field < 0) {
      errmsg = err_traceFmtAlloc("invalid field name '%s'", name.c_str());
      return 0;
    }
    list->entries.push_back({field, v->field == pag_field_rule_required});
  }
  if (pag_tracing(8)) pag_ruledump(*list, nullptr);
  row->data = std::move(list);
  return 1;
}

int cb_rulecleanup(tableindex t, df_row* row) {
  static constexpr char ERR_FNAME[] = "cb_rulecleanup";
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s", df_tablename(t));
  pag_needarg(ERR_FNAME, row, "row");
  row->data.reset();
  return 1;
}
