// The installed web interface: cmake --install puts quorvweb and the
// wrapper that web servers run into <prefix>/BIN and the templates into
// <prefix>/HTML; the installed wrapper, run as a web server runs a CGI
// program, serves a page from the installed templates.
#include <sys/stat.h>

#include <string>

#include "tests/web/quorvweb_fixture.h"

namespace {

using quorv_test::WebTest;

class WebInstall : public WebTest {};

TEST_F(WebInstall, InstalledWrapperServesTheInstalledTemplates) {
  const std::string prefix = dir_.file("opt");
  quorv_test::cgi_request install;
  install.args = {"--install", QUORV_BINARY_DIR, "--prefix", prefix};
  install.env = {"PATH=/usr/bin:/bin"};
  quorv_test::cgi_result done = quorv_test::run_cgi(QUORV_CMAKE_COMMAND, install);
  ASSERT_EQ(done.status, 0) << done.out << done.err;

  for (const char* file : {"BIN/quorvweb", "BIN/quorvweb.cgi"}) {
    struct stat st {};
    ASSERT_EQ(stat((prefix + "/" + file).c_str(), &st), 0) << file;
    EXPECT_TRUE(st.st_mode & S_IXOTH) << file;
  }
  for (const char* page : {"HOME", "HEAD", "TAIL", "PERSON", "ALIAS", "ALIASX"})
    EXPECT_EQ(access((prefix + "/HTML/" + page + ".HTM").c_str(), R_OK), 0) << page;

  pag_test::ClosedPort closed("127.0.0.1");
  ASSERT_TRUE(quorv_test::write_file(
      prefix + "/quorv.cf", "server 127.0.0.1\ntcpport " + std::to_string(closed.port()) +
                                "\nhtmldir " + prefix + "/HTML\ntempdir " + dir_.file("tmp") +
                                "\n"));
  quorv_test::cgi_request req;
  // Query words a server might pass as arguments never reach quorvweb.
  req.args = {"-x9", "-H/etc"};
  req.env = {"REQUEST_METHOD=GET",
             "QUERY_STRING=$template=HEAD&$trailer=TAIL",
             "SCRIPT_NAME=/cgi-bin/quorvweb",
             "REMOTE_USER=alice",
             "QUORV_PLATFORM_ROOT=" + dir_.file("root"),
             "PATH=/usr/bin:/bin"};
  quorv_test::cgi_result r = quorv_test::run_cgi(prefix + "/BIN/quorvweb.cgi", req);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(body(r).rfind("\n<HTML><HEAD><TITLE>Quorvalin paging gateway</TITLE>", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("User <B>alice</B>"), std::string::npos);
  EXPECT_NE(r.out.find("</BODY></HTML>"), std::string::npos);
  EXPECT_EQ(r.out.find("DEBUG"), std::string::npos);
}

}  // namespace
