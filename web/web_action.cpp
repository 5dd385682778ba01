// Web actions: the action table, the dispatch of one action, the outcome of
// a request, and the actions that send one request of their own (kill, new
// message, lock and unlock, daemon status).
#include <array>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string_view>

#include "paging/pag.h"
#include "support/err.h"
#include "web/quorvweb.h"

namespace {

// Pairs a button's text with what it runs. Codes of 0 and above reach the request functions, and
// negative ones are the web_actioncode values written as plain numbers, so both lists must change
// together. Several names may share one code: "Add Person", "Add Service" and "Add Daemon" all
// give 12.
struct web_action {
  const char* name;
  int code;
};

// Looked up by exact, case-sensitive name, first match.
constexpr std::array<web_action, 53> actiontable{{
    {"Kill Message", 0},
    {"Kill Escalation Group", 1},
    {"Send Message", -3},
    {"Send Message (via TAP Service)", -4},
    {"Send Message (via TAP Number)", -5},
    {"Send Message (via Touch-Tone)", -6},
    {"Send Message (via SNPP)", -7},
    {"Add Person", 12},
    {"Add Service", 12},
    {"Add Daemon", 12},
    {"Add Alias", 13},
    {"Add Region", 14},
    {"Add Escalation", -19},
    {"Add Filter", 15},
    {"Delete Person", 18},
    {"Delete Service", 18},
    {"Delete Daemon", 18},
    {"Delete Alias", 19},
    {"Delete Region", 20},
    {"Delete Escalation", 21},
    {"Delete Filter", 21},
    {"Modify Defaults", 24},
    {"Modify Job Settings", 24},
    {"Modify Person", 24},
    {"Modify Service", 24},
    {"Modify Daemon", 24},
    {"Modify Alias", 25},
    {"Modify Region", 26},
    {"Modify Escalation", 27},
    {"Modify Filter", 27},
    {"Show Defaults", -14},
    {"Show Job Settings", -14},
    {"Show Person", -14},
    {"Show Service", -14},
    {"Show Daemon", -14},
    {"Show Alias", -15},
    {"Show Region", -16},
    {"Show Escalation", -17},
    {"Show Filter", -17},
    {"Lock Tables", 29},
    {"Unlock Tables", 30},
    {"Show Alias Expansion", -8},
    {"Add Alias Expansion", -10},
    {"Delete Alias Expansion", -11},
    {"Show Escalation Expansion", -8},
    {"Add Escalation Expansion", -12},
    {"Delete Escalation Expansion", -13},
    {"Select Modem", -8},
    {"Verify Modems", 32},
    {"template", -1},
    {"template2", -8},
    {"Done", -8},
    {"usage", -2},
}};

// The query list becomes the control values of the request alone.
void keepcontrols() {
  // Built as a second list because clearcgi still reads the old one. Pointers taken from querylist
  // before the move must not be used afterwards, which is why main calls querylist.get() again
  // once web_dispatch has returned.
  cgi_qlist controls;
  clearcgi(querylist.get(), &controls);
  querylist = std::move(controls);
}

// A kill goes only to a server this installation knows: the configured
// server or a host of the region table.
bool knownserver(const std::string& host) {
  // An empty configured server is skipped, so it can never match an empty host. Host names compare
  // without regard to case.
  if (!pag_client_server.empty() && strcasecmp(host.c_str(), pag_client_server.c_str()) == 0)
    return true;
  // Rows without a host value are passed over; the first match ends the walk.
  for (df_row* row = df_nextrow(pag_table_region, nullptr); row != nullptr;
       row = df_nextrow(pag_table_region, row)) {
    const char* name = nullptr;
    if (df_getfirstsvalue(pag_table_region, pag_field_region_host, row, name) &&
        strcasecmp(host.c_str(), name) == 0)
      return true;
  }
  return false;
}

// The recipients named name, walking from the head (the reverse of the
// request's order), empty values skipped.
template <class Add>
void each_value(const cgi_qlentry* list, std::string_view name, Add add) {
  // A repeated name calls add once per entry: two non-empty "pin" values make two calls. The
  // pointer given to add belongs to the list entry.
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    if (e->name == name && !e->value.empty()) add(e->value.c_str());
}

// Reports under the name newmsg, its caller. As web_fatal does not return, the optional holds a
// value at the return.
std::string required(const cgi_qlentry* list, const char* name) {
  static constexpr char ERR_FNAME[] = "newmsg";
  std::optional<std::string> v = web_nonempty(list, name);
  if (!v) web_fatal(ERR_FNAME, "missing or empty '%s' value", name);
  return *v;
}

// Only the exact text "numeric" selects numeric; an absent, empty or other value gives alpha.
int pagertype(const cgi_qlentry* list) {
  std::optional<std::string> v = web_value(list, "pagertype");
  return v && *v == "numeric" ? pag_code(pag_pagertype::numeric) : pag_code(pag_pagertype::alpha);
}

}  // namespace

std::optional<int> web_actioncode(const char* name) {
  for (const web_action& a : actiontable)
    if (std::strcmp(a.name, name) == 0) return a.code;
  return std::nullopt;
}

