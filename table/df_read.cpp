// Text table file reader: lines into rows.  A row's positional fields come
// first as blank-separated columns, then name=value options; a lone
// backslash token continues the row on the next line.  Every value goes
// through the value grammar and checks; a complete row through the row check
// and the unique link.
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/sup_lines.h"
#include "table/df_internal.h"
#include "table/df_io.h"
#include "table/df_iointernal.h"

namespace {

constexpr int STATE_NONE = -1;
constexpr int STATE_OPTIONS = -2;

// Most bytes are above the blank and fail the first test.
bool is_blank(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

[[gnu::always_inline]] inline void skip_blanks(std::string_view line, size_t& pos) {
  // Mostly a single space parts two tokens.
  if (pos + 1 < line.size() && line[pos] == ' ' && !is_blank(line[pos + 1])) {
    ++pos;
    return;
  }
  while (pos < line.size() && is_blank(line[pos])) ++pos;
}

bool only_blanks_from(std::string_view line, size_t pos) {
  skip_blanks(line, pos);
  return pos >= line.size();
}

// Reads a quoted text starting at the quote character at pos: doubled quotes
// stand for one.  Returns false when the closing quote is missing; on success
// pos is just after the closing quote and out is the text: a view into the
// line, or into buffer when doubled quotes had to be undone.
bool take_quoted(std::string_view line, size_t& pos, std::string& buffer, std::string_view& out) {
  char q = line[pos++];
  // Mostly the text holds no quote: it is the line's own bytes.
  size_t first = line.find(q, pos);
  if (first == std::string_view::npos) return false;
  if (first + 1 >= line.size() || line[first + 1] != q) {
    out = line.substr(pos, first - pos);
    pos = first + 1;
    return true;
  }
  buffer.clear();
  while (pos < line.size()) {
    // The text up to the next quote goes over in one piece.
    size_t quote = line.find(q, pos);
    if (quote == std::string_view::npos) return false;
    buffer.append(line.substr(pos, quote - pos));
    pos = quote + 1;
    if (pos < line.size() && line[pos] == q) {
      buffer += q;
      ++pos;
    } else {
      out = buffer;
      return true;
    }
  }
  return false;
}

// A token that starts with a backslash: a continuation mark when it is short
// and the last thing on the line (6), else garbage (2).
int backslash_token(std::string_view token, std::string_view line, size_t after,
                    std::string& errmsg) {
  if (token.size() <= 2 && only_blanks_from(line, after)) return DF_CONTINUE;
  errmsg = "trailing garbage after line continue character";
  return DF_INVALID;
}

// The fields that have a value in the row (a caller's row may hold anything).
// Plain words: std::bitset's reference proxies cost more than the test.
struct fieldset {
  uint64_t words[(DF_MAXFIELDS + 63) / 64] = {};
  bool has(fieldindex f) const { return (words[f >> 6] >> (f & 63)) & 1; }
  void add(fieldindex f) { words[f >> 6] |= uint64_t{1} << (f & 63); }
};
fieldset fields_of(const df_row& row) {
  fieldset seen;
  for (const auto& v : row.values)
    if (v->field >= 0 && v->field < DF_MAXFIELDS) seen.add(v->field);
  return seen;
}

// The first field without the optional flag that is not among the fields
// seen in a row.
const df_fielddef* missing_required(const df_formatdef& fmt, const fieldset& seen) {
  for (fieldindex f = 0; f < fmt.fieldcnt; ++f)
    if (!fmt.fields[f].optional && !seen.has(f)) return &fmt.fields[f];
  return nullptr;
}

// Appends a value to a row under construction; NULL with a message when the
// row is full.
[[gnu::always_inline]] inline df_value* append_value(tableindex t, df_row* row,
                                                     std::unique_ptr<df_value>&& v,
                                                     std::string& errmsg) {
  if (row->valcnt() >= row->maxvalue) {
    errmsg = err_traceFmtAlloc("too many values, maximum allowed is %d", row->maxvalue);
    return nullptr;
  }
  df_value* added = v.get();
  row->values.push_back(std::move(v));
  // A row being read is mostly not in a table yet (no row number).
  if (row->rownum > 0 && df_tables[t].counts && df_islinked(df_tables[t], row))
    df_countvalue(t, row, row->valcnt() - 1, 1);
  return added;
}

// Parses and checks one value's text, then appends it; a text value takes
// the token's own text.
[[gnu::always_inline]] inline bool add_value(tableindex t, fieldindex fld, const df_fielddef& fd,
                                             df_row* row, std::string_view text,
                                             std::string& errmsg) {
  auto v = std::make_unique<df_value>();
  v->field = fld;
  if (df_readvalue(t, fd, text, errmsg, *v) == 0) return false;
  return append_value(t, row, std::move(v), errmsg) != nullptr;
}

// Whether two texts are the same; a name of a few bytes is compared in one
// or two loads of each instead of a call of memcmp.
bool same_name(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n > 16) return std::memcmp(p, q, n) == 0;
  // Two loads that overlap in the middle cover every byte.
  auto same = [&]<typename Word>(Word) {
    Word x, y, u, v;
    std::memcpy(&x, p, sizeof x);
    std::memcpy(&y, q, sizeof y);
    std::memcpy(&u, p + n - sizeof u, sizeof u);
    std::memcpy(&v, q + n - sizeof v, sizeof v);
    return x == y && u == v;
  };
  if (n >= 8) return same(uint64_t{});
  if (n >= 4) return same(uint32_t{});
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// The option field of that name (names are exact and case-sensitive, as
// df_findfield compares them), or -1.  The options of a file tend to follow
// the format's order, so the search starts after the field found last.
fieldindex find_option(const df_formatdef& fmt, std::string_view name, fieldindex& hint) {
  const df_fielddef* fields = fmt.fields.data();
  const int count = fmt.fieldcnt;
  fieldindex f = hint;
  for (int k = 0; k < count; ++k) {
    if (++f >= count) f = 0;
    if (same_name(fields[f].name, name)) {
      hint = f;
      return f;
    }
  }
  return -1;
}

}  // namespace

df_value* df_newfield(tableindex t, fieldindex fld, df_row* row, int32_t ivalue, const char* svalue,
                      int bvalue, df_rangelist&& trange, df_rangelist&& irange, int evalue,
                      df_rangelist&& erange, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_newfield";
  df_needrow(ERR_FNAME, row);
  const df_formatdef& fmt = df_tformat(t);
  const df_fielddef& fd = df_needfield(ERR_FNAME, fmt, fld);
  auto v = std::make_unique<df_value>();
  v->field = fld;
  switch (fd.ftype) {
    case DF_FIELD_STR:
      if (svalue == nullptr) df_fatal(ERR_FNAME, "NULL 'svalue' parameter");
      v->v = std::string(svalue);
      break;
    case DF_FIELD_INT:
      v->v = ivalue;
      break;
    case DF_FIELD_BOOL:
      v->v = static_cast<int32_t>(bvalue);
      break;
    case DF_FIELD_ENUM:
      v->v = static_cast<int32_t>(evalue);
      break;
    case DF_FIELD_TRANGE:
      v->v = std::move(trange);
      break;
    case DF_FIELD_IRANGE:
      v->v = std::move(irange);
      break;
    case DF_FIELD_ERANGE:
      v->v = std::move(erange);
      break;
    default:
      df_fatal(ERR_FNAME, "unexpected field type %d", fd.ftype);
  }
  return append_value(t, row, std::move(v), errmsg);
}

namespace {

// Word-at-a-time scanning: eight bytes of a line read as one word, its
// first byte the lowest.
static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x8080808080808080u;

uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high bit of each byte of w that is below b (at most 0x80), or 0.  The
// lowest flag is exact, since no borrow reaches the first such byte; the
// flags above it may not be, and are not used.
constexpr uint64_t bytes_below(uint64_t w, uint8_t b) { return (w - kOnes * b) & ~w & kHigh; }

// The index in its word of the byte of the lowest flag.
size_t first_flagged(uint64_t flags) { return static_cast<size_t>(std::countr_zero(flags)) / 8; }

// The first '=' from pos on, or npos.  Option names are short: the first
// word mostly holds the '=', which a test of the word finds sooner than a
// call of memchr.
size_t find_equals(std::string_view line, size_t pos) {
  if (pos + 8 <= line.size()) {
    // A byte of the word that is '=' becomes a zero byte.
    uint64_t equals = bytes_below(word_at(line.data() + pos) ^ (kOnes * '='), 1);
    if (equals != 0) return pos + first_flagged(equals);
    pos += 8;
  }
  return line.find('=', pos);
}

// The blank-separated token at pos.  A word none of whose bytes is at or
// below the space holds no blank; in one that has such a byte, the first
// one is a blank or a control character of the token.
std::string_view bare_token(std::string_view line, size_t& pos) {
  const char* p = line.data();
  const size_t n = line.size();
  size_t start = pos;
  while (pos + 8 <= n) {
    uint64_t low = bytes_below(word_at(p + pos), ' ' + 1);
    if (low == 0) {
      pos += 8;
      continue;
    }
    pos += first_flagged(low);
    if (is_blank(p[pos])) return line.substr(start, pos - start);
    ++pos;
  }
  while (pos < n && !is_blank(p[pos])) ++pos;
  return line.substr(start, pos - start);
}

// df_readquote with the token as a view into the line or into buffer.
int read_quoted_token(tableindex t, fieldindex fld, size_t& pos, std::string& buffer,
                      std::string_view& token, std::string_view line, std::string& errmsg) {
  skip_blanks(line, pos);
  if (pos >= line.size()) {
    errmsg = "missing value";
    return 0;
  }
  char c = line[pos];
  if (c == '\'' || c == '"') {
    if (!take_quoted(line, pos, buffer, token)) {
      errmsg = err_traceFmtAlloc("no endquote for %s", df_fieldname(t, fld));
      return 0;
    }
    if (pos < line.size() && !is_blank(line[pos])) {
      errmsg = err_traceFmtAlloc("no space after %s trailing quote", df_fieldname(t, fld));
      return 0;
    }
    return 1;
  }
  token = bare_token(line, pos);
  return 1;
}

}  // namespace

int df_readquote(tableindex t, fieldindex fld, size_t& pos, std::string& token,
                 std::string_view line, std::string& errmsg) {
  std::string buffer;
  std::string_view text;
  if (read_quoted_token(t, fld, pos, buffer, text, line, errmsg) == 0) return 0;
  token.assign(text);
  return 1;
}

// The positional part: fields from state on.  Returns -1 when the part is
// done (state becomes -2), or a result for the caller.
static int read_positional(tableindex t, const df_formatdef& fmt, int& state, df_row* row,
                           std::string_view line, size_t& pos, std::string& errmsg) {
  fieldindex fld = state;
  std::string buffer;  // a quoted token with doubled quotes undone
  while (fld < fmt.fieldcnt && fmt.fields[fld].layout != NAMEVALUE) {
    const df_fielddef& fd = fmt.fields[fld];
    std::string_view token;
    bool have = false;
    skip_blanks(line, pos);
    if (pos < line.size()) {
      have = true;
      if (fd.layout == COLUMNTOEOL) {
        size_t end = line.size();
        while (end > pos && is_blank(line[end - 1])) --end;
        token = line.substr(pos, end - pos);
        pos = line.size();
      } else if (fd.ftype == DF_FIELD_STR) {
        if (read_quoted_token(t, fld, pos, buffer, token, line, errmsg) == 0) return DF_INVALID;
      } else {
        token = bare_token(line, pos);
      }
    }
    if (!have) {
      bool ends = fd.repeat ? row->valcnt() >= fmt.fieldcnt : fd.optional != 0;
      if (!ends && fd.repeat && fd.optional) ends = true;
      if (ends) {
        state = STATE_OPTIONS;
        pos = line.size();
        return -1;
      }
      if (fld == 0) return DF_EMPTY;
      errmsg = err_traceFmtAlloc("missing %s", fd.name.c_str());
      return DF_INVALID;
    }
    if (!token.empty() && token[0] == '\\') {
      int rc = backslash_token(token, line, pos, errmsg);
      if (rc == DF_CONTINUE) state = fld;
      return rc;
    }
    if (!add_value(t, fld, fd, row, token, errmsg)) return DF_INVALID;
    if (!fd.repeat) ++fld;
  }
  state = STATE_OPTIONS;
  return -1;
}

// The option part: name=value pairs to the end of the line.  seen becomes
// the fields that have a value in the row.
static int read_options(tableindex t, const df_formatdef& fmt, int& state, df_row* row,
                        std::string_view line, size_t& pos, fieldset& seen, std::string& errmsg) {
  fieldindex hint = -1;
  std::string buffer;  // a quoted value with doubled quotes undone
  // A field without repeat takes one value; the row may hold values from
  // the lines before a continuation already.
  seen = fields_of(*row);
  for (;;) {
    skip_blanks(line, pos);
    if (pos >= line.size()) {
      if (row->valcnt() == 0) return DF_EMPTY;
      state = STATE_NONE;  // complete
      return DF_OK;
    }
    size_t eq = find_equals(line, pos);
    bool bare = eq == std::string_view::npos;
    std::string_view name = line.substr(pos, (bare ? line.size() : eq) - pos);
    pos = bare ? line.size() : eq + 1;
    if (!name.empty() && name[0] == '\\') {
      if (bare) {
        size_t end = name.size();
        while (end > 0 && is_blank(name[end - 1])) --end;
        if (end <= 2) {
          state = STATE_OPTIONS;
          return DF_CONTINUE;
        }
      }
      errmsg = "trailing garbage after line continue character";
      return DF_INVALID;
    }
    // A bare name at the end of a CR LF line keeps no CR.
    if (bare)
      while (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    fieldindex fld = find_option(fmt, name, hint);
    if (fld < 0 || fmt.fields[fld].layout != NAMEVALUE) {
      errmsg = err_traceFmtAlloc("invalid option '%s'", std::string(name).c_str());
      return DF_INVALID;
    }
    const df_fielddef& fd = fmt.fields[fld];
    if (!fd.repeat && seen.has(fld)) {
      errmsg = err_traceFmtAlloc("duplicate value for '%s'", std::string(name).c_str());
      return DF_INVALID;
    }
    std::string_view value;
    if (pos < line.size() && (line[pos] == '\'' || line[pos] == '"')) {
      if (!take_quoted(line, pos, buffer, value)) {
        errmsg = err_traceFmtAlloc("missing end quote for '%s' value", std::string(name).c_str());
        return DF_INVALID;
      }
      if (pos < line.size() && !is_blank(line[pos])) {
        errmsg =
            err_traceFmtAlloc("garbage after end quote for '%s' value", std::string(name).c_str());
        return DF_INVALID;
      }
    } else {
      value = bare_token(line, pos);
    }
    if (!add_value(t, fld, fd, row, value, errmsg)) return DF_INVALID;
    seen.add(fld);
  }
}

int df_readrow(tableindex t, int linenum, int& state, std::unique_ptr<df_row>& row,
               const char* line, int position, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_readrow";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  if (line == nullptr) df_fatal(ERR_FNAME, "NULL 'line' parameter");
  const df_formatdef& fmt = df_tformat(t);
  if (state == STATE_NONE) {
    if (row) df_fatal(ERR_FNAME, "row pointer not NULL for state %d", state);
    row = df_newrow(fmt.maxvalue);
    row->linenum = linenum;
    state = 0;
  } else {
    if (state != STATE_OPTIONS &&
        (state < 0 || state >= fmt.fieldcnt || fmt.fields[state].layout == NAMEVALUE))
      df_fatal(ERR_FNAME, "invalid 'state' parameter value %d", state);
    if (!row) df_fatal(ERR_FNAME, "NULL 'row' parameter");
  }
  // The line itself stays out of the trace: it may carry a password.
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%d,%d", df_tables[t].name.c_str(), linenum, state);
  errmsg.clear();

  std::string_view text(line);
  size_t pos = 0;
  int rc = -1;
  if (state >= 0) rc = read_positional(t, fmt, state, row.get(), text, pos, errmsg);
  fieldset seen;
  if (rc == -1) rc = read_options(t, fmt, state, row.get(), text, pos, seen, errmsg);

  if (rc == DF_CONTINUE) return rc;
  if (rc == DF_OK) {
    if (const df_fielddef* fd = missing_required(fmt, seen)) {
      errmsg = err_traceFmtAlloc("missing '%s' option", fd->name.c_str());
      rc = DF_INVALID;
    } else if (df_rowcheck(t, row.get(), errmsg) != DF_OK) {
      rc = DF_INVALID;
    } else {
      std::string uniquemsg;
      if (df_linkrowindex(t, position, row, uniquemsg, 1) == 1) {
        row.reset();  // the table holds it now
        state = STATE_NONE;
        return DF_OK;
      }
      errmsg = "entry is not unique";
      rc = DF_INVALID;
    }
  }
  // A failed or empty line drops the row it was building.
  df_oldrow(t, std::move(row));
  row.reset();
  state = STATE_NONE;
  return rc;
}

int df_readf(tableindex t, FILE* stream, const char* path) {
  static constexpr char ERR_FNAME[] = "df_readf";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  if (stream == nullptr) df_fatal(ERR_FNAME, "NULL 'stream' parameter");
  if (path == nullptr) df_fatal(ERR_FNAME, "NULL 'path' parameter");
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%s", df_tables[t].name.c_str(), path);

  int state = STATE_NONE;
  std::unique_ptr<df_row> row;
  bool failed = false;
  int linenum = 0;
  // Lines are read whole, whatever their length, so that a long line is
  // neither cut into bogus rows nor shifts the numbers of the lines after it.
  // A NUL inside a line ends its text but not the line.
  sup_linereader lines(stream);
  df_readmemo memo;
  std::string_view line;
  std::string errmsg;
  while (lines.read_line(line)) {
    ++linenum;
    if (!line.empty() && line[0] == '#') continue;
    int rc = df_readrow(t, linenum, state, row, line.data(), -1, errmsg);
    switch (rc) {
      case DF_OK:
      case DF_EMPTY:
      case DF_CONTINUE:
        break;
      case DF_INVALID:
        df_log(ERR_FNAME, ERR_ERROR, 0, "file %s line %d: %s", path, linenum, errmsg.c_str());
        failed = true;
        break;
      default:
        df_fatal(ERR_FNAME, "df_readrow = %d", rc);
    }
  }
  // A read error ends the lines early: the rows after it are missing, so the
  // file is not good (a directory opens, then fails its first read).
  if (std::ferror(stream)) {
    df_log(ERR_FNAME, ERR_ERROR, 1, "read failed for '%s'", path);
    failed = true;
  }
  if (state != STATE_NONE) {
    df_log(ERR_FNAME, ERR_WARNING, 0, "file %s line %d: missing continuation line", path, linenum);
    df_oldrow(t, std::move(row));
  }
  return failed ? 0 : 1;
}

int df_read(tableindex t, const char* path) {
  static constexpr char ERR_FNAME[] = "df_read";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  if (path == nullptr) df_fatal(ERR_FNAME, "NULL 'path' parameter");
  if (df_tracing()) df_trace(ERR_FNAME, "%s,%s", df_tables[t].name.c_str(), path);
  std::unique_ptr<FILE, sup_fileclose> stream(std::fopen(path, "re"));
  if (!stream) return DF_NOOPEN;
  int good = df_readf(t, stream.get(), path);
  if (std::fclose(stream.release()) != 0)
    df_log(ERR_FNAME, ERR_ERROR, 1, "fclose failed for '%s'", path);
  return good ? DF_OK : DF_INVALID;
}
