// Shared helpers of the table engine's sources: contract checks that end
// the program with an internal error, the trace test, the never-destroyed
// storage of the engine's process-wide state, key texts and the key-index
// calls.  Not for use outside table/.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "support/err.h"
#include "table/df.h"

// The package's reports, each under its function's name (ERR_FNAME).
// Internal error: logs under fname and ends the program with status 1.
[[noreturn, gnu::format(printf, 2, 3)]] void df_fatal(const char* fname, const char* fmt, ...);
// Error (level 4) that ends the program with status 1, with the system error
// (memory exhausted).
[[noreturn, gnu::format(printf, 2, 3)]] void df_fatalsys(const char* fname, const char* fmt, ...);
// A message that does not end the program (a refused line, a corrupt
// stream); errnoflag appends the system's error text.
[[gnu::format(printf, 4, 5)]] void df_log(const char* fname, int level, int errnoflag,
                                          const char* fmt, ...);
// A debug line, written whenever called (dumps; entry traces test
// df_tracing first).

[[gnu::format(printf, 2, 3)]] void df_trace(const char* fname, const char* fmt, ...);
inline bool df_tracing() { return df_debug > 8; }

void df_needinit(const char* fname);
// Table, format and field index contracts (messages name the parameter).
df_tabledef& df_needtable(const char* fname, tableindex t, const char* param = "tableindex");
df_formatdef& df_needformat(const char* fname, formatindex f, const char* param = "formatindex");
const df_fielddef& df_needfield(const char* fname, const df_formatdef& fmt, fieldindex fld);
void df_needrow(const char* fname, const void* row, const char* param = "row");

inline df_formatdef& df_tformat(tableindex t) { return df_formats[df_tables[t].format]; }

// Storage whose object is built at start-up and never destroyed: the
// engine's process-wide state is reclaimed with the process.  A request
// child of the server ends with exit, and destroying the tables there would
// free every row inherited from the parent, which writes to each of their
// pages and so copies the parent's whole heap into every child.
template <class T>
union df_neverdestroyed {
  T value;
  constexpr df_neverdestroyed() : value() {}
  ~df_neverdestroyed() {}
};

// The key text of a unique value: "%d", the text, or the entry name.
// False when a code has no entry (no text can be formed).
bool df_keytext(const df_fielddef& fd, const df_value& v, std::string& key);
// The same key text without a copy where the value holds it (a text
// value's own characters; else formed in scratch); NULL when a code has no
// entry.  Valid while the value and scratch are unchanged.
const char* df_keycstr(const df_fielddef& fd, const df_value& v, std::string& scratch);

// Key-index operations of a table; idx is the field's uniqueindex.
bool df_keyadd(df_tabledef& tab, int idx, const char* key, df_row* row);
df_row* df_keyfind(df_tabledef& tab, int idx, const char* key);
void df_keydelete(df_tabledef& tab, int idx, const char* key);
// Removes the key only when it maps to this row.
void df_keywithdraw(df_tabledef& tab, int idx, const char* key, const df_row* row);
void df_keyempty(df_tabledef& tab);
void df_keycreate(df_tabledef& tab, int idx, int hashsize);

// Whether a linked row of the table other than (skiprow, skippos) holds an
// equal value of the unique field: the test used without key index.
bool df_uniquesearch(tableindex t, fieldindex fld, const df_value& v, const df_row* skiprow,
                     int skippos);
// The counts behind that test, kept by every change to a linked row: the
// value at pos enters (delta 1) or leaves (-1) them, or every value of the
// row does.  Values of fields that the test does not count are passed over.
void df_countvalue(tableindex t, const df_row* row, int pos, int delta);
void df_countrow(tableindex t, const df_row* row, int delta);
// Whether the row is one of the table's linked rows.
bool df_islinked(const df_tabledef& tab, const df_row* row);

