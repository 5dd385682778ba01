// Text table writer: values, rows and whole tables as the text table file
// syntax that the reader takes back to the same rows.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "support/sup_lines.h"
#include "table/df_internal.h"
#include "table/df_io.h"
#include "table/df_iointernal.h"

// Turns table data into text table syntax, from single values up to rows and whole files.
// df_rowline joins the values of one row and quotes strings where needed, and df_writerow adds the
// line end and writes it. write_rows does this for a list of row pointers, taken in table order or
// from a sort index, or lets df_prettyrow format each row when a template is given. The functions
// taking a path wrap this in write_file, which opens and closes the stream and returns a DF_ code,
// while the row and stream writers return 1 or 0.
std::string df_writeivalue(int32_t value) { return std::to_string(value); }

// Puts the text in single quotes and doubles each single quote inside it: it's becomes 'it''s'.
std::string df_writefixstr(const char* text) {
  std::string out = "'";
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\'') out += '\'';
    out += *p;
  }
  out += '\'';
  return out;
}

std::string df_writesvalue(const char* text, int quote) {
  return quote ? df_writefixstr(text) : std::string(text);
}

std::string df_writebvalue(int value) { return value ? "TRUE" : "FALSE"; }

// Neither t nor fld is checked here, so they must be valid already. A code without an entry is
// fatal, as there would be no name to write. The text returned belongs to the enum list.
static const char* enum_name(tableindex t, fieldindex fld, int code) {
  static constexpr char ERR_FNAME[] = "df_writeevalue";
  const df_enumentry* e = df_enumcodefind(df_tformat(t).fields[fld].elist, code);
  if (e == nullptr) df_fatal(ERR_FNAME, "NULL return from df_enumcodefind(%d)", code);
  return e->name.c_str();
}

std::string df_writeevalue(tableindex t, fieldindex fld, int code) {
  static constexpr char ERR_FNAME[] = "df_writeevalue";
  df_needtable(ERR_FNAME, t);
  df_needfield(ERR_FNAME, df_tformat(t), fld);
  return enum_name(t, fld, code);
}

// Joins the ranges with commas and writes a range of one number without a dash: 1 to 1 and 3 to 5
// give "1,3-5". An empty list gives an empty string.
std::string df_writeirvalue(const df_rangelist& list) {
  std::string out;
  for (const df_range& r : list) {
    if (!out.empty()) out += ',';
    out += std::to_string(r.low);
    if (r.low != r.high) out += '-' + std::to_string(r.high);
  }
  return out;
}

// Same form as df_writeirvalue, with both bounds written as enum names.
std::string df_writeervalue(tableindex t, fieldindex fld, const df_rangelist& list) {
  static constexpr char ERR_FNAME[] = "df_writeervalue";
  df_needtable(ERR_FNAME, t);
  df_needfield(ERR_FNAME, df_tformat(t), fld);
  std::string out;
  for (const df_range& r : list) {
    if (!out.empty()) out += ',';
    out += enum_name(t, fld, r.low);
    if (r.low != r.high) {
      out += '-';
      out += enum_name(t, fld, r.high);
    }
  }
  return out;
}

