// The web interface end to end: lighttpd on a loopback port runs the shipped
// wrapper as its CGI program (basic authentication sets REMOTE_USER), the
// wrapper runs the built quorvweb with the shipped templates, and quorvweb
// talks to a real quorvd whose caches the built quorvutil compiled.  A
// headless Chromium loads the home page for its DOM and a screenshot.
// The tests skip, saying why, where lighttpd or Chromium is missing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/testlib/test_env.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char LIGHTTPD[] = "/usr/sbin/lighttpd";
constexpr char CHROMIUM[] = "/usr/bin/chromium";

// A program this test started, stopped by its pid when the test ends.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  void start(const std::vector<std::string>& args, const std::string& output) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      setpgid(0, 0);  // its own helpers go with it
      // A test that dies without its destructors takes its servers along.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  // The exit status within limit, else it is killed and -1 returned.
  int wait(std::chrono::milliseconds limit) {
    int st = 0;
    bool done = quorv_test::wait_for([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, limit);
    if (!done) {
      stop();
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string this_host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

int free_port() {
  int port = 0;
  int fd = quorv_test::loopback_socket(port, 0);
  if (fd >= 0) close(fd);
  return port;
}

bool connects(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// One HTTP/1.0 exchange with the server on the loopback port: the whole
// answer, status line and headers included.
std::string http(int port, const std::string& method, const std::string& target,
                 const std::string& body = "", bool auth = true) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (auth) req += "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";  // alice:secret
  if (method == "POST")
    req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return "";
  }
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

class WebEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(LIGHTTPD, X_OK) != 0)
      GTEST_SKIP() << "lighttpd is not installed (" << LIGHTTPD << ")";
    const std::string src = QUORV_SOURCE_DIR, bin = quorv_test::bin_dir();
    for (const char* d : {"home", "home/BIN", "spool", "root", "tmp", "docroot", "docroot/cgi-bin"})
      ASSERT_TRUE(fs::create_directory(dir_.file(d)));
    ASSERT_EQ(symlink((bin + "/quorvweb").c_str(), dir_.file("home/BIN/quorvweb").c_str()), 0);

    // quorvd with caches compiled by quorvutil; its requests come from
    // loopback, a trusted relay, so the web user's claimed host passes.
    quorvd_port_ = free_port();
    const std::string devices =
        "lastclass class\nquorvd daemon\nlastdaemon daemon\nlastservice service\n"
        "ann person name='Ann Example' driver=tapm number=5551234 pin=1234567 pagertype=alpha\n"
        "bob person name='Bob <b>Bold</b>' driver=tapm number=5551235 pin=7654321\n";
    compile("rule", quorv_test::read_file(src + "/sample/rule.txt"));
    compile("region", "local 127.0.0.1 " + std::to_string(quorvd_port_) + " 10\n");
    compile("device", devices);
    compile("filter", "\n");
    compile("alias", "staff expand=ann\n");
    quorvd_.start({bin + "/quorvd", "-S", dir_.file("spool"), "-H", dir_.file("home"), "-p",
                   std::to_string(quorvd_port_), "-i", "-l", "-"},
                  dir_.file("quorvd.out"));
    ASSERT_TRUE(quorv_test::wait_for([&] { return connects(quorvd_port_); }))
        << quorv_test::read_file(dir_.file("quorvd.out"));

    // The web client: this host's name is the server, since the message
    // ids the server makes name it, and kills go only to configured servers.
    ASSERT_TRUE(quorv_test::write_file(dir_.file("home/quorv.cf"),
                                       "server " + this_host() + "\ntcpport " +
                                           std::to_string(quorvd_port_) + "\nhtmldir " + src +
                                           "/web/html\ntempdir " + dir_.file("tmp") + "\n"));
    // The shipped wrapper, with this installation's home.
    std::string wrapper = quorv_test::read_file(src + "/web/quorvweb.cgi.in");
    wrapper = std::regex_replace(wrapper, std::regex("@QUORV_HOME@"), dir_.file("home"));
    ASSERT_TRUE(quorv_test::write_file(dir_.file("docroot/cgi-bin/quorvweb"), wrapper));
    ASSERT_EQ(chmod(dir_.file("docroot/cgi-bin/quorvweb").c_str(), 0755), 0);

    http_port_ = free_port();
    ASSERT_TRUE(quorv_test::write_file(dir_.file("users"), "alice:secret\n"));
    ASSERT_TRUE(quorv_test::write_file(
        dir_.file("lighttpd.conf"),
        "server.modules = (\"mod_access\", \"mod_auth\", \"mod_authn_file\", \"mod_cgi\", "
        "\"mod_setenv\")\n"
        "server.document-root = \"" +
            dir_.file("docroot") +
            "\"\n"
            "server.bind = \"127.0.0.1\"\n"
            "server.port = " +
            std::to_string(http_port_) +
            "\n"
            "server.errorlog = \"" +
            dir_.file("lighttpd.err") +
            "\"\n"
            "auth.backend = \"plain\"\n"
            "auth.backend.plain.userfile = \"" +
            dir_.file("users") +
            "\"\n"
            "auth.require = ( \"/cgi-bin/\" => ( \"method\" => \"basic\", \"realm\" => \"quorv\", "
            "\"require\" => \"valid-user\" ) )\n"
            "setenv.add-environment = ( \"QUORV_PLATFORM_ROOT\" => \"" +
            dir_.file("root") +
            "\" )\n"
            "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = ( \"\" => \"\" ) }\n"));
    Child check;
    check.start({LIGHTTPD, "-tt", "-f", dir_.file("lighttpd.conf")}, dir_.file("lighttpd.check"));
    ASSERT_EQ(check.wait(20s), 0) << quorv_test::read_file(dir_.file("lighttpd.check"));
    lighttpd_.start({LIGHTTPD, "-D", "-f", dir_.file("lighttpd.conf")}, dir_.file("lighttpd.out"));
    ASSERT_TRUE(quorv_test::wait_for([&] { return connects(http_port_); }))
        << quorv_test::read_file(dir_.file("lighttpd.out"));
  }

  void compile(const std::string& table, const std::string& text) {
    std::string path = dir_.file(table + ".txt");
    ASSERT_TRUE(quorv_test::write_file(path, text));
    Child util;
    util.start({quorv_test::bin_dir() + "/quorvutil", "-compile", table, dir_.file("spool"), path},
               dir_.file("quorvutil.out"));
    ASSERT_EQ(util.wait(20s), 0) << quorv_test::read_file(dir_.file("quorvutil.out"));
  }

  std::string url(const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/cgi-bin/quorvweb?" + query;
  }
  static constexpr char HOME_QUERY[] = "$template=HOME&$header=HEAD&$trailer=TAIL";
  static constexpr char HOME_FORM[] = "%24template=HOME&%24header=HEAD&%24trailer=TAIL";

  quorv_test::TempDir dir_{"qweb"};
  int quorvd_port_ = 0, http_port_ = 0;
  Child quorvd_, lighttpd_;
};

