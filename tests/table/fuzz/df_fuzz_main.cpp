// libFuzzer entry points of the table engine's fuzz target.
#include "tests/table/df_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorv_dffuzz_setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return quorv_dffuzz_one(data, size);
}
