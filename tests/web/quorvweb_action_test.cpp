// The web actions against a scripted fake server: the rows each action
// puts on the wire, the checks that stop a request before it is sent, the
// page after a refused or unreachable request, and the query list the page
// template sees afterwards.
#include <string>
#include <vector>

#include "support/utl.h"
#include "tests/web/quorvweb_fixture.h"

namespace {

using pag_test::answer_with;
using pag_test::FakeServer;
using quorv_test::WebTest;

// A test starts a fake server with serve(), builds a query with action() and passes it to run(),
// then compares the page with what the server received. serve() has to come before run(), because
// it points the configuration at the new server's port. field_of() and int_of() take no server:
// they read the rows last decoded by sent_rows() or request_rows(), so one of these must be called
// first.
class WebActionTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    // The template prints the server's response texts, each followed by ";", and then msg,
    // $template and $x between bars. A page of "queued bob;queued ann;||R|" thus says that msg is
    // empty, $template is R and $x is empty.
    template_file("R", "\n<$response format='%error%;'>|##msg##|##$template##|##$x##\n");
  }
  // A fake server with one answer per request, configured as the server.
  std::unique_ptr<FakeServer> serve(std::vector<pag_test::Reply> replies) {
    // The counter gives each server of a test its own name, s0, s1 and so on, so several can share
    // one directory.
    auto server = std::make_unique<FakeServer>("127.0.0.1", std::move(replies), recdir(),
                                               "s" + std::to_string(servers_++));
    EXPECT_TRUE(server->ok());
    // The configuration now names this server, so a run after a second serve() goes to the newer
    // one.
    configure(server->port());
    return server;
  }
  int servers_ = 0;
  std::string action(const std::string& name, const std::string& rest) {
    // The rest is appended as it is, so a caller writes special bytes in encoded form, such as
    // %01. The trailer Z is what puts "<P>tail</P>" at the end of the page.
    return "$template=R&$trailer=Z&$action=" + name + "&" + rest;
  }
};

TEST_F(WebActionTest, SendMessageSendsOneRowPerRecipientInReverseOrder) {
  auto server = serve({answer_with(responses({{0, "queued bob"}, {0, "queued ann"}}))});
  // Four recipient values are given but the empty person is skipped. The others leave in reverse
  // because the last value of a request is at the head of its list. The %01 byte in the message is
  // sent as a space.
  quorv_test::cgi_result r = run(
      action("Send Message", "person=ann&alias=ops&person=&person=bob&msg=hi%01there&receipt=r@x"));
  EXPECT_EQ(r.status, 0) << r.out;
  // The page shows the two texts the server answered with, in the server's order, whatever the
  // number of rows sent. The message is no longer in the list the template sees, but $template is.
  EXPECT_EQ(body(r), "\nqueued bob;queued ann;||R|\n<P>tail</P>\n");
  std::vector<std::string> rows = sent_rows(*server);
  ASSERT_EQ(rows.size(), 3u);
  const char* expected[] = {"bob", "ops", "ann"};
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(field_of(pag_field_msg_deviceid, n), expected[n - 1]);
    EXPECT_EQ(field_of(pag_field_msg_msg, n), "hi there");
    EXPECT_EQ(field_of(pag_field_msg_receipt, n), "r@x");
    // Without REMOTE_USER and REMOTE_HOST in the environment, the sender is "nobody" on this
    // machine.
    EXPECT_EQ(field_of(pag_field_msg_unixuname, n), "nobody");
    EXPECT_EQ(field_of(pag_field_msg_unixhost, n), utl_myhost());
  }
}

