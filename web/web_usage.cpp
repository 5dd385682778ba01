// The usage page of the web interface: the synopsis, and in its long form
// the options, return codes, debug levels, environment, configuration files
// and keys, CGI values, actions and template macros.
#include <cstdio>

#include "support/err.h"
#include "web/quorvweb.h"

namespace {

// Prints the usage page as HTML on standard output and then ends the program. The function usage
// writes the page frame and the synopsis, and for the long form calls longusage, which walks the
// constant tables below one section at a time. Each section opens an HTML table that endsection
// must close before the next begins. The tables hold display text only: changing them changes the
// page, not how the program behaves.
struct row2 {
  const char* key;
  const char* text;
};

// Leaves a TABLE element open, so whatever is printed before the matching endsection has to be
// table rows.
void section(const char* title) { printf("<P>\n<H1>%s</H1>\n<TABLE>\n", title); }
void endsection() { fputs("</TABLE>\n", stdout); }

// The range is half open: end points one past the last row and is not read, and equal pointers
// print nothing.
void rows(const row2* begin, const row2* end) {
  for (const row2* r = begin; r != end; ++r)
    printf("<TR><TD>%s</TD><TD>%s</TD></TR>\n", r->key, r->text);
}

// Takes the row count from the array type, so a table can grow without a count to update. The call
// inside passes two pointers and so picks the overload above.
template <size_t N>
void rows(const row2 (&table)[N]) {
  rows(table, table + N);
}

// A row whose first column is a number; it is kept apart from row2 because it is printed with %d.
struct coderow {
  int code;
  const char* text;
};

template <size_t N>
void coderows(const coderow (&table)[N]) {
  for (const coderow& r : table) printf("<TR><TD>%d</TD><TD>%s</TD></TR>\n", r.code, r.text);
}

// Unlike the other tables, these entries are complete HTML rows that longusage prints unchanged. A
// new option must bring its own tags and newline, and belongs in the synopsis in usage as well.
constexpr const char* OPTION_ROWS[] = {
    "<TR><TD>-H homedir</TD><TD>specify QUORV_HOME path</TD></TR>\n",
    "<TR><TD>-C config</TD><TD>specify QUORV_CONFIG configuration file</TD></TR>\n",
    "<TR><TD>-p port</TD><TD>specify server tcp port number</TD></TR>\n",
    "<TR><TD>-S host</TD><TD>specify server hostname</TD></TR>\n",
    "<TR><TD>-r region</TD><TD>specify the server region</TD></TR>\n",
    "<TR><TD>-x level</TD><TD>specify debug level (0-9)</TD></TR>\n",
    "<TR><TD>-h</TD><TD>display short usage help</TD></TR>\n",
    "<TR><TD>-X</TD><TD>display long usage help</TD></TR>\n",
};

// Nothing ties these numbers to the WEB_EXIT constants the program exits with, so a change there
// has to be repeated here by hand.
constexpr coderow RETURN_CODES[] = {
    {0, "success"}, {1, "error"}, {12, "usage display"}, {20, "internal error"}};

// The numbers are printed from the entries, not counted, so the gaps are harmless: 1, 2, 5 and 8
// have no row.
constexpr coderow DEBUG_LEVELS[] = {{0, "nothing"},
                                    {3, "client/server messages"},
                                    {4, "table dumps"},
                                    {6, "all quorv function calls"},
                                    {7, "some library function calls"},
                                    {9, "all function calls"}};

constexpr row2 ENVIRONMENT[] = {
    {"QUORV_HOME", "home directory (required)"},
    {"QUORV_CONFIG", "override default configuration file name (optional)"}};

// The order carries meaning, since the section title says the last location has the highest
// precedence: a setting in ./quorv.cf is presented as overriding /etc/quorv.cf. The $ and ~ forms
// are shown literally and not expanded.
constexpr const char* CONFIG_FILES[] = {"/etc/quorv.cf", "$QUORV_HOME/quorv.cf",
                                        "~/.quorv/quorv.cf", "./quorv.cf", "$QUORV_CONFIG"};

constexpr row2 CONFIG_OPTIONS[] = {{"server", "server hostname"},
                                   {"tcpport", "server tcp port #"},
                                   {"region", "region name"},
                                   {"regiontab", "region table pathname"},
                                   {"spooldir", "spooling directory"},
                                   {"htmldir", "html template directory"},
                                   {"htmldefault", "default html template"},
                                   {"htmlext", "html template file extension"},
                                   {"tempdir", "temporary directory"},
                                   {"dummyselect", "dummy HTML select entries?"}};

constexpr row2 CGI_VALUES[] = {
    {"$tcpport", "server tcp port"}, {"$server", "server hostname"},
    {"$region", "server region"},    {"$action", "action to perform"},
    {"$header", "html header"},      {"$trailer", "html trailer"},
    {"$template", "html template"},  {"$template2", "alternate html template"}};

constexpr row2 CGI_ACTIONS[] = {{"template", "display HTML template (see template value)"}};

// The seven var rows repeat the names of macrovartable in web/web_macro.cpp. Nothing links the two
// lists, so a variable added there needs a row here to be documented.
constexpr row2 TEMPLATE_MACROS[] = {
    {"##name##", "expands to CGI value 'name'"},
    {"<$include virtual=path>", "include 'path'"},
    {"<$var name=revision>", "Quorvalin version"},
    {"<$var name=myurl>", "URL that invoked CGI"},
    {"<$var name=tcpport>", "Quorvalin server tcp port #"},
    {"<$var name=server>", "Quorvalin server hostname"},
    {"<$var name=region>", "Quorvalin region"},
    {"<$var name=uname>", "WWW user id"},
    {"<$var name=host>", "WWW host name"},
    {"<$msgall format='format'>", "display (all) message status"},
    {"<$msgown format='format'>", "display (users) message status"},
    {"<$listtable table=device format='format' sort=field filter=field=pattern>",
     "display device table"},
    {"<$listtable table=alias format='format' sort=field filter=field=pattern>",
     "display alias table"},
    {"<$listtable table=region format='format' sort=field filter=field=pattern>",
     "display region table"},
    {"<$listtable table=filter format='format' sort=field filter=field=pattern>",
     "display filter table"},
    {"<$dummyselect>", "dummy select entry"}};

void longusage() {
  section("Command Line Options");
  for (const char* r : OPTION_ROWS) fputs(r, stdout);
  endsection();
  section("Return Codes");
  coderows(RETURN_CODES);
  endsection();
  section("Debug Levels");
  coderows(DEBUG_LEVELS);
  endsection();
  section("Environment Variables");
  rows(ENVIRONMENT);
  endsection();
  section("Configuration File Locations (highest precedence is last)");
  // These rows have a single cell, which is why they are printed here and not through rows.
  for (const char* f : CONFIG_FILES) printf("<TR><TD>%s</TD></TR>\n", f);
  endsection();
  section("Configuration File Options");
  rows(CONFIG_OPTIONS);
  endsection();
  section("CGI Values");
  // The column headings must follow section, which opens the table, and come before the data rows.
  // The two sections after this one do the same.
  fputs("<TR><TH>name</TH><TH>description</TH></TR>\n", stdout);
  rows(CGI_VALUES);
  endsection();
  section("CGI Actions");
  fputs("<TR><TH>action</TH><TH>description</TH></TR>\n", stdout);
  rows(CGI_ACTIONS);
  endsection();
  section("HTML Template Macros");
  fputs("<TR><TH>format</TH><TH>description</TH></TR>\n", stdout);
  rows(TEMPLATE_MACROS);
  endsection();
}

}  // namespace

void usage(int longform) {
  static constexpr char ERR_FNAME[] = "usage";
  printf("\n<HTML><HEAD><TITLE>%s Usage</TITLE></HEAD><BODY>\n", WEB_TITLE);
  fputs("<H1>Usage</H1>\n", stdout);
  printf("%s [-H homedir] [-C config] [-p port] [-S host] [-r region] [-x debug] [-h] [-X]<BR>\n",
         WEB_PROGRAM);
  // Zero leaves just the synopsis. The long form adds its sections inside the same BODY, so the
  // closing tags below serve both.
  if (longform) longusage();
  fputs("</BODY></HTML>\n", stdout);
  // Both forms end with the usage status, so a caller can tell a help page from a normal run. The
  // exit comes last because the closing tags must be written before it.
  web_exit(ERR_FNAME, ERR_QUIET, WEB_EXIT_USAGE, "%s", "");
}
