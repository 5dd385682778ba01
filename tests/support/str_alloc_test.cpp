// Allocated strings, conversions and the package's failure reports.
#include <sys/resource.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tests/support/str_fixture.h"

using namespace quorv_test;

// Tests the string package in two ways. Tests on the fixture run in the test process with the
// package started and cover owned texts, number parsing, byte order, printable forms and in-place
// editing. Where the program must end, the package must not be started or its output matters, the
// body runs in a child process, and the test compares the exit status and what was written. Such a
// body first clears str_initialized and starts error reporting on stderr, so it does not depend on
// what ran before.
TEST_F(StrTest, AllocatedStrings) {
  str_owned s;
  str_alloc(s, "first");
  str_alloc(s, "second");
  EXPECT_EQ(s, "second");
  str_free(s);
  EXPECT_TRUE(s.empty());
  str_free(s);  // freeing an unset text leaves it unset
  EXPECT_TRUE(s.empty());
  str_fmtalloc(s, "%02d", 7);
  EXPECT_EQ(s, "07");
  str_fmtalloc(s, "%ld/%s", LONG_MAX, "x");  // longer than the estimate of %ld
  EXPECT_EQ(s, std::to_string(LONG_MAX) + "/x");
  str_sizealloc(s, 5);
  EXPECT_EQ(s.size(), 5u);
  // Null gives an unset result here, whereas str_toint ends the program on it.
  EXPECT_EQ(str_dup(nullptr), std::nullopt);
  EXPECT_EQ(str_dup("abc"), "abc");
}