// A TAP service travels as a deviceid with display=service, while the other variants name a
// driver. With repeated values the first row carries the last one, so pin=1&pin=2 is checked with
// pin=2. A TAP number without a pagertype is sent as alpha.
TEST_F(WebActionTest, SendVariantsPutTheirRecipientValuesOnTheWire) {
  struct Case {
    std::string action, values;
    std::vector<std::string> in_first_row;
  } cases[] = {
      {"Send Message (via TAP Service)",
       "service=acme&pin=1&pin=2",
       {"deviceid=acme", "display=service", "pin=2"}},
      {"Send Message (via TAP Number)",
       "number=555&pin=7&pagertype=numeric",
       {"driver=tapm", "number=555", "pin=7", "pagertype=numeric"}},
      {"Send Message (via TAP Number)", "number=555&pin=7", {"pagertype=alpha"}},
      {"Send Message (via Touch-Tone)", "number=1&number=2", {"driver=touch", "number=2"}},
      {"Send Message (via SNPP)",
       "snpphost=pager.example&snppport=444&pin=9",
       {"driver=snpp", "snpphost=pager.example", "snppport=444", "pin=9"}},
  };
  for (const Case& c : cases) {
    auto server = serve({answer_with(ok_response())});
    quorv_test::cgi_result r = run(action(c.action, c.values + "&msg=m"));
    EXPECT_EQ(r.status, 0) << c.action << r.out;
    std::vector<std::string> rows = sent_rows(*server);
    // The row is indexed below, so an empty result has to end the test here.
    ASSERT_FALSE(rows.empty()) << c.action;
    for (const std::string& part : c.in_first_row)
      EXPECT_NE(rows[0].find(part), std::string::npos) << c.action << ": " << rows[0];
  }
}

// The values are checked before anything is sent. Recipients that are present but empty count as
// none, and an SNPP port must be a whole number in range: 0, 100000 and 44x are each refused with
// the value shown.
TEST_F(WebActionTest, SendChecksStopTheRequest) {
  struct Case {
    std::string action, values, text;
  } cases[] = {
      {"Send Message", "person=ann", "missing 'msg' value"},
      {"Send Message", "person=&alias=&msg=x", "no recipients"},
      {"Send Message (via TAP Service)", "pin=1&msg=x", "missing or empty 'service' value"},
      {"Send Message (via TAP Service)", "service=acme&msg=x", "no recipients"},
      {"Send Message (via TAP Number)", "number=&pin=1&msg=x", "missing or empty 'number' value"},
      {"Send Message (via SNPP)", "snppport=1&pin=1&msg=x", "missing or empty 'snpphost' value"},
      {"Send Message (via SNPP)", "snpphost=h&pin=1&msg=x", "missing or empty 'snppport' value"},
      {"Send Message (via SNPP)", "snpphost=h&snppport=0&pin=1&msg=x",
       "invalid 'snppport' value '0'"},
      {"Send Message (via SNPP)", "snpphost=h&snppport=100000&pin=1&msg=x",
       "invalid 'snppport' value '100000'"},
      {"Send Message (via SNPP)", "snpphost=h&snppport=44x&pin=1&msg=x",
       "invalid 'snppport' value '44x'"},
  };
  for (const Case& c : cases) {
    auto server = serve({answer_with(ok_response())});
    quorv_test::cgi_result r = run(action(c.action, c.values));
    // A request stopped by these checks ends with 1. One that the server refuses ends with 0.
    EXPECT_EQ(r.status, 1) << c.values;
    EXPECT_TRUE(shows(r, c.text)) << c.values << "\n" << r.out;
    // The error does not cut the page short: the trailer and the closing tags still follow.
    EXPECT_NE(r.out.find("<P>tail</P>\n</BODY></HTML>\n"), std::string::npos);
    // A server was listening and would have answered, so an empty list shows that the check itself
    // stopped the request.
    EXPECT_TRUE(server->requests().empty()) << c.values;
  }
}

