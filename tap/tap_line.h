// The serial line as the TAP session sees it.
//
// The TAP steps talk to the carrier only through this interface: write a
// string with the session's parity, read with a time-out per character,
// and wait.  tap_comline is the real one, over a line of the serial package
// (io/com.h); tests put a scripted line with a clock of its own in its
// place, so that a step with 30 seconds of silence runs at once.
//
// The line belongs to the caller: nothing here opens or closes it.
#pragma once

#include <string>

class tap_line {
 public:
  virtual ~tap_line() = default;
  // Writes every byte with parity 0 odd, 1 even or 2 none.  A secret write
  // (the log-in with its password) is traced with the mask in place of its
  // bytes.  1 written, 0 failed.
  virtual int write(std::string bytes, int parity, bool secret) = 0;
  // Reads count characters (count > 0) or up to and including CR (count 0)
  // into buf, waiting at most ms for each character, bit 7 cleared.  The
  // count read (0 when nothing came in time), or below 0 when the read
  // failed or the line ran over size; as com_readstr.
  virtual int read(char* buf, int size, int count, int ms) = 0;
  // Waits ms milliseconds.
  virtual void pause(int ms) = 0;
};

// A line of the serial package, held by its slot index.  The read never
// reopens the line (no retries), so the index stays as it is.
class tap_comline final : public tap_line {
 public:
  explicit tap_comline(int* comfd) : comfd_(comfd) {}
  int write(std::string bytes, int parity, bool secret) override;
  int read(char* buf, int size, int count, int ms) override;
  void pause(int ms) override;

 private:
  int* comfd_;
};
