// Replays every kept fuzz input (tests/tap/corpus) through the TAP fuzz
// target: each whole session must keep the properties the target checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "tap/tap.h"
#include "tests/tap/tap_fuzz_target.h"
#include "tests/tap/tap_test_env.h"

namespace {

class TapCorpus : public tap_test::TapTest {};

TEST_F(TapCorpus, EveryKeptInputKeepsTheSessionProperties) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(QUORV_SOURCE_DIR) / "tests" / "tap" / "corpus";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::string data = quorv_test::read_file(entry.path().string());
    EXPECT_EQ(quorv_tapfuzz_one(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
    EXPECT_FALSE(tap_havesession);
    ++count;
  }
  EXPECT_GT(count, 0);
}

}  // namespace
