// Message field checks, identifiers and the recipient and sender texts.
#include "tests/paging/pag_fixture.h"

namespace pag_test {
namespace {

// Checks the validators, the identifier and address codecs and the display texts of a message,
// mostly from tables of inputs and expected results. Cases that need a message parse a text line
// into the scratch table and pass the resulting row to the text functions; the others call the
// package directly. The scratch table holds one row at a time, so a row must be used before the
// next one is read. Tests that change the debug level or the initialized flag put it back before
// the fixture shuts the package down.
class MsgFieldTest : public PagTest {
 protected:
  // A message row read from one text line into the scratch message table.
  const df_row* msg_row(const char* line) {
    // Emptying the table first makes the new row number 1, the one looked up below.
    df_empty(pag.table_msg_temp);
    std::string err;
    // A fatal assertion is not possible in a function that returns a value, so a parse failure is
    // only recorded here and the caller checks the row for null.
    EXPECT_EQ(read_line(pag.table_msg_temp, line, err), DF_OK) << line << ": " << err;
    df_row* prev = nullptr;
    return df_findrow(pag.table_msg_temp, 1, prev);
  }
};

// All checks in the table share this one-argument signature, so that one loop can run them.
struct CheckCase {
  int (*check)(const char*);
  const char* text;
  int result;
};

// These two adapters fix the first argument of pag_checkmsg, 0 for numeric and 1 for alphanumeric
// text, to fit the table's function pointer.
int checkmsg_numeric(const char* text) { return pag_checkmsg(0, text); }
int checkmsg_alpha(const char* text) { return pag_checkmsg(1, text); }

// Empty text is refused as a number, a PIN or a path component but accepted as a password or a
// message. The password case with bytes above 127 shows that accented letters do not count as
// letters. A path component is refused for any slash and for exactly one or two dots, so "..x"
// passes.
const CheckCase kChecks[] = {
    {pag_checknumber, "", 0},
    {pag_checknumber, "9,555", 1},
    {pag_checknumber, "555-1234 x2", 0},
    {pag_checknumber, ",wW@!$tTpP0123456789abcdABCD*# ()/-.", 1},
    {pag_checknumber, "555\n", 0},
    {pag_checknumber, "5;ATH", 0},
    {pag_checkpin, "", 0},
    {pag_checkpin, "1234567", 1},
    {pag_checkpin, "123 4567", 0},
    {pag_checkpin, "-1", 0},
    {pag_checkpassword, "", 1},
    {pag_checkpassword, "abC123", 1},
    {pag_checkpassword, "ab_1", 0},
    {pag_checkpassword, "\xe9t\xe9", 0},
    {checkmsg_numeric, "", 1},
    {checkmsg_numeric, "call 555", 0},
    {checkmsg_numeric, "555-1234*#", 1},
    {checkmsg_alpha, "call 555", 1},
    {checkmsg_alpha, "", 1},
    {pag_checkpathcomponent, "quorvxmit1", 1},
    {pag_checkpathcomponent, "quorvxmit.tapm", 1},
    {pag_checkpathcomponent, "..x", 1},
    {pag_checkpathcomponent, "", 0},
    {pag_checkpathcomponent, ".", 0},
    {pag_checkpathcomponent, "..", 0},
    {pag_checkpathcomponent, "../quorvd", 0},
    {pag_checkpathcomponent, "a/b", 0},
    {pag_checkpathcomponent, "/etc/passwd", 0},
};

TEST_F(MsgFieldTest, CharacterChecks) {
  for (const auto& c : kChecks) EXPECT_EQ(c.check(c.text), c.result) << "'" << c.text << "'";
}

TEST_F(MsgFieldTest, FixmsgBlanksEveryByteOutsidePrintableAscii) {
  str_owned out;
  // Each bad byte becomes one blank and the length stays the same, so the carriage return and line
  // feed leave two blanks.
  pag_fixmsg("a\tb\r\n", out);
  EXPECT_EQ(out, "a b  ");
  // The output string is reused to show that the old content is replaced, not appended to.
  pag_fixmsg("x\x7f\x80\xffy", out);
  EXPECT_EQ(out, "x   y");
  pag_fixmsg("plain ~text", out);
  EXPECT_EQ(out, "plain ~text");
}

TEST_F(MsgFieldTest, DecodeRegion) {
  // The stale values prove that both outputs are cleared even when the address has no region.
  std::optional<std::string> id = "stale", region = "stale";
  EXPECT_EQ(pag_decoderegion("bob", id, region), 0);
  EXPECT_FALSE(id);
  EXPECT_FALSE(region);
  // The first @ separates the parts; later ones belong to the region.
  EXPECT_EQ(pag_decoderegion("bob@east@x", id, region), 1);
  EXPECT_EQ(id, "bob");
  EXPECT_EQ(region, "east@x");
  // A missing part next to an @ is an empty string, not null, which sets it apart from an address
  // without a region.
  EXPECT_EQ(pag_decoderegion("@east", id, region), 1);
  EXPECT_EQ(id, "");
  EXPECT_EQ(region, "east");
  EXPECT_EQ(pag_decoderegion("bob@", id, region), 1);
  EXPECT_EQ(region, "");
}

struct IdCase {
  const char* text;
  int result;
  int number;
  const char* host;
  int port;
};

// The number ends at the first underscore and the port starts after the last, so everything
// between is the host: 17_a_b_4001 gives a_b. A single underscore, an empty host, or a number or
// port that is not wholly numeric is refused.
const IdCase kIds[] = {
    {"17_pagesrv_4001", 1, 17, "pagesrv", 4001},
    {"17_a_b_4001", 1, 17, "a_b", 4001},
    {"-3_host_4001", 1, -3, "host", 4001},
    {"17_4001", 0, 0, nullptr, 0},
    {"17__4001", 0, 0, nullptr, 0},
    {"x17_host_4001", 0, 0, nullptr, 0},
    {"17_host_", 0, 0, nullptr, 0},
    {"17_host_40x1", 0, 0, nullptr, 0},
    {"", 0, 0, nullptr, 0},
    {"___", 0, 0, nullptr, 0},
};

TEST_F(MsgFieldTest, DecodeId) {
  for (const auto& c : kIds) {
    SCOPED_TRACE(c.text);
    int number = 0, port = 0;
    std::optional<std::string> host = "stale";
    ASSERT_EQ(pag_decodeid(c.text, number, host, port), c.result);
    if (c.result) {
      EXPECT_EQ(number, c.number);
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    } else {
      // A refused identifier must clear the host; the number and port are not checked in that
      // case.
      EXPECT_FALSE(host);
    }
  }
}

TEST_F(MsgFieldTest, EncodedIdsDecodeBack) {
  // The underscore in the host would break a decoder that split at every underscore.
  str_owned id = pag_encodeid(99999, "my_host.example", 4001);
  EXPECT_EQ(id, "99999_my_host.example_4001");
  int number = 0, port = 0;
  std::optional<std::string> host;
  ASSERT_EQ(pag_decodeid(id.c_str(), number, host, port), 1);
  EXPECT_EQ(number, 99999);
  EXPECT_EQ(host, "my_host.example");
  EXPECT_EQ(port, 4001);
}

struct TextCase {
  const char* row;
  const char* to;
  const char* from;
  const char* id;
};

// With a region, the recipient is the device only when display is person; otherwise it is
// <forward>. Without one, the driver and display decide: a tapm PIN goes with the service or else
// the number, while a tapd PIN stands alone unless display is service. A sender needs a host, so
// unixuname=ann alone gives <unknown>, and an identifier needs id, server and port together.
const TextCase kTexts[] = {
    {"region=east", "<forward>@east", "<unknown>", "<unknown>"},
    {"region=east display=service deviceid=acme", "<forward>@east", "<unknown>", "<unknown>"},
    {"region=east display=person deviceid=bob", "bob@east", "<unknown>", "<unknown>"},
    {"region=east display=person", "<unknown>@east", "<unknown>", "<unknown>"},
    {"display=person deviceid=bob unixhost=ws1", "bob", "<unknown>@ws1", "<unknown>"},
    {"display=person unixhost=ws1 unixuname=ann", "<unknown>", "ann@ws1", "<unknown>"},
    {"unixuname=ann", "<unknown>", "<unknown>", "<unknown>"},
    {"driver=touch number=5551234 pin=1", "5551234", "<unknown>", "<unknown>"},
    {"driver=touch", "<unknown>", "<unknown>", "<unknown>"},
    {"driver=snpp", "<unknown>", "<unknown>", "<unknown>"},
    {"driver=snpp pin=42 snpphost=snpp.example", "42@snpp.example", "<unknown>", "<unknown>"},
    {"driver=snpp pin=42", "42@<unknown>", "<unknown>", "<unknown>"},
    {"driver=snpp pin=42 display=service deviceid=acme", "42@acme", "<unknown>", "<unknown>"},
    {"display=service driver=tapm pin=1234567 deviceid=acme", "1234567@acme", "<unknown>",
     "<unknown>"},
    {"display=service driver=tapm pin=1234567", "1234567@<unknown>", "<unknown>", "<unknown>"},
    {"driver=tapm pin=1234567 number=5550000", "1234567@5550000", "<unknown>", "<unknown>"},
    {"driver=tapm pin=1234567", "1234567@<unknown>", "<unknown>", "<unknown>"},
    {"driver=tapd pin=1234567", "1234567", "<unknown>", "<unknown>"},
    {"driver=tapd pin=1234567 display=service", "1234567@<unknown>", "<unknown>", "<unknown>"},
    {"id=17 server=pagesrv tcpport=4001", "<unknown>", "<unknown>", "17_pagesrv_4001"},
    {"id=17 server=pagesrv", "<unknown>", "<unknown>", "<unknown>"},
    {"id=17 tcpport=4001", "<unknown>", "<unknown>", "<unknown>"},
};

TEST_F(MsgFieldTest, RecipientSenderAndIdTexts) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.row);
    const df_row* row = msg_row(c.row);
    // Stops here if the line gave no row, because the text functions end the program on a null
    // row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(pag_msgto(pag.table_msg_temp, row), c.to);
    EXPECT_EQ(pag_msgfrom(pag.table_msg_temp, row), c.from);
    EXPECT_EQ(pag_msgid(pag.table_msg_temp, row), c.id);
  }
}

