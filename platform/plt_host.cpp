#include "platform/plt_host.h"

#include <errno.h>
#include <unistd.h>

int plt_computername(char* buf, size_t size) {
  if (buf == nullptr || size == 0) {
    errno = EINVAL;
    return -1;
  }
  // gethostname does not promise a NUL when the name is cut, and writes
  // nothing past the name's own NUL: the last byte is cleared first, so it
  // tells a cut name apart whatever the caller's buffer held.
  buf[size - 1] = '\0';
  int rc = gethostname(buf, size);
  int err = errno;
  bool cut = buf[size - 1] != '\0' || (rc != 0 && err == ENAMETOOLONG);
  buf[size - 1] = '\0';
  if (cut) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (rc != 0) {
    errno = err;
    return -1;
  }
  return 0;
}
