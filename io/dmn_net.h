// Address helpers shared by the server loop and the client connect (not for callers).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

// Result of reading a numeric port text.
enum class dmn_portcheck {
  ok,          // decimal digits, 0 to 65535
  notdigits,   // some character is not a decimal digit
  outofrange,  // empty, or above the largest TCP port
};

dmn_portcheck dmn_numericport(const char* text, int& port);

// Fills a local socket address for path; its length is the path length plus
// the family field.  A path that does not fit ends the program.
socklen_t dmn_unixaddr(const char* fname, const char* path, sockaddr_un& addr);
