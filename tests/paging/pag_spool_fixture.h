// Test support of the spool directory, macro and daemon-frame tests: the
// paging package started with the file and daemon packages, a spool
// directory in the test's own folder, the queue rules a message file needs,
// and small helpers to build message rows and look at the directory.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/fil.h"
#include "tests/paging/pag_fixture.h"

namespace pag_test {

class SpoolTest : public PagTest {
 protected:
  void SetUp() override {
    PagTest::SetUp();
    fil_init(0);
    dmn_init(0);
    dmn_setsignal(1);
    spool = dir_.file("spool");
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    pag_daemon_spooldir = spool;
    pag_daemon_safechars.clear();
    ASSERT_EQ(read_table(pag_table_rule, queue_rules(), "rule.txt"), 0);
    msgs = pag.table_msg_temp;
    other = pag.table_msg_new;
  }
  void TearDown() override {
    pag_daemoncleanup();
    pag_daemon_spooldir.clear();
    dmn_cleanup();
    fil_cleanup();
    PagTest::TearDown();
  }

  // One rule per queue kind: id and msg required, every other message
  // field allowed, the driver (or the region) required by its kind.
  static std::string queue_rules() {
    std::string all;
    const df_formatdef& fmt = df_formatdefof(pag_format_msg);
    auto optional_except = [&](std::initializer_list<std::string> skip) {
      std::string out;
      for (int f = 0; f < fmt.fieldcnt; ++f) {
        const std::string& name = fmt.fields[static_cast<size_t>(f)].name;
        if (std::find(skip.begin(), skip.end(), name) == skip.end()) out += " optional=" + name;
      }
      return out;
    };
    for (const char* kind : {"touch", "snpp", "tapm", "tapd"})
      all += std::string("msg.queue.") + kind +
             " quorvalin.msg required=id required=msg required=driver" +
             optional_except({"id", "msg", "driver"}) + "\n";
    all += "msg.queue.forward quorvalin.msg required=id required=region" +
           optional_except({"id", "region"}) + "\n";
    return all;
  }

  // A queued tapm message row with the given id and text, appended to t.
  df_row* add_message(tableindex t, int id, const char* text = "hello") {
    df_row* row = df_addrow(t, -1);
    df_setivalue(t, pag_field_msg_id, row, -1, id);
    df_setsvalue(t, pag_field_msg_msg, row, -1, text);
    df_setevalue(t, pag_field_msg_driver, row, -1, 4);
    df_setsvalue(t, pag_field_msg_pin, row, -1, "1234567");
    df_setivalue(t, pag_field_msg_ts, row, -1, 1000000000);
    return row;
  }

  // Writes one message file J<id> as a new message.
  void queue_message(int id, const char* text = "hello") {
    df_empty(other);
    df_row* row = add_message(other, id, text);
    ASSERT_EQ(pag_msgqueuerow(spool.c_str(), other, row, 0), PAG_QUEUE_OK);
    df_empty(other);
  }

  // The directory's names, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(spool.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          out.push_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  bool has(const std::string& name) const {
    struct stat st;
    return lstat((spool + "/" + name).c_str(), &st) == 0;
  }
  // Whether a temporary file T<n> is left in the directory.
  bool temp_left() const {
    for (const std::string& n : names())
      if (n.size() > 1 && n[0] == 'T' && n.find_first_not_of("0123456789", 1) == std::string::npos)
        return true;
    return false;
  }
  std::string file(const std::string& name) const { return spool + "/" + name; }

  // The message ids of the table's rows, in table order.
  static std::vector<int> ids(tableindex t) {
    std::vector<int> out;
    for (df_row* r = df_nextrow(t, nullptr); r != nullptr; r = df_nextrow(t, r)) {
      int32_t id = 0;
      df_getfirstivalue(t, pag_field_msg_id, r, id);
      out.push_back(id);
    }
    return out;
  }

  std::string spool;
  tableindex msgs = -1;
  tableindex other = -1;
};

}  // namespace pag_test
