// The web interface quorvweb: the CGI program of the paging gateway.
//
// An HTTP server runs quorvweb once per HTTP request with a fixed command
// line and the request in the CGI environment.  One run decodes the
// request's values into the query list, starts the library packages,
// performs at most one action (as a rule one request to the server daemon)
// and writes one HTML page made from templates: the header template straight
// to standard output, the page template into a temporary file that is copied
// out only when it was written whole, then the trailer template.
//
// The program's parts:
//   frame    (web_frame.cpp, web_usage.cpp, quorvweb_main.cpp): command line,
//            usage page, start-up, the control values of the request, the
//            dispatch of the action, the page file, clean-up and exit;
//   actions  (web_action.cpp, web_entry.cpp): the action table and every
//            action's CGI values, checks and request;
//   macros   (web_macro.cpp, web_list.cpp): the template macros <$include>,
//            <$var>, <$msgall>, <$msgown>, <$listtable>, <$listrow>,
//            <$response>, <$dummyselect> and <$debug>.
//
// State: the package-level variables below, one copy per process.
//
// Diagnostics: every message reaches the page as an HTML error block and
// the event log.  Errors in the request's values, templates and
// configuration end the run with status 1; a request that the server
// refused or that did not reach it ends the run with status 0 after the
// page has shown the failure; impossible internal values end it with 20.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "table/df.h"
#include "web/cgi.h"

// ---- exit statuses ----

inline constexpr int WEB_EXIT_OK = 0;
inline constexpr int WEB_EXIT_ERROR = 1;
inline constexpr int WEB_EXIT_USAGE = 12;
inline constexpr int WEB_EXIT_INTERNAL = 20;

inline constexpr const char* WEB_TITLE = "Quorvalin (quorvweb)";
inline constexpr const char* WEB_PROGRAM = "quorvweb";

// ---- program state ----

// The program's own trace level (-x, then the CGI value $debug); the
// program traces its functions above 5.
extern int cmd_debug;
// The request's values; replaced after most actions.
extern cgi_qlist querylist;
// Template directory and extension, directory of the page file, and the
// configuration key dummyselect.
extern std::string htmldir, htmlext, tempdir;
extern bool dummyselect;
// The page file: its stream (written through the descriptor of its
// exclusive creation) and its path.
extern FILE* htmlout;
extern std::string htmloutname;
// The request tables of the message format.
extern tableindex table_msg_response, table_msg_action, table_msg_template;

// The action codes of the program's own (negative) actions.
enum web_actioncode : int {
  WEB_ACT_NONE = -1,
  WEB_ACT_USAGE = -2,
  WEB_ACT_SEND = -3,
  WEB_ACT_SENDSERVICE = -4,
  WEB_ACT_SENDTAPNUMBER = -5,
  WEB_ACT_SENDTOUCH = -6,
  WEB_ACT_SENDSNPP = -7,
  WEB_ACT_TEMPLATE2 = -8,
  WEB_ACT_ADDALIASVALUE = -10,
  WEB_ACT_DELALIASVALUE = -11,
  WEB_ACT_ADDFILTERVALUE = -12,
  WEB_ACT_DELFILTERVALUE = -13,
  WEB_ACT_SHOWDEVICE = -14,
  WEB_ACT_SHOWALIAS = -15,
  WEB_ACT_SHOWREGION = -16,
  WEB_ACT_SHOWFILTER = -17,
  WEB_ACT_ADDESCALATION = -19,
};

// ---- reports (web_frame.cpp) ----

bool web_tracing();
[[gnu::format(printf, 2, 3)]] void web_trace(const char* fname, const char* fmt, ...);
// An error on the page without exit.
[[gnu::format(printf, 2, 3)]] void web_error(const char* fname, const char* fmt, ...);
// An error that ends the run with status 1.
[[noreturn, gnu::format(printf, 2, 3)]] void web_fatal(const char* fname, const char* fmt, ...);
// A message of the level that ends the run with the status.
[[noreturn, gnu::format(printf, 4, 5)]] void web_exit(const char* fname, int level, int status,
                                                      const char* fmt, ...);
