// Test support for the table engine's I/O: the packages started with the log
// captured, a few formats that cover every field type and layout, and
// helpers that move streams through memory descriptors.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "io/dmn.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"
#include "tests/testlib/log_capture.h"
#include "tests/table/df_test_engine.h"

namespace dfio_test {

using Bytes = std::vector<unsigned char>;

// A text of n characters, different for each seed.
inline std::string text_of(size_t n, int seed) {
  std::string s;
  while (s.size() < n) s += "abcdefghijklmnopqrstuvwxyz0123456789"[(s.size() * 7 + seed) % 36];
  return s;
}

inline Bytes from_hex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string to_hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// A descriptor holding the bytes, positioned at their start.
inline int memfd_with(const Bytes& bytes) {
  int fd = memfd_create("dfio", 0);
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  lseek(fd, 0, SEEK_SET);
  return fd;
}

inline Bytes fd_contents(int fd) {
  Bytes out;
  lseek(fd, 0, SEEK_SET);
  unsigned char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

// Recomputes the checksum of a hand-edited stream (header plus body).
inline void fix_checksum(Bytes& s) {
  int32_t sum = df_streamchecksum(s.data() + MESSAGE_HEADER_SIZE,
                                  static_cast<int32_t>(s.size()) - MESSAGE_HEADER_SIZE);
  str_longtostd(sum, s.data() + 36);
}

inline void put32(Bytes& s, size_t at, int32_t v) { str_longtostd(v, s.data() + at); }

// Refuses the text "bad" (a field check of the "all" format).
inline int refuse_bad(const char* name, const char* text, std::string& errmsg) {
  if (std::string(text) != "bad") return 1;
  errmsg = std::string(name) + " may not be bad";
  return 0;
}

class DfIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    log_ = std::make_unique<quorv_test::LogCapture>();
    str_init(0);
    utl_init(0);
    quorv_test::df_test_fresh();
    hash_init(0);
    dmn_init(0);
    dmn_setsignal(1);  // the reaper would take the status of gtest's death-test children
    df_init(0, 2);
    define_all();
    define_pair();
    define_region();
    define_filter();
  }
  void TearDown() override {
    df_cleanup();
    dmn_cleanup();
    hash_cleanup();
    utl_cleanup();
    str_cleanup();
    log_.reset();
  }

