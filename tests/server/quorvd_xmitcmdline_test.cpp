// Which processes the server takes for a transmitter of an entry: only
// those whose command line (as /proc/<pid>/cmdline holds it) is quorvxmit's
// with "-C <entry>", since the server sends SIGTERM to what a pid file names.
#include <gtest/gtest.h>

#include <string>

#include "server/quorvd.h"

namespace {

using namespace std::string_literals;

TEST(TransmitterCommandLine, OnlyQuorvxmitServingTheEntry) {
  struct Case {
    std::string cmdline;
    bool serving;
  };
  const Case cases[] = {
      {"quorvxmit\0-S\0/spool\0-H\0/home\0-C\0quorvxmit1\0-i\0"s, true},
      {"/opt/quorv/BIN/quorvxmit\0-C\0quorvxmit1\0"s, true},
      {"quorvxmit\0-Cquorvxmit1\0-i\0"s, true},
      {"quorvxmit\0-C\0quorvxmit1"s, true},         // no final NUL
      {"quorvxmit\0-C\0quorvxmit2\0"s, false},      // another entry
      {"quorvxmit\0-C\0quorvxmit10\0"s, false},     // a longer name
      {"quorvxmit\0-S\0quorvxmit1\0-i\0"s, false},  // the name, but not after -C
      {"quorvxmit\0-i\0-C\0"s, false},              // -C without its value
      {"quorvxmitx\0-C\0quorvxmit1\0"s, false},     // another program
      {"/usr/bin/sleep\0-C\0quorvxmit1\0"s, false},
      {"quorvxmit/sleep\0-C\0quorvxmit1\0"s, false},
      {""s, false},  // a zombie or kernel thread
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmdline);
    EXPECT_EQ(quorvd_isxmitcmdline(c.cmdline, "quorvxmit1"), c.serving);
  }
}

}  // namespace
