// Table engine core (df_): formats, fields, enumeration and range lists,
// tables and rows, typed values, and the value grammar with its checks.
//
// A format is an ordered list of typed fields with layout and flags; a table
// is an ordered list of rows of one checked format; a row holds up to the
// format's maxvalue values, each tagged with the fieldindex it belongs to.
// Formats, tables and fields are named by small integers (formatindex,
// tableindex, fieldindex) assigned in definition order.
//
// State: one set per process in package variables (df_debug,
// df_initialized, df_data_revision, the 30 format slots and the 50 table
// slots).  The slots are never destroyed at exit: a forked child that ends
// with exit leaves its copy of the parent's rows alone, and the system
// reclaims them with the process; df_cleanup frees them when asked.  The
// text reader and writer, the binary stream, and the searches build on the
// same state; their declarations live in table/df_io.h.
//
// Life cycle: df_init after the error, string, utility and hash packages
// (time values, row-template macros and key indexes use them), then
// df_format, the field constructors and df_formatcheck, then df_table;
// df_cleanup forgets every format and table.
//
// Diagnostics: a broken call contract (bad index, NULL argument, limit
// exceeded, name defined twice) is an internal error that ends the program
// with status 1.  Data faults come back as the status codes below (df_status)
// or as a 0 result with a newly allocated message, never as an exit.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "table/df_pool.h"

using tableindex = int;
using formatindex = int;
using fieldindex = int;

// Results of every table-engine operation that reports a status.
enum df_status : int {
  DF_OK = 0,
  DF_NOOPEN = 1,        // the file cannot be opened
  DF_INVALID = 2,       // invalid or corrupted
  DF_EMPTY = 3,         // empty line, row without values
  DF_NOTFOUND = 4,      // not found, no such position
  DF_BADPATTERN = 5,    // empty or invalid regular expression
  DF_CONTINUE = 6,      // continuation line expected
  DF_NOTUNIQUE = 7,     // not unique
  DF_OUTOFRANGE = 8,    // out of range
  DF_ROWREFUSED = 9,    // refused by the whole-row check
  DF_REVISION = 10,     // incompatible stream version or data revision
  DF_CHECKSUM = 11,     // checksum mismatch
  DF_BADFORMAT = 12,    // incompatible format
  DF_NOTASCENDING = 13  // range not ascending
};

enum df_fieldtype : int {
  DF_FIELD_STR = 0,
  DF_FIELD_INT = 1,
  DF_FIELD_BOOL = 2,
  DF_FIELD_TRANGE = 3,
  DF_FIELD_IRANGE = 4,
  DF_FIELD_ENUM = 5,
  DF_FIELD_ERANGE = 6
};
inline constexpr int DF_FIELD_TYPES = 7;
// "STR", "INT", ... ; "UNKNOWN" outside 0..6.
const char* df_typename(int ftype);

enum df_layout : int { NAMEVALUE = 0, COLUMN = 1, COLUMNTOEOL = 2 };

inline constexpr int DF_MAXFORMATS = 30;
inline constexpr int DF_MAXFORMATNAME = 20;
inline constexpr int DF_MAXFIELDS = 100;
inline constexpr int DF_MAXUNIQUE = 2;
inline constexpr int DF_MAXTABLES = 50;

// ---- enumeration and range lists ----

struct df_enumentry {
  std::string name;
  int code = 0;
};
// Kept in ascending code order; a field refers to its list, never copies it.
using df_elist = std::vector<df_enumentry>;

// One {low, high} range: time values, integers or enumeration codes.
struct df_range {
  int32_t low = 0;
  int32_t high = 0;
  bool operator==(const df_range&) const = default;
};
// Ranges keep the order in which they were added; nothing sorts or merges them.
using df_rangelist = std::vector<df_range>;

// ---- callbacks supplied by a format's definer ----

struct df_row;

// Row check: nonzero accepts; 0 refuses with a message in errmsg.
using df_rowcheckfn = int (*)(tableindex t, df_row* row, std::string& errmsg);
// Reclaim: releases what the definer attached to the row; 0 is logged.
using df_reclaimfn = int (*)(tableindex t, df_row* row);

// Field checks, one signature per type: nonzero accepts, 0 refuses with a
// message in errmsg.  Range checks are called once per range.
using df_strcheckfn = int (*)(const char* name, const char* text, std::string& errmsg);
using df_intcheckfn = int (*)(const char* name, int checkrange, int32_t min, int32_t max,
                              int32_t value, std::string& errmsg);
