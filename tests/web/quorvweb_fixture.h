// Test support of the web program: the built quorvweb run as an HTTP
// server runs it, in a fresh installation (platform root, home with its
// quorv.cf, template directory, page-file directory), against the scripted
// fake server of the client tests on a loopback address.  The paging
// packages run in the test process too, to write the answers the fake
// server plays and to read back the requests it recorded.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/paging/pag_client_fixture.h"
#include "tests/web/cgi_run.h"

namespace quorv_test {

class WebTest : public pag_test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The tables the fake server sends are taken as a server would send
    // them, checked already.
    pag_client_mode = 1;
    for (const char* d : {"html", "tmp"}) std::filesystem::create_directory(dir_.file(d));
    template_file("T", "\n<P>page ##a##</P>\n");
    template_file("H", "\n<P>head</P>\n");
    template_file("Z", "<P>tail</P>\n");
  }

  // A template of the test's template directory.
  void template_file(const std::string& name, const std::string& text) {
    ASSERT_TRUE(write_file(dir_.file("html/" + name + ".HTM"), text));
  }
  // home/quorv.cf: the templates, the page-file directory, the server at
  // 127.0.0.1 and port (a port that refuses connections by default), and
  // any further lines.
  void configure(int port, const std::string& more = "") {
    write_home_cf("server 127.0.0.1\ntcpport " + std::to_string(port) + "\nhtmldir " +
                  dir_.file("html") + "\ntempdir " + dir_.file("tmp") + "\n" + more);
  }

  // The request as a GET (or, with post set, a POST of the same text).
  cgi_result run(const std::string& query, std::vector<std::string> env = {}, bool post = false,
                 std::vector<std::string> args = {}) {
    cgi_request req;
    req.args = args.empty() ? std::vector<std::string>{"-H", home()} : args;
    req.env = {"SCRIPT_NAME=/cgi-bin/quorvweb", "QUORV_PLATFORM_ROOT=" + dir_.file("root"),
               "HOME=" + dir_.file("user")};
    if (post) {
      req.env.push_back("REQUEST_METHOD=POST");
      req.env.push_back("CONTENT_LENGTH=" + std::to_string(query.size()));
      req.body = query;
    } else {
      req.env.push_back("REQUEST_METHOD=GET");
      req.env.push_back("QUERY_STRING=" + query);
    }
    req.env.insert(req.env.end(), env.begin(), env.end());
    return run_cgi(bin_dir() + "/quorvweb", req);
  }

  // The header lines every page begins with.
  static constexpr const char* HEADERS =
      "Pragma: no-cache\nContent-type: text/html\nExpires: Mon, 1 Jan 1990 00:00:00 GMT\n";
  // The page without its header lines.
  static std::string body(const cgi_result& r) {
    std::string h = HEADERS;
    return r.out.compare(0, h.size(), h) == 0 ? r.out.substr(h.size()) : "<no headers>" + r.out;
  }

  // Whether the page holds the text as the error package writes it there
  // (HTML-escaped).
  static bool shows(const cgi_result& r, const std::string& text) {
    return r.out.find(err_htmlescape(text.c_str())) != std::string::npos;
  }

  // The page files left in the page-file directory.
  std::vector<std::string> page_files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("tmp")))
      out.push_back(e.path().string());
    return out;
  }

  // The rows of the only request a fake server recorded, decoded into msg_.
  std::vector<std::string> sent_rows(const pag_test::FakeServer& server, size_t n = 0) {
    std::vector<std::string> sent = server.requests();
    EXPECT_GT(sent.size(), n);
    return sent.size() > n ? request_rows(sent[n]) : std::vector<std::string>{};
  }
  // A string field of the n-th decoded row ("" when it has none).
  std::string field_of(fieldindex fld, int n = 1) {
    df_row* previous = nullptr;
    df_row* row = df_findrow(msg_, n, previous);
    const char* text = nullptr;
    if (!row || !df_getfirstsvalue(msg_, fld, row, text)) return "";
    return text;
  }
  int int_of(fieldindex fld, int n = 1) {
    df_row* previous = nullptr;
    df_row* row = df_findrow(msg_, n, previous);
    int32_t value = -99999;
    if (row) df_getfirstivalue(msg_, fld, row, value);
    return value;
  }

  // A configuration table read from text lines, as the server would send it.
  std::string table_answer(tableindex t, const std::string& lines) {
    df_empty(t);
    EXPECT_EQ(read_table(t, lines), 0) << lines;
    std::string bytes = ok_response() + encode(t);
    df_empty(t);
    return bytes;
  }
};

}  // namespace quorv_test
