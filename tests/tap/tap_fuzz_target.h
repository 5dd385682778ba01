// The fuzz target of the TAP session, shared by the libFuzzer program and
// the GoogleTest that replays the kept corpus.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the packages for the fuzzer (once per process; reports go to
// /dev/null).  The replaying test starts them with its own fixture.
void quorv_tapfuzz_setup();
// One input: a control byte (parity, trace level, hang-up), a pager id and
// a text, then the carrier's replies, one per write of the terminal,
// separated by 0xFF bytes.  A whole session runs against them over a
// scripted line.  Returns 0; a broken property aborts.
int quorv_tapfuzz_one(const uint8_t* data, size_t size);
