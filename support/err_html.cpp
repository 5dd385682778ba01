// Error package: the HTML copy of a message for the web page.
#include <cstdio>

#include "support/err_state.h"

std::string err_htmlescape(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += *p;
    }
  }
  return out;
}

// Messages carry request values and system texts: they are escaped on the
// page only, the log and event copies stay as reported.
void err_writehtml(const char* line) {
  err_state& st = err_st();
  std::string title = err_htmlescape(st.err_program.c_str());
  std::string text = err_htmlescape(line);
  printf("\n<HTML><HEAD><TITLE>%s Error</TITLE></HEAD><BODY>\n", title.c_str());
  printf("<H3>%s</H3>\n", text.c_str());
}