// The password is checked but never traced.
TEST_F(MsgFieldTest, PasswordNeverTraced) {
  quorv_test::LogCapture log;
  // Level 9 makes the checks write traces, without which the test would prove nothing.
  pag_debug = 9;
  EXPECT_EQ(pag_checkpassword("hunter2"), 1);
  EXPECT_EQ(pag_checknumber("555"), 1);
  pag_debug = 0;
  std::string text = log.text();
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  // The function name must appear, so the password is missing from a trace that was really
  // written; the number below shows that ordinary arguments are traced in full.
  EXPECT_NE(text.find("pag_checkpassword"), std::string::npos);
  EXPECT_NE(text.find("555"), std::string::npos);
}

using MsgFieldDeathTest = MsgFieldTest;

// Each statement runs in a child process, so its exit leaves this one running. The child must end
// with status 1 and print the given text on standard error, where the fixture sends the log.
// Google Test runs suites whose names end in DeathTest first.
TEST_F(MsgFieldDeathTest, BrokenContractsEndTheProgram) {
  int n = 0, p = 0;
  std::optional<std::string> h, r;
  EXPECT_EXIT(pag_checknumber(nullptr), testing::ExitedWithCode(1), "NULL parameter");
  EXPECT_EXIT(pag_decoderegion(nullptr, h, r), testing::ExitedWithCode(1),
              "NULL 'address' parameter");
  EXPECT_EXIT(pag_decodeid(nullptr, n, h, p), testing::ExitedWithCode(1), "NULL 'id' parameter");
  EXPECT_EXIT(pag_encodeid(1, nullptr, 1), testing::ExitedWithCode(1), "NULL 'host' parameter");
  EXPECT_EXIT(pag_msgto(pag.table_msg_temp, nullptr), testing::ExitedWithCode(1),
              "NULL 'row' parameter");
  // The child inherits the cleared flag; it is set again below so that tear-down finds the package
  // initialized.
  pag_initialized = false;
  EXPECT_EXIT(pag_checkpin("1"), testing::ExitedWithCode(1), "package not initialized");
  pag_initialized = true;
}

}  // namespace
}  // namespace pag_test
