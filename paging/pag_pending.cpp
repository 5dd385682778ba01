// Accept-all stand-ins for the callbacks of the alias and filter formats,
// so that the schema can register them; the alias and filter packages
// replace this file with the real checks.
#include "paging/pag_alias.h"
#include "paging/pag_filter.h"

int cb_alias(tableindex, df_row*, std::string&) { return 1; }
int cb_aliasreclaim(tableindex, df_row*) { return 1; }
int cb_alias_aliasid(const char*, const char*, std::string&) { return 1; }
int cb_alias_deviceid(const char*, const char*, std::string&) { return 1; }
int pag_cb_regionsort(tableindex, const df_row*, const df_row*) { return 0; }
int cb_filter(tableindex, df_row*, std::string&) { return 1; }
