// Shared steps of the client sources; not for use outside paging/.
#pragma once

#include "table/df.h"

// An error that ends a client with status 1 (start-up and direct listings).
[[noreturn, gnu::format(printf, 2, 3)]] void pag_clientfatal(const char* fname, const char* fmt,
                                                             ...);
// Builds pag_sort_region anew from pag_table_region (dumped at pag_debug 4).
void pag_clientregionsort();
// A text argument for a trace: "NULL" for a NULL pointer.
inline const char* pag_shown(const char* text) { return text ? text : "NULL"; }
