// Test support of the paging library: the packages below it started, the
// table engine and the paging package fresh for each test, and helpers to
// read small text tables the way the administration utility does.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "paging/pag.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"
#include "tests/testlib/log_capture.h"
#include "tests/testlib/test_env.h"

namespace pag_test {

class PagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Internal errors go to standard error, where death tests look for them.
    quorv_test::log_to_stderr();
    str_init(0);
    utl_init(0);
    // Each pag_init checks six formats, each taking one of the process's
    // macro formats; the formats of earlier tests are gone with df_cleanup.
    utl_macrocnt = 0;
    std::signal(SIGCHLD, SIG_DFL);
    hash_init(0);
    df_init(0, 2);
    pag_client_mode = 0;
    pag_init(0);
  }
  void TearDown() override {
    pag_cleanup();
    df_cleanup();
    hash_cleanup();
    utl_cleanup();
    str_cleanup();
  }

  // Writes text into a file of the test's directory and reads it into the
  // table: the df_read status (0 good, 2 some line failed).
  int read_table(tableindex t, const std::string& text, const std::string& name = "table.txt") {
    std::string path = dir_.file(name);
    EXPECT_TRUE(quorv_test::write_file(path, text));
    return df_read(t, path.c_str());
  }

  // Parses one complete text line into a new row of the table: the
  // df_readrow status, with errmsg set on failure.
  int read_line(tableindex t, const char* line, std::string& errmsg) {
    int state = -1;
    std::unique_ptr<df_row> row;
    return df_readrow(t, 1, state, row, line, -1, errmsg);
  }

  // The table written back as text lines.
  static std::string table_text(tableindex t) {
    std::string out;
    for (int n = 1; n <= df_tablerows(t); ++n) {
      df_row* prev = nullptr;
      out += df_writerowvalue(t, df_findrow(t, n, prev), 0);
      out += "\n";
    }
    return out;
  }

  quorv_test::TempDir dir_{"qpag"};
};

}  // namespace pag_test
