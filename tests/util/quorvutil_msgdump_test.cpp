// quorvutil -msgdump: a message file dumped as debug lines on standard
// error, its TAP password masked; anything else is refused.
#include <gtest/gtest.h>

#include <string>

#include "io/dmn.h"
#include "paging/pag.h"
#include "support/fil.h"
#include "support/hash.h"
#include "support/str.h"
#include "support/utl.h"
#include "table/df.h"
#include "table/df_io.h"
#include "tests/testlib/log_capture.h"
#include "tests/util/util_run.h"

namespace {

using util_test::error_line;
using util_test::run_quorvutil;

// Writes J<id> into the spool directory as the server queues one, with the
// library the daemons use.
void write_message(const std::string& spool, int id) {
  quorv_test::log_to_stderr();
  str_init(0);
  utl_init(0);
  utl_macrocnt = 0;
  fil_init(0);
  dmn_init(0);
  hash_init(0);
  df_init(0, 2);
  pag_init(0);
  const tableindex t = pag.table_msg_temp;
  df_empty(t);
  df_row* row = df_addrow(t, -1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(df_setivalue(t, pag_field_msg_id, row, -1, id), 0);
  EXPECT_EQ(df_setsvalue(t, pag_field_msg_msg, row, -1, "server room too hot"), 0);
  EXPECT_EQ(df_setsvalue(t, pag_field_msg_deviceid, row, -1, "ann"), 0);
  EXPECT_EQ(df_setevalue(t, pag_field_msg_driver, row, -1, pag_code(pag_driver::tapm)), 0);
  EXPECT_EQ(df_setsvalue(t, pag_field_msg_pin, row, -1, "1234567"), 0);
  EXPECT_EQ(df_setsvalue(t, pag_field_msg_password, row, -1, "sesame42"), 0);
  EXPECT_EQ(pag_write(spool.c_str(), ("J" + std::to_string(id)).c_str(), t, nullptr), 1);
  pag_cleanup();
  df_cleanup();
  hash_cleanup();
  dmn_cleanup();
  fil_cleanup();
  utl_cleanup();
  str_cleanup();
}

class QuorvutilMsgdump : public ::testing::Test {
 protected:
  quorv_test::TempDir spool_{"qusp"};
};

TEST_F(QuorvutilMsgdump, DumpsTheMessageWithThePasswordMasked) {
  write_message(spool_.path(), 12);
  auto r = run_quorvutil({"-msgdump", spool_.file("J12")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("table:quorvalin.msg"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("msg(STR)=server room too hot"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("driver(ENUM)=tapm"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("password(STR)=********"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("sesame42"), std::string::npos) << r.err;
}

// Whatever is not one message stream is refused: a missing file, a text
// file, an empty file, a table cache of another format.
TEST_F(QuorvutilMsgdump, ANonMessageFileIsRefused) {
  const std::string missing = spool_.file("J99");
  const std::string text = spool_.file("text");
  const std::string empty = spool_.file("empty");
  ASSERT_TRUE(quorv_test::write_file(text, "id=1 msg=hello\n"));
  ASSERT_TRUE(quorv_test::write_file(empty, ""));
  ASSERT_EQ(
      run_quorvutil({"-compile", "rule", spool_.path(), util_test::sample_file("rule.txt")}).status,
      0);
  for (const std::string& path : {missing, text, empty, spool_.file("rule.cache")}) {
    SCOPED_TRACE(path);
    auto r = run_quorvutil({"-msgdump", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string last = error_line("unable to read '" + path + "'");
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
  }
}

}  // namespace
