// The computer name.
#include "platform/plt_host.h"
#include "support/sup_report.h"
#include "support/utl.h"
#include "support/utl_internal.h"

str_owned utl_myhost() {
  static constexpr char ERR_FNAME[] = "utl_myhost";
  utl_needinit(ERR_FNAME);
  char buf[256];
  // Any nonzero result ends the program inside sup_internalerrno, so buf is read below only after
  // the call has reported success.
  if (plt_computername(buf, sizeof buf) != 0)
    sup_internalerrno(ERR_FNAME, "GetComputerName failed");
  str_owned host = buf;
  if (utl_tracing()) sup_trace(ERR_FNAME, "%s", host.c_str());
  return host;
}
