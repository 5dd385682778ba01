// Web table editing: entry texts for add and modify, delete, the adding
// and deleting of single values of an alias or filter entry, and the
// showing of one row in a form.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "paging/pag.h"
#include "paging/pag_mask.h"
#include "table/df_io.h"
#include "web/quorvweb.h"

namespace {

// How a keyed value goes into an entry text.
enum keyflag : unsigned {
  // Has no bit of its own, so it cannot be tested with &; it stands for the absence of the others,
  // and the value then passes through df_writefixstr.
  KEY_QUOTED = 0,
  KEY_RAW = 1,     // written unchanged
  KEY_REPEAT = 2,  // once per entry of the name, from the head, empty ones too
  KEY_ALWAYS = 4,  // written whenever present, also when empty
  KEY_FIXMSG = 8,  // bytes outside printable ASCII become blanks first
};

// One name serves twice: it is looked up in the query list and written as the key in the entry
// text. An element such as {"name"} gets KEY_QUOTED by default.
struct keyspec {
  const char* name;
  unsigned flags = KEY_QUOTED;
};

// The members of the entry-text procedure.
struct entrykind {
  // Named in the trace and in the error messages, so that they show the action and not the shared
  // helper.
  const char* fname;
  // Request codes for modtable; sendentry takes modcode when modify is not 0.
  int addcode, modcode;
  // Required values, written first, without a key and unquoted; their order here is their order in
  // the text.
  std::vector<const char*> positional;
  // Optional values written as key=value in this order after the positional ones.
  std::vector<keyspec> keys;
};

// Several drivers may be given, each written as its own driver= key. A password that is present
// but empty is still written, whereas any other empty key that does not repeat is left out.
const entrykind DEVICE_ENTRY{"adddevice",
                             12,
                             24,
                             {"deviceid", "display"},
                             // safechars follows shellexe, so that Show then Modify keeps it.
                             {{"class", KEY_RAW},
                              {"name"},
                              {"admincmd"},
                              {"shellexe"},
                              {"safechars"},
                              {"queuewait"},
                              {"beepwait"},
                              {"region"},
                              {"server"},
                              {"tcpport"},
                              {"batchmax"},
                              {"log"},
                              {"debug"},
                              {"prefix"},
                              {"postfix"},
                              {"maxlen"},
                              {"truncate"},
                              {"splitmax"},
                              {"splitlong"},
                              {"maxretries"},
                              {"keeptime"},
                              {"fwdretries"},
                              {"okcmd"},
                              {"badcmd"},
                              {"email"},
                              {"driver", KEY_RAW | KEY_REPEAT},
                              {"touchdelay"},
                              {"snpphost"},
                              {"snppport"},
                              {"number"},
                              {"numberprefix"},
                              {"pin"},
                              {"password", KEY_ALWAYS},
                              {"pagertype"},
                              {"tty"},
                              {"modeminit"},
                              {"baudrate"},
                              {"databits"},
                              {"parity"},
                              {"flow"},
                              {"lockdir"}}};

const entrykind ALIAS_ENTRY{
    "addalias", 13, 25, {"aliasid"}, {{"name"}, {"expand", KEY_RAW | KEY_REPEAT}}};

// Has no keys: all four values are required, so regionid=r1, hostname=h1, tcpport=9000 and
// priority=1 give "r1 h1 9000 1".
const entrykind REGION_ENTRY{
    "addregion", 14, 26, {"regionid", "hostname", "tcpport", "priority"}, {}};

// Used for escalations as well. Unlike in a device entry, driver is a single quoted value here and
// an empty password is left out; the key that repeats is escalate.
const entrykind FILTER_ENTRY{"addfilter",
                             15,
                             27,
                             {"match", "action"},
                             {{"escalate", KEY_RAW | KEY_REPEAT},
                              {"priority"},
                              {"timeout"},
                              {"weekday"},
                              {"monthday"},
                              {"time"},
                              {"month"},
                              {"year"},
                              {"duptime"},
                              {"deviceid"},
                              {"display"},
                              {"class"},
                              {"name"},
                              {"prefix"},
                              {"receipt"},
                              {"postfix"},
                              {"maxlen"},
                              {"truncate"},
                              {"splitmax"},
                              {"splitlong"},
                              {"maxretries"},
                              {"keeptime"},
                              {"fwdretries"},
                              {"okcmd"},
                              {"badcmd"},
                              {"email"},
                              {"driver"},
                              {"touchdelay"},
                              {"snpphost"},
                              {"snppport"},
                              {"number"},
                              {"numberprefix"},
                              {"pin"},
                              {"password"},
                              {"pagertype"},
                              {"tty"},
                              {"modeminit"},
                              {"baudrate"},
                              {"databits"},
                              {"parity"},
                              {"flow"},
                              {"lockdir"},
                              {"msg", KEY_FIXMSG},
                              {"unixhost"},
                              {"unixip"},
                              {"unixuname"},
                              {"region"}}};

// KEY_RAW is tested first and wins over KEY_FIXMSG if both are set. A raw value enters the text
// exactly as the request gave it.
std::string keyvalue(const keyspec& k, const std::string& value) {
  if (k.flags & KEY_RAW) return value;
  if (k.flags & KEY_FIXMSG) {
    str_owned fixed;
    pag_fixmsg(value.c_str(), fixed);
    return df_writefixstr(fixed.c_str());
  }
  return df_writefixstr(value.c_str());
}

// The line number of an add or modify: absent or empty -1.
int entryline(const char* fname, const cgi_qlentry* list, bool modify) {
  // An add without $linenum passes -1 on to modtable. A modify turns the same -1 into "no
  // selection", as it does 0 and negative numbers.
  int line = -1;
  if (auto v = web_nonempty(list, "$linenum")) {
    if (!web_decimal(*v, line)) web_fatal(fname, "invalid '$linenum' CGI value '%s'", v->c_str());
  }
  if (modify && line < 1) web_fatal(fname, "no selection");
  return line;
}

// Builds the text that modtable sends: the positional values, then the keys that are present.
// Values in the list that the kind does not name are ignored.
std::string entrytext(const entrykind& kind, const cgi_qlentry* list) {
  std::string text;
  for (const char* name : kind.positional) {
    // Empty counts as missing, because a blank positional value would shift the ones after it.
    std::optional<std::string> v = web_nonempty(list, name);
    if (!v) web_fatal(kind.fname, "missing or empty '%s' CGI value", name);
    if (!text.empty()) text += ' ';
    text += *v;
  }
  for (const keyspec& k : kind.keys) {
    if (k.flags & KEY_REPEAT) {
      // Walks the whole list since web_value returns a single value. Two entries expand=a and
      // expand=b give two expand= keys in list order.
      for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
        if (e->name == k.name) text.append(" ").append(k.name).append("=") += keyvalue(k, e->value);
      continue;
    }
    std::optional<std::string> v = web_value(list, k.name);
    // An absent value is skipped whatever the flags; KEY_ALWAYS only rescues one that is present
    // and empty.
    if (!v || (v->empty() && !(k.flags & KEY_ALWAYS))) continue;
    text.append(" ").append(k.name).append("=") += keyvalue(k, *v);
  }
  return text;
}

// The shared path of all adds and modifies. The line and the required values are checked first,
// then the caller's extra checks, and only then is the request sent, so a failed check changes
// nothing on the server.
void sendentry(const entrykind& kind, const cgi_qlentry* list, int modify,
               const std::function<void()>& checks = {}) {
  if (web_tracing()) web_trace(kind.fname, "%d", modify);
  int line = entryline(kind.fname, list, modify != 0);
  std::string text = entrytext(kind, list);
  // The default argument is an empty function, which tests false; only adddevice passes checks.
  if (checks) checks();
  // modtable does not empty the response table itself, so each caller does it first.
  df_empty(table_msg_response);
  modtable(modify ? kind.modcode : kind.addcode, text.c_str(), line);
}

// A row number given by $linenum: required, decimal, 1 or more (below 1
// "no selection" for a show or a delete, else an invalid value).
enum lowline { LOW_NOSELECTION, LOW_INVALID };
// Both kinds of low line end the run and differ only in the message: $linenum=0 gives "no
// selection" for a delete and "invalid '$linenum' CGI value '0'" for addfield.
int selectedline(const char* fname, const cgi_qlentry* list, const char* missing, lowline low) {
  std::optional<std::string> v = web_nonempty(list, "$linenum");
  // The text is passed as an argument and not as the format, so a percent sign in it would print
  // as it is.
  if (!v) web_fatal(fname, "%s", missing);
  int line = 0;
  if (!web_decimal(*v, line)) web_fatal(fname, "invalid '$linenum' CGI value '%s'", v->c_str());
  if (line < 1 && low == LOW_NOSELECTION) web_fatal(fname, "no selection");
  if (line < 1) web_fatal(fname, "invalid '$linenum' CGI value '%s'", v->c_str());
  return line;
}

// Fetches a configuration table with the outcome handling of a request and
// finds the row at the line: rows are named by their position.
df_row* fetchrow(const char* fname, int listkind, int line, tableindex& t) {
  df_empty(table_msg_response);
  // Does not return when the request failed, so the table t can be walked below.
  web_outcome(fname, pag_clientlisttable(table_msg_response, listkind, t));
  for (df_row* row = df_nextrow(t, nullptr); row != nullptr; row = df_nextrow(t, row))
    row->linenum = row->rownum;
  // Masked before a row is handed out, because showtable copies its values to the page and
  // addfield and deletefield write it back as text.
  web_maskpasswords(t);
  df_row* previous = nullptr;
  // The range test comes first; a line beyond the last row leaves row null and ends in the error
  // below.
  df_row* row = line >= 1 && line <= df_tablerows(t) ? df_findrow(t, line, previous) : nullptr;
  if (!row) web_fatal(fname, "invalid '$linenum' CGI value '%d'", line);
  return row;
}

constexpr int LIST_DEVICE = 6, LIST_ALIAS = 7, LIST_REGION = 8, LIST_FILTER = 9;
// The same codes as modcode in ALIAS_ENTRY and FILTER_ENTRY; a change there must be made here too.
constexpr int REPLACE_ALIAS = 25, REPLACE_FILTER = 27;

// Looks at every entry of the name, as a repeated one such as driver may hold the wanted value in
// any of them.
bool has_value(const cgi_qlentry* list, const char* name, const char* value) {
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    if (e->name == name && e->value == value) return true;
  return false;
}

}  // namespace