namespace {

struct Calendar {
  // The defaults are midnight on the first day of 1970, which is also what local_fields returns
  // when the conversion fails.
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool epoch_day() const { return year == 1970 && month == 1 && day == 1; }
};

// Converts to local time, so the text written for a value depends on the time zone of the process.
Calendar local_fields(int32_t value) {
  time_t t = value;
  struct tm tm {};
  Calendar c;
  if (localtime_r(&t, &tm) == nullptr) return c;
  // The C library counts years from 1900 and months from 0: 124 and 0 stand for January 2024.
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  return c;
}

[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* fmt, ...) {
  char buf[64];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted to write, which can exceed the buffer. For 80
  // characters only the 63 that fit before the end mark are appended; an error, given as a
  // negative number, appends nothing.
  if (n > 0)
    out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

void write_bound(std::string& out, const Calendar& c, bool seconds) {
  // A bound on the first day of 1970 has no date part: a time of day.
  if (c.epoch_day()) {
    if (seconds)
      appendf(out, "%02d:%02d:%02d", c.hour, c.minute, c.second);
    else
      appendf(out, "%02d:%02d", c.hour, c.minute);
    return;
  }
  appendf(out, "%d/%d/%d", c.year, c.month, c.day);
  // Midnight is left out, so a bound is written as 2024/3/5, or as 2024/3/5+08:30 when it has a
  // time.
  if (c.hour == 0 && c.minute == 0 && c.second == 0) return;
  if (seconds)
    appendf(out, "+%02d:%02d:%02d", c.hour, c.minute, c.second);
  else
    appendf(out, "+%02d:%02d", c.hour, c.minute);
}

}  // namespace

std::string df_writetrvalue(const df_rangelist& list) {
  std::string out;
  for (const df_range& r : list) {
    if (!out.empty()) out += ',';
    Calendar lo = local_fields(r.low);
    Calendar hi = local_fields(r.high);
    // Both bounds of a range use the same form: 08:00 to 17:30:15 on the first day of 1970 is
    // written as 08:00:00-17:30:15.
    bool seconds = lo.second != 0 || hi.second != 0;
    write_bound(out, lo, seconds);
    if (r.low != r.high) {
      out += '-';
      write_bound(out, hi, seconds);
    }
  }
  return out;
}

// Strings come back raw, without quotes; df_rowline decides about quoting itself and does not send
// strings here.
std::string df_writevalue(tableindex t, const df_value& v) {
  const df_fielddef& fd = df_tformat(t).fields[v.field];
  switch (fd.ftype) {
    case DF_FIELD_STR:
      return v.str();
    case DF_FIELD_INT:
      return df_writeivalue(v.num());
    case DF_FIELD_BOOL:
      return df_writebvalue(v.num());
    case DF_FIELD_ENUM:
      return enum_name(t, v.field, v.num());
    case DF_FIELD_TRANGE:
      return df_writetrvalue(v.ranges());
    case DF_FIELD_IRANGE:
      return df_writeirvalue(v.ranges());
    case DF_FIELD_ERANGE:
      return df_writeervalue(t, v.field, v.ranges());
    default:
      df_fatal("df_writevalue", "unexpected field type %d", fd.ftype);
  }
}

// Whether a string must be quoted to read back as the same value.  One kind
// of value cannot be written so that it reads back: a column string that
// begins with a backslash, which the reader takes as a continuation mark or
// as garbage after one, quoted or not.
static bool needs_quotes(const std::string& s, int position, bool option) {
  // An empty column would vanish; an empty option reads back from "name=".
  if (s.empty()) return !option;
  // Blanks and line ends would split the value, and a single quote could be taken for the start or
  // end of a quoted text.
  if (s.find_first_of(" \t\r\n'") != std::string::npos) return true;
  if (s[0] == '"') return true;                   // would read as a quoted text
  if (s[0] == '#' && position == 0) return true;  // would read as a comment
  return false;
}

// The row line; secret values masked when redact is set (dumps and $dump).
std::string df_rowline(tableindex t, const df_row* row, int numbered, bool redact) {
  const df_formatdef& fmt = df_tformat(t);
  std::string out;
  // The number is the row's own rownum and not a count of lines, so in sorted output it still
  // names the place in the table.
  if (numbered) out = std::to_string(row->rownum) + ": ";
  for (int i = 0; i < row->valcnt(); ++i) {
    const df_value& v = *row->values[i];
    const df_fielddef& fd = fmt.fields[v.field];
    if (i > 0) out += ' ';
    if (fd.layout == NAMEVALUE) {
      out += fd.name;
      out += '=';
    }
    // Comes before the tests on the type, so a secret value of any type is replaced by the mask.
    if (redact && fd.secret) {
      out += ERR_SECRET_MASK;
    } else if (fd.ftype == DF_FIELD_STR) {
      const std::string& s = v.str();
      // COLUMNTOEOL text is written as it is, even with blanks in it. For a NAMEVALUE field, the
      // value a b is written after the equals sign as 'a b'.
      if (fd.layout != COLUMNTOEOL && needs_quotes(s, i, fd.layout == NAMEVALUE))
        out += df_writefixstr(s.c_str());
      else
        out += s;
    } else {
      out += df_writevalue(t, v);
    }
  }
  return out;
}

// Does not redact: secret values appear in full, so the result does not belong in a log.
std::string df_writerowvalue(tableindex t, const df_row* row, int numbered) {
  static constexpr char ERR_FNAME[] = "df_writerowvalue";
  df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  return df_rowline(t, row, numbered, false);
}

// Writes the line and its end in one call and returns 1 only if every byte was accepted.
int df_writerow(tableindex t, const df_row* row, FILE* stream, int numbered) {
  static constexpr char ERR_FNAME[] = "df_writerow";
  if (stream == nullptr) df_fatal(ERR_FNAME, "NULL 'stream' parameter");
  std::string line = df_writerowvalue(t, row, numbered);
  line += "\r\n";
  return std::fwrite(line.data(), 1, line.size(), stream) == line.size() ? 1 : 0;
}

namespace {

// Writes the rows in the given order; 1, or 0 after the first failed write.
template <class Rows>
int write_rows(const char* fname, tableindex t, const Rows& rows, FILE* stream, int numbered,
               const char* tmpl) {
  df_needinit(fname);
  df_needtable(fname, t);
  if (stream == nullptr) df_fatal(fname, "NULL 'stream' parameter");
  if (numbered != 0 && numbered != 1)
    df_fatal(fname, "invalid 'numbered' parameter value %d", numbered);
  if (df_tracing())
    df_trace(fname, "%s,%d,%s", df_tables[t].name.c_str(), numbered, tmpl ? tmpl : "NULL");
  for (const df_row* row : rows) {
    int ok;
    if (tmpl != nullptr) {
      // The text from the template goes out unchanged: no line end is added here, and numbered has
      // no effect.
      std::string text = df_prettyrow(t, row, tmpl);
      ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    } else {
      ok = df_writerow(t, row, stream, numbered);
    }
    // The stream's error flag is tested too, so an earlier failure still set on the stream also
    // ends the loop.
    if (!ok || std::ferror(stream)) {
      df_log(fname, ERR_ERROR, 1, "write failed for table %s", df_tables[t].name.c_str());
      return 0;
    }
  }
  return 1;
}

// The pointers do not own the rows, so the table must not change while the list is in use.
std::vector<const df_row*> table_order(tableindex t) {
  std::vector<const df_row*> rows;
  rows.reserve(df_tables[t].rows.size());
  for (const auto& r : df_tables[t].rows) rows.push_back(r.get());
  return rows;
}

std::vector<const df_row*> sort_order(const df_sortindex* s) {
  std::vector<const df_row*> rows;
  // A NULL sort index gives an empty list, so nothing is written and the call still succeeds.
  if (s != nullptr) rows.assign(s->rows.begin(), s->rows.end());
  return rows;
}

// Opens, writes and closes a file: 0, 1 (cannot open) or 2 (write failed).
template <class Write>
int write_file(const char* fname, const char* path, Write write) {
  if (path == nullptr) df_fatal(fname, "NULL 'path' parameter");
  // Opening with "w" empties an existing file at once. The smart pointer closes the stream if
  // write is left by an exception.
  std::unique_ptr<FILE, sup_fileclose> stream(std::fopen(path, "we"));
  if (!stream) return DF_NOOPEN;
  int ok = write(stream.get());
  // A full disk often shows only at the close: both count.
  if (std::fclose(stream.release()) != 0) {
    df_log(fname, ERR_ERROR, 1, "fclose failed for '%s'", path);
    ok = 0;
  }
  return ok ? DF_OK : DF_INVALID;
}

}  // namespace

int df_writef(tableindex t, FILE* stream, int numbered, const char* tmpl) {
  // Needed here although write_rows checks as well: table_order(t) is evaluated first and reads
  // df_tables[t] without a test.
  df_needtable("df_writef", t);
  return write_rows("df_writef", t, table_order(t), stream, numbered, tmpl);
}

// The rows come from the sort index alone, while t supplies the format, so the index must belong
// to this same table.
int df_writesortf(tableindex t, const df_sortindex* sortindex, FILE* stream, int numbered,
                  const char* tmpl) {
  return write_rows("df_writesortf", t, sort_order(sortindex), stream, numbered, tmpl);
}

int df_write(tableindex t, const char* path, const char* tmpl) {
  static constexpr char ERR_FNAME[] = "df_write";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  // Passes 0 for numbered, so a table file carries no row numbers in front of its lines.
  return write_file(ERR_FNAME, path, [&](FILE* stream) { return df_writef(t, stream, 0, tmpl); });
}

int df_sortwrite(tableindex t, const df_sortindex* sortindex, const char* path, const char* tmpl) {
  static constexpr char ERR_FNAME[] = "df_sortwrite";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  return write_file(ERR_FNAME, path,
                    [&](FILE* stream) { return df_writesortf(t, sortindex, stream, 0, tmpl); });
}
