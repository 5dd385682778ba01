// The debug page of a request: the environment a CGI program sees and the
// values it decodes, for the web program's start-up trace and the <$debug>
// macro.  Every value is escaped for HTML, since all of it comes from the
// client, and password values are masked.
#include <cstdlib>

#include "support/err.h"
#include "web/cgi_internal.h"

namespace {

constexpr const char* ENV_NAMES[] = {
    "GATEWAY_INTERFACE", "SERVER_NAME",  "SERVER_SOFTWARE", "SERVER_PROTOCOL", "SERVER_PORT",
    "REQUEST_METHOD",    "PATH_INFO",    "PATH_TRANSLATED", "SCRIPT_NAME",     "DOCUMENT_ROOT",
    "QUERY_STRING",      "REMOTE_HOST",  "REMOTE_ADDR",     "AUTH_TYPE",       "REMOTE_USER",
    "REMOTE_IDENT",      "CONTENT_TYPE", "CONTENT_LENGTH",  "HTTP_FROM",       "HTTP_ACCEPT",
    "HTTP_USER_AGENT",   "HTTP_REFERER",
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string html(const std::string& text) { return err_htmlescape(text.c_str()); }

}  // namespace

void cgi_info(FILE* stream) {
  static constexpr char ERR_FNAME[] = "cgi_info";
  if (cgi_tracing()) cgi_trace(ERR_FNAME, "%s", "");
  if (stream == nullptr) cgi_internal(ERR_FNAME, "NULL 'stream' parameter");

  std::string host = env("REMOTE_HOST");
  if (host.empty()) host = env("REMOTE_ADDR");
  fprintf(stream, "URL: %s<BR>\n", html(env("SCRIPT_NAME")).c_str());
  fprintf(stream, "HOST: %s<BR>\n", html(host).c_str());
  fprintf(stream, "EMAIL: %s<BR>\n", html(env("HTTP_FROM")).c_str());
  for (const char* name : ENV_NAMES) {
    std::string value = env(name);
    // A query in these two carries the request's values, passwords included.
    if (std::string_view(name) == "QUERY_STRING" || std::string_view(name) == "HTTP_REFERER")
      value = cgi_maskquery(value);
    fprintf(stream, "%s: %s<BR>\n", name, html(value).c_str());
  }

  const char* method = std::getenv("REQUEST_METHOD");
  std::string_view m = method ? method : "";
  cgi_qlist list;
  if (m == "GET" || m == "HEAD") {
    fputs("METHOD: GET<BR>\n", stream);
    list = cgi_querystring();
  } else if (m == "POST") {
    fputs("METHOD: POST<BR>\n", stream);
    list = cgi_postbody();
  } else {
    fputs("ERROR: Invalid or unrecognized method type<BR>\n", stream);
    return;
  }
  fputs("QUERY_STRING:<BR>\n<UL>\n", stream);
  for (const cgi_qlentry* e = list.get(); e != nullptr; e = e->next.get())
    fprintf(stream, "<LI>%s = %s</LI>\n", html(e->name).c_str(),
            html(err_redact(e->value.c_str(), cgi_issecret(e->name))).c_str());
  fputs("</UL>\n", stream);
}