TEST_F(WebActionTest, RefusedRequestShowsTheServersTextAndEndsWithZero) {
  auto server = serve({answer_with(responses({{2, "refused <b>you</b>"}}))});
  quorv_test::cgi_result r = run(action("Send Message", "person=ann&msg=x"));
  EXPECT_EQ(r.status, 0);
  std::string page = body(r);
  EXPECT_TRUE(shows(r, "refused <b>you</b>")) << page;
  // shows() is given the plain text, so the absence of the raw tag is what proves that the
  // server's text was escaped.
  EXPECT_EQ(page.find("<b>you"), std::string::npos);
  EXPECT_EQ(page.find("|R|"), std::string::npos) << "the page template is not shown";
  EXPECT_NE(page.find("<P>tail</P>\n</BODY></HTML>\n"), std::string::npos);
}

TEST_F(WebActionTest, UnreachableServerIsReportedOnThePage) {
  // The object reserves a port on which nothing answers and has to live until the run is over.
  pag_test::ClosedPort closed("127.0.0.1");
  configure(closed.port());
  quorv_test::cgi_result r = run(action("Lock Tables", "x=1"));
  // Failing to reach a server ends with 0, like a refusal by one, and not with the 1 of a bad
  // request.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(shows(r, "no (quorvd) server available")) << r.out;
  EXPECT_NE(r.out.find("<P>tail</P>"), std::string::npos);
}

TEST_F(WebActionTest, KillGoesToTheServerNamedInTheId) {
  for (const char* name : {"Kill Message", "Kill Escalation Group"}) {
    auto server = serve({answer_with(ok_response())});
    std::string id = "5_127.0.0.1_" + std::to_string(server->port());
    quorv_test::cgi_result r = run(action(name, "$fullid=" + id));
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> rows = sent_rows(*server);
    ASSERT_EQ(rows.size(), 1u);
    // The whole row is compared: only the bare id goes out, without the host and port that chose
    // the server.
    EXPECT_EQ(rows[0], std::string("action=") +
                           (std::string(name) == "Kill Message" ? "killmsg" : "killegroup") +
                           " id=5 unixuname=nobody unixhost=" + utl_myhost());
  }
}

TEST_F(WebActionTest, KillOfAnInvalidIdSendsNothingAndShowsThePage) {
  auto server = serve({answer_with(ok_response())});
  // Each id breaks one part of the form: no parts, a zero id, a zero port, an empty host and a
  // negative id.
  for (const char* id : {"junk", "0_127.0.0.1_4000", "5_127.0.0.1_0", "5__4000", "-1_h_1"}) {
    quorv_test::cgi_result r = run(action("Kill Message", std::string("$fullid=") + id));
    EXPECT_EQ(r.status, 0) << id;
    EXPECT_TRUE(shows(r, std::string("invalid message id '") + id + "' ignored")) << r.out;
    // A malformed id is only ignored, so the page goes on as usual. An id that names an unknown
    // server suppresses the page template instead.
    EXPECT_NE(r.out.find("|R|"), std::string::npos) << "the page template is still written";
  }
  // One server serves the whole loop, since none of the runs may reach it.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(WebActionTest, KillGoesNowhereOutsideTheConfiguration) {
  auto server = serve({answer_with(ok_response())});
  // The id is well formed, but its host and port are not those of the configured server.
  quorv_test::cgi_result r = run(action("Kill Message", "$fullid=5_127.0.0.2_22"));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(shows(r, "message id '5_127.0.0.2_22' names a server outside the configuration"))
      << r.out;
  EXPECT_EQ(r.out.find("|R|"), std::string::npos);
  r = run(action("Kill Message", "x=1"));
  // A missing id is an error in the request and ends with 1, unlike an id that is present but
  // unusable.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(shows(r, "missing 'fullid' value"));
  EXPECT_TRUE(server->requests().empty());
}

