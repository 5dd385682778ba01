// quorv new messages from the arguments and from standard input: one
// request with one row per recipient, the receipt address, the empty
// recipient values, the server's answer per message, and the fallback to
// another region's server.
#include <gtest/gtest.h>

#include "tests/client/quorv_fixture.h"

namespace {

using quorv_client_test::answer_with;
using quorv_client_test::ClosedPort;
using quorv_client_test::QuorvRun;
using quorv_client_test::QuorvTest;

using NewMsgTest = QuorvTest;
using Requests = std::vector<std::vector<std::string>>;

TEST_F(NewMsgTest, EachSendingFormBuildsItsRows) {
  // The start shared by all newmsg rows; each expected row is this text plus the fields of its
  // sending form.
  const std::string h = head("newmsg");
  // The last argument is the text and those before it name recipients, so "5551234 5559876 911"
  // after -t gives two rows that both carry msg=911. In the last case the tab, 0x01 and 0xFF each
  // become a blank, giving "a b" with two blanks behind it. Values with blanks are quoted in the
  // row, while a plain word such as hi is not.
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> rows;
  } cases[] = {
      {"persons and aliases",
       {"bob", "staff", "hello there"},
       {h + "msg='hello there' deviceid=bob display=person",
        h + "msg='hello there' deviceid=staff display=person"}},
      {"pins of a service",
       {"-n", "acme", "1234", "5678", "hi"},
       {h + "msg=hi deviceid=acme display=service pin=1234",
        h + "msg=hi deviceid=acme display=service pin=5678"}},
      {"a modem access number",
       {"-d", "5551234", "42", "hi"},
       {h + "msg=hi driver=tapm number=5551234 pin=42 pagertype=alpha"}},
      {"touch-tone numbers",
       {"-t", "5551234", "5559876", "911"},
       {h + "msg=911 driver=touch number=5551234", h + "msg=911 driver=touch number=5559876"}},
      {"a text cleaned of control characters",
       {"bob", "a\tb\x01\xff"},
       {h + "msg='a b  ' deviceid=bob display=person"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto& s = use_server({answer_with(ok("message queued"))});
    QuorvRun r = quorv(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "message queued\r\n");
    EXPECT_EQ(r.out, "");
    // The braces make a list holding one request with all rows of the case. Two recipients must
    // therefore arrive as two rows of a single request, not as two requests.
    EXPECT_EQ(requests_of(s), Requests{c.rows});
  }
}

TEST_F(NewMsgTest, TheReceiptComesFromTheEnvironmentUnlessGiven) {
  const std::string row = head("newmsg") + "msg=hi deviceid=bob display=person";
  // The tail is what the receipt adds at the end of the row. An empty value counts as not given,
  // both for -R, which then leaves the environment's address in force, and for QUORV_RECEIPT,
  // which then adds no field.
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string tail;
  } cases[] = {
      {"none", {"bob", "hi"}, {}, ""},
      {"QUORV_RECEIPT", {"bob", "hi"}, {"QUORV_RECEIPT=ann@ws1"}, " receipt=ann@ws1"},
      {"-R over QUORV_RECEIPT",
       {"-R", "boss@hq", "bob", "hi"},
       {"QUORV_RECEIPT=ann@ws1"},
       " receipt=boss@hq"},
      {"an empty -R keeps QUORV_RECEIPT",
       {"-R", "", "bob", "hi"},
       {"QUORV_RECEIPT=ann@ws1"},
       " receipt=ann@ws1"},
      {"an empty QUORV_RECEIPT sends none", {"bob", "hi"}, {"QUORV_RECEIPT="}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto& s = use_server({answer_with(ok())});
    EXPECT_EQ(quorv(c.args, "", c.env).status, 0);
    EXPECT_EQ(requests_of(s), Requests{{row + c.tail}});
  }
}

TEST_F(NewMsgTest, AMessageFromStandardInput) {
  // 12000 characters: the first 10000 count, each outside 0x20..0x7E a blank.
  std::string input = "line one\tand\nline two\xff";
  // Starts out 22 characters long like the input, with tab, newline and 0xFF already turned into
  // blanks. The loop then adds the same letters to both until this one stops at 10000 while the
  // input runs on to 12000.
  std::string expected = "line one and line two ";
  while (input.size() < 12000) {
    input += static_cast<char>('a' + input.size() % 26);
    if (expected.size() < 10000) expected += input.back();
  }
  auto& s = use_server({answer_with(ok())});
  // A lone "-" in the place of the text makes the client read the message from standard input.
  QuorvRun r = quorv({"-t", "5551234", "-"}, input);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(s.requests().size(), 1u);
  // The request is parsed into msg_, which must be emptied first so that the first row found
  // afterwards is the one from this request.
  df_empty(msg_);
  request_rows(s.requests()[0]);
  const char* msg = nullptr;
  // Compares the field's value rather than the printed row, so quoting plays no part in the check
  // of the long text.
  ASSERT_TRUE(df_getfirstsvalue(msg_, pag_field_msg_msg, df_nextrow(msg_, nullptr), msg));
  EXPECT_EQ(std::string(msg), expected);
}

TEST_F(NewMsgTest, EmptyRecipientValuesEndTheRunBeforeAnyRequest) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"bob", "", "hi"}, "invalid (empty) person"},
      {{"-n", "", "1234", "hi"}, "invalid (empty) service"},
      {{"-n", "acme", "", "hi"}, "invalid (empty) pin"},
      {{"-d", "", "1234", "hi"}, "invalid (empty) number"},
      {{"-d", "5551234", "", "hi"}, "invalid (empty) pin"},
      {{"-t", "", "hi"}, "invalid (empty) number"},
  };
  // A single server without any answers covers all cases. Its request list is checked once, after
  // the loop, and must still be empty then.
  auto& s = use_server({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    QuorvRun r = quorv(c.args);
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, std::string("***quorv error: ") + c.error + "\r\n");
  }
  EXPECT_TRUE(s.requests().empty());
}

