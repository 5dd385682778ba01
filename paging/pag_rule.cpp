// Rules: the rule row check and the check of rows against a rule.
#include "paging/pag_rule.h"

#include "paging/pag_internal.h"

int cb_rule(tableindex, df_row*, std::string& errmsg) {
  errmsg.clear();
  return 1;
}

int cb_rulecleanup(tableindex, df_row* row) {
  if (row) row->data.reset();
  return 1;
}
