// libFuzzer entry points of the TAP session's fuzz target.
#include "tests/tap/tap_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorv_tapfuzz_setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return quorv_tapfuzz_one(data, size);
}
