// The fuzz target of the CGI decoder and the template engine, shared by
// the libFuzzer program and the GoogleTest that replays the kept corpus.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the packages (once per process; reports go to /dev/null).
void quorv_cgifuzz_setup();
// One input, taken as a request text, as a template and as a request value
// inserted into templates.  Returns 0; a broken property aborts.
int quorv_cgifuzz_one(const uint8_t* data, size_t size);