  // "t.all": name STR unique, num INT 0..1000, then options of every type.
  void define_all() {
    colors_.clear();
    df_enumnew("red", 1, &colors_);
    df_enumnew("green", 2, &colors_);
    df_enumnew("blue", 3, &colors_);
    fall_ = df_format("t.all", 20, nullptr, nullptr);
    f_name = df_sfield(fall_, "name", COLUMN, 0, 0, 0, 1, nullptr, "");
    f_num = df_ifield(fall_, "num", COLUMN, 0, 0, 0, 0, 1, nullptr, 0, 0, 1000);
    f_str = df_sfield(fall_, "str", NAMEVALUE, 1, 0, 0, 0, refuse_bad, "");
    f_flag = df_bfield(fall_, "flag", NAMEVALUE, 1, 0, 0, nullptr, 0);
    f_time = df_trfield(fall_, "time", NAMEVALUE, 1, 0, 0, nullptr, {});
    f_nums = df_irfield(fall_, "nums", NAMEVALUE, 1, 0, 0, 1, nullptr, {}, 0, 100);
    f_color = df_efield(fall_, "color", NAMEVALUE, 1, 0, 0, 0, nullptr, 1, &colors_);
    f_colors = df_erfield(fall_, "colors", NAMEVALUE, 1, 0, 0, nullptr, {}, &colors_);
    f_many = df_sfield(fall_, "many", NAMEVALUE, 1, 1, 0, 0, nullptr, "");
    f_password = df_sfield(fall_, "password", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    df_setsecret(fall_, f_password, true);
    df_formatcheck(fall_);
    all = df_table(fall_, "all", 0);
    all2 = df_table(fall_, "all2", 0);
    allkeyed = df_table(fall_, "allkeyed", 100);
  }

  // "t.pair": two string columns and the rest of the line.
  void define_pair() {
    fpair_ = df_format("t.pair", 3, nullptr, nullptr);
    df_sfield(fpair_, "a", COLUMN, 0, 0, 0, 0, nullptr, "");
    df_sfield(fpair_, "b", COLUMN, 0, 0, 0, 0, nullptr, "");
    df_sfield(fpair_, "c", COLUMNTOEOL, 0, 0, 0, 0, nullptr, "");
    df_formatcheck(fpair_);
    pair = df_table(fpair_, "pair", 0);
    pair2 = df_table(fpair_, "pair2", 0);
  }

  void define_region() {
    fregion_ = df_format("quorvalin.region", 4, nullptr, nullptr);
    df_sfield(fregion_, "regionid", COLUMN, 0, 0, 0, 0, nullptr, "");
    df_sfield(fregion_, "hostname", COLUMN, 0, 0, 0, 0, nullptr, "");
    df_ifield(fregion_, "tcpport", COLUMN, 0, 0, 0, 0, 0, nullptr, 0, 0, 0);
    df_ifield(fregion_, "priority", COLUMN, 0, 0, 0, 0, 1, nullptr, 10, 0, 99999);
    df_formatcheck(fregion_);
    region = df_table(fregion_, "region", 0);
  }

  // Enough of the filter format for its stream: match, action, weekday (5),
  // time (7) and msg (44) at their places.
  void define_filter() {
    match_.clear();
    action_.clear();
    df_enumnew("killmsg", 0, &match_);
    df_enumnew("newmsg", 4, &match_);
    df_enumnew("nomatch", 0, &action_);
    df_enumnew("permit", 1, &action_);
    df_enumnew("deny", 2, &action_);
    ffilter_ = df_format("quorvalin.filter", 69, nullptr, nullptr);
    df_efield(ffilter_, "match", COLUMN, 0, 0, 0, 0, nullptr, 4, &match_);
    df_efield(ffilter_, "action", COLUMN, 0, 0, 0, 0, nullptr, 1, &action_);
    for (int i = 2; i < 44; ++i) {
      std::string name = "f" + std::to_string(i);
      if (i == 5)
        df_irfield(ffilter_, "weekday", NAMEVALUE, 1, 0, 1, 1, nullptr, {}, 0, 6);
      else if (i == 7)
        df_trfield(ffilter_, "time", NAMEVALUE, 1, 0, 1, nullptr, {});
      else
        df_sfield(ffilter_, name.c_str(), NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    }
    df_sfield(ffilter_, "msg", NAMEVALUE, 1, 0, 1, 0, nullptr, "");
    df_formatcheck(ffilter_);
    filter = df_table(ffilter_, "filter", 0);
  }

  // Parses one text line into the table: the df_readrow result.
  int line(tableindex t, const std::string& text, std::string* errmsg = nullptr, int linenum = 1) {
    int state = -1;
    std::unique_ptr<df_row> row;
    std::string msg;
    int rc = df_readrow(t, linenum, state, row, text.c_str(), -1, msg);
    if (rc == DF_CONTINUE) df_oldrow(t, std::move(row));
    if (errmsg) *errmsg = msg;
    return rc;
  }

  // Reads a whole text into the table through df_readf; its result.
  int text(tableindex t, const std::string& data) {
    FILE* f = fmemopen(const_cast<char*>(data.data()), data.size(), "r");
    int rc = df_readf(t, f, "mem.tab");
    std::fclose(f);
    return rc;
  }

  // The table's rows as the writer writes them, one per element.
  std::vector<std::string> rows(tableindex t) {
    std::vector<std::string> out;
    for (df_row* r = df_nextrow(t, nullptr); r != nullptr; r = df_nextrow(t, r))
      out.push_back(df_writerowvalue(t, r, 0));
    return out;
  }

  // The n-th row (1-based) in table order.
  df_row* nth(tableindex t, int n) {
    df_row* r = df_nextrow(t, nullptr);
    while (r != nullptr && --n > 0) r = df_nextrow(t, r);
    return r;
  }

  Bytes encode(tableindex t, const df_row* row = nullptr) {
    int fd = memfd_create("dfio", 0);
    EXPECT_EQ(df_streamwrite(t, fd, row), 1);
    Bytes b = fd_contents(fd);
    close(fd);
    return b;
  }

  int decode(tableindex t, const Bytes& bytes) {
    int fd = memfd_with(bytes);
    int rc = df_streamread(t, fd);
    close(fd);
    return rc;
  }

  std::string logged() { return log_->text(); }

  std::unique_ptr<quorv_test::LogCapture> log_;
  df_elist colors_, match_, action_;
  formatindex fall_ = -1, fpair_ = -1, fregion_ = -1, ffilter_ = -1;
  fieldindex f_name = -1, f_num = -1, f_str = -1, f_flag = -1, f_time = -1, f_nums = -1,
             f_color = -1, f_colors = -1, f_many = -1, f_password = -1;
  tableindex all = -1, all2 = -1, allkeyed = -1, pair = -1, pair2 = -1, region = -1, filter = -1;
};

}  // namespace dfio_test