TEST_F(NewMsgTest, OneLinePerAnsweredMessageAndTheLastFailureDecides) {
  // Builds the same pair of responses for both runs: a rejection of the first pin followed by a
  // success for the second.
  const auto answer = [&] {
    return answer_with(responses({{9, "message to 1234@acme rejected, invalid pager id number"},
                                  {0, "message 7_127.0.0.1_4001 queued for 5678@acme"}}));
  };
  use_server({answer(), answer()});
  QuorvRun r = quorv({"-n", "acme", "1234", "5678", "hello"});
  // The last response was a success, yet the exit code is that of the rejection: a later success
  // does not clear an earlier failure.
  EXPECT_EQ(r.status, 9);
  // Success and failure lines both go to standard error, in the order of the responses; the
  // failure alone gets the error prefix.
  EXPECT_EQ(r.err,
            "***quorv error: message to 1234@acme rejected, invalid pager id number\r\n"
            "message 7_127.0.0.1_4001 queued for 5678@acme\r\n");

  QuorvRun quiet = quorv({"-q", "-n", "acme", "1234", "5678", "hello"});
  // With -q the exit code is the sole sign of the rejection, as the error line is dropped along
  // with the success line.
  EXPECT_EQ(quiet.status, 9);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(NewMsgTest, EveryResponseCodeHasItsExitCode) {
  // Response codes and exit codes are separate number ranges that a table must translate: response
  // 1 ends the client with 7, for example, and response 16 with 1.
  const struct {
    int response;
    int exit;
  } cases[] = {{1, 7}, {2, 6},   {3, 14}, {4, 2},   {5, 3},   {6, 27}, {7, 4},  {8, 11},
               {9, 9}, {10, 29}, {13, 5}, {14, 22}, {15, 21}, {16, 1}, {17, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    use_server({answer_with(responses({{c.response, "refused"}}))});
    QuorvRun r = quorv({"bob", "hi"});
    EXPECT_EQ(r.status, c.exit);
    EXPECT_EQ(r.err, "***quorv error: refused\r\n");
  }
}

TEST_F(NewMsgTest, AnotherRegionsServerTakesTheMessage) {
  ClosedPort down("127.0.0.1");
  auto& west = server({answer_with(ok("message queued"))}, "127.0.0.2");
  // The client belongs to region east, whose port is closed, so delivery depends on it going on to
  // the server of west.
  use_regions("east 127.0.0.1 " + std::to_string(down.port()) + " 10\n" + "west 127.0.0.2 " +
                  std::to_string(west.port()) + " 10\n",
              "region east\n");
  QuorvRun r = quorv({"bob", "hi"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "message queued\r\n");
  // The row sent to the other server names the sender's own region, which the rows sent to a
  // directly configured server in the tests above do not have.
  EXPECT_EQ(requests_of(west),
            Requests{{head("newmsg") + "msg=hi region=east deviceid=bob display=person"}});

  // A listing never falls back.
  QuorvRun list = quorv({"-M"});
  EXPECT_EQ(list.status, 15);
  EXPECT_EQ(list.err, "***quorv error: no (quorvd) server available\r\n");
}

}  // namespace
