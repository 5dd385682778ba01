// Range lists: building, copying, bound tests, membership (with the daily
// windows of time ranges) and the range trace.  All but df_matchirange work
// without an initialised package.
#include "support/utl.h"
#include "table/df_internal.h"

namespace {

// Handles lists of low-high pairs whose 32-bit bounds are integers, enumeration codes or times, as
// the caller's ftype says. Both bounds belong to the range. Time bounds are split into local
// calendar fields, so that matching can compare the date and the time of day separately. Matching
// and tracing share one rule for bounds without a date, which keeps the traced text in line with
// what is matched.
struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1..12
  int hour = 0, minute = 0, second = 0;
};

LocalTime df_localtime(time_t t) {
  LocalTime lt;
  int wday = 0, yday = 0;
  utl_dectime(t, &lt.year, &lt.month, &lt.day, &lt.hour, &lt.minute, &lt.second, &wday, &yday);
  // Shifts the month to 1..12, which the January test in df_undated and the printed dates depend
  // on.
  ++lt.month;
  return lt;
}

// A bound dated 1 January 1970 (local time) has no date part.
bool df_undated(const LocalTime& lt) { return lt.year == 1970 && lt.month == 1 && lt.day == 1; }

// Ignores the time of day, so a moment on the bound's own day compares equal.
int df_datecmp(const LocalTime& a, const LocalTime& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  return 0;
}

int df_timecmp(const LocalTime& a, const LocalTime& b) {
  if (a.hour != b.hour) return a.hour < b.hour ? -1 : 1;
  if (a.minute != b.minute) return a.minute < b.minute ? -1 : 1;
  if (a.second != b.second) return a.second < b.second ? -1 : 1;
  return 0;
}

}  // namespace

// The order of the bounds is not checked here; df_checkirange rejects a reversed pair. The result
// refers to the element inside the list, not to a copy.
df_range& df_newirange(df_rangelist* list, int32_t low, int32_t high) {
  static constexpr char ERR_FNAME[] = "df_newirange";
  if (list == nullptr) df_fatal(ERR_FNAME, "NULL 'list' parameter");
  list->push_back(df_range{low, high});
  return list->back();
}

// Empties the list; the list object itself stays with the caller.
void df_oldirange(df_rangelist* list) {
  static constexpr char ERR_FNAME[] = "df_oldirange";
  if (list == nullptr) df_fatal(ERR_FNAME, "NULL 'list' parameter");
  list->clear();
}

void df_copyirange(df_rangelist* target, const df_rangelist& source) {
  static constexpr char ERR_FNAME[] = "df_copyirange";
  if (target == nullptr) df_fatal(ERR_FNAME, "NULL 'target' parameter");
  *target = source;
}

// With limits 1 and 10, 3-7 passes while 7-3 and 5-12 fail. An empty list passes.
int df_checkirange(const df_rangelist& list, int32_t min, int32_t max) {
  for (const auto& r : list)
    if (r.low < min || r.low > r.high || r.high > max) return 0;
  return 1;
}

int df_matchirange(const df_rangelist& list, int32_t value, int ftype) {
  static constexpr char ERR_FNAME[] = "df_matchirange";
  df_needinit(ERR_FNAME);
  if (ftype == DF_FIELD_IRANGE || ftype == DF_FIELD_ERANGE) {
    for (const auto& r : list)
      if (r.low <= value && value <= r.high) return 1;
    return 0;
  }
  if (ftype != DF_FIELD_TRANGE) df_fatal(ERR_FNAME, "invalid 'ftype' paramater value %d", ftype);
  // A time range is a daily window on each day of its date span.
  LocalTime v = df_localtime(value);
  // With bounds 2024/3/1+08:00:00 and 2024/3/5+17:00:00, noon on 3 March matches but 20:00 that
  // day does not, although it lies between the two moments. Undated bounds skip the date test, so
  // 08:00:00-17:00:00 applies on any day.
  for (const auto& r : list) {
    LocalTime lo = df_localtime(r.low);
    LocalTime hi = df_localtime(r.high);
    if (!df_undated(lo) && df_datecmp(v, lo) < 0) continue;
    if (!df_undated(hi) && df_datecmp(v, hi) > 0) continue;
    if (df_timecmp(v, lo) >= 0 && df_timecmp(v, hi) <= 0) return 1;
  }
  return 0;
}

std::string df_dumptime(time_t t) {
  LocalTime lt = df_localtime(t);
  // Tested before the midnight case, so an undated midnight prints as 00:00:00 and not as a 1970
  // date.
  if (df_undated(lt)) return err_traceFmtAlloc("%02d:%02d:%02d", lt.hour, lt.minute, lt.second);
  if (lt.hour == 0 && lt.minute == 0 && lt.second == 0)
    return err_traceFmtAlloc("%d/%d/%d", lt.year, lt.month, lt.day);
  return err_traceFmtAlloc("%d/%d/%d+%02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                           lt.second);
}

// The elist is used for enumeration ranges alone, to turn codes into names.
void df_dumpirange(const df_rangelist& list, int ftype, const df_elist* elist) {
  static constexpr char ERR_FNAME[] = "df_dumpirange";
  if (ftype != DF_FIELD_TRANGE && ftype != DF_FIELD_IRANGE && ftype != DF_FIELD_ERANGE)
    df_fatal(ERR_FNAME, "invalid 'ftype' parameter value %d", ftype);
  int n = 0;
  for (const auto& r : list) {
    ++n;
    if (ftype == DF_FIELD_IRANGE) {
      if (r.low == r.high)
        df_trace(ERR_FNAME, "  range[%d]: %ld", n, static_cast<long>(r.low));
      else
        df_trace(ERR_FNAME, "  range[%d]: %ld-%ld", n, static_cast<long>(r.low),
                 static_cast<long>(r.high));
      continue;
    }
    std::string lo, hi;
    if (ftype == DF_FIELD_ERANGE) {
      // A code that is not in the list is fatal, even though this is just a trace.
      const df_enumentry* el = df_enumcodefind(elist, r.low);
      if (el == nullptr) df_fatal(ERR_FNAME, "invalid min enumeration value %d", r.low);
      const df_enumentry* eh = df_enumcodefind(elist, r.high);
      if (eh == nullptr) df_fatal(ERR_FNAME, "invalid max enumeration value %d", r.high);
      lo = el->name;
      hi = eh->name;
    } else {
      lo = df_dumptime(r.low);
      hi = df_dumptime(r.high);
    }
    // Equal bounds print once, as a single value.
    if (r.low == r.high)
      df_trace(ERR_FNAME, "  range[%d]: %s", n, lo.c_str());
    else
      df_trace(ERR_FNAME, "  range[%d]: %s-%s", n, lo.c_str(), hi.c_str());
  }
}