// Free text is put in single quotes with inner quotes doubled, so it's becomes 'it''s', while
// words such as driver and class stay bare. The fields follow a fixed order and not that of the
// request: a filter given msg before escalate has escalate first. Repeated values come out last
// one first. An empty password is written as password='' when a person is modified, but is left
// out of the filter.
TEST_F(WebActionTest, EntryTextsForAddAndModify) {
  struct Case {
    std::string action, values;
    const char* kind;
    const char* entry;
    int line;
  } cases[] = {
      {"Add Person", "deviceid=pager7&display=person&name=Night Desk", "adddevice",
       "pager7 person name='Night Desk'", -1},
      {"Modify Person", "$linenum=3&deviceid=pager7&display=person&password=", "replacedevice",
       "pager7 person password=''", 3},
      {"Add Person", "deviceid=p&display=person&shellexe=/bin/sh&safechars=abc&class=c1",
       "adddevice", "p person class=c1 shellexe='/bin/sh' safechars='abc'", -1},
      {"Add Person", "deviceid=p&display=person&driver=snpp&driver=tapm&name=it's", "adddevice",
       "p person name='it''s' driver=tapm driver=snpp", -1},
      {"Add Service", "deviceid=acme&display=service&driver=tapm&number=555", "adddevice",
       "acme service driver=tapm number='555'", -1},
      {"Add Alias", "aliasid=ops&expand=ann&expand=&expand=bob", "addalias",
       "ops expand=bob expand= expand=ann", -1},
      {"Modify Alias", "$linenum=2&aliasid=ops&name=Ops", "replacealias", "ops name='Ops'", 2},
      {"Add Region", "regionid=east&hostname=h1&tcpport=4001&priority=1&$linenum=0", "addregion",
       "east h1 4001 1", 0},
      {"Add Filter", "match=any&action=deny&password=&msg=a%01b&escalate=x", "addfilter",
       "any deny escalate=x msg='a b'", -1},
      {"Add Escalation", "match=any&action=escalate&priority=2", "addfilter",
       "any escalate priority='2'", -1},
      {"Modify Escalation", "$linenum=1&match=any&action=permit", "replacefilter", "any permit", 1},
  };
  for (const Case& c : cases) {
    auto server = serve({answer_with(ok_response())});
    quorv_test::cgi_result r = run(action(c.action, c.values));
    EXPECT_EQ(r.status, 0) << c.values << r.out;
    std::vector<std::string> rows = sent_rows(*server);
    ASSERT_EQ(rows.size(), 1u) << c.values;
    // Position 0 limits the search to the start of the row, and the space after the kind makes
    // sure that the whole word matches.
    EXPECT_EQ(rows[0].rfind(std::string("action=") + c.kind + " ", 0), 0u) << rows[0];
    EXPECT_EQ(field_of(pag_field_msg_entry), c.entry) << c.values;
    // The position is -1 when the request has no $linenum. A given 0 is passed on as 0 by an add
    // action.
    EXPECT_EQ(int_of(pag_field_msg_pos), c.line) << c.values;
  }
}

