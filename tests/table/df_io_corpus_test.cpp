// Replays every kept fuzz input (tests/table/corpus) through the fuzz
// target: each must read without a crash and keep the round-trip properties.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/table/df_fuzz_target.h"
#include "tests/table/df_test_engine.h"
#include "tests/testlib/test_env.h"

TEST(DfIoCorpus, EveryKeptInputReadsCleanly) {
  quorv_test::df_test_fresh();
  quorv_dffuzz_setup();
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(QUORV_SOURCE_DIR) / "tests" / "table" / "corpus";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::string data = quorv_test::read_file(entry.path().string());
    EXPECT_EQ(quorv_dffuzz_one(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
    ++count;
  }
  EXPECT_GT(count, 0);
  quorv_dffuzz_teardown();
}
