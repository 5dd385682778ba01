// Value grammar: the text of one value, as it stands in a text table file
// or an edited row, parsed by its field's type and passed through the value
// checks.  A refusal anywhere discards what was read so far and carries the
// first message.
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/str.h"
#include "support/utl.h"
#include "table/df_internal.h"

namespace {

df_readmemo* active_memo = nullptr;

// The local calendar conversion of a time point, through the memo when one
// is held.
time_t df_encodepoint(int year, int month, int day, int hour, int minute, int second) {
  df_readmemo* memo = active_memo;
  if (memo == nullptr) return utl_enctime(year, month - 1, day, hour, minute, second);
  for (int i = 0; i < memo->used; ++i) {
    const df_readmemo::Entry& e = memo->entries[i];
    if (e.year == year && e.month == month && e.day == day && e.hour == hour &&
        e.minute == minute && e.second == second)
      return e.value;
  }
  time_t value = utl_enctime(year, month - 1, day, hour, minute, second);
  memo->entries[memo->next] = {year, month, day, hour, minute, second, value};
  memo->next = (memo->next + 1) % df_readmemo::kEntries;
  if (memo->used < df_readmemo::kEntries) ++memo->used;
  return value;
}

// The memo entry of a range field's text, or nullptr; usable tells whether
// the memo serves the field at all (there is one, and the field has no
// check callback, whose answer might differ from call to call).
df_readmemo::Ranges* df_memoranges(const df_fielddef& fd, std::string_view text, bool& usable) {
  df_readmemo* memo = active_memo;
  usable = memo != nullptr;
  if (usable) {
    switch (fd.ftype) {
      case DF_FIELD_TRANGE:
        usable = fd.cb.tr == nullptr;
        break;
      case DF_FIELD_IRANGE:
        usable = fd.cb.ir == nullptr;
        break;
      default:
        usable = fd.cb.er == nullptr;
        break;
    }
  }
  if (!usable) return nullptr;
  for (df_readmemo::Ranges& r : memo->ranges)
    if (r.field == &fd && r.text == text) return &r;
  return nullptr;
}

// Keeps a range list read from text for the field.
void df_memoize(const df_fielddef& fd, std::string_view text, const df_rangelist& ranges) {
  df_readmemo* memo = active_memo;
  df_readmemo::Ranges& r = memo->ranges[memo->rangesnext];
  memo->rangesnext = (memo->rangesnext + 1) % df_readmemo::kRanges;
  r.field = &fd;
  r.text.assign(text);
  r.ranges = ranges;
}

bool df_isblank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A set of stop characters as a bit table, so a run tests each byte once.
// The NUL is always a stop, as it is for strchr.
struct df_stops {
  uint64_t bits[4] = {1, 0, 0, 0};
  // Whether a digit is a stop: the runs are mostly numbers, so without one
  // the digits run on at once.
  bool digits = false;
  constexpr explicit df_stops(const char* set) {
    for (const char* c = set; *c != 0; ++c) {
      auto b = static_cast<unsigned char>(*c);
      bits[b >> 6] |= uint64_t{1} << (b & 63);
      if (*c >= '0' && *c <= '9') digits = true;
    }
  }
  constexpr bool stops(char c) const {
    auto b = static_cast<unsigned char>(c);
    return (bits[b >> 6] >> (b & 63)) & 1;
  }
};

constexpr df_stops DF_TIMESTOPS("/:+-, \t\r\n");
constexpr df_stops DF_ITEMSTOPS("-, \t\r\n");  // the first bound of a range item
constexpr df_stops DF_ENDSTOPS(", \t\r\n");    // its second bound

// The run of text[pos..] up to a character of stops (or the end); digits
// tells whether it is digits only.
std::string_view df_run(const char* text, int length, int pos, const df_stops& stops,
                        bool& digits) {
  int end = pos;
  if (!stops.digits)
    while (end < length && text[end] >= '0' && text[end] <= '9') ++end;
  digits = end > pos && (end >= length || stops.stops(text[end]));
  if (!digits)
    while (end < length && !stops.stops(text[end])) ++end;
  return std::string_view(text + pos, static_cast<size_t>(end - pos));
}

std::string_view df_run(const char* text, int length, int pos, const df_stops& stops) {
  bool digits;
  return df_run(text, length, pos, stops, digits);
}

// str_toint of a run; a run of up to nine digits (most of them) is its
// number at once.
bool df_runint(std::string_view run, bool digits, int& value) {
  if (!digits || run.size() > 9) return str_tointn(run.data(), run.size(), &value) != 0;
  int n = 0;
  for (char c : run) n = n * 10 + (c - '0');
  value = n;
  return true;
}

// A view's text for a message (the views need not end in a NUL).
std::string df_text(std::string_view text) { return std::string(text); }

// df_readint for a field the caller has checked.
int df_readnumber(const df_fielddef& fd, const char* text, int length, const df_stops& stops,
                  char required, int min, int max, int& pos, int& value, char& delimiter,
                  std::string& errmsg) {
  const char* name = fd.name.c_str();
  bool digits;
  std::string_view number = df_run(text, length, pos, stops, digits);
  int n = 0;
  if (number.empty() || !df_runint(number, digits, n)) {
    errmsg = err_traceFmtAlloc("missing or invalid %s value", name);
    return 0;
  }
  pos += static_cast<int>(number.size());
  delimiter = pos < length ? text[pos] : 0;
  if (delimiter != 0) ++pos;
  if (required != 0 && delimiter != required) {
    errmsg = err_traceFmtAlloc("invalid %s value, missing '%c' in date", name, required);
    return 0;
  }
  if (n < min || n > max) {
    errmsg = err_traceFmtAlloc("invalid %s value '%s', expected %d..%d", name,
                               df_text(number).c_str(), min, max);
    return 0;
  }
  value = n;
  return 1;
}

// The code of the enumeration entry of that name (exact, as df_enumfind
// compares), or -1.
int df_enumcode(const df_elist* elist, std::string_view name) {
  if (elist == nullptr) return -1;
  for (const auto& e : *elist)
    if (e.name == name) return e.code;
  return -1;
}

// Whether text is word in any case; word is in capitals.  The C locale's
// case rule (strcasecmp's in this system, which sets no locale): only the
// letters a-z and A-Z pair up.
bool df_iequal(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

// ---- integer and enumeration ranges ----

// One item "a" or "a-b" at pos whose first bound's text (first, not empty)
// has been cut already; conv turns a bound's text into its number or
// refuses it with its message.  The second bound ends at "," or a blank.
template <class Conv>
int df_readitem(const char* name, const char* text, int length, int& pos, std::string_view first,
                bool digits, Conv conv, int& low, int& high, std::string& errmsg) {
  if (!conv(first, digits, low)) return 0;
  pos += static_cast<int>(first.size());
  high = low;
  if (pos >= length || text[pos] != '-') return 1;
  ++pos;
  std::string_view second = df_run(text, length, pos, DF_ENDSTOPS, digits);
  if (second.empty()) {
    errmsg = err_traceFmtAlloc("%s invalid range, missing end value", name);
    return 0;
  }
  if (!conv(second, digits, high)) return 0;
  pos += static_cast<int>(second.size());
  return 1;
}

// The range readers fill out in place, so a list that has room keeps it;
// after a refusal out holds a part of the list, which the callers drop.
int df_readirange(const df_fielddef& fd, const char* text, int length, std::string& errmsg,
                  df_rangelist& out) {
  const char* name = fd.name.c_str();
  auto conv = [&](std::string_view number, bool digits, int& value) {
    if (df_runint(number, digits, value)) return true;
    errmsg =
        err_traceFmtAlloc("invalid %s value '%s', expected integer", name, df_text(number).c_str());
    return false;
  };
  df_rangelist& list = out;
  list.clear();
  int pos = 0;
  for (;;) {
    bool digits;
    std::string_view first = df_run(text, length, pos, DF_ITEMSTOPS, digits);
    if (first.empty()) {
      errmsg = err_traceFmtAlloc("%s missing or invalid range", name);
      return 0;
    }
    int low = 0, high = 0;
    if (!df_readitem(name, text, length, pos, first, digits, conv, low, high, errmsg)) return 0;
    if (df_ircheckfd(fd, low, high, errmsg) != DF_OK) return 0;
    list.push_back(df_range{low, high});
    if (pos >= length || df_isblank(text[pos])) break;
    if (text[pos] != ',' || pos + 1 >= length || df_isblank(text[pos + 1])) {
      errmsg = err_traceFmtAlloc("%s missing or invalid range", name);
      return 0;
    }
    ++pos;
  }
  return 1;
}

int df_readerange(const df_fielddef& fd, const char* text, int length, std::string& errmsg,
                  df_rangelist& out) {
  const char* name = fd.name.c_str();
  auto conv = [&](std::string_view entry, bool, int& code) {
    code = df_enumcode(fd.elist, entry);
    if (code >= 0) return true;
    errmsg = err_traceFmtAlloc("%s value '%s' invalid", name, df_text(entry).c_str());
    return false;
  };
  df_rangelist& list = out;
  list.clear();
  int pos = 0;
  for (;;) {
    bool digits;
    std::string_view first = df_run(text, length, pos, DF_ITEMSTOPS, digits);
    if (first.empty()) break;  // an empty text or a trailing "," ends the list
    int low = 0, high = 0;
    if (!df_readitem(name, text, length, pos, first, digits, conv, low, high, errmsg)) return 0;
    if (df_ercheckfd(fd, low, high, errmsg) != DF_OK) return 0;
    list.push_back(df_range{low, high});
    if (pos >= length || text[pos] != ',') break;
    ++pos;
  }
  return 1;
}

// ---- time ranges ----

struct Point {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  time_t value = 0;
};

// One point (a date, a date and time, or a time of day) at pos.
int df_readpoint(const df_fielddef& fd, const char* text, int length, int& pos, Point& p,
                 std::string& errmsg) {
  const char* name = fd.name.c_str();
  int start = pos;
  int first = 0;
  char delim = 0;
  // The first number's text, for the messages.
  auto firsttext = [&] { return df_text(df_run(text, length, start, DF_TIMESTOPS)); };
  if (!df_readnumber(fd, text, length, DF_TIMESTOPS, 0, INT_MIN, INT_MAX, pos, first, delim,
                     errmsg))
    return 0;
  auto number = [&](int min, int max, char required, int& value) {
    return df_readnumber(fd, text, length, DF_TIMESTOPS, required, min, max, pos, value, delim,
                         errmsg);
  };
  // Reads ":minute" and an optional ":second" after the hour.
  auto clock = [&]() {
    if (!number(0, 59, 0, p.minute)) return 0;
    if (delim == ':') {
      if (!number(0, 59, 0, p.second)) return 0;
    }
    return 1;
  };
  if (delim == '/') {
    if (first < 1970) {
      errmsg = err_traceFmtAlloc("invalid %s value '%s', expected year (1970+)", name,
                                 firsttext().c_str());
      return 0;
    }
    p.year = first;
    if (!number(1, 12, '/', p.month)) return 0;
    if (!number(1, 31, 0, p.day)) return 0;
    if (delim == '+') {
      if (!number(0, 23, ':', p.hour)) return 0;
      if (!clock()) return 0;
    }
  } else if (delim == ':') {
    if (first < 0 || first > 23) {
      errmsg = err_traceFmtAlloc("invalid %s value '%s', expected hour (0-23)", name,
                                 firsttext().c_str());
      return 0;
    }
    p.hour = first;
    if (!clock()) return 0;
  } else {
    errmsg = err_traceFmtAlloc("invalid time-range, unexpected character after '%s'",
                               firsttext().c_str());
    return 0;
  }
  // The number that ended the point was consumed with its delimiter; give
  // the delimiter back so the caller sees what follows the point.
  if (delim != 0) --pos;
  // The point's text, for the messages.
  auto pointtext = [&] { return std::string(text + start, static_cast<size_t>(pos - start)); };
  // Range bounds are 32-bit: a point past them is refused, never wrapped.
  if (p.year > 2038) {
    errmsg = err_traceFmtAlloc("invalid %s value '%s', expected %d..%d", name, pointtext().c_str(),
                               INT32_MIN, INT32_MAX);
    return 0;
  }
  p.value = df_encodepoint(p.year, p.month, p.day, p.hour, p.minute, p.second);
  if (p.value < INT32_MIN || p.value > INT32_MAX) {
    errmsg = err_traceFmtAlloc("invalid %s value '%s', expected %d..%d", name, pointtext().c_str(),
                               INT32_MIN, INT32_MAX);
    return 0;
  }
  return 1;
}

int df_readtrange(const df_fielddef& fd, const char* text, int length, std::string& errmsg,
                  df_rangelist& out) {
  const char* name = fd.name.c_str();
  df_rangelist& list = out;
  list.clear();
  int pos = 0;
  if (length == 0) return 1;
  for (;;) {
    Point lo, hi;
    if (!df_readpoint(fd, text, length, pos, lo, errmsg)) return 0;
    hi = lo;
    if (pos < length && text[pos] == '-') {
      ++pos;
      if (pos >= length || DF_TIMESTOPS.stops(text[pos])) {
        errmsg = "invalid time-range, missing end range value";
        return 0;
      }
      // The end point is read afresh: a time of day after a dated start
      // falls on the first day of 1970, and its seconds are its own.
      hi = Point{};
      if (!df_readpoint(fd, text, length, pos, hi, errmsg)) return 0;
    }
    if (hi.value < lo.value) {
      errmsg = err_traceFmtAlloc(
          "%s range %d/%d/%d+%02d:%02d:%02d-%d/%d/%d+%02d:%02d:%02d not ascending", name, lo.year,
          lo.month, lo.day, lo.hour, lo.minute, lo.second, hi.year, hi.month, hi.day, hi.hour,
          hi.minute, hi.second);
      return 0;
    }
    auto low = static_cast<int32_t>(lo.value);
    auto high = static_cast<int32_t>(hi.value);
    if (df_trcheckfd(fd, low, high, errmsg) != DF_OK) return 0;
    list.push_back(df_range{low, high});
    // Anything but "," ends the list; the rest is not read.
    if (pos >= length || text[pos] != ',') break;
    ++pos;
  }
  return 1;
}

// The value of a field of any type but STR from its text: an integer (INT,
// BOOL, ENUM) or a range list, read into ranges in place.  1, or 0 with a
// message (ranges then holds anything).
int df_readtyped(const df_fielddef& fd, std::string_view text, std::string& errmsg, int32_t& number,
                 df_rangelist& ranges) {
  static constexpr char ERR_FNAME[] = "df_readcheck";
  const char* name = fd.name.c_str();
  const char* chars = text.data();
  int length = static_cast<int>(text.size());
  switch (fd.ftype) {
    case DF_FIELD_INT: {
      int v = 0;
      if (!str_tointn(chars, text.size(), &v)) {
        errmsg = err_traceFmtAlloc("invalid %s value '%s'", name, df_text(text).c_str());
        return 0;
      }
      if (df_icheckfd(fd, v, errmsg) != DF_OK) return 0;
      number = v;
      return 1;
    }
    case DF_FIELD_BOOL: {
      int v;
      if (df_iequal(text, "FALSE") || df_iequal(text, "0") || df_iequal(text, "OFF"))
        v = 0;
      else if (df_iequal(text, "TRUE") || df_iequal(text, "1") || df_iequal(text, "ON"))
        v = 1;
      else {
        errmsg = err_traceFmtAlloc("invalid %s value '%s'", name, df_text(text).c_str());
        return 0;
      }
      if (df_bcheckfd(fd, v, errmsg) != DF_OK) return 0;
      number = v;
      return 1;
    }
    case DF_FIELD_ENUM: {
      int code = df_enumcode(fd.elist, text);
      if (code < 0) {
        errmsg = err_traceFmtAlloc("%s value '%s' invalid", name, df_text(text).c_str());
        return 0;
      }
      if (df_echeckfd(fd, code, errmsg) != DF_OK) return 0;
      number = code;
      return 1;
    }
    case DF_FIELD_IRANGE:
    case DF_FIELD_ERANGE:
    case DF_FIELD_TRANGE: {
      bool usable = false;
      if (const df_readmemo::Ranges* known = df_memoranges(fd, text, usable)) {
        // Into the room the list has (a spare's, mostly).
        ranges.assign(known->ranges.begin(), known->ranges.end());
        return 1;
      }
      int ok = fd.ftype == DF_FIELD_IRANGE   ? df_readirange(fd, chars, length, errmsg, ranges)
               : fd.ftype == DF_FIELD_ERANGE ? df_readerange(fd, chars, length, errmsg, ranges)
                                             : df_readtrange(fd, chars, length, errmsg, ranges);
      if (ok && usable) df_memoize(fd, text, ranges);
      return ok;
    }
    default:
      df_fatal(ERR_FNAME, "unexpected field type %d", fd.ftype);
  }
}

// The entry trace of a value check; the value masked when it is secret.
void df_tracecheck(tableindex t, const df_fielddef& fd, const char* text) {
  static constexpr char ERR_FNAME[] = "df_readcheck";
  df_trace(ERR_FNAME, "%s,%s,'%s'", df_tables[t].name.c_str(), fd.name.c_str(),
           err_redact(text, fd.secret));
}

}  // namespace

df_readmemo::df_readmemo() : outer_(active_memo) { active_memo = this; }
df_readmemo::~df_readmemo() { active_memo = outer_; }

int df_readint(tableindex t, fieldindex fld, const char* text, int length, const char* delimiters,
               char required, int min, int max, int& pos, int& value, char& delimiter,
               std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_readint";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  const df_fielddef& fd = df_needfield(ERR_FNAME, df_tformat(t), fld);
  if (text == nullptr) df_fatal(ERR_FNAME, "NULL 'text' parameter");
  if (delimiters == nullptr) df_fatal(ERR_FNAME, "NULL 'delimiters' parameter");
  return df_readnumber(fd, text, length, df_stops(delimiters), required, min, max, pos, value,
                       delimiter, errmsg);
}

int df_readcheck(tableindex t, fieldindex fld, const char* text, std::string& errmsg,
                 int32_t& ivalue, int& bvalue, df_rangelist& trange, df_rangelist& irange,
                 int& evalue, df_rangelist& erange) {
  static constexpr char ERR_FNAME[] = "df_readcheck";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  const df_fielddef& fd = df_needfield(ERR_FNAME, df_tformat(t), fld);
  if (text == nullptr) df_fatal(ERR_FNAME, "NULL 'text' parameter");
  return df_readcheckfd(t, fd, text, errmsg, ivalue, bvalue, trange, irange, evalue, erange);
}

int df_readcheckfd(tableindex t, const df_fielddef& fd, const char* text, std::string& errmsg,
                   int32_t& ivalue, int& bvalue, df_rangelist& trange, df_rangelist& irange,
                   int& evalue, df_rangelist& erange) {
  if (df_tracing()) df_tracecheck(t, fd, text);
  if (fd.ftype == DF_FIELD_STR) return df_scheckfd(fd, text, errmsg) == DF_OK;
  int32_t number = 0;
  df_rangelist ranges;
  if (!df_readtyped(fd, text, errmsg, number, ranges)) return 0;
  switch (fd.ftype) {
    case DF_FIELD_INT:
      ivalue = number;
      break;
    case DF_FIELD_BOOL:
      bvalue = number;
      break;
    case DF_FIELD_ENUM:
      evalue = number;
      break;
    case DF_FIELD_TRANGE:
      trange = std::move(ranges);
      break;
    case DF_FIELD_IRANGE:
      irange = std::move(ranges);
      break;
    default:
      erange = std::move(ranges);
      break;
  }
  return 1;
}

// The value is built in place.  A long text or a range list takes its room
// from the spares of freed rows when one fits: loading a table again after
// emptying it then asks malloc for nothing (df_sparetext gives an empty
// text, df_sparelist an empty list, so nothing of a spare's earlier value
// is seen).
int df_readvalue(tableindex t, const df_fielddef& fd, std::string_view text, std::string& errmsg,
                 df_value& v) {
  switch (fd.ftype) {
    case DF_FIELD_STR: {
      auto& s = v.v.emplace<std::string>();
      df_sparetext(s, text.size());
      s.append(text);  // s is empty: the whole text
      if (df_tracing()) df_tracecheck(t, fd, s.c_str());
      return df_scheckfd(fd, s.c_str(), errmsg) == DF_OK;
    }
    case DF_FIELD_INT:
    case DF_FIELD_BOOL:
    case DF_FIELD_ENUM: {
      if (df_tracing()) df_tracecheck(t, fd, df_text(text).c_str());
      int32_t number = 0;
      df_rangelist none;
      if (!df_readtyped(fd, text, errmsg, number, none)) return 0;
      v.v = number;
      return 1;
    }
    default: {
      if (df_tracing()) df_tracecheck(t, fd, df_text(text).c_str());
      auto& ranges = v.v.emplace<df_rangelist>();
      df_sparelist(ranges);
      int32_t number = 0;
      return df_readtyped(fd, text, errmsg, number, ranges);
    }
  }
}