// An internal error that ends the run with the given status (1 or 20).
[[noreturn, gnu::format(printf, 3, 4)]] void web_internal(const char* fname, int status,
                                                          const char* fmt, ...);
// The quiet end with status 0 after a failed request: the page shows the
// error blocks already written and the trailer.
[[noreturn]] void web_quietend(const char* fname);

// ---- frame (web_frame.cpp, web_usage.cpp) ----

struct web_options {
  std::optional<std::string> home, config, server, region;
  int port = -1;
};

// Reads the command line (the last occurrence of an option counts).
web_options parseoptions(int argc, char** argv);
// Start-up: packages, request values, client start-up, tables, page file.
// Returns the action code.
int globinit(int argc, char** argv);
void globcleanup();
// The exit callback of the error package.
void cb_error(const char* fname, const char* text, int level);
// Writes the short (long 0) or long usage page and ends with status 12.
[[noreturn]] void usage(int longform);
// Expands one template to the stream with the program's macro handler.
void htmlform(FILE* out, const char* name, const cgi_qlentry* list);
// Copies the finished page file to standard output.
void htmldisplay();
// The value of a query-list entry, or nothing.
std::optional<std::string> web_value(const cgi_qlentry* list, const char* name);
// The value when present and not empty.
std::optional<std::string> web_nonempty(const cgi_qlentry* list, const char* name);
// Whether a text is a decimal integer (the system's decimal grammar).
bool web_decimal(const std::string& text, int& value);

// ---- actions (web_action.cpp, web_entry.cpp) ----

// The code of an action name, or nothing.
std::optional<int> web_actioncode(const char* name);
// Runs the action of a code and replaces the query list where the action
// says so.
void web_dispatch(int code);

void killmsg(int code, const cgi_qlentry* list);
void newmsg(int code, const cgi_qlentry* list);
void adddevice(const cgi_qlentry* list, int modify);
void addalias(const cgi_qlentry* list, int modify);
void addregion(const cgi_qlentry* list, int modify);
void addfilter(const cgi_qlentry* list, int modify);
void deleteentry(int code, const cgi_qlentry* list);
void modtable(int code, const char* entry, int line);
void addfield(int code, const cgi_qlentry* list);
void deletefield(int code, const cgi_qlentry* list);
void showtable(int code, const cgi_qlentry* list, cgi_qlist* newlist);
void locktable(int code);
void daemonstatus(int code);
void clearcgi(const cgi_qlentry* list, cgi_qlist* newlist);

// Reports a request's connect result and failing response rows; after a
// failure the run ends through the quiet end.
void web_outcome(const char* fname, int code);
// Replaces every password value of a fetched device or filter table by
// "********": the page never shows one, and an edit that sends it back
// keeps the stored password.
void web_maskpasswords(tableindex t);

// ---- macros (web_macro.cpp, web_list.cpp) ----

void cb_htmlmacro(FILE* out, char* macro, const char* path, int line);
int copyfile(FILE* out, const char* name);
void listmsg(FILE* out, int kind, const char* format);
void listmsgresult(FILE* out, tableindex t, const char* format);
int cb_sort(tableindex t, const df_row* row1, const df_row* row2);
// Where a macro stands: its template, the line of its ">" and its text as
// written (the parser cuts the text it is given into tokens).
struct web_macrosite {
  const char* path;
  int line;
  const char* text;
};
// "HTML template '%s' line '%d': macro '%s' " and the rest: status 1.
[[noreturn, gnu::format(printf, 3, 4)]] void web_macrofatal(const char* fname,
                                                            const web_macrosite& at,
                                                            const char* fmt, ...);
void listtable(FILE* out, const cgi_qlentry* attrs, const web_macrosite& at);
void listrow(FILE* out, const cgi_qlentry* attrs, const web_macrosite& at);
// The %name% macro formats of the listings (created by globinit).
extern int listrow_macro, listtable_macro;
void web_listmacroinit();
