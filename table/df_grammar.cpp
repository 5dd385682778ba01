// Value grammar: the text of one value, as it stands in a text table file
// or an edited row, parsed by its field's type and passed through the value
// checks.  A refusal anywhere discards what was read so far and carries the
// first message.
#include <climits>
#include <cstring>
#include <strings.h>

#include "support/str.h"
#include "support/utl.h"
#include "table/df_internal.h"

namespace {

df_timememo* active_memo = nullptr;

// The local calendar conversion of a time point, through the memo when one
// is held.
time_t df_encodepoint(int year, int month, int day, int hour, int minute, int second) {
  df_timememo* memo = active_memo;
  if (memo == nullptr) return utl_enctime(year, month - 1, day, hour, minute, second);
  for (int i = 0; i < memo->used; ++i) {
    const df_timememo::Entry& e = memo->entries[i];
    if (e.year == year && e.month == month && e.day == day && e.hour == hour &&
        e.minute == minute && e.second == second)
      return e.value;
  }
  time_t value = utl_enctime(year, month - 1, day, hour, minute, second);
  memo->entries[memo->next] = {year, month, day, hour, minute, second, value};
  memo->next = (memo->next + 1) % df_timememo::kEntries;
  if (memo->used < df_timememo::kEntries) ++memo->used;
  return value;
}

bool df_isblank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The run of text[pos..] up to a character of stops (or the end).
std::string df_run(const char* text, int length, int pos, const char* stops) {
  int end = pos;
  // Digits run on at once when no stop is a digit (the grammar's stops
  // never are): the runs are mostly numbers.
  if (std::strpbrk(stops, "0123456789") == nullptr)
    while (end < length && text[end] >= '0' && text[end] <= '9') ++end;
  while (end < length && std::strchr(stops, text[end]) == nullptr) ++end;
  return std::string(text + pos, static_cast<size_t>(end - pos));
}

// df_readint for a field the caller has checked.
int df_readnumber(const df_fielddef& fd, const char* text, int length, const char* delimiters,
                  char required, int min, int max, int& pos, int& value, char& delimiter,
                  std::string& errmsg) {
  const char* name = fd.name.c_str();
  std::string number = df_run(text, length, pos, delimiters);
  int n = 0;
  if (number.empty() || !str_toint(number.c_str(), &n)) {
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
    errmsg =
        err_traceFmtAlloc("invalid %s value '%s', expected %d..%d", name, number.c_str(), min, max);
    return 0;
  }
  value = n;
  return 1;
}

// ---- integer and enumeration ranges ----

// One item "a" or "a-b" at pos whose first bound's text (first, not empty)
// has been cut already; conv turns a bound's text into its number or
// refuses it with its message.  The second bound ends at "," or a blank.
template <class Conv>
int df_readitem(const char* name, const char* text, int length, int& pos, const std::string& first,
                Conv conv, int& low, int& high, std::string& errmsg) {
  if (!conv(first, low)) return 0;
  pos += static_cast<int>(first.size());
  high = low;
  if (pos >= length || text[pos] != '-') return 1;
  ++pos;
  std::string second = df_run(text, length, pos, ", \t\r\n");
  if (second.empty()) {
    errmsg = err_traceFmtAlloc("%s invalid range, missing end value", name);
    return 0;
  }
  if (!conv(second, high)) return 0;
  pos += static_cast<int>(second.size());
  return 1;
}

int df_readirange(const df_fielddef& fd, const char* text, std::string& errmsg, df_rangelist& out) {
  const char* name = fd.name.c_str();
  int length = static_cast<int>(std::strlen(text));
  auto conv = [&](const std::string& number, int& value) {
    if (str_toint(number.c_str(), &value)) return true;
    errmsg = err_traceFmtAlloc("invalid %s value '%s', expected integer", name, number.c_str());
    return false;
  };
  df_rangelist list;
  int pos = 0;
  for (;;) {
    std::string first = df_run(text, length, pos, "-, \t\r\n");
    if (first.empty()) {
      errmsg = err_traceFmtAlloc("%s missing or invalid range", name);
      return 0;
    }
    int low = 0, high = 0;
    if (!df_readitem(name, text, length, pos, first, conv, low, high, errmsg)) return 0;
    if (df_ircheckfd(fd, low, high, errmsg) != DF_OK) return 0;
    list.push_back(df_range{low, high});
    if (pos >= length || df_isblank(text[pos])) break;
    if (text[pos] != ',' || pos + 1 >= length || df_isblank(text[pos + 1])) {
      errmsg = err_traceFmtAlloc("%s missing or invalid range", name);
      return 0;
    }
    ++pos;
  }
  out = std::move(list);
  return 1;
}

int df_readerange(const df_fielddef& fd, const char* text, std::string& errmsg, df_rangelist& out) {
  const char* name = fd.name.c_str();
  int length = static_cast<int>(std::strlen(text));
  auto conv = [&](const std::string& entry, int& code) {
    code = df_enumfind(fd.elist, entry.c_str());
    if (code >= 0) return true;
    errmsg = err_traceFmtAlloc("%s value '%s' invalid", name, entry.c_str());
    return false;
  };
  df_rangelist list;
  int pos = 0;
  for (;;) {
    std::string first = df_run(text, length, pos, "-, \t\r\n");
    if (first.empty()) break;  // an empty text or a trailing "," ends the list
    int low = 0, high = 0;
    if (!df_readitem(name, text, length, pos, first, conv, low, high, errmsg)) return 0;
    if (df_ercheckfd(fd, low, high, errmsg) != DF_OK) return 0;
    list.push_back(df_range{low, high});
    if (pos >= length || text[pos] != ',') break;
    ++pos;
  }
  out = std::move(list);
  return 1;
}

// ---- time ranges ----

constexpr const char* DF_TIMESTOPS = "/:+-, \t\r\n";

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
  auto firsttext = [&] { return df_run(text, length, start, DF_TIMESTOPS); };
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

int df_readtrange(const df_fielddef& fd, const char* text, std::string& errmsg, df_rangelist& out) {
  const char* name = fd.name.c_str();
  int length = static_cast<int>(std::strlen(text));
  df_rangelist list;
  int pos = 0;
  if (length == 0) {
    out.clear();
    return 1;
  }
  for (;;) {
    Point lo, hi;
    if (!df_readpoint(fd, text, length, pos, lo, errmsg)) return 0;
    hi = lo;
    if (pos < length && text[pos] == '-') {
      ++pos;
      if (pos >= length || std::strchr(DF_TIMESTOPS, text[pos]) != nullptr) {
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
  out = std::move(list);
  return 1;
}

}  // namespace

df_timememo::df_timememo() : outer_(active_memo) { active_memo = this; }
df_timememo::~df_timememo() { active_memo = outer_; }

int df_readint(tableindex t, fieldindex fld, const char* text, int length, const char* delimiters,
               char required, int min, int max, int& pos, int& value, char& delimiter,
               std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_readint";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  const df_fielddef& fd = df_needfield(ERR_FNAME, df_tformat(t), fld);
  if (text == nullptr) df_fatal(ERR_FNAME, "NULL 'text' parameter");
  if (delimiters == nullptr) df_fatal(ERR_FNAME, "NULL 'delimiters' parameter");
  return df_readnumber(fd, text, length, delimiters, required, min, max, pos, value, delimiter,
                       errmsg);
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
  static constexpr char ERR_FNAME[] = "df_readcheck";
  if (df_tracing())
    df_trace(ERR_FNAME, "%s,%s,'%s'", df_tables[t].name.c_str(), fd.name.c_str(),
             err_redact(text, fd.secret));
  const char* name = fd.name.c_str();
  switch (fd.ftype) {
    case DF_FIELD_STR:
      return df_scheckfd(fd, text, errmsg) == DF_OK;
    case DF_FIELD_INT: {
      int v = 0;
      if (!str_toint(text, &v)) {
        errmsg = err_traceFmtAlloc("invalid %s value '%s'", name, text);
        return 0;
      }
      if (df_icheckfd(fd, v, errmsg) != DF_OK) return 0;
      ivalue = v;
      return 1;
    }
    case DF_FIELD_BOOL: {
      int v;
      if (strcasecmp(text, "FALSE") == 0 || strcasecmp(text, "0") == 0 ||
          strcasecmp(text, "OFF") == 0)
        v = 0;
      else if (strcasecmp(text, "TRUE") == 0 || strcasecmp(text, "1") == 0 ||
               strcasecmp(text, "ON") == 0)
        v = 1;
      else {
        errmsg = err_traceFmtAlloc("invalid %s value '%s'", name, text);
        return 0;
      }
      if (df_bcheckfd(fd, v, errmsg) != DF_OK) return 0;
      bvalue = v;
      return 1;
    }
    case DF_FIELD_ENUM: {
      int code = df_enumfind(fd.elist, text);
      if (code < 0) {
        errmsg = err_traceFmtAlloc("%s value '%s' invalid", name, text);
        return 0;
      }
      if (df_echeckfd(fd, code, errmsg) != DF_OK) return 0;
      evalue = code;
      return 1;
    }
    case DF_FIELD_IRANGE:
      return df_readirange(fd, text, errmsg, irange);
    case DF_FIELD_ERANGE:
      return df_readerange(fd, text, errmsg, erange);
    case DF_FIELD_TRANGE:
      return df_readtrange(fd, text, errmsg, trange);
    default:
      df_fatal(ERR_FNAME, "unexpected field type %d", fd.ftype);
  }
}