void adddevice(const cgi_qlentry* list, int modify) {
  // The checks run inside sendentry, after the entry text is built and before the request. The
  // captured list pointer is not kept beyond that call.
  sendentry(DEVICE_ENTRY, list, modify, [list] {
    static constexpr char ERR_FNAME[] = "adddevice";
    if (web_value(list, "display") != "service") return;
    // One tapm among several drivers is enough to make the number required; the snpp test works
    // the same way for host and port.
    if (has_value(list, "driver", "tapm") && !web_nonempty(list, "number"))
      web_fatal(ERR_FNAME, "required dial-out number not specified");
    if (has_value(list, "driver", "snpp") &&
        (!web_nonempty(list, "snpphost") || !web_nonempty(list, "snppport")))
      web_fatal(ERR_FNAME, "required SNPP host or tcp port not specified");
  });
}

void addalias(const cgi_qlentry* list, int modify) { sendentry(ALIAS_ENTRY, list, modify); }
void addregion(const cgi_qlentry* list, int modify) { sendentry(REGION_ENTRY, list, modify); }
void addfilter(const cgi_qlentry* list, int modify) { sendentry(FILTER_ENTRY, list, modify); }

void deleteentry(int code, const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "deleteentry";
  if (web_tracing()) web_trace(ERR_FNAME, "%d", code);
  int line = selectedline(ERR_FNAME, list, "missing or empty '$linenum' CGI value (no selection?)",
                          LOW_NOSELECTION);
  df_empty(table_msg_response);
  // A delete names its row by line alone; the null entry appears as "NULL" in the trace.
  modtable(code, nullptr, line);
}

