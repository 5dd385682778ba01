// The request side run as a web server runs the web interface: the CGI
// environment set, the body on standard input, the decoded pairs read back
// from the helper program's standard output.
#include <gtest/gtest.h>

#include "tests/web/cgi_run.h"

namespace {

using quorv_test::cgi_request;
using quorv_test::cgi_result;
using quorv_test::run_cgi;

// The helper in one of its modes with only the given environment.
cgi_result run(const char* mode, std::vector<std::string> env) {
  // No body is sent, so the results depend on the environment alone.
  return run_cgi(CGI_REQUEST, cgi_request{{mode}, std::move(env), "", 0});
}

// A null content_length leaves the variable unset, which is not the same as setting it to "". The
// length is not derived from the body, so a test can make the two disagree.
cgi_result post(const char* content_length, const std::string& body, size_t piece = 0) {
  cgi_request req{{"post"}, {"REQUEST_METHOD=POST"}, body, piece};
  if (content_length != nullptr) req.env.push_back(std::string("CONTENT_LENGTH=") + content_length);
  return run_cgi(CGI_REQUEST, req);
}

// out is what the helper prints: one "[name]=[value]" line per pair from the head of the list, or
// "none" when there is no list.
struct PostCase {
  const char* content_length;  // nullptr: unset
  std::string body;
  std::string out;
};

TEST(CgiPost, ContentLengthDecidesWhatIsRead) {
  // A length that is missing, malformed or negative gives no list at all, while zero gives the
  // decoding of an empty text, which is one empty pair. "-0" counts as zero. Blanks and a sign
  // before the digits and a line end after them are accepted, but the letter in "3x" is not.
  const PostCase cases[] = {
      {nullptr, "a=1", "none\n"},
      {"", "a=1", "none\n"},
      {"abc", "a=1", "none\n"},
      {"3x", "a=1", "none\n"},
      {"-5", "a=1", "none\n"},
      {"-99999999999999999999999", "a=1", "none\n"},
      {"7", "a=1&b=2", "[b]=[2]\n[a]=[1]\n"},
      {" \t+7", "a=1&b=2", "[b]=[2]\n[a]=[1]\n"},
      {"7\r\n", "a=1&b=2", "[b]=[2]\n[a]=[1]\n"},
      {"-0", "a=1", "[]=[]\n"},
      {"0", "a=1", "[]=[]\n"},
      // Fewer bytes than announced: the bytes that arrived.
      {"100", "a=1", "[a]=[1]\n"},
      {"1048576", "a=1", "[a]=[1]\n"},
      // More bytes than announced: only the announced ones.
      {"3", "a=1&b=2", "[a]=[1]\n"},
  };
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.content_length ? c.content_length : "(unset)");
    cgi_result r = post(c.content_length, c.body);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Rejected lengths are passed over silently, with no report in the server's log.
    EXPECT_EQ(r.err, "");
  }
}

