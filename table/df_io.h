// Table engine I/O (df_): text table files, row templates, the binary table
// stream, searching, sorting, filtering, comparing and dumping tables.
//
// Text table files hold one row per line: the positional fields first as
// blank-separated columns, then name=value options; "#" in the first column
// starts a comment, a lone backslash token continues a row on the next line,
// values may be quoted with ' or " (a doubled quote stands for one).  The
// writer produces lines that the reader takes back to the same rows, except
// for a column string that begins with a backslash (a continuation mark to
// the reader, quoted or not).
//
// The binary table stream carries one table: a 40-byte header (version 1,
// the data revision, the format name, row count, body size, checksum), then
// the rows; every integer is four bytes, most significant byte first.  Any
// number of streams may follow one another on one descriptor.
//
// State: the row-template variables df_macrotable and df_macrorow, set by
// each df_prettyrow (template expansion is not re-entrant).  Everything else
// lives in the core's tables (table/df.h).
//
// Diagnostics: broken call contracts are internal errors (status 1).  Bad
// input (a text line, a stream) never ends the program: text lines are
// logged with file and line and dropped; a stream read returns a status
// (2, 10, 11, 12) with its message logged and the table as it was.  Fields
// marked secret appear as "********" in every dump and trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/df.h"

// ---- text table file reader ----

// Reads a text table file into the table (rows appended): 0 every line
// good, 1 the file cannot be opened (nothing logged), 2 some line failed.
int df_read(tableindex t, const char* path);
// Reads every line of an open stream: 1 when no line failed and the stream
// read without error, else 0 (each failure logged with path and line number).
int df_readf(tableindex t, FILE* stream, const char* path);
// Parses one line into the row under construction.  state is -1 (no row),
// a fieldindex (positional part) or -2 (option part); the caller keeps state
// and row between lines.  0 row complete and linked at position, 2 line
// wrong (errmsg set, row freed), 3 empty line, 6 continuation expected.
int df_readrow(tableindex t, int linenum, int& state, std::unique_ptr<df_row>& row,
               const char* line, int position, std::string& errmsg);
// Appends a value to a row under construction (the text is copied, a range
// list taken over); NULL with a message when the row is full.
df_value* df_newfield(tableindex t, fieldindex fld, df_row* row, int32_t ivalue, const char* svalue,
                      int bvalue, df_rangelist&& trange, df_rangelist&& irange, int evalue,
                      df_rangelist&& erange, std::string& errmsg);
// The next possibly quoted token of a positional string field, starting at
// pos; 1 with the token, or 0 with a message.
int df_readquote(tableindex t, fieldindex fld, size_t& pos, std::string& token,
                 std::string_view line, std::string& errmsg);

// ---- value writers (each returns new text) ----

std::string df_writeivalue(int32_t value);
std::string df_writesvalue(const char* text, int quote);
std::string df_writefixstr(const char* text);
std::string df_writebvalue(int value);
std::string df_writeevalue(tableindex t, fieldindex fld, int code);
std::string df_writeirvalue(const df_rangelist& list);
std::string df_writeervalue(tableindex t, fieldindex fld, const df_rangelist& list);
std::string df_writetrvalue(const df_rangelist& list);
// The text of one value as the row writer writes it, strings unquoted.
std::string df_writevalue(tableindex t, const df_value& v);

// ---- rows and tables as text ----

struct df_sortindex;

// One row as a text table line without line end ("%d: " first when numbered).
std::string df_writerowvalue(tableindex t, const df_row* row, int numbered);
// The line followed by "\r\n"; 1, or 0 when the stream reports a write error.
int df_writerow(tableindex t, const df_row* row, FILE* stream, int numbered);
// Every row in table order, as lines or through a template (no line end
// added); 1, or 0 when a write failed (logged).
int df_writef(tableindex t, FILE* stream, int numbered, const char* tmpl);
// Creates or truncates the file and writes the table unnumbered: 0 good,
// 1 the file cannot be opened (nothing logged), 2 a write or the close
// failed (logged).
int df_write(tableindex t, const char* path, const char* tmpl);
// The same in the order of a sort index; a NULL index writes nothing.
int df_writesortf(tableindex t, const df_sortindex* sortindex, FILE* stream, int numbered,
                  const char* tmpl);
int df_sortwrite(tableindex t, const df_sortindex* sortindex, const char* path, const char* tmpl);

// ---- row templates ----

extern tableindex df_macrotable;
extern const df_row* df_macrorow;

// Expands a template of %field%, %$index%, %$linenum%, %$dump% and
// %$if$field=pattern?then:else% macros for one row.
std::string df_prettyrow(tableindex t, const df_row* row, const char* tmpl);
// The macro callback of every checked format's macro set.
bool cb_pretty(std::string_view name, std::optional<std::string>& value);

// ---- binary table stream ----

