// Line reading shared by the readers of text files (option files, text
// table files): lines of any length, read whole, without their line feed;
// and the closer of the streams the text file readers and writers open.
//
// State: a reader keeps one buffer for the stream it reads, reused from
// line to line; it owns neither the stream nor the lines it hands out.
// Life cycle: one reader per stream, from the first line to the end of the
// stream.  Diagnostics: none; a read error ends the lines as the end of
// the stream does, and ferror on the stream tells the two apart.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

// Closes a stream a reader or writer opened itself on every path; the paths
// that check the close release the stream first and close it themselves.
struct sup_fileclose {
  void operator()(FILE* f) const { std::fclose(f); }
};

class sup_linereader {
 public:
  explicit sup_linereader(FILE* stream) : stream_(stream) {}

  // The next line without its line feed; false at the end of the stream.
  // A last line without a line feed is a line; a NUL inside a line is part
  // of it.  The text stays valid until the next call and is followed by a
  // NUL, so it can be handed on as a C string (which then ends at the
  // first NUL of the line).
  bool read_line(std::string_view& line);

 private:
  // getline keeps its buffer in malloc'd memory and grows it with realloc.
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  FILE* stream_;
  std::unique_ptr<char, Free> buffer_;
  size_t capacity_ = 0;
};
