// The shared line reader: whole lines of any length, the line feed cut and
// nothing else, a last line without line feed kept, NUL bytes kept inside
// their line, and every line handed on NUL-terminated.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/sup_lines.h"

namespace {

std::vector<std::string> lines_of(const std::string& bytes) {
  std::string copy = bytes;
  FILE* f = fmemopen(copy.data(), copy.size(), "r");
  EXPECT_NE(f, nullptr);
  std::vector<std::string> out;
  sup_linereader lines(f);
  std::string_view line;
  while (lines.read_line(line)) {
    EXPECT_EQ(line.data()[line.size()], '\0');
    out.emplace_back(line);
  }
  EXPECT_FALSE(lines.read_line(line));  // the end stays the end
  std::fclose(f);
  return out;
}

using Lines = std::vector<std::string>;

TEST(SupLines, LinesAsTheyStand) {
  const std::string nul("a\0b", 3);
  const std::string longline(100000, 'x');
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"one", {"one"}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"crlf\r\n", {"crlf\r"}},
      {nul + "\nnext\n", {nul, "next"}},
      {longline + "\nshort\n" + longline, {longline, "short", longline}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    EXPECT_EQ(lines_of(c.bytes), c.lines);
  }
}

TEST(SupLines, ReadErrorEndsTheLines) {
  // A directory opens as a stream whose first read fails.
  FILE* f = std::fopen("/", "re");
  ASSERT_NE(f, nullptr);
  sup_linereader lines(f);
  std::string_view line;
  EXPECT_FALSE(lines.read_line(line));
  EXPECT_TRUE(std::ferror(f));
  std::fclose(f);
}

}  // namespace
