// Table listings of the templates: <$listtable> (every row of a
// configuration table through a row template, filtered and sorted) and
// <$listrow> (every value of one field of one row), with the sort
// comparator and the %name% values of their header and value formats.
//
// Table-listing values are written as they are: administrators may put
// markup into names.  Passwords never reach the page.
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "paging/pag.h"
#include "support/utl.h"
#include "table/df_io.h"
#include "web/quorvweb.h"

// Handles of the two macro formats that web_listmacroinit registers: listrow expands its format
// once per value through the first, listtable expands its header through the second. Both stay -1
// until globinit has run that registration, so neither listing may run earlier.
int listrow_macro = -1, listtable_macro = -1;

namespace {

// The listing state, set by the macro being written and read by its callbacks.
std::vector<std::pair<std::string, fieldindex>> sortlist;
// Set only while listtable expands its header. The -1 at other times makes cb_listheader refuse
// the name.
tableindex listtable_tableindex = -1;
tableindex listrow_tableindex = -1;
formatindex listrow_formatindex = -1;
// Null except while listrow works on its chosen row; cb_listrow tests it before reading the other
// listrow values.
const df_row* listrow_row = nullptr;
fieldindex listrow_fieldindex = -1;
// A position in the row's value array, not a field number, because one field can occur several
// times in a row.
int listrow_index = -1;

struct listtype {
  const char* name;
  int kind;  // the list request kind of the message record
};
// The names accepted in the 'table' attribute, matched exactly and with case; fetchtable refuses
// any other, so a template cannot list further tables.
constexpr std::array<listtype, 4> listtabletype{
    {{"device", 6}, {"alias", 7}, {"region", 8}, {"filter", 9}}};

// The name is a string_view and need not end in a null byte, hence the explicit length in the
// format.
void tracevalue(const char* fname, std::string_view name, const std::optional<std::string>& v) {
  if (cmd_debug >= 9)
    web_trace(fname, "%.*s=%s", static_cast<int>(name.size()), name.data(), v ? v->c_str() : "");
}

// Finds the device row whose id is the macro name without its leading '$', so "$lastclass" looks
// for the device "lastclass". With that device in row 5 the value is "4", and in row 1 it is "0".
// Without such a row, or for a table of another format, it returns false and leaves the value
// unset.
bool cb_listheader(std::string_view name, std::optional<std::string>& value) {
  static constexpr char ERR_FNAME[] = "cb_listheader";
  value.reset();
  const tableindex t = listtable_tableindex;
  if (t < 0 || df_tableformat(t) != pag_format_device) return false;
  std::string_view deviceid = name.substr(name.find_first_not_of('$'));
  for (const df_row* row = df_nextrow(t, nullptr); row != nullptr; row = df_nextrow(t, row)) {
    const char* id = nullptr;
    if (df_getfirstsvalue(t, pag_field_device_deviceid, row, id) && deviceid == id) {
      // The number of rows before it: where an add inserts into the section.
      value = std::to_string(row->rownum - 1 > 0 ? row->rownum - 1 : 0);
      tracevalue(ERR_FNAME, name, value);
      return true;
    }
  }
  return false;
}

// Supplies the values for the one field value listrow is writing. If a row's values belong to
// fields 0, 3 and 3, listing field 3 calls this with $valueindex 1 and then 2, while $fieldindex
// stays 3.
bool cb_listrow(std::string_view name, std::optional<std::string>& value) {
  static constexpr char ERR_FNAME[] = "cb_listrow";
  value.reset();
  if (!listrow_row) return false;
  if (name == "$field") {
    std::string text;
    if (!df_getasciivalue(listrow_tableindex, listrow_row, listrow_index, text)) return false;
    value = std::move(text);
  } else if (name == "$index") {
    value = std::to_string(listrow_row->rownum);
  } else if (name == "$linenum") {
    value = std::to_string(listrow_row->linenum);
  } else if (name == "$valueindex") {
    value = std::to_string(listrow_index);
  } else if (name == "$fieldindex") {
    value = std::to_string(listrow_fieldindex);
  } else if (name == "$fieldname") {
    value = df_fieldformatname(listrow_formatindex, listrow_fieldindex);
  } else {
    return false;
  }
  tracevalue(ERR_FNAME, name, value);
  return true;
}

// The first value of a field as text, or nothing.
std::optional<std::string> firsttext(tableindex t, fieldindex fld, const df_row* row) {
  for (int pos = 0; pos < row->valcnt(); ++pos) {
    if (row->values[pos]->field != fld) continue;
    std::string text;
    // A first value that cannot be turned into text ends the search; later values of the same
    // field are not tried.
    if (!df_getasciivalue(t, row, pos, text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

// Steps shared by both listings: the table named by the macro, fetched with
// the outcome handling of a request, its rows named by position.
tableindex fetchtable(const char* fname, const cgi_qlentry* attrs, const web_macrosite& at,
                      std::string& format) {
  const cgi_qlentry* table = cgi_qlfind("table", attrs);
  if (!table) web_macrofatal(fname, at, "missing 'table' value");
  const listtype* type = nullptr;
  for (const listtype& lt : listtabletype)
    if (table->value == lt.name) type = &lt;
  if (!type) web_macrofatal(fname, at, "invalid table");
  const cgi_qlentry* fmt = cgi_qlfind("format", attrs);
  if (!fmt) web_macrofatal(fname, at, "missing 'format' value");
  format = fmt->value;
  df_empty(table_msg_response);
  tableindex t = -1;
  web_outcome(fname, pag_clientlisttable(table_msg_response, type->kind, t));
  // The position is noted before listtable filters or sorts, so it refers to the table as fetched.
  // listrow fetches the table afresh without filters and takes such a number as its 'linenum'.
  for (df_row* row = df_nextrow(t, nullptr); row != nullptr; row = df_nextrow(t, row))
    row->linenum = row->rownum;
  // Must come before any row is written; both listings get their table only from here, so they see
  // it after masking.
  web_maskpasswords(t);
  if (df_formatindex(df_tformatname(t)) < 0)
    web_internal(fname, WEB_EXIT_ERROR, "df_formatindex(%s) failed", df_tablename(t));
  return t;
}

}  // namespace

void web_listmacroinit() {
  listrow_macro = utl_macroformat();
  for (const char* name :
       {"$field", "$index", "$linenum", "$valueindex", "$fieldindex", "$fieldname"})
    utl_macrofield(listrow_macro, name, 0, cb_listrow);
  listtable_macro = utl_macroformat();
  for (const char* name : {"$lastclass", "$lastdaemon", "$lastservice"})
    utl_macrofield(listtable_macro, name, 0, cb_listheader);
}

// Compares key by key in sortlist order and moves to the next key only on a tie. The comparison is
// by bytes of text, not by number: "10" sorts before "9". The keys come from sortlist because the
// callback's parameters carry only the table and the two rows.
int cb_sort(tableindex t, const df_row* row1, const df_row* row2) {
  for (const auto& [name, fld] : sortlist) {
    std::optional<std::string> a = firsttext(t, fld, row1), b = firsttext(t, fld, row2);
    if (!a || !b) return 0;
    int c = std::strcmp(a->c_str(), b->c_str());
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

void listtable(FILE* out, const cgi_qlentry* attrs, const web_macrosite& at) {
  static constexpr char ERR_FNAME[] = "listtable";
  if (web_tracing()) web_trace(ERR_FNAME, "%s", at.text);
  std::string format;
  const tableindex t = fetchtable(ERR_FNAME, attrs, at, format);
  const formatindex f = df_tableformat(t);

  // Expanded before the filters run, so the positions cb_listheader reports count the rows of the
  // whole table.
  if (const cgi_qlentry* header = cgi_qlfind("header", attrs)) {
    listtable_tableindex = t;
    str_owned text;
    utl_macro(listtable_macro, header->value.c_str(), text);
    listtable_tableindex = -1;
    fputs(text.c_str(), out);
  }

  // The list's head is the attribute written last: filters apply from the
  // last to the first, and the sort attribute written last is the first key.
  sortlist.clear();
  for (const cgi_qlentry* e = attrs; e != nullptr; e = e->next.get()) {
    if (e->name != "filter" && e->name != "nfilter") continue;
    // Only the first '=' separates field from pattern, so "name=a=b" filters field "name" with the
    // pattern "a=b".
    size_t eq = e->value.find('=');
    if (eq == std::string::npos) web_macrofatal(ERR_FNAME, at, "filter missing '='");
    std::string field = e->value.substr(0, eq), pattern = e->value.substr(eq + 1);
    fieldindex fld = df_findfield(f, field.c_str());
    if (fld < 0) web_macrofatal(ERR_FNAME, at, "invalid fieldname '%s'", field.c_str());
    std::string errmsg;
    // The flag is true for 'filter' and false for 'nfilter', the only difference between the two
    // attributes.
    if (!df_filter(t, fld, pattern.c_str(), 1, e->name == "filter", errmsg))
      web_macrofatal(ERR_FNAME, at, "invalid pattern '%s' (%s)", pattern.c_str(), errmsg.c_str());
  }
  for (const cgi_qlentry* e = attrs; e != nullptr; e = e->next.get()) {
    if (e->name != "sort") continue;
    fieldindex fld = df_findfield(f, e->value.c_str());
    if (fld < 0) web_macrofatal(ERR_FNAME, at, "invalid fieldname '%s'", e->value.c_str());
    sortlist.emplace_back(e->value, fld);
  }

  // Sorting follows filtering, so only the remaining rows are ordered. Without a sort attribute
  // the rows are written in table order.
  if (!sortlist.empty()) {
    std::unique_ptr<df_sortindex> index = df_sort(t, cb_sort);
    df_writesortf(t, index.get(), out, 0, format.c_str());
    df_oldsort(index);
  } else {
    df_writef(t, out, 0, format.c_str());
  }
  sortlist.clear();
  df_empty(table_msg_response);
}

// Writes the format once for each value the chosen field has in the chosen row, and nothing if the
// row has no value for it.
void listrow(FILE* out, const cgi_qlentry* attrs, const web_macrosite& at) {
  static constexpr char ERR_FNAME[] = "listrow";
  if (web_tracing()) web_trace(ERR_FNAME, "%s", at.text);
  std::string format;
  listrow_tableindex = fetchtable(ERR_FNAME, attrs, at, format);
  listrow_formatindex = df_tableformat(listrow_tableindex);

  const cgi_qlentry* field = cgi_qlfind("field", attrs);
  if (!field) web_macrofatal(ERR_FNAME, at, "missing 'field' value");
  listrow_fieldindex = df_findfield(listrow_formatindex, field->value.c_str());
  if (listrow_fieldindex < 0)
    web_macrofatal(ERR_FNAME, at, "invalid 'field' value '%s'", field->value.c_str());

  const cgi_qlentry* linenum = cgi_qlfind("linenum", attrs);
  if (!linenum) web_macrofatal(ERR_FNAME, at, "missing 'linenum' value");
  // An empty, zero or negative number means that no row was picked, and is reported as such
  // instead of as a template error at the macro's place.
  if (linenum->value.empty()) web_fatal(ERR_FNAME, "no selection");
  int line = 0;
  if (!web_decimal(linenum->value, line))
    web_macrofatal(ERR_FNAME, at, "invalid 'linenum' value '%s'", linenum->value.c_str());
  if (line <= 0) web_fatal(ERR_FNAME, "no selection");
  // Together with the test above this keeps the number within the table before the row is looked
  // up and used: with 12 rows, 0 gives "no selection", 12 is accepted and 13 gives "no such row".
  if (line > df_tablerows(listrow_tableindex))
    web_macrofatal(ERR_FNAME, at, "invalid 'linenum' value '%s', no such row",
                   linenum->value.c_str());
  df_row* previous = nullptr;
  listrow_row = df_findrow(listrow_tableindex, line, previous);

  str_owned text;
  for (int pos = 0; pos < listrow_row->valcnt(); ++pos) {
    if (listrow_row->values[pos]->field != listrow_fieldindex) continue;
    // Must be set before the expansion, since cb_listrow reads the position from here.
    listrow_index = pos;
    utl_macro(listrow_macro, format.c_str(), text);
    fputs(text.c_str(), out);
  }
  // Ends the state cb_listrow depends on; with no row it refuses every name, so the table and
  // field numbers left behind are not used.
  listrow_row = nullptr;
  listrow_index = -1;
}