TEST_F(WebEndToEnd, HomePageThroughTheWebServer) {
  std::string answer = http(http_port_, "GET", std::string("/cgi-bin/quorvweb?") + HOME_QUERY);
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
  size_t end = answer.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  std::string headers = answer.substr(0, end), page = answer.substr(end + 4);
  EXPECT_NE(headers.find("Pragma: no-cache"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Expires: Mon, 1 Jan 1990 00:00:00 GMT"), std::string::npos);
  EXPECT_NE(headers.find("Content-type: text/html"), std::string::npos);
  EXPECT_EQ(page.rfind("<HTML><HEAD><TITLE>Quorvalin paging gateway</TITLE>", 0), 0u) << page;
  EXPECT_NE(page.find("User <B>alice</B>"), std::string::npos);
  EXPECT_NE(page.find("<OPTION VALUE=\"ann\">ann Ann Example"), std::string::npos) << page;
  EXPECT_NE(page.find("</BODY></HTML>"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir_.file("tmp"))) << "no page file stays behind";

  // Without a login the web server refuses before the program runs.
  EXPECT_EQ(http(http_port_, "GET", std::string("/cgi-bin/quorvweb?") + HOME_QUERY, "", false)
                .rfind("HTTP/1.0 401", 0),
            0u);
}

TEST_F(WebEndToEnd, SendListAndKillThroughTheRealServer) {
  std::string sent = http(
      http_port_, "POST", "/cgi-bin/quorvweb",
      std::string(HOME_FORM) + "&person=ann&msg=hello+%3Cb%3Eweb%3C%2Fb%3E&%24action=Send+Message");
  ASSERT_EQ(sent.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << sent;
  EXPECT_EQ(sent.find("Error</TITLE>"), std::string::npos) << sent;
  // The queue shows the message with its text escaped, and its id.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sent, m, std::regex("NAME=\"\\$fullid\" VALUE=\"([^\"]+)\"")))
      << sent;
  std::string id = m[1];
  EXPECT_NE(sent.find("hello &lt;b&gt;web&lt;/b&gt;"), std::string::npos) << sent;
  EXPECT_NE(sent.find("alice@"), std::string::npos) << "the web user is the sender";

  std::string killed =
      http(http_port_, "POST", "/cgi-bin/quorvweb",
           std::string(HOME_FORM) + "&%24fullid=" + id + "&%24action=Kill+Message");
  ASSERT_EQ(killed.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << killed;
  EXPECT_EQ(killed.find("Error</TITLE>"), std::string::npos) << killed;
  EXPECT_EQ(killed.find("VALUE=\"" + id + "\""), std::string::npos) << "the queue is empty again";
}

TEST_F(WebEndToEnd, BrowserRendersTheSendPage) {
  if (access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (" << CHROMIUM << ")";
  const std::string target = "http://alice:secret@127.0.0.1:" + std::to_string(http_port_) +
                             "/cgi-bin/quorvweb?" + HOME_QUERY;
  auto browser = [&](const std::string& what, const std::string& out) {
    std::vector<std::string> args = {CHROMIUM,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + dir_.file("profile-" + what),
                                     "--window-size=1000,900"};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(what == "dom" ? "--dump-dom" : "--screenshot=" + out);
    args.push_back(target);
    Child chromium;
    chromium.start(args, out + ".log");
    return chromium.wait(90s);
  };
  const std::string dom = dir_.file("dom.html");
  int status = browser("dom", dom);
  if (status != 0)
    GTEST_SKIP() << "Chromium cannot start here: " << quorv_test::read_file(dom + ".log");
  std::string text = quorv_test::read_file(dom + ".log");
  EXPECT_NE(text.find("<option value=\"ann\">ann Ann Example"), std::string::npos) << text;
  EXPECT_NE(text.find("value=\"Send Message\""), std::string::npos);

  // The screenshot goes to the build tree for a person to look at.
  const std::string png = std::string(QUORV_BINARY_DIR) + "/tests/web_send_page.png";
  std::error_code ec;
  fs::remove(png, ec);
  ASSERT_EQ(browser("png", png), 0) << quorv_test::read_file(png + ".log");
  std::string image = quorv_test::read_file(png);
  ASSERT_GT(image.size(), 1000u);
  EXPECT_EQ(image.substr(1, 3), "PNG");
}

TEST_F(WebEndToEnd, EditAPersonThroughTheRealServer) {
  auto post = [&](const std::string& form) {
    std::string answer = http(http_port_, "POST", "/cgi-bin/quorvweb",
                              "%24template=PERSON&%24header=HEAD&%24trailer=TAIL&" + form);
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.find("Error</TITLE>"), std::string::npos) << form << "\n" << answer;
    return answer;
  };
  post("%24action=Lock+Tables");
  post(
      "deviceid=cy&display=person&name=Cy+Young&driver=tapm&number=5551236&pin=1112223"
      "&%24action=Add+Person");
  std::string page = post("%24action=Unlock+Tables");
  // The person list of the page now holds the new person, and Show fills
  // the form with the row.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex("<OPTION VALUE=\"([0-9]+)\">cy Cy Young")))
      << page;
  std::string shown = post("%24linenum=" + std::string(m[1]) + "&%24action=Show+Person");
  EXPECT_NE(shown.find("NAME=\"name\" VALUE=\"Cy Young\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("NAME=\"pin\" VALUE=\"1112223\""), std::string::npos);
  // A modify replaces the whole entry: the form carries every setting.
  EXPECT_NE(shown.find("NAME=\"driver\" VALUE=\"tapm\""), std::string::npos);
  EXPECT_NE(shown.find("NAME=\"number\" VALUE=\"5551236\""), std::string::npos);
}

}  // namespace