TEST(CgiPost, ContentLengthAboveOneMebibyteEndsTheProgram) {
  // The first value is one above the limit of 1048576. The second does not fit in 64 bits. The
  // third is 2 to the power 32, which would turn into 0 and pass as an empty body if it were cut
  // to 32 bits before the check.
  for (const char* cl : {"1048577", "99999999999999999999999", "+4294967296"}) {
    SCOPED_TRACE(cl);
    cgi_result r = post(cl, "a=1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The report quotes the variable as it was sent, including the plus sign.
    EXPECT_NE(r.err.find(std::string("error: invalid CONTENT_LENGTH '") + cl + "'"),
              std::string::npos)
        << r.err;
  }
}

TEST(CgiPost, EveryByteIsTakenIncludingFF) {
  // A byte FF held in a signed char equals EOF, so a reader that mixes up the two would stop at
  // the first value. The raw byte and the escape "%FF" must give the same result.
  std::string body = "a=\xFF\xFE&b=%FF&c=\x01";
  cgi_result r = post(std::to_string(body.size()).c_str(), body);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[c]=[\\x01]\n[b]=[\\xFF]\n[a]=[\\xFF\\xFE]\n");
}

TEST(CgiPost, BodyDeliveredSlowlyIsReadWhole) {
  std::string body = "msg=hello+world&to=alice&n=%41%42";
  // The 33 bytes are handed over 5 at a time, so one read may return less than was announced and
  // reading has to go on until all have arrived.
  cgi_result r = post(std::to_string(body.size()).c_str(), body, 5);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[n]=[AB]\n[to]=[alice]\n[msg]=[hello world]\n");
}

TEST(CgiPost, LargeBodyUpToTheLimit) {
  std::string body = "a=" + std::string(30000, 'x');
  // The body is filled to exactly 1048576 bytes, the largest length accepted. It has no "&", so
  // everything after "a=" is one value.
  body.resize(1 << 20, 'y');
  cgi_result r = post("1048576", body, 300000);
  EXPECT_EQ(r.status, 0);
  // A value keeps its first 19999 bytes.
  EXPECT_EQ(r.out, "[a]=[" + std::string(19999, 'x') + "]\n");
}

TEST(CgiPost, BodyIsReadOnceAndKept) {
  // The pairs are asked for twice. Standard input is used up after the first time, so the second
  // answer has to come from what was kept.
  cgi_request req{{"post2"}, {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3"}, "a=1", 0};
  cgi_result r = run_cgi(CGI_REQUEST, req);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[a]=[1]\n--\n[a]=[1]\n");
}

TEST(CgiGet, QueryStringDecoded) {
  cgi_result r = run("get", {"REQUEST_METHOD=GET", "QUERY_STRING=a=1&b=2&a=3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[a]=[3]\n[b]=[2]\n[a]=[1]\n");
  // An unset QUERY_STRING gives no list, while an empty one below gives a single empty pair. The
  // last request also shows that decoding the query does not depend on REQUEST_METHOD.
  r = run("get", {"REQUEST_METHOD=GET"});
  EXPECT_EQ(r.out, "none\n");
  r = run("get", {"QUERY_STRING="});
  EXPECT_EQ(r.out, "[]=[]\n");
}

TEST(CgiGet, BadEscapesAreReportedAndTheRequestStillRuns) {
  cgi_result r = run("get", {"QUERY_STRING=n=%zz&m=1"});
  EXPECT_EQ(r.status, 0);
  // Both digits of "%zz" are bad, so the escape yields byte 0 and n ends up empty; m is not
  // affected.
  EXPECT_EQ(r.out, "[m]=[1]\n[n]=[]\n");
  std::string line = "***Quorvalin (quorvweb) error: invalid hex character in 'n=%zz&m=1'";
  size_t first = r.err.find(line);
  ASSERT_NE(first, std::string::npos) << r.err;
  // Each bad digit is reported, so the same line must occur a second time after the first match.
  EXPECT_NE(r.err.find(line, first + 1), std::string::npos) << r.err;
}

TEST(CgiMethod, Codes) {
  // Method names are compared with case, so "get" is as unknown as PUT. The NO_METHOD entry leaves
  // REQUEST_METHOD unset, which gives the same code.
  const std::pair<const char*, const char*> cases[] = {
      {"REQUEST_METHOD=GET", "0\n"}, {"REQUEST_METHOD=HEAD", "1\n"}, {"REQUEST_METHOD=POST", "2\n"},
      {"REQUEST_METHOD=get", "3\n"}, {"REQUEST_METHOD=PUT", "3\n"},  {"NO_METHOD=1", "3\n"},
  };
  for (const auto& [env, out] : cases) {
    SCOPED_TRACE(env);
    EXPECT_EQ(run("method", {env}).out, out);
  }
}

TEST(CgiEnv, UrlClientHostAndEmail) {
  EXPECT_EQ(run("env", {}).out, "||\n");
  // An empty REMOTE_HOST counts as missing and the address takes its place; the case below shows
  // that a host name wins when there is one.
  EXPECT_EQ(run("env", {"SCRIPT_NAME=/cgi-bin/quorvweb", "REMOTE_HOST=", "REMOTE_ADDR=127.0.0.1",
                        "HTTP_FROM=a@b"})
                .out,
            "/cgi-bin/quorvweb|127.0.0.1|a@b\n");
  EXPECT_EQ(run("env", {"REMOTE_HOST=ws1", "REMOTE_ADDR=127.0.0.1"}).out, "|ws1|\n");
}

TEST(CgiInfo, PostPageShowsTheBodyAndTheProgramStillGetsIt) {
  // The body is 29 bytes long, the CONTENT_LENGTH expected on the page. Its password must be
  // masked there, yet reach the program unchanged after the "--" line.
  std::string body = "a=%3Cb%3E&password=s3cret&x=1";
  cgi_request req{
      {"info"},
      {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()), "SCRIPT_NAME=/q",
       "REMOTE_ADDR=127.0.0.1", "HTTP_USER_AGENT=<script>alert('x')</script>",
       "HTTP_REFERER=http://h/q?password=abc&y=2"},
      body,
      0};
  cgi_result r = run_cgi(CGI_REQUEST, req);
  EXPECT_EQ(r.status, 0);
  // Values from the request are written with HTML escapes, so the script tag in the user agent
  // shows as text. The password in the referer's query is masked too, with the rest of the address
  // kept.
  const std::string expected =
      "URL: /q<BR>\nHOST: 127.0.0.1<BR>\nEMAIL: <BR>\n"
      "GATEWAY_INTERFACE: <BR>\nSERVER_NAME: <BR>\nSERVER_SOFTWARE: <BR>\n"
      "SERVER_PROTOCOL: <BR>\nSERVER_PORT: <BR>\nREQUEST_METHOD: POST<BR>\nPATH_INFO: <BR>\n"
      "PATH_TRANSLATED: <BR>\nSCRIPT_NAME: /q<BR>\nDOCUMENT_ROOT: <BR>\nQUERY_STRING: <BR>\n"
      "REMOTE_HOST: <BR>\nREMOTE_ADDR: 127.0.0.1<BR>\nAUTH_TYPE: <BR>\nREMOTE_USER: <BR>\n"
      "REMOTE_IDENT: <BR>\nCONTENT_TYPE: <BR>\nCONTENT_LENGTH: 29<BR>\nHTTP_FROM: <BR>\n"
      "HTTP_ACCEPT: <BR>\n"
      "HTTP_USER_AGENT: &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;<BR>\n"
      "HTTP_REFERER: http://h/q?password=********&amp;y=2<BR>\n"
      "METHOD: POST<BR>\nQUERY_STRING:<BR>\n<UL>\n"
      "<LI>x = 1</LI>\n<LI>password = ********</LI>\n<LI>a = &lt;b&gt;</LI>\n</UL>\n"
      "--\n[x]=[1]\n[password]=[s3cret]\n[a]=[<b>]\n";
  EXPECT_EQ(r.out, expected);
}

TEST(CgiInfo, GetPageMasksThePasswordInTheQueryString) {
  // "%77" is "w", so the name has to be decoded before it is recognised as password, while the
  // page still shows it as it was sent. A HEAD request is listed as GET.
  cgi_result r = run("info", {"REQUEST_METHOD=HEAD", "QUERY_STRING=pass%77ord=abc&b=%26"});
  EXPECT_NE(r.out.find("QUERY_STRING: pass%77ord=********&amp;b=%26<BR>\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("METHOD: GET<BR>\n"), std::string::npos);
  EXPECT_NE(r.out.find("<LI>b = &amp;</LI>\n<LI>password = ********</LI>\n"), std::string::npos);
  // The whole output is searched, not only the lines checked above.
  EXPECT_EQ(r.out.find("abc"), std::string::npos);
}

TEST(CgiInfo, UnknownMethod) {
  cgi_result r = run("info", {"REQUEST_METHOD=PUT"});
  // The error line stands where the pairs would be, and the program carries on after the page with
  // no list.
  EXPECT_NE(r.out.find("ERROR: Invalid or unrecognized method type<BR>\n--\nnone\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
