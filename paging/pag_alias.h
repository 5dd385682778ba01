// Aliases and region order (pag_).
//
// Declarations of the callbacks the alias format registers; the alias
// package fills in the rest of this header.
#pragma once

#include <string>

#include "table/df.h"

// Row check and reclaim of the alias format.
int cb_alias(tableindex t, df_row* row, std::string& errmsg);
int cb_aliasreclaim(tableindex t, df_row* row);
// Field checks of aliasid and expand.
int cb_alias_aliasid(const char* name, const char* text, std::string& errmsg);
int cb_alias_deviceid(const char* name, const char* text, std::string& errmsg);
// The region order: by region, then priority.
int pag_cb_regionsort(tableindex t, const df_row* row1, const df_row* row2);
