// Package state of the table engine, its start and end, and the contract
// checks every other source of the package begins with.
#include "table/df_internal.h"

int df_debug = 0;
// Set by df_init and cleared at the end of df_cleanup; df_needinit tests it.
bool df_initialized = false;
int df_data_revision = 0;
namespace {

// Held so that no destructor runs at exit; the references below give the arrays their plain names.
df_neverdestroyed<std::array<df_formatdef, DF_MAXFORMATS>> format_slots;
df_neverdestroyed<std::array<df_tabledef, DF_MAXTABLES>> table_slots;

}  // namespace

std::array<df_formatdef, DF_MAXFORMATS>& df_formats = format_slots.value;
int df_formatcnt = 0;
std::array<df_tabledef, DF_MAXTABLES>& df_tables = table_slots.value;
int df_tablecnt = 0;
// The empty list that the typed writers pass for range parameters their field type does not use.
const df_rangelist df_norange;

// Does not come back to its caller, and the checks below rely on that: df_needtable goes straight
// on to index df_tables after it.
void df_fatal(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_INTERNAL, 0, 0, 1, 1, fmt, ap);
  va_end(ap);
  // The error package returns only when a fatal exit is already under way.
  err_fatalend(1);
}

// Differs from df_fatal in its level and in setting the errno flag, for failures of system calls.
void df_fatalsys(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_ERROR, 0, 1, 1, 1, fmt, ap);
  va_end(ap);
  err_fatalend(1);
}

void df_log(const char* fname, int level, int errnoflag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, level, 0, errnoflag, 0, 0, fmt, ap);
  va_end(ap);
}

// Makes no test of its own whether tracing is on; callers ask df_tracing() first, which also
// spares them building the arguments.
void df_trace(const char* fname, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  err_vlogf(fname, ERR_DEBUG, 0, 0, 0, 0, fmt, ap);
  va_end(ap);
}

void df_needinit(const char* fname) {
  if (!df_initialized) df_fatal(fname, "package not initialized");
}

// Valid indexes run from 0 to df_tablecnt - 1, so with no tables even 0 is fatal. param is the
// parameter name shown in the message.
df_tabledef& df_needtable(const char* fname, tableindex t, const char* param) {
  if (t < 0 || t >= df_tablecnt) df_fatal(fname, "invalid '%s' parameter value %d", param, t);
  return df_tables[t];
}

df_formatdef& df_needformat(const char* fname, formatindex f, const char* param) {
  if (f < 0 || f >= df_formatcnt) df_fatal(fname, "invalid '%s' parameter value %d", param, f);
  return df_formats[f];
}

const df_fielddef& df_needfield(const char* fname, const df_formatdef& fmt, fieldindex fld) {
  if (fld < 0 || fld >= fmt.fieldcnt)
    df_fatal(fname, "invalid 'fieldindex' parameter value %d", fld);
  return fmt.fields[fld];
}

void df_needrow(const char* fname, const void* row, const char* param) {
  if (row == nullptr) df_fatal(fname, "NULL '%s' parameter", param);
}

static void df_emptyformat(df_formatdef& f) { f = df_formatdef{}; }

// The format becomes -1 because 0 is a valid format index.
static void df_emptytable(df_tabledef& t) {
  t.rows.clear();
  for (auto& k : t.keys) k.reset();
  for (auto& c : t.valuecounts) c.clear();
  t.counts = false;
  t.name.clear();
  t.format = -1;
}

void df_init(int level, int revision) {
  static constexpr char ERR_FNAME[] = "df_init";
  df_debug = level;
  df_data_revision = revision;
  if (df_tracing()) df_trace(ERR_FNAME, "%d,%d", level, revision);
  df_initialized = true;
  for (auto& f : df_formats) df_emptyformat(f);
  for (auto& t : df_tables) df_emptytable(t);
  df_tablecnt = 0;
}

void df_cleanup() {
  static constexpr char ERR_FNAME[] = "df_cleanup";
  df_needinit(ERR_FNAME);
  // Has to come before the state is torn down, as do the df_empty calls, which need the table
  // count and the formats.
  if (df_tracing()) df_trace(ERR_FNAME, " ");
  // Rows go first, each through its format's reclaim callback as every
  // freed row does, while the callbacks still see their formats.
  for (tableindex t = 0; t < df_tablecnt; ++t) df_empty(t);
  for (auto& t : df_tables) df_emptytable(t);
  for (auto& f : df_formats) df_emptyformat(f);
  // Freed rows leave their payloads in the spares, so these are dropped after the tables are
  // emptied; any earlier and they would fill again.
  df_sparedrop();
  df_formatcnt = 0;
  df_tablecnt = 0;
  df_initialized = false;
}

// The names stand in the order of the field type codes, so a new type needs its name at the same
// place. A code outside the range, such as -1, gives "UNKNOWN" instead of reading past the array.
const char* df_typename(int ftype) {
  static constexpr const char* names[] = {"STR",    "INT",  "BOOL",  "TRANGE",
                                          "IRANGE", "ENUM", "ERANGE"};
  if (ftype < 0 || ftype >= DF_FIELD_TYPES) return "UNKNOWN";
  return names[ftype];
}
