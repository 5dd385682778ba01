// Replays every kept fuzz input (tests/web/corpus) through the CGI fuzz
// target: each must decode and scan without a crash and keep its properties.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/str.h"
#include "tests/testlib/log_capture.h"
#include "tests/web/cgi_fuzz_target.h"
#include "web/cgi.h"

TEST(CgiCorpus, EveryKeptInputDecodesAndScansCleanly) {
  namespace fs = std::filesystem;
  quorv_test::LogCapture log;
  str_init(0);
  cgi_init(0);
  const fs::path dir = fs::path(QUORV_SOURCE_DIR) / "tests" / "web" / "corpus";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::string data = quorv_test::read_file(entry.path().string());
    EXPECT_EQ(quorv_cgifuzz_one(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
    ++count;
  }
  EXPECT_GT(count, 0);
  cgi_cleanup();
  str_cleanup();
}