// A modify action needs a line: a missing $linenum and a 0 both mean that nothing was selected. A
// $linenum that is no number is refused even for an add action, where it is optional. A service is
// also checked for what its driver needs, a number for tapm and a host and port for snpp.
TEST_F(WebActionTest, EntryChecksStopTheRequest) {
  struct Case {
    std::string action, values, text;
  } cases[] = {
      {"Modify Person", "deviceid=p&display=person", "no selection"},
      {"Modify Person", "$linenum=0&deviceid=p&display=person", "no selection"},
      {"Add Person", "$linenum=x&deviceid=p&display=person", "invalid '$linenum' CGI value 'x'"},
      {"Add Person", "display=person", "missing or empty 'deviceid' CGI value"},
      {"Add Person", "deviceid=p&display=", "missing or empty 'display' CGI value"},
      {"Add Region", "regionid=e&hostname=h&tcpport=1", "missing or empty 'priority' CGI value"},
      {"Add Filter", "match=any", "missing or empty 'action' CGI value"},
      {"Add Service", "deviceid=acme&display=service&driver=tapm",
       "required dial-out number not specified"},
      {"Add Service", "deviceid=acme&display=service&driver=snpp&snpphost=h",
       "required SNPP host or tcp port not specified"},
      {"Delete Person", "x=1", "missing or empty '$linenum' CGI value (no selection?)"},
      {"Delete Alias", "$linenum=0", "no selection"},
      {"Delete Region", "$linenum=one", "invalid '$linenum' CGI value 'one'"},
  };
  for (const Case& c : cases) {
    auto server = serve({answer_with(ok_response())});
    quorv_test::cgi_result r = run(action(c.action, c.values));
    EXPECT_EQ(r.status, 1) << c.values;
    EXPECT_TRUE(shows(r, c.text)) << c.values << "\n" << r.out;
    // The entry is refused by the web program itself, without help from the server.
    EXPECT_TRUE(server->requests().empty()) << c.values;
  }
  // The same values as a person are no service: they are sent.
  auto server = serve({answer_with(ok_response())});
  // Without display=service the missing number is no error, which shows that the driver check
  // depends on the kind of entry.
  EXPECT_EQ(run(action("Add Person", "deviceid=acme&display=person&driver=tapm")).status, 0);
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(WebActionTest, DeleteSendsTheLineWithoutEntry) {
  const std::pair<const char*, const char*> cases[] = {{"Delete Person", "deletedevice"},
                                                       {"Delete Alias", "deletealias"},
                                                       {"Delete Region", "deleteregion"},
                                                       {"Delete Escalation", "deletefilter"}};
  for (const auto& [name, kind] : cases) {
    auto server = serve({answer_with(ok_response())});
    EXPECT_EQ(run(action(name, "$linenum=2")).status, 0) << name;
    std::vector<std::string> rows = sent_rows(*server);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind(std::string("action=") + kind + " ", 0), 0u) << rows[0];
    // A deletion is described by the line alone, so the entry text stays empty.
    EXPECT_EQ(field_of(pag_field_msg_entry), "");
    EXPECT_EQ(int_of(pag_field_msg_pos), 2);
  }
}

TEST_F(WebActionTest, ShowPersonFillsTheFormWithoutThePassword) {
  const std::string devices =
      "ann person name='Ann A' shellexe=/bin/sh safechars=xyz password=secret7 driver=tapm "
      "driver=snpp\nbob person name=Bob\n";
  // Two answers are needed because each of the two runs below fetches the table again.
  auto server = serve({answer_with(table_answer(pag_table_device, devices)),
                       answer_with(table_answer(pag_table_device, devices))});
  template_file("P",
                "\n##deviceid##|##name##|##safechars##|##password##|##driver##|##other##|##$x##\n");
  // The query is written out without action(), as this test uses its own template and no trailer.
  quorv_test::cgi_result r = run("$template=P&$action=Show Person&$linenum=1&other=1&$x=kept");
  EXPECT_EQ(r.status, 0) << r.out;
  // Of the two drivers the last in the entry is shown. The password appears as eight asterisks.
  // The request's own "other" is gone, so only the values of the row fill the form, but $x
  // survives because its name starts with "$".
  EXPECT_EQ(body(r), "\nann|Ann A|xyz|********|snpp||kept\n");
  EXPECT_EQ(r.out.find("secret7"), std::string::npos);
  r = run("$template=P&$action=Show Person&$linenum=3");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(shows(r, "invalid '$linenum' CGI value '3'")) << r.out;
}

TEST_F(WebActionTest, ShownRowValuesStayTextInTheForm) {
  // The row holds text that would close the attribute and add a script, and an e-mail value in the
  // form of a macro.
  auto server = serve({answer_with(
      table_answer(pag_table_device,
                   "x person name='\"><script>alert(1)</script>' email='<$var name=uname>'\n"))});
  template_file("P", "\n<INPUT NAME=\"name\" VALUE=\"##name##\">|##email##|<$var name=revision>\n");
  quorv_test::cgi_result r = run("$template=P&$action=Show Person&$linenum=1");
  EXPECT_EQ(r.status, 0) << r.out;
  // Both stored values come out as escaped text. The template's own macro beside them is still
  // carried out and gives 3.0, so macros were active on this page.
  EXPECT_EQ(body(r),
            "\n<INPUT NAME=\"name\" VALUE=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">|"
            "&lt;$var name=uname&gt;|3.0\n");
}