TEST_F(StrTest, IntegerParse) {
  struct toint_case {
    const char* text;
    int ok;
    int value;
  };
  // Blanks may lead, one sign may follow, and the digits must end at a blank, a line end or the
  // end of the text. Values outside int are refused, not cut: 2147483648 is one too many, while
  // -2147483648 is exactly INT_MIN. The row of twenty nines does not fit in 64 bits either.
  const toint_case cases[] = {
      {" -42", 1, -42},
      {"+7\r\n", 1, 7},
      {"4x", 0, 0},
      {"", 0, 0},
      {"-", 0, 0},
      {" \t", 0, 0},
      {"2147483648", 0, 0},
      {"-2147483648", 1, INT_MIN},
      {"2147483647", 1, INT_MAX},
      {"12345678901", 0, 0},
      {"99999999999999999999", 0, 0},
      {"12 and more", 1, 12},
      {"\t0", 1, 0},
      {"+-1", 0, 0},
      {"1.5", 0, 0},
  };
  for (const auto& c : cases) {
    int out = 99;
    EXPECT_EQ(str_toint(c.text, &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
    // The same text by its bytes, with digits behind it that are not part
    // of it.
    std::string padded = std::string(c.text) + "99";
    out = 99;
    // The length alone must end the number. "2147483647" becomes "214748364799" in the padded
    // text, which would be refused as too large if the digits behind the length were read.
    EXPECT_EQ(str_tointn(padded.data(), std::strlen(c.text), &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
  // A NUL among the bytes ends the text there, as it ends a C string.
  int out = 0;
  // The four bytes are 1, 2, NUL and x. Without the stop at the NUL, the x would make the number
  // invalid.
  EXPECT_EQ(str_tointn("12\0x", 4, &out), 1);
  EXPECT_EQ(out, 12);
  const char lead[] = {'\0', '1', '2'};
  // A NUL in front leaves an empty text, which is no number, whatever digits come after it.
  EXPECT_EQ(str_tointn(lead, sizeof lead, &out), 0);
  EXPECT_EQ(str_tointn("-", 0, &out), 0);
}

TEST_F(StrTest, BigEndianWords) {
  unsigned char b[4];
  str_longtostd(0x01020304, b);
  EXPECT_EQ(std::vector<unsigned char>(b, b + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
  const unsigned char m2[4] = {0xff, 0xff, 0xff, 0xfe};
  // The word is signed: 0xfffffffe comes back as -2 and not as 4294967294.
  EXPECT_EQ(str_stdtolong(m2), -2);
  str_longtostd(INT32_MIN, b);
  EXPECT_EQ(str_stdtolong(b), INT32_MIN);
}

TEST_F(StrTest, HexAndPrintableForms) {
  char hex[3];
  str_chartohex(0xAB, hex);
  EXPECT_STREQ(hex, "AB");
  str_chartohex(0x0A, hex);
  EXPECT_STREQ(hex, "0A");
  struct debug_case {
    std::string bytes;
    const char* shown;
  };
  // Visible characters stay as they are; blanks, control characters and bytes above 0x7e appear in
  // hex without leading zeros, set apart by blanks. The blank itself is shown as 0x20, so it
  // cannot be confused with a separator. The literal after \xff is split because the b would
  // otherwise be read as another hex digit.
  const debug_case cases[] = {
      {" \t\r\n", " 0x20 0x9 0xd 0xa"},
      {"abc", "abc"},
      {" abc", " 0x20 abc"},
      {"a\xff"
       "b\x7f",
       "a 0xff b 0x7f"},
      {std::string("x\0y", 3), "x 0x0 y"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(str_debugstr(c.bytes.data(), static_cast<int>(c.bytes.size())), c.shown) << c.shown;
}

TEST_F(StrTest, InPlaceTextTools) {
  char t[] = "MiXed 1!";
  EXPECT_STREQ(str_case(t, 1), "MIXED 1!");
  EXPECT_STREQ(str_case(t, 0), "mixed 1!");
  char pad[8];
  // Writes the given number of characters and a NUL, so the buffer needs one byte more than the
  // size. A short text is filled with blanks and a long one is cut.
  EXPECT_STREQ(str_pad(pad, "ab", 5), "ab   ");
  EXPECT_STREQ(str_pad(pad, "abcdefg", 3), "abc");
  char c1[] = "value \t\n";
  EXPECT_STREQ(str_chop(c1, " \t\n"), "value");
  char c2[] = "   ";
  EXPECT_STREQ(str_chop(c2, " "), "");
  const char* r = "--x";
  // This is no search from the end: the result is the last character of the run at the start of
  // the text. In "--x" that is the second dash, while "x--" does not start with a dash and gives
  // null.
  EXPECT_EQ(str_rpbrk(r, "-"), r + 1);
  EXPECT_EQ(str_rpbrk("x--", "-"), nullptr);
  EXPECT_EQ(str_rpbrk("", "-"), nullptr);
  char z[4] = {1, 2, 3, 4};
  str_zero(z, 3);
  EXPECT_EQ(z[2], 0);
  // The byte just behind the given length must stay untouched.
  EXPECT_EQ(z[3], 4);
  char src[] = "abcd", dst[5] = {};
  // The source comes first, the reverse of strcpy. The target starts zeroed, so the text is
  // terminated whether or not the call adds a NUL itself.
  str_copy(src, dst, 4);
  EXPECT_STREQ(dst, "abcd");
  char mv[] = "abcdef";
  // Bytes 0 to 3 move to 1 to 4 and overlap. A plain forward copy would read bytes it had just
  // written and give "aaaaaf".
  str_memmove(mv + 1, mv, 4);
  EXPECT_STREQ(mv, "aabcdf");
}

TEST(StrFailures, BrokenContractsAreInternalErrors) {
  struct fail_case {
    const char* name;
    std::function<void()> body;
    const char* line;  // after "***<title> internal error: "
  };
  char buf[8] = "x";
  // Reading the null through a volatile pointer hides its value from the compiler, which could
  // otherwise warn about the calls or optimise on it.
  const char* volatile nul = nullptr;
  // The loop clears the started flag before each body, so a body that has to get past that check
  // calls str_init itself. The first two leave it out because the check is what they test.
  const fail_case cases[] = {
      {"before init",
       [] {
         str_owned s;
         str_alloc(s, "x");
       },
       "[str_alloc] package not initialized"},
      {"dup before init", [] { (void)str_dup("x"); }, "[str_dup] str library not initialized"},
      {"zero",
       [&] {
         str_init(0);
         str_zero(buf, -1);
       },
       "[str_zero] negative len"},
      {"copy",
       [&] {
         str_init(0);
         str_copy(buf, buf, -2);
       },
       "[str_copy] negative len"},
      {"pad dst",
       [&] {
         str_init(0);
         str_pad(const_cast<char*>(nul), "a", 1);
       },
       "[str_pad] NULL padded"},
      {"pad src",
       [&] {
         str_init(0);
         str_pad(buf, nul, 1);
       },
       "[str_pad] NULL original"},
      {"pad size",
       [&] {
         str_init(0);
         str_pad(buf, "a", -1);
       },
       "[str_pad] negative size"},
      {"case",
       [&] {
         str_init(0);
         str_case(const_cast<char*>(nul), 1);
       },
       "[str_case] NULL str parameter"},
      {"chop set",
       [&] {
         str_init(0);
         str_chop(buf, nul);
       },
       "[str_chop] NULL str parameter"},
      {"rpbrk set",
       [&] {
         str_init(0);
         str_rpbrk("a", nul);
       },
       "[str_rpbrk] NULL set parameter"},
      {"toint",
       [&] {
         int v;
         str_toint(nul, &v);
       },
       "[str_toint] NULL str parameter"},
      {"field set",
       [&] {
         str_init(0);
         str_field(buf, nul);
       },
       "[str_field] NULL set parameter"},
      {"recomp",
       [&] {
         std::optional<std::string> e;
         str_init(0);
         str_recomp(nul, 0, e);
       },
       "[str_recomp] NULL 're' parameter"},
      {"reexec",
       [] {
         str_init(0);
         str_reexec("a");
       },
       "[str_reexec] no regular expression"},
      {"hex",
       [&] {
         str_init(0);
         str_chartohex('a', const_cast<char*>(nul));
       },
       "[str_chartohex] NULL hex parameter"},
  };
  for (const auto& c : cases) {
    auto r = run_child([&] {
      str_initialized = false;
      err_start(stderr);
      c.body();
    });
    EXPECT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    // The whole error output is compared, so a body must stop at its first fault and print nothing
    // else.
    EXPECT_EQ(r.err, std::string("***") + TEST_TITLE + " internal error: " + c.line + "\r\n")
        << c.name;
  }
}

TEST(StrFailures, WorkBeforeInit) {
  // str_init is left out on purpose: these four calls must work without it.
  auto r = run_child([] {
    str_initialized = false;
    err_start(stderr);
    int v = 0;
    unsigned char b[4];
    str_longtostd(5, b);
    char m[4] = "ab";
    // The array holds a, b and two NULs. Moving two bytes up by one gives a, a, b and leaves the
    // last NUL to end the text.
    str_memmove(m + 1, m, 2);
    int ok = str_toint("12", &v);
    printf("%d %d %d %s", ok, v, str_stdtolong(b), m);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 12 5 aab");
}

TEST(StrFailures, OutOfMemoryIsMallocFailure) {
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer's allocator ends the program itself when the address
  // space limit refuses its mapping, before the error package can report.
  GTEST_SKIP() << "an address space limit cannot be tested under AddressSanitizer";
#endif
  auto r = run_child([] {
    str_initialized = false;
    err_start(stderr);
    str_init(0);
    // 256u << 20 is 256 MiB, far below the nearly 2 GiB requested further down. The limit is set
    // in the child, so the test process keeps its own.
    struct rlimit lim = {256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &lim);
    str_owned s;
    str_sizealloc(s, INT_MAX);
    printf("allocated\n");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("***") + TEST_TITLE + " error: malloc failure (" + strerror(ENOMEM) +
                       ")\r\n");
}

TEST(StrTrace, TracesAboveLevelEight) {
  for (int level : {8, 9}) {
    auto r = run_child([&] {
      str_initialized = false;
      err_start(stderr);
      str_init(level);
      str_owned s;
      str_alloc(s, "abc");
      char line[] = "a b";
      size_t pos = 0;
      char* tok;
      str_nexttok(line, 3, " \t", pos, tok);
      // The trace prefix carries the process number, so the child prints its own for the test to
      // build the expected lines.
      printf("%d", static_cast<int>(getpid()));
    });
    std::string d = "[DEBUG " + r.out + "] ";
    // Level 8 must stay silent. At level 9 the str_nexttok line comes last because its delimiter
    // set is first made printable: two characters become " 0x20 0x9", which is nine characters
    // long and matches the 9 in the str_sizealloc line.
    std::string want = level > 8 ? d + "str_init(9)\r\n" + d + "str_alloc(abc)\r\n" + d +
                                       "str_debugstr(len = 2)\r\n" + d + "str_sizealloc(9)\r\n" +
                                       d + "str_nexttok(3,0, 0x20 0x9)\r\n"
                                 : "";
    EXPECT_EQ(r.err, want) << level;
  }
}