void modtable(int code, const char* entry, int line) {
  static constexpr char ERR_FNAME[] = "modtable";
  if (web_tracing()) {
    // The trace reaches the page and the log: never a password.
    std::string shown = entry ? entry : "NULL";
    // Masks the copy only; entry itself goes to the server unchanged.
    pag_maskentry(shown);
    web_trace(ERR_FNAME, "%d,%s,%d", code, shown.c_str(), line);
  }
  web_outcome(ERR_FNAME, pag_clientmodtable(table_msg_response, code, entry, line));
}

// Adds values by rewriting the whole row: it fetches the row, turns it into entry text, appends
// the new keys and replaces the row at the same line.
void addfield(int code, const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "addfield";
  if (web_tracing()) web_trace(ERR_FNAME, "%d", code);
  if (code != WEB_ACT_ADDALIASVALUE && code != WEB_ACT_ADDFILTERVALUE)
    web_internal(ERR_FNAME, WEB_EXIT_ERROR, "invalid 'action' parameter %d", code);
  int line = selectedline(ERR_FNAME, list, "missing or empty '$linenum' CGI value", LOW_INVALID);
  // The name is written unquoted as the key of each added value.
  std::optional<std::string> field = web_nonempty(list, "$field");
  if (!field) web_fatal(ERR_FNAME, "missing or empty '$field' CGI value (no selection?)");
  const bool alias = code == WEB_ACT_ADDALIASVALUE;
  tableindex t = -1;
  df_row* row = fetchrow(ERR_FNAME, alias ? LIST_ALIAS : LIST_FILTER, line, t);
  std::string text = df_writerowvalue(t, row, 0);
  // With $field=expand, each non-empty $value adds one more " expand=" with its quoted value. If
  // there is none, the row is sent back as it was fetched.
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    if (e->name == "$value" && !e->value.empty())
      text.append(" ").append(*field).append("=") += df_writefixstr(e->value.c_str());
  // fetchrow used the same response table, so it is emptied again and web_outcome judges the
  // replacement alone.
  df_empty(table_msg_response);
  modtable(alias ? REPLACE_ALIAS : REPLACE_FILTER, text.c_str(), line);
}

