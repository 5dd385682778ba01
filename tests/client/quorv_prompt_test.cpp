// quorv -i: the prompts on a terminal, the answers they ask again for, the
// end of the input, and an answer longer than the line buffer.
#include <gtest/gtest.h>

#include "tests/client/quorv_fixture.h"

namespace {

using quorv_client_test::answer_with;
using quorv_client_test::QuorvRun;
using quorv_client_test::QuorvTest;

using PromptTest = QuorvTest;
using Requests = std::vector<std::vector<std::string>>;

TEST_F(PromptTest, EachPathThroughThePrompts) {
  const std::string h = head("newmsg");
  const struct {
    const char* label;
    std::string typed;
    std::string screen;
    std::string errors;
    std::string row;
  } cases[] = {
      {"a person", "bob\nhello\tthere\n", "Person: Message: ", "",
       h + "msg='hello there' deviceid=bob display=person receipt=ann@ws1"},
      {"a service, asked again for the PIN and the message", "\nacme\n12a\n\n1234\n\nhi\n",
       "Person: Message service: Pager id number (PIN): Pager id number (PIN): Pager id number "
       "(PIN): Message: Message: ",
       "***quorv error: invalid pager id number\r\n***quorv error: empty pager id "
       "number\r\n***quorv error: empty message\r\n",
       h + "msg=hi deviceid=acme display=service pin=1234 receipt=ann@ws1"},
      {"a modem access number, asked again", "\n\n555x1234\n\n555-1234\n42\nhi\n",
       "Person: Message service: (Modem access) number: (Modem access) number: (Modem access) "
       "number: Pager id number (PIN): Message: ",
       "***quorv error: invalid number\r\n***quorv error: empty number\r\n",
       h + "msg=hi driver=tapm number=555-1234 pin=42 pagertype=alpha receipt=ann@ws1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto& s = use_server({answer_with(ok("message queued"))});
    QuorvRun r = quorv_tty({"-R", "ann@ws1", "-i"}, c.typed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.screen);
    EXPECT_EQ(r.err, c.errors + "message queued\r\n");
    EXPECT_EQ(requests_of(s), Requests{{c.row}});
  }
}

TEST_F(PromptTest, TheEndOfTheInputEndsTheRun) {
  auto& s = use_server({});
  // On the terminal: end of input (^D) at the message prompt.
  QuorvRun tty = quorv_tty({"-i"}, "bob\n\x04");
  EXPECT_EQ(tty.status, 12);
  EXPECT_EQ(tty.out, "Person: Message: \n");
  EXPECT_EQ(tty.err, "***quorv error: unexpected end of input\r\n");

  // From a pipe that runs dry while the number is asked for.
  QuorvRun pipe = quorv({"-i"}, "\n\n555x\n");
  EXPECT_EQ(pipe.status, 12);
  EXPECT_EQ(pipe.out, "Person: Message service: (Modem access) number: (Modem access) number: \n");
  EXPECT_EQ(pipe.err,
            "***quorv error: invalid number\r\n***quorv error: unexpected end of input\r\n");
  EXPECT_TRUE(s.requests().empty());
}

TEST_F(PromptTest, TheRestOfAnOverlongAnswerIsDropped) {
  // The line buffer holds 9999 characters; the rest of that line is never
  // taken for the next answer.
  auto& s = use_server({answer_with(ok())});
  QuorvRun r = quorv({"-i"}, std::string(12000, 'p') + "\nhi\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requests_of(s), Requests{{head("newmsg") + "msg=hi deviceid=" + std::string(9999, 'p') +
                                      " display=person"}});
}

}  // namespace
