// libFuzzer entry points of the CGI package's fuzz target.
#include "tests/web/cgi_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorv_cgifuzz_setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return quorv_cgifuzz_one(data, size);
}