TEST_F(WebActionTest, ShowThenModifyKeepsSafecharsAndTheStoredPassword) {
  // The form sends back what Show put into it.
  auto server = serve({answer_with(ok_response())});
  quorv_test::cgi_result r = run(action(
      "Modify Person",
      "$linenum=1&deviceid=ann&display=person&shellexe=/bin/sh&safechars=xyz&password=********"));
  EXPECT_EQ(r.status, 0);
  // The result is not needed, but the call decodes the row that field_of() reads next.
  sent_rows(*server);
  // The asterisks are sent as the password like any other value. The web program does not replace
  // them with the stored one.
  EXPECT_EQ(field_of(pag_field_msg_entry),
            "ann person shellexe='/bin/sh' safechars='xyz' password='********'");
}

TEST_F(WebActionTest, EditTraceOfARequestLevelMasksThePassword) {
  // $debug comes from the request, and the traces go into the page.
  for (const char* edit : {"Add Service&deviceid=acme&display=service&password=hunter2",
                           "Modify Filter&$linenum=1&match=any&action=permit&password=hunter2"}) {
    auto server = serve({answer_with(ok_response())});
    // Debug level 6 makes the program write its edit traces, and each string of the loop begins
    // with the action's name.
    quorv_test::cgi_result r = run("$template=R&$debug=6&$action=" + std::string(edit));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(shows(r, "password=********")) << r.out;
    // The page as a whole is searched, so the password may not show up in any other trace either.
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
    sent_rows(*server);
    EXPECT_NE(field_of(pag_field_msg_entry).find("password='hunter2'"), std::string::npos)
        << "the server still gets the password";
  }
}

// The index counts the values after the alias name from 1, so name=Ops is 1 and expand=b is 3. The
// last value moves into a freed place: deleting 3 and 5 removes b and d, puts e where b was and
// leaves a, e, c. An index given twice counts once. New values are appended last one first, and
// empty ones are skipped.
TEST_F(WebActionTest, AliasExpansionValuesAreAddedAndDeleted) {
  const std::string aliases = "ops name=Ops expand=a expand=b expand=c expand=d expand=e\n";
  struct Case {
    std::string action, values, entry;
  } cases[] = {
      {"Delete Alias Expansion", "$valueindex=3&$valueindex=5",
       "ops name=Ops expand=a expand=e expand=c"},
      {"Delete Alias Expansion", "$valueindex=3&$valueindex=3",
       "ops name=Ops expand=a expand=e "
       "expand=c expand=d"},
      {"Delete Alias Expansion", "x=1",
       "ops name=Ops expand=a expand=b expand=c expand=d "
       "expand=e"},
      {"Add Alias Expansion", "$field=expand&$value=x&$value=&$value=y",
       "ops name=Ops expand=a expand=b expand=c expand=d expand=e expand='y' expand='x'"},
  };
  for (const Case& c : cases) {
    // The first answer is the table from which the current entry is taken, and the second confirms
    // the replacement. The order has to match the two requests.
    auto server =
        serve({answer_with(table_answer(pag_table_alias, aliases)), answer_with(ok_response())});
    quorv_test::cgi_result r = run(action(c.action, "$linenum=1&" + c.values));
    EXPECT_EQ(r.status, 0) << c.values << r.out;
    std::vector<std::string> sent = server->requests();
    ASSERT_EQ(sent.size(), 2u) << c.values;
    // The action edits the entry as the server has it now, so it lists the table before it
    // replaces the line.
    EXPECT_EQ(request_rows(sent[0])[0].rfind("action=listalias", 0), 0u);
    // Only the second request is decoded here, which makes it the one that the field checks below
    // look at.
    std::vector<std::string> rows = request_rows(sent[1]);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("action=replacealias ", 0), 0u) << rows[0];
    EXPECT_EQ(field_of(pag_field_msg_entry), c.entry) << c.values;
    EXPECT_EQ(int_of(pag_field_msg_pos), 1);
  }
}

