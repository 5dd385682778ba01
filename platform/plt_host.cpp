#include "platform/plt_host.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

int plt_computername(char* buf, size_t size) {
  if (buf == nullptr || size == 0) {
    errno = EINVAL;
    return -1;
  }
  // gethostname does not promise a NUL when the name is cut.
  int rc = gethostname(buf, size);
  bool cut = buf[size - 1] != '\0' || (rc != 0 && errno == ENAMETOOLONG);
  buf[size - 1] = '\0';
  if (rc != 0 && !cut) return -1;
  if (cut && std::strlen(buf) == size - 1) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}