using df_boolcheckfn = int (*)(const char* name, int value, std::string& errmsg);
using df_trangecheckfn = int (*)(const char* name, int32_t low, int32_t high, std::string& errmsg);
using df_irangecheckfn = int (*)(const char* name, int checkrange, int32_t min, int32_t max,
                                 int32_t low, int32_t high, std::string& errmsg);
using df_enumcheckfn = int (*)(const char* name, const df_elist* elist, int code,
                               std::string& errmsg);
using df_erangecheckfn = int (*)(const char* name, const df_elist* elist, int low, int high,
                                 std::string& errmsg);

// The seven check slots of a field, in type order; only the slot of the
// field's own type is used.
struct df_fieldcheckfn {
  df_strcheckfn s = nullptr;
  df_intcheckfn i = nullptr;
  df_boolcheckfn b = nullptr;
  df_trangecheckfn tr = nullptr;
  df_irangecheckfn ir = nullptr;
  df_enumcheckfn e = nullptr;
  df_erangecheckfn er = nullptr;
};

// ---- definitions (package state; read them, change them only through df_) ----

struct df_fielddef {
  std::string name;  // empty in an unused slot
  int ftype = DF_FIELD_INT;
  int layout = COLUMN;
  int optional = 1;
  int repeat = 0;
  int onevalue = 0;
  int unique = 0;
  int uniqueindex = -1;
  int checkrange = 0;
  df_fieldcheckfn cb;
  // Defaults: only the slot of the field's own type is set.
  int32_t divalue = 0;
  std::string dsvalue;
  int dbvalue = 0;
  df_rangelist dtrvalue;
  df_rangelist dirvalue;
  int devalue = 0;
  df_rangelist dervalue;
  int32_t min = 0;
  int32_t max = 0;
  const df_elist* elist = nullptr;
  // A password: traces and dumps show err_redact(value, secret).
  bool secret = false;
  // Whether df_formatcheck gave the field a row-template macro (a field
  // added after the check has none).
  bool macro = false;
};

struct df_formatdef {
  int checked = 0;
  std::string name;
  int maxvalue = 0;
  int fieldcnt = 0;
  df_rowcheckfn cb = nullptr;
  df_reclaimfn rcb = nullptr;
  int mi = -1;                      // macro format of the row templates
  std::vector<df_fielddef> fields;  // fieldcnt entries, room for DF_MAXFIELDS
  // The positional fields that are not optional, in field order: every new
  // row starts with their defaults.
  std::vector<fieldindex> rowdefaults;
};

// ---- rows and values ----

// A value: its field and a payload by the field's type (INT, BOOL and ENUM
// as an integer, STR as a string, the three range types as a range list).
struct df_value {
  fieldindex field = -1;
  std::variant<int32_t, std::string, df_rangelist> v;

  int32_t num() const { return *std::get_if<int32_t>(&v); }
  const std::string& str() const { return *std::get_if<std::string>(&v); }
  const df_rangelist& ranges() const { return *std::get_if<df_rangelist>(&v); }

  // Values live in the engine's slot pools (table/df_pool.h): no block
  // header, no general-heap traffic, and the address stays fixed for the
  // value's life as a heap block's does.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};

// What a format's definer attaches to a row (user data); the reclaim
// callback sees it before the row is freed, and it dies with the row.
struct df_rowdata {
  virtual ~df_rowdata() = default;
};

struct df_row {
  int linenum = 0;  // text line where the row began, stream line, or 0
  int rownum = 0;   // 1..n in table order; 0 while not linked
  int maxvalue = 0;
  // Positions 0..valcnt()-1; each value lives at a stable address, so a text
  // handed out by a reader survives other values moving.
  std::vector<std::unique_ptr<df_value>, df_poolallocator<std::unique_ptr<df_value>>> values;
  std::unique_ptr<df_rowdata> data;

  int valcnt() const { return static_cast<int>(values.size()); }

