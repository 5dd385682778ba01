// Daemon package state: initialisation and clean-up.
#include <unistd.h>

#include "io/dmn.h"
#include "io/dmn_report.h"

int dmn_debug = 0;
bool dmn_initialized = false;
int dmn_serverfd = -1;

void dmn_init(int level) {
  static constexpr char ERR_FNAME[] = "dmn_init";
  dmn_debug = level;
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%d", level);
  dmn_initialized = true;
  dmn_setsignal(0);
}

void dmn_cleanup() {
  static constexpr char ERR_FNAME[] = "dmn_cleanup";
  dmn_needinit(ERR_FNAME);
  if (dmn_tracing()) dmn_trace(ERR_FNAME, "%s", "");
  if (dmn_serverfd >= 0) {
    close(dmn_serverfd);
    dmn_serverfd = -1;
  }
  // dmn_initialized stays set: exit callbacks may still use the package.
}
