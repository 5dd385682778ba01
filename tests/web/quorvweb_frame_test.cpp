// The web program's frame, run as an HTTP server runs it: the command line
// and usage pages, the control values of a request, the path values a
// request may not choose, the page file, the order of the page's parts,
// error pages and exit statuses, and hostile values on the page.
#include <sys/stat.h>

#include <string>

#include "support/utl.h"
#include "tests/web/quorvweb_fixture.h"

namespace {

using quorv_test::WebTest;

constexpr char SHORT_USAGE[] =
    "\n<HTML><HEAD><TITLE>Quorvalin (quorvweb) Usage</TITLE></HEAD><BODY>\n"
    "<H1>Usage</H1>\n"
    "quorvweb [-H homedir] [-C config] [-p port] [-S host] [-r region] [-x debug] [-h] [-X]<BR>\n";

class WebFrameTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    ASSERT_GE(closed_port_.port(), 0);
    configure(closed_port_.port());
  }
  pag_test::ClosedPort closed_port_{"127.0.0.1"};
};

TEST_F(WebFrameTest, ShortUsagePageForEveryCommandLineMistake) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"-q"}, {"-x"}, {"-x", "abc"}, {"-H"}};
  for (const auto& args : cases) {
    quorv_test::cgi_result r = run("", {}, false, args);
    EXPECT_EQ(r.status, 12) << args[0];
    EXPECT_EQ(body(r), std::string(SHORT_USAGE) + "</BODY></HTML>\n</BODY></HTML>\n") << args[0];
  }
}

