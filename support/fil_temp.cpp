// Exclusive temporary files under numbered names.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "support/fil.h"
#include "support/fil_internal.h"
#include "support/sup_report.h"

int fil_temp(const char* dir, const char* prefix, str_owned& path, mode_t mode) {
  static constexpr char ERR_FNAME[] = "fil_temp";
  fil_needinit(ERR_FNAME);
  if (fil_tracing()) sup_trace(ERR_FNAME, "%s,%s", dir ? dir : "NULL", prefix ? prefix : "NULL");
  if (!dir) sup_internal(ERR_FNAME, "NULL 'dir' parameter");
  if (!prefix) sup_internal(ERR_FNAME, "NULL 'prefix' parameter");
  path.clear();
  std::string candidate;
  // Every call starts at 1, and any failure (not only an existing name)
  // moves on to the next number.
  for (int n = 1; n <= FIL_TEMPMAX; ++n) {
    candidate.assign(dir).append("/").append(prefix).append(std::to_string(n));
    int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      path = std::move(candidate);
      return fd;
    }
  }
  sup_report(ERR_FNAME, ERR_ERROR, 0, 0, 0, "all temp filenames in use");
  return -1;
}
