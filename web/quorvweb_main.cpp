// quorvweb: the CGI program of the paging gateway.
//
//   quorvweb [-H homedir] [-C config] [-p port] [-S host] [-r region] [-x debug] [-h] [-X]
//
// An HTTP server runs it once per request (web/quorvweb.h).  The page is
// made of the request's $header template (written at once), its $template
// (or, for the actions that show the alternate page, $template2), written
// into a temporary file and shown only when it was written whole, and its
// $trailer, which also closes every error page.
//
// Exit status: 0 the page was written (also when the server refused the
// request: the page shows why), 1 an error, 12 the usage page or an invalid
// -p or -x, 20 an impossible internal value.
#include <cstdio>

#include "web/quorvweb.h"

int main(int argc, char** argv) {
  static constexpr char ERR_FNAME[] = "main";
  int action = globinit(argc, argv);

  // 1.  The usage page needs no template.
  if (action == WEB_ACT_USAGE) usage(1);

  // 2.
  const cgi_qlentry* list = querylist.get();
  std::optional<std::string> header = web_nonempty(list, "$header");
  std::optional<std::string> templ = web_nonempty(list, "$template");
  std::optional<std::string> templ2 = web_nonempty(list, "$template2");
  std::optional<std::string> trailer = web_nonempty(list, "$trailer");
  if (!templ) web_fatal(ERR_FNAME, "missing or empty '$template' CGI value");

  // 3 to 5.
  if (header) htmlform(stdout, header->c_str(), list);
  web_dispatch(action);

  // 6 and 7.
  if (action == WEB_ACT_TEMPLATE2) {
    if (!templ2) web_fatal(ERR_FNAME, "missing or empty '$template2' CGI value");
    htmlform(htmlout, templ2->c_str(), querylist.get());
  } else {
    htmlform(htmlout, templ->c_str(), querylist.get());
  }
  htmldisplay();

  // 8 and 9.
  if (trailer) htmlform(stdout, trailer->c_str(), querylist.get());
  fflush(stdout);
  globcleanup();
  return WEB_EXIT_OK;
}