  // Rows live in the engine's slot pools too, beside their values.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;
};

// Key index of one unique field (the hash package underneath).
struct df_keyindex;
struct df_keyindex_free {
  void operator()(df_keyindex* k) const;
};

struct df_tabledef {
  formatindex format = -1;  // -1 marks a free slot
  std::string name;
  // Rows in table order; rows[i]->rownum == i + 1 for every linked row.
  std::vector<std::unique_ptr<df_row>> rows;
  std::array<std::unique_ptr<df_keyindex, df_keyindex_free>, DF_MAXUNIQUE> keys;
  // For each unique field without key index: how many values of the linked
  // rows have each key text, so that the unique test needs no walk.
  std::array<std::unordered_map<std::string, int>, DF_MAXUNIQUE> valuecounts;
  bool counts = false;  // whether any field is counted so
};

extern int df_debug;
extern bool df_initialized;
extern int df_data_revision;
// The format and table slots are never destroyed at exit (see df_state.cpp).
extern std::array<df_formatdef, DF_MAXFORMATS>& df_formats;
extern int df_formatcnt;
extern std::array<df_tabledef, DF_MAXTABLES>& df_tables;
extern int df_tablecnt;

// An always-empty list, handed out by readers for "no list".
extern const df_rangelist df_norange;

// ---- package ----

void df_init(int level, int revision);
void df_cleanup();

// ---- formats ----

formatindex df_format(const char* name, int maxvalue, df_rowcheckfn cb, df_reclaimfn rcb);
formatindex df_formatindex(const char* name);
const char* df_formatname(formatindex f);
const char* df_tformatname(tableindex t);
// Checks the layout rules and registers the format's row-template macros
// (field names, "$index", "$linenum", "$dump", "$if$") with cb_pretty.
void df_formatcheck(formatindex f);
void df_dumpformat(formatindex f);
// The row-template macro callback (a utl_macrofunc); it lives with the
// template expander.
bool cb_pretty(std::string_view name, std::optional<std::string>& value);

// ---- fields ----

fieldindex df_sfield(formatindex f, const char* name, int layout, int optional, int repeat,
                     int onevalue, int unique, df_strcheckfn cb, const char* dsvalue);
fieldindex df_ifield(formatindex f, const char* name, int layout, int optional, int repeat,
                     int onevalue, int unique, int checkrange, df_intcheckfn cb, int32_t divalue,
                     int32_t min, int32_t max);
fieldindex df_bfield(formatindex f, const char* name, int layout, int optional, int repeat,
                     int onevalue, df_boolcheckfn cb, int dbvalue);
fieldindex df_trfield(formatindex f, const char* name, int layout, int optional, int repeat,
                      int onevalue, df_trangecheckfn cb, const df_rangelist& dtrvalue);
fieldindex df_irfield(formatindex f, const char* name, int layout, int optional, int repeat,
                      int onevalue, int checkrange, df_irangecheckfn cb,
                      const df_rangelist& dirvalue, int32_t min, int32_t max);
fieldindex df_efield(formatindex f, const char* name, int layout, int optional, int repeat,
                     int onevalue, int unique, df_enumcheckfn cb, int devalue,
                     const df_elist* elist);
fieldindex df_erfield(formatindex f, const char* name, int layout, int optional, int repeat,
                      int onevalue, df_erangecheckfn cb, const df_rangelist& dervalue,
                      const df_elist* elist);
fieldindex df_mergeformat(formatindex target, formatindex source, fieldindex sourcefield);
fieldindex df_findfield(formatindex f, const char* name);
const char* df_fieldname(tableindex t, fieldindex fld);
const char* df_fieldformatname(formatindex f, fieldindex fld);
// Every attribute but uniqueindex and the callbacks; the texts and lists are
// the definition's own.
void df_getfield(formatindex f, fieldindex fld, const char*& name, int& ftype, int& layout,
                 int& optional, int& repeat, int& onevalue, int& unique, int& checkrange,
                 int32_t& divalue, const char*& dsvalue, int& dbvalue,
                 const df_rangelist*& dtrvalue, const df_rangelist*& dirvalue, int& devalue,
                 const df_rangelist*& dervalue, int32_t& min, int32_t& max, const df_elist*& elist);
int df_gettype(tableindex t, fieldindex fld);
// Marks a field as a secret (a password) or not; traces and dumps mask it,
// and so do the traces of row templates that insert it, before or after
// df_formatcheck.
void df_setsecret(formatindex f, fieldindex fld, bool secret);
bool df_fieldsecret(formatindex f, fieldindex fld);
// The definition of a field / format; internal error on a bad index.
const df_fielddef& df_fielddefof(formatindex f, fieldindex fld);
const df_formatdef& df_formatdefof(formatindex f);

// ---- enumeration lists (no initialised package needed) ----

void df_enumnew(const char* name, int code, df_elist* elist);
void df_enumold(df_elist* elist);
int df_enumfind(const df_elist* elist, const char* name);
const df_enumentry* df_enumcodefind(const df_elist* elist, int code);
void df_enumrange(const df_elist* elist, int& min, int& max);
void df_enumdump(const df_elist* elist);

// ---- range lists (no initialised package needed, but df_matchirange) ----

df_range& df_newirange(df_rangelist* list, int32_t low, int32_t high);
void df_oldirange(df_rangelist* list);
void df_copyirange(df_rangelist* target, const df_rangelist& source);
int df_checkirange(const df_rangelist& list, int32_t min, int32_t max);
int df_matchirange(const df_rangelist& list, int32_t value, int ftype);
void df_dumpirange(const df_rangelist& list, int ftype, const df_elist* elist);
// A time value as df_dumpirange writes it ("08:00:00", "2000/1/15",
// "2000/1/15+08:30:00").
std::string df_dumptime(time_t t);

// ---- tables ----

tableindex df_table(formatindex f, const char* name, int hashsize);
const char* df_tablename(tableindex t);
tableindex df_tableindex(const char* name);
int df_tablesize(tableindex t);
int df_tablerows(tableindex t);
void df_empty(tableindex t);
void df_copy(tableindex target, tableindex source);
int df_copyrow(tableindex target, df_row* trow, tableindex source, const df_row* srow);
// The formatindex of a table; internal error for an invalid index.
formatindex df_tableformat(tableindex t);
// 1 when the table keeps a key index for the (unique) field.
int df_haskeyindex(tableindex t, fieldindex fld);
// The row whose value of the field has this key text (the decimal integer,
// the string, the entry name); NULL when absent or when the table keeps no
// key index for the field.
df_row* df_keyrow(tableindex t, fieldindex fld, const char* key);

// ---- rows ----

std::unique_ptr<df_row> df_newrow(int maxvalue);
df_row* df_addrow(tableindex t, int position);
// Links a row that is in no table at 0 (first), -1 (last) or n (after row
// n).  On success the table takes the row over (row becomes empty) and the
// result is 1; a failed unique check gives 0 with a message, the row stays
// the caller's.
int df_linkrowindex(tableindex t, int position, std::unique_ptr<df_row>& row, std::string& errmsg,
                    int unique);
int df_uniquerow(tableindex t, df_row* row, std::string& errmsg);
void df_renumber(tableindex t);
int df_rowcheck(tableindex t, df_row* row, std::string& errmsg);
int df_checkrow(tableindex t, df_row* row);
df_row* df_findrow(tableindex t, int n, df_row*& previous);
int df_deleterow(tableindex t, int n);
df_row* df_deleterowptr(tableindex t, df_row* previous, df_row* row);
// Frees a row that is in no table, through the format's reclaim callback.
void df_oldrow(tableindex t, std::unique_ptr<df_row> row);

// ---- values: deletion ----

int df_deletevalue(tableindex t, df_row* row, int position);
void df_deletefieldvalue(tableindex t, fieldindex fld, df_row* row);
void df_oldvalue(tableindex t, df_row* row, int position);

// ---- values: readers (hand out the row's own texts and lists) ----

int df_getvalue(tableindex t, const df_row* row, int position, fieldindex& fld, int32_t& ivalue,
                const char*& svalue, int& bvalue, const df_rangelist*& trvalue,
                const df_rangelist*& irvalue, int& evalue, const df_rangelist*& ervalue);
// A newly allocated text of the value as the text writer writes it.
int df_getasciivalue(tableindex t, const df_row* row, int position, std::string& text);
int df_findfieldindex(tableindex t, fieldindex fld, const df_row* row);
int df_getfieldvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor, int32_t& ivalue,
                     const char*& svalue, int& bvalue, const df_rangelist*& trvalue,
                     const df_rangelist*& irvalue, int& evalue, const df_rangelist*& ervalue);

