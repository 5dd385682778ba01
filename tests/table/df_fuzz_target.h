// The fuzz target of the table engine's readers, shared by the libFuzzer
// program and the GoogleTest that replays the kept corpus.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts the packages and defines the formats (once, until the teardown).
void quorv_dffuzz_setup();
// Ends the packages again, so that a test program's later tests start clean.
void quorv_dffuzz_teardown();
// One input: the first byte chooses the binary stream decoder (even) or the
// text table reader (odd), and with the values 2 to 7 one of three formats
// whose last column repeats, runs to the end of the line or is optional
// (every other value: a format of every field type); the rest is the stream
// or the file.  Anything
// that reads without error is written back and must read back the same.
// Returns 0; a broken property aborts.
int quorv_dffuzz_one(const uint8_t* data, size_t size);