// Like addfield, replaces the whole row, after deleting values from the fetched copy. The server
// sees nothing until every position has been accepted.
void deletefield(int code, const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "deletefield";
  if (web_tracing()) web_trace(ERR_FNAME, "%d", code);
  if (code != WEB_ACT_DELALIASVALUE && code != WEB_ACT_DELFILTERVALUE)
    web_internal(ERR_FNAME, WEB_EXIT_ERROR, "invalid 'action' parameter %d", code);
  int line = selectedline(ERR_FNAME, list, "missing or empty '$linenum' CGI value", LOW_INVALID);
  const bool alias = code == WEB_ACT_DELALIASVALUE;
  tableindex t = -1;
  df_row* row = fetchrow(ERR_FNAME, alias ? LIST_ALIAS : LIST_FILTER, line, t);
  std::vector<int> positions;
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get()) {
    // Each non-empty $valueindex names one position in the row, counted from 0.
    if (e->name != "$valueindex" || e->value.empty()) continue;
    int pos = 0;
    if (!web_decimal(e->value, pos))
      web_fatal(ERR_FNAME, "invalid '$valueindex' CGI value '%s'", e->value.c_str());
    if (pos < 0) web_fatal(ERR_FNAME, "no selection");
    positions.push_back(pos);
  }
  // Highest first: the last value moves into each hole, so every position
  // still names the value the page showed.  A position given twice is
  // deleted once, or the second deletion would take the moved value.
  std::sort(positions.begin(), positions.end(), std::greater<int>());
  // std::unique drops only neighbouring equals, so it needs the sort before it: 0,3,3 becomes
  // 3,3,0 and then 3,0.
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // With values A B C D and positions 3 and 0, deleting 3 leaves A B C and deleting 0 then leaves
  // C B. Starting with 0 would leave D B C, where position 3 no longer exists.
  for (int pos : positions)
    if (df_deletevalue(t, row, pos) != DF_OK)
      web_fatal(ERR_FNAME, "invalid '$valueindex' CGI value '%d'", pos);
  std::string text = df_writerowvalue(t, row, 0);
  df_empty(table_msg_response);
  modtable(alias ? REPLACE_ALIAS : REPLACE_FILTER, text.c_str(), line);
}

// Turns one table row into query-list entries named after its fields, so that a form template can
// show them.
void showtable(int code, const cgi_qlentry* list, cgi_qlist* newlist) {
  static constexpr char ERR_FNAME[] = "showtable";
  if (web_tracing()) web_trace(ERR_FNAME, "%d", code);
  int kind = code == WEB_ACT_SHOWDEVICE   ? LIST_DEVICE
             : code == WEB_ACT_SHOWALIAS  ? LIST_ALIAS
             : code == WEB_ACT_SHOWREGION ? LIST_REGION
             : code == WEB_ACT_SHOWFILTER ? LIST_FILTER
                                          : -1;
  if (kind < 0) web_internal(ERR_FNAME, WEB_EXIT_INTERNAL, "invalid 'action' parameter %d", code);
  int line = selectedline(ERR_FNAME, list, "missing or empty '$linenum' CGI value (no selection?)",
                          LOW_NOSELECTION);
  tableindex t = -1;
  const df_row* row = fetchrow(ERR_FNAME, kind, line, t);
  // Comes before the row's values because clearcgi starts newlist afresh. The controls it keeps
  // include $linenum, so the shown form can still name its row.
  clearcgi(list, newlist);
  for (int pos = 0; pos < row->valcnt(); ++pos) {
    std::string text;
    if (!df_getasciivalue(t, row, pos, text))
      web_internal(ERR_FNAME, WEB_EXIT_INTERNAL, "df_getasciivalue = FALSE");
    // A field with several values gives one entry for each, and empty values give none. The row's
    // text comes from fetchrow, so a password is already masked.
    if (!text.empty()) cgi_qlnew(df_fieldname(t, row->values[pos]->field), text.c_str(), newlist);
  }
}