TEST_F(WebActionTest, ValueEditChecks) {
  const std::string aliases = "ops name=Ops expand=a\n";
  struct Case {
    std::string action, values, text;
  } cases[] = {
      {"Add Alias Expansion", "$field=expand", "missing or empty '$linenum' CGI value"},
      {"Add Alias Expansion", "$linenum=0&$field=expand", "invalid '$linenum' CGI value '0'"},
      {"Add Alias Expansion", "$linenum=1", "missing or empty '$field' CGI value (no selection?)"},
      {"Add Alias Expansion", "$linenum=2&$field=expand", "invalid '$linenum' CGI value '2'"},
      {"Delete Alias Expansion", "$linenum=1&$valueindex=-1", "no selection"},
      {"Delete Alias Expansion", "$linenum=1&$valueindex=x", "invalid '$valueindex' CGI value 'x'"},
      {"Delete Alias Expansion", "$linenum=1&$valueindex=9", "invalid '$valueindex' CGI value '9'"},
      {"Delete Alias Expansion", "$linenum=1&$valueindex=0", "invalid '$valueindex' CGI value '0'"},
  };
  for (const Case& c : cases) {
    auto server =
        serve({answer_with(table_answer(pag_table_alias, aliases)), answer_with(ok_response())});
    quorv_test::cgi_result r = run(action(c.action, c.values));
    EXPECT_EQ(r.status, 1) << c.values;
    EXPECT_TRUE(shows(r, c.text)) << c.values << "\n" << r.out;
    // Some checks need the table, so one list request is allowed. A second request would be the
    // replacement.
    EXPECT_LE(server->requests().size(), 1u) << "no replace request: " << c.values;
  }
}

TEST_F(WebActionTest, LockStatusAndTheControlValuesLeftForThePage) {
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {
      {"Lock Tables", "lock"}, {"Unlock Tables", "unlock"}, {"Verify Modems", "daemonstatus"}};
  for (const Case& c : cases) {
    auto server = serve({answer_with(responses({{0, "tx1 up"}, {0, "tx2 up"}}))});
    quorv_test::cgi_result r = run(action(c.name, "$x=first&$x=second&msg=gone"));
    EXPECT_EQ(r.status, 0) << r.out;
    // Names starting with "$" outlive the action and the others do not, so msg is empty between
    // its bars. Of the two $x values the first one given is shown, which means that it stands at
    // the head of the list left for the page.
    EXPECT_EQ(body(r), "\ntx1 up;tx2 up;||R|first\n<P>tail</P>\n") << c.name;
    std::vector<std::string> rows = sent_rows(*server);
    ASSERT_EQ(rows.size(), 1u);
    // The exact row shows that neither msg nor $x was sent along with these actions.
    EXPECT_EQ(rows[0],
              std::string("action=") + c.kind + " unixuname=nobody unixhost=" + utl_myhost());
  }
}

TEST_F(WebActionTest, RequesterComesFromTheWebServer) {
  auto server = serve({answer_with(ok_response())});
  quorv_test::cgi_result r =
      run(action("Lock Tables", "x=1"), {"REMOTE_USER=alice", "REMOTE_HOST=ws7.example"});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> rows = sent_rows(*server);
  ASSERT_EQ(rows.size(), 1u);
  // The user and host given by the web server take the place of "nobody" and this machine's name,
  // which the other tests see.
  EXPECT_EQ(rows[0], "action=lock unixuname=alice unixhost=ws7.example");
}

}  // namespace