int df_getivalue(tableindex t, const df_row* row, int position, int32_t& value);
int df_getsvalue(tableindex t, const df_row* row, int position, const char*& value);
int df_getbvalue(tableindex t, const df_row* row, int position, int& value);
int df_gettrvalue(tableindex t, const df_row* row, int position, const df_rangelist*& value);
int df_getirvalue(tableindex t, const df_row* row, int position, const df_rangelist*& value);
int df_getevalue(tableindex t, const df_row* row, int position, int& value);
int df_getervalue(tableindex t, const df_row* row, int position, const df_rangelist*& value);

int df_getfieldivalue(tableindex t, fieldindex fld, const df_row* row, int& cursor, int32_t& value);
int df_getfieldsvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor,
                      const char*& value);
int df_getfieldbvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor, int& value);
int df_getfieldtrvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor,
                       const df_rangelist*& value);
int df_getfieldirvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor,
                       const df_rangelist*& value);
int df_getfieldevalue(tableindex t, fieldindex fld, const df_row* row, int& cursor, int& value);
int df_getfieldervalue(tableindex t, fieldindex fld, const df_row* row, int& cursor,
                       const df_rangelist*& value);

int df_getfirstivalue(tableindex t, fieldindex fld, const df_row* row, int32_t& value);
int df_getfirstsvalue(tableindex t, fieldindex fld, const df_row* row, const char*& value);
int df_getfirstbvalue(tableindex t, fieldindex fld, const df_row* row, int& value);
int df_getfirsttrvalue(tableindex t, fieldindex fld, const df_row* row, const df_rangelist*& value);
int df_getfirstirvalue(tableindex t, fieldindex fld, const df_row* row, const df_rangelist*& value);
int df_getfirstevalue(tableindex t, fieldindex fld, const df_row* row, int& value);
int df_getfirstervalue(tableindex t, fieldindex fld, const df_row* row, const df_rangelist*& value);