TEST_F(WebFrameTest, LongUsagePageListsEverySection) {
  quorv_test::cgi_result r = run("", {}, false, {"-X"});
  EXPECT_EQ(r.status, 12);
  std::string page = body(r);
  EXPECT_EQ(page.rfind(SHORT_USAGE, 0), 0u);
  for (const char* text :
       {"<P>\n<H1>Command Line Options</H1>\n<TABLE>\n<TR><TD>-H homedir</TD><TD>specify "
        "QUORV_HOME path</TD></TR>\n",
        "<TR><TD>20</TD><TD>internal error</TD></TR>\n</TABLE>\n",
        "<TR><TD>9</TD><TD>all function calls</TD></TR>\n",
        "<TR><TD>$QUORV_CONFIG</TD></TR>\n</TABLE>\n",
        "<TR><TD>dummyselect</TD><TD>dummy HTML select entries?</TD></TR>\n",
        "<TR><TH>name</TH><TH>description</TH></TR>\n<TR><TD>$tcpport</TD>",
        "<TR><TD>template</TD><TD>display HTML template (see template value)</TD></TR>\n",
        "<TR><TD><$dummyselect></TD><TD>dummy select entry</TD></TR>\n</TABLE>\n"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
}

TEST_F(WebFrameTest, InvalidPortOrLevelEndsWithTwelve) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {{{"-p", "x"}, "invalid port number 'x'"},
               {{"-p", "-3"}, "invalid port number '-3'"},
               {{"-x", "12"}, "invalid debug level 12"}};
  for (const Case& c : cases) {
    quorv_test::cgi_result r = run("$template=T", {}, false, c.args);
    EXPECT_EQ(r.status, 12) << c.text;
    EXPECT_TRUE(shows(r, c.text)) << r.out;
  }
}

TEST_F(WebFrameTest, PageWithoutActionSeesEveryValue) {
  quorv_test::cgi_result r = run("$template=T&$header=H&$trailer=Z&a=1&a=2");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(body(r), "\n<P>head</P>\n\n<P>page 2</P>\n<P>tail</P>\n");
  EXPECT_TRUE(page_files().empty()) << "the page file is removed at level 0";
}

TEST_F(WebFrameTest, PostCarriesTheSameValues) {
  quorv_test::cgi_result r = run("$template=T&a=posted", {}, true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(body(r), "\n<P>page posted</P>\n");
}

TEST_F(WebFrameTest, UsageActionWritesTheLongPageThenTheTrailer) {
  quorv_test::cgi_result r = run("$action=usage&$header=H&$trailer=Z");
  EXPECT_EQ(r.status, 12);
  std::string page = body(r);
  EXPECT_EQ(page.rfind(SHORT_USAGE, 0), 0u) << "no header template before the usage page";
  EXPECT_NE(page.find("<H1>HTML Template Macros</H1>"), std::string::npos);
  EXPECT_NE(page.find("</BODY></HTML>\n<P>tail</P>\n</BODY></HTML>\n"), std::string::npos);
}

TEST_F(WebFrameTest, RequestErrorsEndWithStatusOne) {
  struct Case {
    std::string query;
    const char* text;
  } cases[] = {
      {"a=1", "missing or empty '$template' CGI value"},
      {"$template=", "missing or empty '$template' CGI value"},
      {"$template=T&$action=Done", "missing or empty '$template2' CGI value"},
      {"$template=T&$action=nosuch", "unknown action 'nosuch'"},
      {"$template=T&$action=send message", "unknown action 'send message'"},
      {"$template=T&$tcpport=-5", "invalid '$tcpport' CGI value '-5'"},
      {"$template=T&$debug=x", "invalid '$debug' CGI value 'x'"},
      {"$template=NONE", "HTML template '"},
      {"$template=../html/T", "missing or inaccessible"},
      {"$template=/etc/passwd", "missing or inaccessible"},
  };
  for (const Case& c : cases) {
    quorv_test::cgi_result r = run(c.query);
    EXPECT_EQ(r.status, 1) << c.query;
    EXPECT_TRUE(shows(r, c.text)) << c.query << "\n" << r.out;
    EXPECT_TRUE(page_files().empty()) << c.query;
  }
}

TEST_F(WebFrameTest, AlternateTemplateFollowsTheHeader) {
  template_file("T2", "\n<P>second ##a##</P>\n");
  quorv_test::cgi_result r = run("$template=T&$template2=T2&$action=Done&$header=H&a=x");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(body(r), "\n<P>head</P>\n\n<P>second x</P>\n");
  r = run("$template=T&$action=Done&$header=H&$trailer=Z");
  EXPECT_EQ(r.status, 1);
  std::string page = body(r);
  EXPECT_EQ(page.rfind("\n<P>head</P>\n\n<HTML><HEAD><TITLE>Quorvalin (quorvweb) Error", 0), 0u)
      << page;
  EXPECT_NE(page.find("<P>tail</P>\n</BODY></HTML>\n"), std::string::npos);
}

TEST_F(WebFrameTest, PostWithoutLengthHasNoValues) {
  quorv_test::cgi_request req;
  req.args = {"-H", home()};
  req.env = {"REQUEST_METHOD=POST", "QUORV_PLATFORM_ROOT=" + dir_.file("root"),
             "HOME=" + dir_.file("user")};
  req.body = "$template=T";
  quorv_test::cgi_result r = quorv_test::run_cgi(quorv_test::bin_dir() + "/quorvweb", req);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(shows(r, "missing or empty '$template' CGI value"));
}

TEST_F(WebFrameTest, UnknownMethodIsAnError) {
  for (const char* method : {"REQUEST_METHOD=PUT", "REQUEST_METHOD=get"}) {
    quorv_test::cgi_request req;
    req.args = {"-H", home()};
    req.env = {method, "QUERY_STRING=$template=T", "QUORV_PLATFORM_ROOT=" + dir_.file("root")};
    quorv_test::cgi_result r = quorv_test::run_cgi(quorv_test::bin_dir() + "/quorvweb", req);
    EXPECT_EQ(r.status, 1) << method;
    EXPECT_NE(r.out.find("unknown or undefined REQUEST_METHOD"), std::string::npos);
  }
}

TEST_F(WebFrameTest, PathValuesNeedAllowcgipaths) {
  for (const char* name : {"$home", "$config", "$spooldir", "$htmldir", "$htmlext"}) {
    quorv_test::cgi_result r = run(std::string("$template=T&") + name + "=x");
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_TRUE(shows(r, std::string("CGI value '") + name + "' not allowed, see allowcgipaths"))
        << r.out;
    // Empty values choose a path too.
    r = run(std::string("$template=T&") + name + "=");
    EXPECT_EQ(r.status, 1) << name;
  }
}

TEST_F(WebFrameTest, AllowedPathValuesTakeEffectButTheExtensionStaysAFileType) {
  configure(closed_port_.port(), "allowcgipaths TRUE\n");
  std::filesystem::create_directory(dir_.file("other"));
  ASSERT_TRUE(quorv_test::write_file(dir_.file("other/T.txt"), "\n<P>other ##a##</P>\n"));
  quorv_test::cgi_result r =
      run("$template=T&$htmldir=" + dir_.file("other") + "&$htmlext=txt&a=1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(body(r), "\n<P>other 1</P>\n");
  for (const char* ext : {"HTM/../T", "H.TM", "", "HT%2FM"}) {
    r = run(std::string("$template=T&$htmlext=") + ext);
    EXPECT_EQ(r.status, 1) << ext;
    EXPECT_TRUE(shows(r, "invalid '$htmlext' CGI value")) << r.out;
  }
}

TEST_F(WebFrameTest, RequestConfigFileReplacesTheCommandLineOnesWhenAllowed) {
  configure(closed_port_.port(), "allowcgipaths TRUE\n");
  ASSERT_TRUE(quorv_test::write_file(dir_.file("alt.cf"), "server alt.example\n"));
  template_file("V", "\n<P><$var name=server></P>\n");
  quorv_test::cgi_result r = run("$template=V&$config=" + dir_.file("alt.cf"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(body(r), "\n<P>alt.example</P>\n");
}

TEST_F(WebFrameTest, DebugLevelKeepsThePageFileWithModeSixHundred) {
  quorv_test::cgi_result r = run("$template=T&$debug=1&a=1");
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> left = page_files();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], dir_.file("tmp/HTML1"));
  struct stat st {};
  ASSERT_EQ(stat(left[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(quorv_test::read_file(left[0]), "\n<P>page 1</P>\n");
}

TEST_F(WebFrameTest, TraceLevelWritesTheDebugHeadAndPage) {
  quorv_test::cgi_result r =
      run("$template=T&a=1&password=hunter2", {}, false, {"-H", home(), "-x", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(body(r).rfind("\n<HTML><HEAD><TITLE>Quorvalin (quorvweb)</TITLE></HEAD><BODY>\n", 0),
            0u);
  EXPECT_NE(r.err.find("QUERY_STRING:<BR>"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
}

TEST_F(WebFrameTest, QueryDumpMasksPasswords) {
  quorv_test::cgi_result r = run("$template=T&$debug=6&password=hunter2&a=1");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("password=********"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
  EXPECT_TRUE(shows(r, "HTML output to '"));
}

TEST_F(WebFrameTest, RequesterIsTheWebUserAtTheBrowsersHost) {
  // Without a server in any option file the default server is this host,
  // not the browser's.
  write_home_cf("tcpport " + std::to_string(closed_port_.port()) + "\nhtmldir " +
                dir_.file("html") + "\ntempdir " + dir_.file("tmp") + "\n");
  template_file("V", "\n<$var name=uname>|<$var name=host>|<$var name=server>|<$var name=myurl>\n");
  struct Case {
    std::vector<std::string> env;
    std::string expect;
  } cases[] = {
      {{}, "nobody|" + utl_myhost() + "|" + utl_myhost() + "|/cgi-bin/quorvweb"},
      {{"REMOTE_USER="}, "nobody|" + utl_myhost() + "|" + utl_myhost() + "|/cgi-bin/quorvweb"},
      {{"REMOTE_USER=alice", "REMOTE_HOST=browser.example"},
       "alice|browser.example|" + utl_myhost() + "|/cgi-bin/quorvweb"},
      {{"REMOTE_USER=<b>x</b>"},
       "&lt;b&gt;x&lt;/b&gt;|" + utl_myhost() + "|" + utl_myhost() + "|/cgi-bin/quorvweb"},
  };
  for (const Case& c : cases) {
    quorv_test::cgi_result r = run("$template=V", c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(body(r), "\n" + c.expect + "\n");
  }
}

TEST_F(WebFrameTest, FailedPageTemplateIsNotShownButTheTrailerIs) {
  template_file("BAD", "\n<P>partial</P>\n<$nosuch>\n");
  quorv_test::cgi_result r = run("$template=BAD&$header=H&$trailer=Z");
  EXPECT_EQ(r.status, 1);
  std::string page = body(r);
  EXPECT_EQ(page.find("partial"), std::string::npos);
  EXPECT_TRUE(shows(r, "invalid macro 'nosuch'")) << page;
  EXPECT_NE(page.find("***Quorvalin (quorvweb) exiting...</H3>\n<P>tail</P>\n</BODY></HTML>\n"),
            std::string::npos)
      << page;
}

TEST_F(WebFrameTest, ErrorInTheTrailerEndsOnlyTheTrailer) {
  template_file("ZBAD", "<P>tail start</P>\n<$nosuch>\n<P>never</P>\n");
  quorv_test::cgi_result r = run("$template=NONE&$trailer=ZBAD");
  EXPECT_EQ(r.status, 1);
  std::string page = body(r);
  EXPECT_NE(page.find("<P>tail start</P>\n</BODY></HTML>\n"), std::string::npos) << page;
  EXPECT_EQ(page.find("never"), std::string::npos);
  EXPECT_TRUE(page_files().empty());
}

TEST_F(WebFrameTest, HostileValuesStayText) {
  template_file("X", "\n<P>##a##</P><$var name='##a##'>|<$dummyselect ##b##>|##c##<P>\n");
  quorv_test::cgi_result r = run(
      "$template=X&a=%3Cscript%3Ealert(%27x%27)%3C/script%3E%22&b=%3E%3Cb%3E&c=<$var name=uname>");
  // The value in the macro's quotes names no variable: the macro fails on
  // the literal text, escaped on the page.
  EXPECT_EQ(r.status, 1);
  std::string page = body(r);
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_NE(page.find("&lt;script&gt;alert("), std::string::npos) << page;

  template_file("Y", "\n##c##|<$var name=uname>\n");
  r = run("$template=Y&c=%3C$var name=uname%3E");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(body(r), "\n&lt;$var name=uname&gt;|nobody\n") << "a value never becomes a macro";
}

TEST_F(WebFrameTest, BadEscapesAreReportedAndTheRequestRuns) {
  quorv_test::cgi_result r = run("$template=T&a=%zz%3Cb%3E");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(shows(r, "invalid hex character in '"));
  EXPECT_EQ(r.out.find("<b>"), std::string::npos) << "the reported text is escaped too";
}

}  // namespace
