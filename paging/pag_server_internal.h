// Shared steps of the server request handlers (pag_server*.cpp, the table
// handlers included): typed access to one row's values, the request's
// answer flag, and the requester check.  Not for use outside paging/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "table/df.h"

// ---- one row's values ----

// The first value of a field, or nothing.
std::optional<int32_t> pag_rowint(tableindex t, fieldindex fld, const df_row* row);
std::optional<int> pag_rowenum(tableindex t, fieldindex fld, const df_row* row);
std::optional<int> pag_rowbool(tableindex t, fieldindex fld, const df_row* row);
const char* pag_rowstr(tableindex t, fieldindex fld, const df_row* row);

// The first value of a field the caller needs; without one the internal
// error "df_getfirst?value(table(t),field(f)) failed" ends the program.
int32_t pag_needint(const char* fname, tableindex t, fieldindex fld, const df_row* row);
int pag_needenum(const char* fname, tableindex t, fieldindex fld, const df_row* row);
const char* pag_needstr(const char* fname, tableindex t, fieldindex fld, const df_row* row);

// Sets a field's value: replaces its first value, else appends one.  false
// when the row has no room left (nothing changed).
bool pag_rowsetint(tableindex t, fieldindex fld, df_row* row, int32_t value);
bool pag_rowsetenum(tableindex t, fieldindex fld, df_row* row, int value);
bool pag_rowsetbool(tableindex t, fieldindex fld, df_row* row, int value);
bool pag_rowsetstr(tableindex t, fieldindex fld, df_row* row, const char* value);
// Appends a copy of a value (of this field's type, from a row of any
// format) as a value of fld: false when the row has no room left.
bool pag_rowappend(tableindex t, fieldindex fld, df_row* row, const df_value& v);
// Removes every value of the field.
void pag_rowdel(tableindex t, fieldindex fld, df_row* row);

// ---- the request ----

// This server's identifier text of message id ("%d_%s_%d" with this host
// and the server's port).
std::string pag_daemonmsgname(int id);
// Marks the request in progress as one that gets no answer at all (the
// dispatcher then writes nothing).
void pag_daemonnoanswer();
// Whether the request in progress is to be answered.
bool pag_daemonanswering();
// Starts the answer flag of a new request.
void pag_daemonanswerreset();

// Checks every action row's unixhost against the peer (trusted relays
// pass); 1 when the request may go on, 0 when every row has been answered
// noright.
int pag_daemonpeercheck(tableindex at, tableindex rt);

// Checks a whole table against a rule: 1 passes, else 0 with "rule %s: %s"
// logged as an internal error and the table dumped.  text receives the
// summary for an error row.
int pag_daemontablerule(const char* fname, const char* rule, tableindex t, std::string& text);
