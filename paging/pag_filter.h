// Filters (pag_).
//
// Declaration of the row check the filter format registers; the filter
// package fills in the rest of this header.
#pragma once

#include <string>

#include "table/df.h"

// Row check of the filter format.
int cb_filter(tableindex t, df_row* row, std::string& errmsg);
