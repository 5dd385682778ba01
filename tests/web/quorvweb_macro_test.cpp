// The template macros in pages the built program writes: variables,
// includes, the dummy select entry, the debug page, message listings (their
// values escaped, passwords masked), table listings with filters, sort keys
// and headers, single rows, the response table between listings, and every
// macro error.
#include <string>
#include <vector>

#include "support/utl.h"
#include "tests/web/quorvweb_fixture.h"

namespace {

using pag_test::answer_with;
using pag_test::FakeServer;
using quorv_test::WebTest;

// Tests in this class write a template, point the program at a scripted server or an unused port,
// run it as a CGI program and compare what it wrote. A test that lists tables or messages from a
// server must call serve before page, because serve writes the configuration that the run reads.
class WebMacroTest : public WebTest {
 protected:
  // Starts a fake server with the scripted replies and writes a configuration that names its port,
  // plus any extra lines in more. The caller has to keep the returned pointer for as long as the
  // program runs, since the server goes away with it.
  std::unique_ptr<FakeServer> serve(std::vector<pag_test::Reply> replies,
                                    const std::string& more = "") {
    // The count gives each server of a test its own record name, s0, s1 and so on, so a loop that
    // starts several does not mix their records.
    auto server = std::make_unique<FakeServer>("127.0.0.1", std::move(replies), recdir(),
                                               "s" + std::to_string(servers_++));
    // An EXPECT is used because the fatal ASSERT form cannot appear in a function that returns a
    // value.
    EXPECT_TRUE(server->ok());
    configure(server->port(), more);
    return server;
  }
  // The page of a template text (without its leading empty line).
  quorv_test::cgi_result page(const std::string& text, const std::string& query = "") {
    template_file("M", "\n" + text);
    return run("$template=M" + (query.empty() ? "" : "&" + query));
  }
  // Builds the bytes of a message listing reply: an ok response followed by the encoded table. The
  // table name carries the server count, so calls made before successive serve calls use
  // test.msgs0, test.msgs1 and so on.
  std::string messages_answer(const std::string& lines) {
    tableindex t = df_table(pag_format_msg, ("test.msgs" + std::to_string(servers_)).c_str(), 0);
    EXPECT_EQ(read_table(t, lines), 0);
    // The encoding has to come before the table is emptied; the string keeps its own copy of the
    // bytes.
    std::string bytes = ok_response() + encode(t);
    df_empty(t);
    return bytes;
  }
  // Raised by serve and read by messages_answer; it starts at 0 in each test, because the
  // framework builds a new fixture object for each one.
  int servers_ = 0;
};

TEST_F(WebMacroTest, VariablesIncludesAndTheDummySelectEntry) {
  pag_test::ClosedPort closed("127.0.0.1");
  configure(closed.port());
  // The include holds both a query placeholder and a macro. The expected text shows both
  // unchanged, although the runs below pass a=1: an included template is copied as it stands and
  // not expanded again.
  template_file("INC", "##a##<$var name=uname>\n");
  struct Case {
    std::string text, expect;
  } cases[] = {
      {"<$var name=revision>", "3.0"},
      {"<$var name=tcpport>|<$var name=server>|<$var name=region>",
       std::to_string(closed.port()) + "|127.0.0.1|"},
      {"<$var name uname>", "nobody"},
      {"<$include virtual=INC>", "##a##<$var name=uname>\n"},
      {"<$include virtual='INC'>", "##a##<$var name=uname>\n"},
      {"<$dummyselect>", "<OPTION VALUE=\"\" SELECTED>**No Selection**"},
  };
  for (const Case& c : cases) {
    quorv_test::cgi_result r = page(c.text, "a=1");
    EXPECT_EQ(r.status, 0) << c.text << r.out;
    EXPECT_EQ(body(r), "\n" + c.expect) << c.text;
  }
  configure(closed.port(), "dummyselect FALSE\n");
  // The bar after the macro shows that the rest of the page is still written when the macro itself
  // yields nothing.
  EXPECT_EQ(body(page("<$dummyselect>|")), "\n|");
}

TEST_F(WebMacroTest, RegionClientHasNoPortOfItsOwn) {
  ASSERT_TRUE(quorv_test::write_file(dir_.file("regions.txt"), "east 127.0.0.1 4001 1\n"));
  // The configuration is written directly here because configure would name a server port, and
  // this client must know its server by region alone.
  write_home_cf("region east\nregiontab " + dir_.file("regions.txt") + "\nhtmldir " +
                dir_.file("html") + "\ntempdir " + dir_.file("tmp") + "\n");
  quorv_test::cgi_result r = page("<$var name=tcpport>|<$var name=server>|<$var name=region>");
  EXPECT_EQ(r.status, 0) << r.out;
  // Port and server expand to empty text, not to an error, so just the two bars and the region
  // name remain.
  EXPECT_EQ(body(r), "\n||east");
}

TEST_F(WebMacroTest, DebugMacroWritesTheRequestPage) {
  pag_test::ClosedPort closed("127.0.0.1");
  configure(closed.port());
  // The value %3Cb%3E decodes to a b tag in angle brackets, which the debug page must escape
  // again. The password value must not show up anywhere in the body.
  quorv_test::cgi_result r = page("<$debug>", "password=hunter2&a=%3Cb%3E");
  EXPECT_EQ(r.status, 0);
  std::string text = body(r);
  EXPECT_NE(text.find("URL: /cgi-bin/quorvweb<BR>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<LI>a = &lt;b&gt;</LI>"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST_F(WebMacroTest, MacroErrorsNameTheTemplateLineAndMacro) {
  pag_test::ClosedPort closed("127.0.0.1");
  configure(closed.port());
  const std::string at = "HTML template '" + dir_.file("html/M.HTM") + "' line '4': ";
  // The first word picks the macro, so a macro=include attribute on var still gives the error of
  // var. Include names are appended to the template directory with .HTM added, which is why
  // /etc/passwd is looked up as html//etc/passwd.HTM. The two names containing slashes are
  // expected without a template position.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"<$nosuch a=1>", at + "invalid macro 'nosuch a=1'"},
      {"<$ >", at + "invalid macro ' '"},
      {"<$var x=1 macro=include>", at + "macro 'var x=1 macro=include' missing 'name' value"},
      {"<$include>", at + "macro 'include' missing 'virtual' value"},
      {"<$include virtual=NOPE>", at + "include '" + dir_.file("html") + "/NOPE.HTM' not found"},
      {"<$include virtual=../html/T>",
       "include '" + dir_.file("html") + "/../html/T.HTM' not found"},
      {"<$include virtual=/etc/passwd>",
       "include '" + dir_.file("html") + "//etc/passwd.HTM' not found"},
      {"<$var>", at + "macro 'var' missing 'name' value"},
      {"<$var name=nosuch>", at + "macro 'var name=nosuch' invalid variable"},
      {"<$msgall>", at + "macro 'msgall' missing 'format' value"},
      {"<$response>", at + "macro 'response' missing 'format' value"},
      {"<$listtable format=x>", at + "macro 'listtable format=x' missing 'table' value"},
      {"<$listtable table=rule format=x>",
       at + "macro 'listtable table=rule format=x' invalid table"},
      {"<$listtable table=alias>", at + "macro 'listtable table=alias' missing 'format' value"},
  };
  for (const Case& c : cases) {
    quorv_test::cgi_result r = page("\n\n" + c.text);
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_TRUE(shows(r, c.message)) << c.text << "\n" << r.out;
  }
}

TEST_F(WebMacroTest, MessageListingsEscapeValuesAndMaskPasswords) {
  const std::string msgs =
      "action=newmsg id=5 server=127.0.0.1 tcpport=4001 msg='<b>hi</b> & \"x\"' password=secret9 "
      "deviceid=ann unixuname=bob unixhost=ws\n"
      "action=newmsg id=6 server=127.0.0.1 tcpport=4001 msg=two deviceid=cy\n";
  for (const char* kind : {"msgall", "msgown"}) {
    auto server = serve({answer_with(messages_answer(msgs))});
    quorv_test::cgi_result r =
        page(std::string("<$") + kind + " format='%msgid%|%msg%|%password%|%from%;'>");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(body(r),
              "\n5_127.0.0.1_4001|&lt;b&gt;hi&lt;/b&gt; &amp; &quot;x&quot;|********|bob@ws;"
              "6_127.0.0.1_4001|two||&lt;unknown&gt;;")
        << kind;
    std::vector<std::string> rows = sent_rows(*server);
    ASSERT_EQ(rows.size(), 1u);
    // The fourth letter tells the two macros apart: a in msgall, o in msgown. The request must
    // begin with action=listmsgall or action=listmsgown to match.
    EXPECT_EQ(rows[0].rfind(std::string("action=listmsg") + (kind[3] == 'a' ? "all" : "own"), 0),
              0u)
        << rows[0];
  }
}

TEST_F(WebMacroTest, FailedListingEndsQuietlyWithTheError) {
  auto server = serve({answer_with(responses({{2, "not for you"}}))});
  template_file("Z", "<P>tail</P>\n");
  template_file("M", "\n<P>before</P><$msgall format='%msgid%'>");
  quorv_test::cgi_result r = run("$template=M&$trailer=Z");
  // A refusal by the server ends with status 0, unlike the macro errors, which end with 1.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(shows(r, "not for you"));
  // The text stands ahead of the macro in the template, yet it must be missing: a failed listing
  // drops the page written so far, while the trailer still follows.
  EXPECT_EQ(r.out.find("before"), std::string::npos);
  EXPECT_NE(r.out.find("<P>tail</P>"), std::string::npos);
}

TEST_F(WebMacroTest, TableListingFiltersSortsAndHeaders) {
  // The row named lastclass is a marker: with it in third place, $lastclass gives 2, the number of
  // rows before it. It has no name, which also tests that an empty filter pattern keeps rows
  // lacking the field.
  const std::string devices =
      "c person name=A\nb person name=B\nlastclass person\na person name=A password=pw1\n";
  // With sort=deviceid sort=name the result is a,c,b: the key given last ranks first, so both rows
  // named A precede B, and deviceid orders those two.
  const std::string persons = "c person name=A\nb person name=B\na person name=A\n";
  const std::string aliases = "testx name=t1\nTESTy name=t2\nprod name=p\n";
  // Patterns ignore case: ^a$ finds the name A, and ^test drops TESTy. A header is written even
  // when the filter leaves no rows. Unlike message listings, table values are not escaped, as the
  // alias name with tags shows.
  struct Case {
    tableindex* table;
    std::string lines, text, expect;
  } cases[] = {
      {&pag_table_device, persons,
       "<$listtable table=device format='%deviceid%,' sort=deviceid sort=name>", "a,c,b,"},
      {&pag_table_device, persons, "<$listtable table=device format='%deviceid%,' sort=deviceid>",
       "a,b,c,"},
      {&pag_table_device, devices, "<$listtable table=device format='%deviceid%/%$linenum%,'>",
       "c/1,b/2,lastclass/3,a/4,"},
      {&pag_table_device, devices,
       "<$listtable table=device format='%deviceid%,' filter=name=^a$ nfilter=deviceid=c>", "a,"},
      {&pag_table_device, devices, "<$listtable table=device format='%deviceid%,' filter=name=>",
       "c,b,lastclass,a,"},
      {&pag_table_device, devices,
       "<$listtable table=device header='[%$lastclass%|%$lastdaemon%]' format='' filter=name=zz>",
       "[2|]"},
      {&pag_table_device, devices, "<$listtable table=device format='%password%;'>",
       ";;;********;"},
      {&pag_table_alias, aliases,
       "<$listtable table=alias format='%aliasid%,' nfilter=aliasid=^test>", "prod,"},
      {&pag_table_alias, aliases, "<$listtable table=alias header='[%$lastclass%]' format=''>",
       "[]"},
      {&pag_table_alias, "ops name='<i>Ops</i>'\n", "<$listtable table=alias format='%name%'>",
       "<i>Ops</i>"},
  };
  for (const Case& c : cases) {
    auto server = serve({answer_with(table_answer(*c.table, c.lines))});
    quorv_test::cgi_result r = page(c.text);
    EXPECT_EQ(r.status, 0) << c.text << r.out;
    EXPECT_EQ(body(r), "\n" + c.expect) << c.text;
  }
}

TEST_F(WebMacroTest, TableListingErrors) {
  // The prefix ends inside the quoted macro, so each message below begins with the macro text.
  const std::string at = "HTML template '" + dir_.file("html/M.HTM") + "' line '2': macro '";
  struct Case {
    std::string text, message;
  } cases[] = {
      {"<$listtable table=alias format=x filter=nosuchfield=a>",
       "listtable table=alias format=x filter=nosuchfield=a' invalid fieldname 'nosuchfield'"},
      {"<$listtable table=alias format=x sort=nosuchfield>",
       "listtable table=alias format=x sort=nosuchfield' invalid fieldname 'nosuchfield'"},
      {"<$listtable table=alias format=x filter=name>",
       "listtable table=alias format=x filter=name' filter missing '='"},
      {"<$listtable table=alias format=x nfilter=name=(>",
       "listtable table=alias format=x nfilter=name=(' invalid pattern '(' ("},
  };
  for (const Case& c : cases) {
    auto server = serve({answer_with(table_answer(pag_table_alias, "ops name=x\n"))});
    quorv_test::cgi_result r = page(c.text);
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_TRUE(shows(r, at + c.message)) << c.text << "\n" << r.out;
  }
}

TEST_F(WebMacroTest, RowListingWritesEveryValueOfTheField) {
  const std::string aliases = "one name=x expand=q\nops name=Ops expand=a expand=b\n";
  const std::string at = "HTML template '" + dir_.file("html/M.HTM") + "' line '2': macro '";
  auto server = serve({answer_with(table_answer(pag_table_alias, aliases))});
  quorv_test::cgi_result r = page(
      "<$listrow table=alias linenum=2 field=expand "
      "format='%$valueindex%:%$field%:%$index%:%$linenum%:%$fieldname%:%$fieldindex%:%aliasid% '>");
  EXPECT_EQ(r.status, 0) << r.out;
  // Row 2 has two expand values, so the format is written twice: $valueindex goes from 2 to 3, as
  // name holds the first place, while $fieldindex stays 2. A plain field name such as %aliasid% is
  // not replaced in this macro.
  EXPECT_EQ(body(r), "\n2:a:2:2:expand:2:%aliasid% 3:b:2:2:expand:2:%aliasid% ");

  // Zero, empty and negative row numbers count as nothing selected. Row 3 lies past the two rows
  // of the table and is a macro error, as is a value that is not a number.
  struct Case {
    std::string attrs, message;
  } cases[] = {
      {"linenum=0 field=expand", "no selection"},
      {"linenum='' field=expand", "no selection"},
      {"linenum=-1 field=expand", "no selection"},
      {"linenum=3 field=expand",
       "listrow table=alias format=x linenum=3 field=expand' invalid "
       "'linenum' value '3', no such row"},
      {"linenum=x field=expand",
       "listrow table=alias format=x linenum=x field=expand' invalid 'linenum' value 'x'"},
      {"linenum=1 field=nosuch",
       "listrow table=alias format=x linenum=1 field=nosuch' invalid 'field' value 'nosuch'"},
      {"linenum=1", "listrow table=alias format=x linenum=1' missing 'field' value"},
      {"field=expand", "listrow table=alias format=x field=expand' missing 'linenum' value"},
  };
  for (const Case& c : cases) {
    // Each case needs a new server, since the scripted reply serves one run; serve also rewrites
    // the configuration with the new port.
    server = serve({answer_with(table_answer(pag_table_alias, aliases))});
    r = page("<$listrow table=alias format=x " + c.attrs + ">");
    EXPECT_EQ(r.status, 1) << c.attrs;
    // The no selection message carries no template position, so the prefix is added for the others
    // alone.
    std::string message = c.message == "no selection" ? c.message : at + c.message;
    EXPECT_TRUE(shows(r, message)) << c.attrs << "\n" << r.out;
  }
}

TEST_F(WebMacroTest, ResponseRowsBetweenListings) {
  // The replies are in the order of the requests: the lock action, which runs before the template
  // is written, then the table listing, then the row listing.
  auto server = serve({answer_with(responses({{0, "locked"}})),
                       answer_with(table_answer(pag_table_alias, "ops name=x\n")),
                       answer_with(table_answer(pag_table_alias, "ops name=x expand=a\n"))});
  template_file("M",
                "\n<$response format='%error%;'>|<$listtable table=alias format='x'>|"
                "<$response format='%error%;'>|<$listrow table=alias linenum=1 field=expand "
                "format='%$field%'>|<$response format='%error%;'>");
  quorv_test::cgi_result r = run("$template=M&$action=Lock Tables");
  EXPECT_EQ(r.status, 0) << r.out;
  // Between the bars: the answer to the lock, the listed row, nothing for the second response
  // macro, the expand value, and done after the row listing.
  EXPECT_EQ(body(r), "\nlocked;|x||a|done;");
}

TEST_F(WebMacroTest, ListingsFromTheSpoolDirectoryNeedNoServer) {
  pag_test::ClosedPort closed("127.0.0.1");
  std::filesystem::create_directory(dir_.file("spool"));
  ASSERT_EQ(read_table(pag_table_device, "ann person name=Ann\n"), 0);
  ASSERT_EQ(pag_write(dir_.file("spool").c_str(), "device.cache", pag_table_device, nullptr), 1);
  // Nothing answers on the configured port, so the row on the page must have come from
  // device.cache in the spool directory.
  configure(closed.port(), "spooldir " + dir_.file("spool") + "\n");
  quorv_test::cgi_result r = page("<$listtable table=device format='%deviceid%=%name%'>");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(body(r), "\nann=Ann");
}

TEST_F(WebMacroTest, ValuesInsideQuotedAttributesStayLiteral) {
  auto server = serve({answer_with(table_answer(pag_table_alias, "ops name=x expand=a\n"))});
  // A row number that tries to add attributes of its own names no row.
  quorv_test::cgi_result r = page(
      "<$listrow table=alias linenum='##n##' field=expand format='%$field%'>", "n=1' field='name");
  EXPECT_EQ(r.status, 1);
  // The query value is n=1' field='name. Pasted in before the attributes were split, it would
  // close the quote and select row 1; instead the whole value arrives as linenum and is reported
  // as invalid.
  EXPECT_TRUE(shows(r, "invalid 'linenum' value '1' field='name'")) << r.out;
}

}  // namespace
