// Test support of the configuration-table requests: the server fixture
// with a request helper that reads the data table of a listing in the
// listed table's own format, and helpers for the lock and the caches.
#pragma once

#include <gmock/gmock.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "paging/pag_table_internal.h"
#include "tests/paging/pag_server_fixture.h"

namespace pag_test {

class TableTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    for (formatindex f : {pag_format_rule, pag_format_device, pag_format_alias, pag_format_region,
                          pag_format_filter})
      listed.push_back(df_table(f, ("test.listed." + std::to_string(f)).c_str(), 0));
  }

  // Serves one request of the given rows; the outcomes, "code text" each.
  std::vector<std::string> ask(std::initializer_list<std::string> lines) {
    df_empty(req);
    for (const std::string& l : lines) row(l);
    exchange(-1);
    return outcomes();
  }
  std::vector<std::string> ask(const std::string& line) { return ask({line}); }

  // A table listing: the outcomes, with the data table read into the
  // listed format's own table (listing_ok tells whether one came).
  std::vector<std::string> list(const char* action, pag_tablekind kind,
                                const std::string& who = "unixuname=ann unixhost=ws1") {
    df_empty(req);
    row(std::string("action=") + action + " " + who);
    exchange(listed[static_cast<size_t>(kind)]);
    return outcomes();
  }
  tableindex listed_table(pag_tablekind kind) const { return listed[static_cast<size_t>(kind)]; }

  void exchange(tableindex datatable) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(df_streamwrite(req, sv[0], nullptr), 1);
    std::string answer;
    std::thread reader([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(sv[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    });
    pag_daemonaction(at, rt, sv[1]);
    close(sv[1]);
    reader.join();
    close(sv[0]);
    df_empty(resp);
    listing_ok = false;
    if (datatable >= 0) df_empty(datatable);
    const std::string path = dir_.file("answer.bin");
    ASSERT_TRUE(quorv_test::write_file(path, answer));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (!answer.empty()) {
      responses.received = df_streamread(resp, fd) == DF_OK;
      if (datatable >= 0 && lseek(fd, 0, SEEK_CUR) < static_cast<off_t>(answer.size())) {
        // As a client reads it: a masked password is no password to check.
        pag_client_mode = 1;
        listing_ok = df_streamread(datatable, fd) == DF_OK;
        pag_client_mode = 0;
      }
    }
    close(fd);
  }

  // Takes the table-edit lock for user@host.
  void lock_by(const char* user = "ann", const char* host = "ws1") {
    ASSERT_THAT(ask(std::string("action=lock unixuname=") + user + " unixhost=" + host),
                ::testing::ElementsAre("0 tables locked"));
  }

  // A cache file's rows as text lines (the table as compiled).
  std::vector<std::string> cache_rows(pag_tablekind kind) {
    const tableindex t = listed_table(kind);
    EXPECT_EQ(pag_read(spool.c_str(), pag_tableof(kind).cache, t), PAG_READ_OK);
    std::vector<std::string> out = lines(t);
    df_empty(t);
    return out;
  }
  std::string cache_bytes(pag_tablekind kind) {
    return quorv_test::read_file(file(pag_tableof(kind).cache));
  }

  // The device text of the fixture with lines inserted before a sentinel.
  std::string devices_with(const std::string& before, const std::string& lines) const {
    std::string text = device_text();
    text.insert(text.find(before), lines);
    return text;
  }
  // Loads the configuration again with another device table.
  void configure_devices(const std::string& text) {
    ASSERT_EQ(chdir(cwd_), 0);
    write_cache("device.cache", pag_table_device, text);
    for (tableindex t :
         {pag_table_rule, pag_table_device, pag_table_region, pag_table_filter, pag_table_alias})
      df_empty(t);
    pag_daemoninit("quorvd", 1);
  }

  std::vector<tableindex> listed;
  bool listing_ok = false;
};

}  // namespace pag_test