// Runs one action and settles what the templates see afterwards: the untouched list for the two
// template codes, the fetched row for a show, and the $ controls alone for the rest. A refused
// request does not come back here, because web_outcome ends the run.
void web_dispatch(int code) {
  static constexpr char ERR_FNAME[] = "web_dispatch";
  if (web_tracing()) web_trace(ERR_FNAME, "%d", code);
  const cgi_qlentry* list = querylist.get();
  switch (code) {
    // Returning here skips keepcontrols, so the page template still gets every value of the
    // request.
    case WEB_ACT_NONE:
    case WEB_ACT_TEMPLATE2:
      return;
    case 0:
    case 1:
      killmsg(code, list);
      break;
    case WEB_ACT_SEND:
    case WEB_ACT_SENDSERVICE:
    case WEB_ACT_SENDTAPNUMBER:
    case WEB_ACT_SENDTOUCH:
    case WEB_ACT_SENDSNPP:
      newmsg(code, list);
      break;
    case 12:
    case 24:
      adddevice(list, code == 24);
      break;
    case 13:
    case 25:
      addalias(list, code == 25);
      break;
    case 14:
    case 26:
      addregion(list, code == 26);
      break;
    // Escalations share the filter code path. Code -19 stays inside the program: addfilter with
    // modify 0 sends the add code of FILTER_ENTRY, 15.
    case 15:
    case WEB_ACT_ADDESCALATION:
    case 27:
      addfilter(list, code == 27);
      break;
    case 18:
    case 19:
    case 20:
    case 21:
      deleteentry(code, list);
      break;
    case 29:
    case 30:
      locktable(code);
      break;
    case 32:
      daemonstatus(code);
      break;
    case WEB_ACT_SHOWDEVICE:
    case WEB_ACT_SHOWALIAS:
    case WEB_ACT_SHOWREGION:
    case WEB_ACT_SHOWFILTER: {
      // The row goes into a separate list because showtable reads the old one meanwhile. Returning
      // directly matters: keepcontrols would drop the row's values, whose names do not start with
      // '$'.
      cgi_qlist shown;
      showtable(code, list, &shown);
      querylist = std::move(shown);
      return;
    }
    case WEB_ACT_ADDALIASVALUE:
    case WEB_ACT_ADDFILTERVALUE:
      addfield(code, list);
      break;
    case WEB_ACT_DELALIASVALUE:
    case WEB_ACT_DELFILTERVALUE:
      deletefield(code, list);
      break;
    default:
      // The usage code would land here too, but main answers it before the dispatch.
      web_internal(ERR_FNAME, WEB_EXIT_INTERNAL, "cgiaction = %d", code);
  }
  keepcontrols();
}

// Callers empty table_msg_response before their request, so the rows judged here belong to that
// request alone. A return means success, and code after the call may rely on it.
void web_outcome(const char* fname, int code) {
  int last = 0;
  // Both reports run before the test; joining the calls with && would skip the response rows
  // whenever the first one failed.
  bool served = pag_clientshowcode(code, 0) == 1;
  bool accepted = pag_clientshowresult(table_msg_response, 0, 0, ERR_INFO, last) == 1;
  if (!served || !accepted) web_quietend(fname);
}

void web_maskpasswords(tableindex t) {
  formatindex f = df_tableformat(t);
  // Only device and filter tables have a password field to mask; -1 marks the other formats, which
  // are left as they are.
  fieldindex password = f == pag_format_device   ? pag_field_device_password
                        : f == pag_format_filter ? pag_field_filter_password
                                                 : -1;
  if (password < 0) return;
  // The field has no key index, so its values may change in place.
  for (df_row* row = df_nextrow(t, nullptr); row != nullptr; row = df_nextrow(t, row))
    for (auto& v : row->values)
      if (v->field == password) v->v = std::string(ERR_SECRET_MASK);
}

// Keeps the entries whose name starts with '$': $template and $linenum stay, msg and pin go. The
// two lists must be different, since one is walked while the other grows.
void clearcgi(const cgi_qlentry* list, cgi_qlist* newlist) {
  static constexpr char ERR_FNAME[] = "clearcgi";
  if (web_tracing()) web_trace(ERR_FNAME, " ");
  cgi_qlold(newlist);
  for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
    if (!e->name.empty() && e->name[0] == '$')
      cgi_qlnew(e->name.c_str(), e->value.c_str(), newlist);
}

