// Administration utility: dumping one message file.
#include "paging/pag_schema.h"
#include "paging/pag_spool.h"
#include "table/df.h"
#include "table/df_io.h"
#include "util/util.h"

void util_msgdump(const char* filename) {
  static constexpr char ERR_FNAME[] = "util_msgdump";
  if (util_debug > 5) util_trace(ERR_FNAME, "%s", filename);
  const tableindex table_msg = df_table(pag_format_msg, "quorvalin.msg", 0);
  if (!pag_msgread(filename, table_msg)) util_fatal(ERR_FNAME, "unable to read '%s'", filename);
  // The dump lines are debug messages, shown whatever the trace level; the
  // TAP password appears masked.
  df_dump(table_msg);
}