inline constexpr int MESSAGE_HEADER_SIZE = 40;
inline constexpr int DF_STREAM_VERSION = 1;
inline constexpr int DF_STREAM_NAMELEN = 20;
// A stream read from a socket may not announce a larger body, unless the
// process sets a limit of its own (df_setstreamlimit).
inline constexpr int32_t DF_STREAM_SOCKETLIMIT = 16 * 1024 * 1024;
// The body buffer grows by at most this much per read.
inline constexpr int32_t DF_STREAM_READSTEP = 1024 * 1024;

struct df_streamheader {
  int32_t version = 0;
  int32_t level = 0;
  std::string format;
  int32_t rowcnt = 0;
  int32_t size = 0;
  int32_t csum = 0;
};

// Writes the table, or only the given row, as one stream: 1, or 0 when a
// write fell short (already logged by the descriptor layer).
int df_streamwrite(tableindex t, int fd, const df_row* row);
// Reads one stream and appends its rows: 0, 2, 10, 11 or 12.
int df_streamread(tableindex t, int fd);
// Sets the largest body a stream read from a socket may announce (the
// limit guards a server against its clients; a client reading its own
// server's answers allows more) and returns the previous limit.  The body
// grows only as its bytes arrive whatever the limit.
int32_t df_setstreamlimit(int32_t limit);
// Reads and checks only the header: 0, 2, 10 or 12; the body stays unread.
int df_streamhdrread(tableindex t, int fd, int32_t& version, int32_t& level, std::string& format,
                     int32_t& rowcnt, int32_t& size, int32_t& csum);

// Internal steps of the stream, each testable on its own.
void df_streamsize(tableindex t, const df_row* row, int32_t& size, int32_t& rowcnt);
void df_streamencbody(tableindex t, const df_row* row, unsigned char* buffer, int32_t size);
int32_t df_streamchecksum(const unsigned char* buffer, int32_t size);
void df_streamencheader(unsigned char* buffer, int32_t version, int32_t level,
                        const char* formatname, int32_t rowcnt, int32_t size, int32_t csum);
df_streamheader df_streamdecheader(const unsigned char* buffer);
// Decodes rowcnt rows of a body into the table: 0, or 2 (corrupt; every row
// this call appended removed again).
int df_streamdecbody(tableindex t, const unsigned char* buffer, int32_t rowcnt, int32_t size);

// ---- search, sort index, filter, comparison ----

// A comparator: negative when row1 sorts before row2.
using df_comparefn = int (*)(tableindex t, const df_row* row1, const df_row* row2);

// Rows in sorted order; refers to the table's rows and owns only its array.
struct df_sortindex {
  int n = 0;
  std::vector<df_row*> rows;
};

// The first row for NULL, else the row after the given one; NULL at the end.
df_row* df_nextrow(tableindex t, const df_row* row);
// 0 with the cursor on the next row after it whose field holds the value
// (for range fields: contains it); 4 with the cursor NULL when none.
int df_findrowcol(tableindex t, fieldindex fld, df_row*& cursor, int32_t ivalue, const char* svalue,
                  int bvalue, int32_t tvalue, int32_t irvalue, int evalue, int ervalue);
// 0 / 4 as above for a field text that the extended expression matches;
// 5 with the cursor NULL for an empty or invalid pattern.
int df_regexrowcol(tableindex t, fieldindex fld, df_row*& cursor, const char* pattern);
// The same over a sort index from position on (the position itself
// included); 4 with position -1 when none or for a NULL index.
int df_findsortcol(tableindex t, fieldindex fld, const df_sortindex* sortindex, int& position,
                   int32_t ivalue, const char* svalue, int bvalue, int32_t tvalue, int32_t irvalue,
                   int evalue, int ervalue);
int df_regexsortcol(tableindex t, fieldindex fld, const df_sortindex* sortindex, int& position,
                    const char* pattern);
// A sort index of all rows by heap sort, or NULL for a table without rows
// (and, logged, when memory runs out).
std::unique_ptr<df_sortindex> df_sort(tableindex t, df_comparefn cmp);
void df_oldsort(std::unique_ptr<df_sortindex>& sortindex);
// Keeps (keep 1) or drops (keep 0) the rows whose field's first value
// matches; 1 done (also for an empty pattern), 0 with errmsg for a pattern
// that does not compile.
int df_filter(tableindex t, fieldindex fld, const char* pattern, int icase, int keep,
              std::string& errmsg);
// 1 when both hold the same values in the same order; with report set the
// first difference is logged.
int df_diff(tableindex t1, tableindex t2, int report);
int df_diffrow(tableindex t1, const df_row* row1, tableindex t2, const df_row* row2, int report);

// ---- trace output (debug level, whenever called) ----

void df_dump(tableindex t);
void df_dumprow(tableindex t, const df_row* row);
void df_dumpsort(tableindex t, const df_sortindex* sortindex);