// ---- values: writers (copy what they are given); 0, 7 or 8 ----

int df_setvalue(tableindex t, fieldindex fld, df_row* row, int index, int32_t ivalue,
                const char* svalue, int bvalue, const df_rangelist& trvalue,
                const df_rangelist& irvalue, int evalue, const df_rangelist& ervalue);
// 1 when df_setvalue can place a value of the field at index (-1 or a
// position) without an internal error; for callers placing outside input.
int df_canset(tableindex t, fieldindex fld, const df_row* row, int index);
int df_setivalue(tableindex t, fieldindex fld, df_row* row, int index, int32_t value);
int df_setsvalue(tableindex t, fieldindex fld, df_row* row, int index, const char* value);
int df_setbvalue(tableindex t, fieldindex fld, df_row* row, int index, int value);
int df_settrvalue(tableindex t, fieldindex fld, df_row* row, int index, const df_rangelist& value);
int df_setirvalue(tableindex t, fieldindex fld, df_row* row, int index, const df_rangelist& value);
int df_setevalue(tableindex t, fieldindex fld, df_row* row, int index, int value);
int df_setervalue(tableindex t, fieldindex fld, df_row* row, int index, const df_rangelist& value);

// ---- value grammar and value checks ----

// Parses one value's text by the field's type and checks it; 1 with the
// value in the output of its type (a STR value is the text itself), or 0
// with a message.
int df_readcheck(tableindex t, fieldindex fld, const char* text, std::string& errmsg,
                 int32_t& ivalue, int& bvalue, df_rangelist& trange, df_rangelist& irange,
                 int& evalue, df_rangelist& erange);
// Reads the number that starts at pos in text[0..length): it ends at a
// character of delimiters or at the end; the character that ended it comes
// back in delimiter (0 at the end) and pos moves past it.  A nonzero
// required delimiter must be the one that ends the number.  1, or 0 with
// a message.
int df_readint(tableindex t, fieldindex fld, const char* text, int length, const char* delimiters,
               char required, int min, int max, int& pos, int& value, char& delimiter,
               std::string& errmsg);

int df_scheck(tableindex t, fieldindex fld, const char* text, std::string& errmsg);
int df_icheck(tableindex t, fieldindex fld, int32_t value, std::string& errmsg);
int df_bcheck(tableindex t, fieldindex fld, int value, std::string& errmsg);
int df_trcheck(tableindex t, fieldindex fld, int32_t low, int32_t high, std::string& errmsg);
int df_ircheck(tableindex t, fieldindex fld, int32_t low, int32_t high, std::string& errmsg);
int df_echeck(tableindex t, fieldindex fld, int code, std::string& errmsg);
int df_ercheck(tableindex t, fieldindex fld, int low, int high, std::string& errmsg);