// The value writer's work once the new value is built (df_setvalue is its
// typed front end): the unique rule, the type and range tests, placement,
// the store.  The caller has checked the indexes and the row.  On DF_OK
// the payload of nv is taken over and nv holds whatever it replaced; on a
// refusal nv is untouched.  Internal errors as df_setvalue gives them,
// except with outside set (a value from outside input): a value that
// cannot be placed, or that would replace a value instead of being
// appended at index -1, is then DF_UNPLACEABLE before any other test.
// With absent set the caller vouches that the row holds no value of the
// field but, at index, the default the row was made with, and that no key
// of the field stands for the row: placement then need not look for a
// value of the field, nor the store withdraw the replaced default's key
// (the stream decoder keeps track of the fields of the row it fills).
inline constexpr int DF_UNPLACEABLE = -1;
int df_storevalue(tableindex t, fieldindex fld, df_row* row, int index, df_value& nv,
                  bool outside = false, bool absent = false);

// While one lives, the value grammar keeps what it read last and reuses it,
// since the values of a file repeat from line to line (8:00-17:00, 1-5):
// the calendar conversions of time points (the local time zone does not
// change while one file is read), and the range lists of range fields
// without a check callback (the list then follows from the text and the
// field alone).  The text file reader holds one for each file.
class df_readmemo {
 public:
  df_readmemo();
  ~df_readmemo();
  df_readmemo(const df_readmemo&) = delete;
  df_readmemo& operator=(const df_readmemo&) = delete;

  struct Entry {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    time_t value = 0;
  };
  static constexpr int kEntries = 8;
  Entry entries[kEntries];
  int used = 0;
  int next = 0;

  struct Ranges {
    const df_fielddef* field = nullptr;
    std::string text;
    df_rangelist ranges;
  };
  static constexpr int kRanges = 4;
  Ranges ranges[kRanges];
  int rangesnext = 0;

 private:
  df_readmemo* outer_;
};

// Spare payloads (df_spare.cpp): the room of freed rows' long texts and
// range lists, for the values made next.  df_sparekeep takes the payload of
// a value about to be freed when it has room (the value keeps an empty
// one); df_sparetext gives slot, when it has less room than n characters,
// an empty text with room for them if a spare has it; df_sparelist gives an
// empty list with room to a slot that has none.  df_sparedrop frees them.
void df_sparekeep(df_value& v);
void df_sparetextslow(std::string& slot, size_t n);
// Most texts fit the room their slot has: the look at the spares is kept
// out of line.
inline void df_sparetext(std::string& slot, size_t n) {
  if (n > slot.capacity()) df_sparetextslow(slot, n);
}
void df_sparelist(df_rangelist& slot);
void df_sparedrop();

// The value checks of df_scheck .. df_ercheck for a field whose table and
// index the caller has checked already (the readers, once per value).
int df_scheckfd(const df_fielddef& fd, const char* text, std::string& errmsg);
int df_icheckfd(const df_fielddef& fd, int32_t value, std::string& errmsg);
int df_bcheckfd(const df_fielddef& fd, int value, std::string& errmsg);
int df_trcheckfd(const df_fielddef& fd, int32_t low, int32_t high, std::string& errmsg);
int df_ircheckfd(const df_fielddef& fd, int32_t low, int32_t high, std::string& errmsg);
int df_echeckfd(const df_fielddef& fd, int code, std::string& errmsg);
int df_ercheckfd(const df_fielddef& fd, int low, int high, std::string& errmsg);
// df_readcheck for a field whose table and index the caller has checked.
int df_readcheckfd(tableindex t, const df_fielddef& fd, const char* text, std::string& errmsg,
                   int32_t& ivalue, int& bvalue, df_rangelist& trange, df_rangelist& irange,
                   int& evalue, df_rangelist& erange);
// The same for a text given by its bytes (it need not end in a NUL), the
// text reader's form: on success the value's payload is set (a STR value
// takes the text), else errmsg says why and the payload holds anything (the
// reader drops the value).
int df_readvalue(tableindex t, const df_fielddef& fd, std::string_view text, std::string& errmsg,
                 df_value& v);

// Trace text of one value ("TRUE", an entry name, "NULL", the mask ...).
std::string df_valuetrace(const df_fielddef& fd, const df_value& v);
