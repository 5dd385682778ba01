// A CGI program around the request side of the CGI package, run by the
// tests the way a web server runs the web interface: the request in the
// environment and on standard input, the result on standard output.
//
//   cgi_request get      decode QUERY_STRING
//   cgi_request post     decode the POST body
//   cgi_request post2    decode the POST body twice (the body is kept)
//   cgi_request info     write the debug page, then decode the POST body
//   cgi_request method   print the method code
//   cgi_request env      print the URL, client host and client e-mail
//
// A list is printed one pair per line from its head as "[name]=[value]",
// with bytes outside printable ASCII as \xHH; no list prints "none".
#include <cstdio>
#include <cstring>
#include <string>

#include "support/err.h"
#include "support/str.h"
#include "web/cgi.h"

namespace {

void print_text(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E || c == '\\')
      printf("\\x%02X", c);
    else
      putchar(c);
  }
}

void print_list(const cgi_qlist& list) {
  if (!list) {
    puts("none");
    return;
  }
  for (const cgi_qlentry* e = list.get(); e != nullptr; e = e->next.get()) {
    putchar('[');
    print_text(e->name);
    fputs("]=[", stdout);
    print_text(e->value);
    puts("]");
  }
}

}  // namespace

int main(int argc, char** argv) {
  err_init("Quorvalin (quorvweb)", 0, stderr, "", "", "", "", "", "", nullptr);
  str_init(0);
  cgi_init(0);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "get") {
    print_list(cgi_getenv());
  } else if (mode == "post") {
    print_list(cgi_getstdin());
  } else if (mode == "post2") {
    print_list(cgi_getstdin());
    puts("--");
    print_list(cgi_getstdin());
  } else if (mode == "info") {
    cgi_info(stdout);
    puts("--");
    print_list(cgi_getstdin());
  } else if (mode == "method") {
    printf("%d\n", cgi_method());
  } else if (mode == "env") {
    printf("%s|%s|%s\n", cgi_myurl().c_str(), cgi_clienthost().c_str(), cgi_clientemail().c_str());
  } else {
    return 2;
  }
  cgi_cleanup();
  str_cleanup();
  err_cleanup();
  return 0;
}
