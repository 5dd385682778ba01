// Table listing, lock, status and table-edit requests: placeholders that
// serve none of them yet.  Each answers as the dispatcher answers a request
// kind it does not know: the internal error "unexpected action type %ld" is
// logged and the client gets no answer at all.
#include "paging/pag_internal.h"
#include "paging/pag_schema.h"
#include "paging/pag_server.h"
#include "paging/pag_server_internal.h"
#include "table/df_io.h"

namespace {

void not_served(const char* fname, tableindex at) {
  int action = -1;
  if (df_row* first = df_nextrow(at, nullptr))
    action = pag_needenum(fname, at, pag_field_msg_action, first);
  pag_log(fname, ERR_INTERNAL, "unexpected action type %ld", static_cast<long>(action));
  pag_daemonnoanswer();
}

}  // namespace

tableindex pag_daemonlisttable(tableindex at, tableindex, int) {
  not_served("pag_daemonlisttable", at);
  df_empty(pag.table_msg_temp);
  return pag.table_msg_temp;
}

int pag_daemonlock(tableindex at, tableindex, int) {
  not_served("pag_daemonlock", at);
  return 0;
}

int pag_daemonlockcheck(tableindex, df_row*, int, std::optional<std::string>& owner) {
  owner.reset();
  return 4;
}

void pag_daemonstatus(tableindex at, tableindex, int) { not_served("pag_daemonstatus", at); }

void pag_daemonmodtable(tableindex at, tableindex) { not_served("pag_daemonmodtable", at); }
