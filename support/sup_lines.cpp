// Whole lines of a stream, however long, through the C library's getline,
// which finds the line feed within the stream's own buffer.
#include "support/sup_lines.h"

#include <stdio.h>

bool sup_linereader::read_line(std::string_view& line) {
  char* p = buffer_.release();
  ssize_t n = getline(&p, &capacity_, stream_);
  buffer_.reset(p);
  if (n <= 0) {
    line = {};
    return false;
  }
  size_t len = static_cast<size_t>(n);
  if (p[len - 1] == '\n') p[--len] = '\0';
  line = std::string_view(p, len);
  return true;
}
