// Test support of the server's request handling: a spool directory with a
// small configuration loaded the way the server loads it, the request
// tables, a client side that builds requests from text lines and reads the
// answer back, and hooks for the peer and the host look-ups.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include "paging/pag_filterinternal.h"
#include "tests/paging/pag_spool_fixture.h"

namespace pag_test {

// The peer the tests pretend a request came from (none: a local socket).
inline std::optional<in_addr> test_peer;
inline std::optional<in_addr> test_peerfn() { return test_peer; }

// Host names the tests resolve, without a name service.
inline std::map<std::string, std::vector<std::string>> test_hosts;
inline int test_resolve(const char* host, std::vector<pag_hostaddr>& addrs) {
  auto it = test_hosts.find(host);
  if (it == test_hosts.end()) return -1;
  for (const std::string& dotted : it->second) {
    pag_hostaddr a;
    a.family = AF_INET;
    inet_pton(AF_INET, dotted.c_str(), &a.v4);
    addrs.push_back(a);
  }
  return 0;
}

inline in_addr ipv4(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a;
}

// One table of an answer as the client decodes it.
struct Answer {
  bool received = false;  // false: the server wrote nothing
  std::vector<std::string> rows;
};

class ServerTest : public SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    pag_daemon_tcpport = 4001;
    pag_daemon_deviceid = "quorvd";
    pag_macroinit();
    at = df_table(pag_format_msg, "daemon.actiontable", 0);
    rt = df_table(pag_format_msg, "daemon.responsetable", 0);
    req = df_table(pag_format_msg, "test.request", 0);
    resp = df_table(pag_format_msg, "test.response", 0);
    data = df_table(pag_format_msg, "test.data", 0);
    test_peer.reset();
    test_hosts.clear();
    pag_filtersetpeer(test_peerfn);
    pag_filtersetresolver(test_resolve);
    configure();
  }
  void TearDown() override {
    pag_filtersetpeer(nullptr);
    pag_filtersetresolver(nullptr);
    ASSERT_EQ(chdir(cwd_), 0);
    df_oldsort(pag_sort_region);
    pag_client_region.reset();
    pag_client_server.clear();
    pag_daemon_deviceid.clear();
    SpoolTest::TearDown();
  }

  // Every field of a format as optional values of a rule, but those listed.
  static std::string optional_fields(formatindex f, std::initializer_list<std::string> skip) {
    std::string out;
    const df_formatdef& fmt = df_formatdefof(f);
    for (int i = 0; i < fmt.fieldcnt; ++i) {
      const std::string& name = fmt.fields[static_cast<size_t>(i)].name;
      if (std::find(skip.begin(), skip.end(), name) == skip.end()) out += " optional=" + name;
    }
    return out;
  }
  // A rule of quorvalin.msg with these required fields, every other optional.
  static std::string msg_rule(const std::string& name,
                              std::initializer_list<std::string> required) {
    std::string out = name + " quorvalin.msg";
    for (const std::string& r : required) out += " required=" + r;
    return out + optional_fields(pag_format_msg, required) + "\n";
  }

  // Every rule a server needs; extra lines replace a rule of the same name.
  std::string rules(const std::string& replaced = "") const {
    std::map<std::string, std::string> byname;
    auto add = [&](const std::string& line) { byname[line.substr(0, line.find(' '))] = line; };
    for (const char* kind : {"touch", "snpp", "tapm", "tapd"})
      add(std::string("device.") + kind + " quorvalin.device required=deviceid required=display" +
          optional_fields(pag_format_device, {"deviceid", "display"}) + "\n");
    for (const char* kind : {"touch", "snpp", "tapm", "tapd"})
      add(msg_rule(std::string("msg.queue.") + kind, {"id", "msg", "driver"}));
    add(msg_rule("msg.queue.forward", {"id", "region"}));
    add(msg_rule("msg.action.killmsg", {"action", "id"}));
    add(msg_rule("msg.action.newmsgtouch", {"msg", "number"}));
    add(msg_rule("msg.action.newmsgsnpp", {"msg", "pin"}));
    add(msg_rule("msg.action.newmsgtapm", {"msg", "number", "pin"}));
    add(msg_rule("msg.action.newmsgtapd", {"msg", "pin"}));
    for (const char* name :
         {"msg.response.killmsg",     "msg.action.listmsg",        "msg.response.listmsg",
          "msg.response.newmsgtouch", "msg.response.newmsgsnpp",   "msg.response.newmsgtapm",
          "msg.response.newmsgtapd",  "msg.response.newmsgregion", "msg.response.newmsgbad",
          "msg.action.list",          "msg.response.list",         "msg.action.lock",
          "msg.response.lock",        "msg.action.status",         "msg.response.status",
          "msg.action.add",           "msg.action.delete",         "msg.action.replace",
          "msg.response.add",         "msg.response.delete",       "msg.response.replace"})
      add(msg_rule(name, {}));
    size_t pos = 0;
    while (pos < replaced.size()) {
      size_t end = replaced.find('\n', pos);
      add(replaced.substr(pos, end - pos) + "\n");
      pos = end == std::string::npos ? replaced.size() : end + 1;
    }
    std::string out;
    for (const auto& [name, line] : byname) out += line;
    return out;
  }

  std::string device_text() const {
    return "lastclass class\n"
           "quorvd daemon email=ops@example.org password=dflt1 pagertype=alpha "
           "okcmd='echo ok' badcmd='echo %msgid% >> " +
           dir_.file("bad.log") +
           "'\n"
           "lastdaemon daemon\n"
           "acme service driver=tapm number=5551000\n"
           "lastservice service\n"
           "ann person driver=tapm number=5550001 pin=1001\n"
           "bob person driver=tapm number=5550002 pin=1002 password=bobpw\n"
           "carl person driver=tapd pin=1003\n"
           "dora person driver=touch number=5550004\n"
           "eve person driver=snpp snpphost=snpp.example.org snppport=444 pin=1005 "
           "pagertype=numeric\n"
           "fred person driver=tapm number=5550006 pin=1006 maxlen=80 truncate=off "
           "splitlong=on\n"
           "gus person driver=tapm number=5550007 pin=1007 pagertype=numeric maxlen=80 "
           "truncate=off splitlong=on\n";
  }

  // Writes the five caches and loads them as the server does at start-up.
  void configure(const std::string& filters = "", const std::string& rulelines = "",
                 const std::string& aliases =
                     "ops expand=ann expand=bob expand=carl\n"
                     "far expand=ann expand=zed@east\n"
                     "nobody expand=hollow\nhollow\n") {
    ASSERT_EQ(chdir(cwd_), 0);
    write_cache("rule.cache", pag_table_rule, rules(rulelines), true);
    // The alias checks read the device and region tables.
    write_cache("device.cache", pag_table_device, device_text(), true);
    write_cache("region.cache", pag_table_region, "east host1 4001 10\n", true);
    write_cache("filter.cache", pag_table_filter, filters);
    write_cache("alias.cache", pag_table_alias, aliases);
    for (tableindex t : {pag_table_device, pag_table_region, pag_table_filter, pag_table_alias})
      df_empty(t);
    pag_daemoninit("quorvd", 1);
  }
  // Reads a text table into the live table and writes it as a cache.
  void write_cache(const char* name, tableindex t, const std::string& text, bool keep = false) {
    df_empty(t);
    if (!text.empty()) {
      ASSERT_EQ(read_table(t, text, std::string(name) + ".txt"), 0) << name;
    }
    ASSERT_EQ(pag_write(spool.c_str(), name, t, nullptr), 1);
    if (!keep) df_empty(t);
  }

  // ---- requests ----

  // Appends a request row given as a text line of quorvalin.msg.
  void row(const std::string& line) {
    std::string err;
    ASSERT_EQ(read_line(req, line.c_str(), err), 0) << line << ": " << err;
  }
  // Serves the request built so far over a socket pair and decodes the
  // answer: the response table, and the data table when one follows.
  void serve() {
    std::string path = dir_.file("request.bin");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(df_streamwrite(req, fd, nullptr), 1);
    close(fd);
    serve_raw(quorv_test::read_file(path), false);
  }
  // Serves raw bytes as a request; with end set the client then closes its
  // side for writing.
  void serve_raw(const std::string& bytes, bool end = true) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // The request is written and the answer read while the server works,
    // so that neither waits for room in the socket.
    std::thread writer([&] {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = send(sv[0], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (end) shutdown(sv[0], SHUT_WR);
    });
    std::string answer;
    std::thread reader([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(sv[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    });
    pag_daemonaction(at, rt, sv[1]);
    close(sv[1]);
    writer.join();
    reader.join();
    close(sv[0]);
    decode(answer);
  }
  void decode(const std::string& answer) {
    responses = Answer{};
    listing = Answer{};
    df_empty(resp);
    df_empty(data);
    std::string path = dir_.file("answer.bin");
    ASSERT_TRUE(quorv_test::write_file(path, answer));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (!answer.empty()) {
      responses.received = df_streamread(resp, fd) == DF_OK;
      responses.rows = lines(resp);
      if (lseek(fd, 0, SEEK_CUR) < static_cast<off_t>(answer.size())) {
        listing.received = df_streamread(data, fd) == DF_OK;
        listing.rows = lines(data);
      }
    }
    close(fd);
  }
  static std::vector<std::string> lines(tableindex t) {
    std::vector<std::string> out;
    for (df_row* r = df_nextrow(t, nullptr); r != nullptr; r = df_nextrow(t, r))
      out.push_back(df_writerowvalue(t, r, 0));
    return out;
  }

  // The response and error of each response row, as "code text".
  std::vector<std::string> outcomes() const {
    std::vector<std::string> out;
    for (df_row* r = df_nextrow(resp, nullptr); r != nullptr; r = df_nextrow(resp, r)) {
      int code = -1;
      const char* text = "<none>";
      df_getfirstevalue(resp, pag_field_msg_response, r, code);
      df_getfirstsvalue(resp, pag_field_msg_error, r, text);
      out.push_back(std::to_string(code) + " " + text);
    }
    return out;
  }
  // The identifier text this server gives message id.
  static std::string name(int id) { return std::to_string(id) + "_" + pag_myhost + "_4001"; }

  // The response row n (1-based) of the answer.
  df_row* response(int n) const {
    df_row* prev = nullptr;
    return df_findrow(resp, n, prev);
  }
  // A field of a row as text ("" when absent).
  static std::string text_of(tableindex t, const df_row* r, fieldindex fld) {
    int pos = df_findfieldindex(t, fld, r);
    if (pos < 0) return "";
    std::string out;
    df_getasciivalue(t, r, pos, out);
    return out;
  }

  // Reads message file J<id> into table other (emptied first): 1 when read.
  int read_message(int id) {
    df_empty(other);
    return pag_msgread(file("J" + std::to_string(id)).c_str(), other);
  }
  // Writes a message file from a text line of quorvalin.msg.
  void spool_line(const std::string& line) {
    df_empty(other);
    std::string err;
    ASSERT_EQ(read_line(other, line.c_str(), err), 0) << line << ": " << err;
    ASSERT_EQ(pag_msgqueue(spool.c_str(), other, nullptr, 0), 1);
    df_empty(other);
  }

  tableindex at = -1, rt = -1, req = -1, resp = -1, data = -1;
  Answer responses, listing;
  char cwd_[4096] = {};
};

}  // namespace pag_test