void killmsg(int code, const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "killmsg";
  if (web_tracing()) web_trace(ERR_FNAME, "%d", code);
  // Only an absent value is fatal here; an empty one goes on to pag_decodeid.
  std::optional<std::string> fullid = web_value(list, "$fullid");
  if (!fullid) web_fatal(ERR_FNAME, "missing 'fullid' value");
  int number = 0, port = 0;
  std::optional<std::string> host;
  // A number or port of 0 or less names no message.
  if (!pag_decodeid(fullid->c_str(), number, host, port) || number <= 0 || port <= 0) {
    // Not fatal: the error block is written, the dispatch carries on and the page template still
    // follows.
    web_error(ERR_FNAME, "invalid message id '%s' ignored", fullid->c_str());
    return;
  }
  // The host comes out of the request's own id, so it is checked before pag_clientkillmsg is given
  // it.
  if (!knownserver(*host)) {
    web_error(ERR_FNAME, "message id '%s' names a server outside the configuration",
              fullid->c_str());
    web_quietend(ERR_FNAME);
  }
  df_empty(table_msg_response);
  web_outcome(ERR_FNAME, pag_clientkillmsg(table_msg_response, code, number, host->c_str(), port));
}

// Every recipient adds to the action table through the one template row, and a single request then
// sends them together. All checks on the values come before that send.
void newmsg(int code, const cgi_qlentry* list) {
  static constexpr char ERR_FNAME[] = "newmsg";
  if (web_tracing()) web_trace(ERR_FNAME, "%d", code);
  const tableindex templ = table_msg_template, action = table_msg_action;
  df_empty(templ);
  // The row lives in templ, so templ may be emptied only after the last recipient has been added.
  const df_row* templrow = pag_clientnewmsginit(templ);
  df_empty(action);

  // A missing msg ends the run, while an empty one is accepted.
  std::optional<std::string> text = web_value(list, "msg");
  if (!text) web_fatal(ERR_FNAME, "missing 'msg' value");
  str_owned msg;
  pag_fixmsg(text->c_str(), msg);
  // Points into msg, which must stay unchanged until the recipients are added.
  const char* m = msg.c_str();

  // The environment gives the default and a non-empty request value replaces it: with
  // QUORV_RECEIPT=a, receipt=b gives b, and an empty receipt leaves a.
  std::string receipt;
  if (const char* env = std::getenv("QUORV_RECEIPT")) receipt = env;
  if (auto r = web_nonempty(list, "receipt")) receipt = *r;
  // Taken after the last assignment, which could have moved the string's buffer.
  const char* rc = receipt.c_str();

  switch (code) {
    case WEB_ACT_SEND:
      // Persons and aliases share one walk, so their order in the list is kept; two calls of
      // each_value would group them by kind.
      for (const cgi_qlentry* e = list; e != nullptr; e = e->next.get())
        if ((e->name == "person" || e->name == "alias") && !e->value.empty())
          pag_clientnewmsgperson(templ, templrow, action, e->value.c_str(), m, rc);
      break;
    case WEB_ACT_SENDSERVICE: {
      std::string service = required(list, "service");
      each_value(list, "pin", [&](const char* pin) {
        pag_clientnewmsgservice(templ, templrow, action, service.c_str(), pin, m, rc);
      });
      break;
    }
    case WEB_ACT_SENDTAPNUMBER: {
      std::string number = required(list, "number");
      int type = pagertype(list);
      each_value(list, "pin", [&](const char* pin) {
        pag_clientnewmsgtapm(templ, templrow, action, number.c_str(), type, pin, m, rc);
      });
      break;
    }
    case WEB_ACT_SENDTOUCH:
      each_value(list, "number", [&](const char* number) {
        pag_clientnewmsgtouch(templ, templrow, action, number, m, rc);
      });
      break;
    case WEB_ACT_SENDSNPP: {
      std::string host = required(list, "snpphost");
      std::string portText = required(list, "snppport");
      int port = 0;
      // Accepts 1 to 99999: 0, 100000 and text that is not a decimal integer all end the run.
      if (!web_decimal(portText, port) || port < 1 || port > 99999)
        web_fatal(ERR_FNAME, "invalid 'snppport' value '%s'", portText.c_str());
      int type = pagertype(list);
      each_value(list, "pin", [&](const char* pin) {
        pag_clientnewmsgsnpp(templ, templrow, action, host.c_str(), port, type, pin, m, rc);
      });
      break;
    }
    default:
      web_internal(ERR_FNAME, WEB_EXIT_INTERNAL, "invalid 'action' parameter %d", code);
  }
  // Reached with no rows when, for example, every pin was empty, since each_value skips those.
  // Nothing has been sent yet.
  if (df_tablerows(action) == 0) web_fatal(ERR_FNAME, "no recipients");
  // From here on templrow must not be used.
  df_empty(templ);
  df_empty(table_msg_response);
  web_outcome(ERR_FNAME, pag_clientnewmsgsend(action, table_msg_response));
}

// The code, 29 to lock or 30 to unlock, goes to the server request unchanged.
void locktable(int code) {
  static constexpr char ERR_FNAME[] = "locktable";
  if (web_tracing()) web_trace(ERR_FNAME, "%d", code);
  df_empty(table_msg_response);
  web_outcome(ERR_FNAME, pag_clientlock(table_msg_response, code));
}

void daemonstatus(int code) {
  static constexpr char ERR_FNAME[] = "daemonstatus";
  if (web_tracing()) web_trace(ERR_FNAME, "%d", code);
  df_empty(table_msg_response);
  web_outcome(ERR_FNAME, pag_clientstatus(table_msg_response, code));
}
