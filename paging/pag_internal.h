// Shared helpers of the paging library's sources: the trace test, reports
// through the error package, and the call-contract checks that end the
// program.  Not for use outside paging/.
#pragma once

#include "paging/pag_schema.h"
#include "support/err.h"

// Whether the package traces at this threshold (pag_debug above it).
inline bool pag_tracing(int above) { return pag_debug > above; }

// A debug line of fname.
[[gnu::format(printf, 2, 3)]] void pag_trace(const char* fname, const char* fmt, ...);
// A message that does not end the program (level is an err_level).
[[gnu::format(printf, 3, 4)]] void pag_log(const char* fname, int level, const char* fmt, ...);
// An internal error (level 5) ending the program with status 1.
[[noreturn, gnu::format(printf, 2, 3)]] void pag_internal(const char* fname, const char* fmt, ...);
// An internal error for a value that cannot occur, ending with status 20.
[[noreturn, gnu::format(printf, 2, 3)]] void pag_impossible(const char* fname, const char* fmt,
                                                            ...);
// "package not initialized" before pag_init.
void pag_needinit(const char* fname);
// "NULL '<param>' parameter" when p is NULL.
inline void pag_needarg(const char* fname, const void* p, const char* param) {
  if (p == nullptr) pag_internal(fname, "NULL '%s' parameter", param);
}

// Dumps a table of the message format (t), or only its row, to the log
// with the password in each table-edit entry masked: the entry is a text
// field, so the dump's own mask of password fields does not reach it.
void pag_dumpmsg(tableindex t, df_row* row = nullptr);

// The format definers, private steps of pag_init (pag_formats.cpp).
void pag_initrule();
void pag_initdevice();
void pag_initalias();
void pag_initregion();
void pag_initfilter();
void pag_initmsg();
