// Time conversion between time values and local calendar fields, and sleeping.
#include <sys/select.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "support/sup_report.h"
#include "support/utl.h"
#include "support/utl_internal.h"

time_t utl_enctime(int year, int month, int day, int hour, int minute, int second) {
  static constexpr char ERR_FNAME[] = "utl_enctime";
  utl_needinit(ERR_FNAME);
  if (utl_tracing())
    sup_trace(ERR_FNAME, "%d,%d,%d,%d,%d,%d", year, month, day, hour, minute, second);
  if (year < 1970) sup_internal(ERR_FNAME, "invalid 'year' parameter value %d", year);
  if (month < 0 || month > 11) sup_internal(ERR_FNAME, "invalid 'month' parameter value %d", month);
  if (day < 1 || day > 31) sup_internal(ERR_FNAME, "invalid 'day' parameter value %d", day);
  if (hour < 0 || hour > 23) sup_internal(ERR_FNAME, "invalid 'hour' parameter value %d", hour);
  if (minute < 0 || minute > 59)
    sup_internal(ERR_FNAME, "invalid 'minute' parameter value %d", minute);
  if (second < 0 || second > 61)
    sup_internal(ERR_FNAME, "invalid 'second' parameter value %d", second);
  if (second > 59)
    sup_report(ERR_FNAME, ERR_WARNING, 0, 0, 0,
               "'second' parameter value %d is greater than 59: assuming this is a leap second",
               second);
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // the system decides whether daylight saving applies
  // -1 is also a valid result (one second before the epoch east of UTC), so
  // only errno tells a failure: the C library reports overflow as EOVERFLOW
  // (ERANGE elsewhere), and may leave another errno from its look-up of the
  // zone files on a valid -1 (ENOENT under a POSIX TZ string).
  errno = 0;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) && (errno == EOVERFLOW || errno == ERANGE))
    sup_fatal(ERR_FNAME, 1, "mktime(%d,%d,%d,%d,%d,%d) failed", year, month, day, hour, minute,
              second);
  return t;
}

void utl_dectime(time_t t, int* year, int* month, int* day, int* hour, int* minute, int* second,
                 int* wday, int* yday) {
  static constexpr char ERR_FNAME[] = "utl_dectime";
  utl_needinit(ERR_FNAME);
  const struct {
    int* field;
    const char* name;
  } fields[] = {{year, "year"},     {month, "month"},   {day, "day"},   {hour, "hour"},
                {minute, "minute"}, {second, "second"}, {wday, "wday"}, {yday, "yday"}};
  for (const auto& f : fields)
    if (!f.field) sup_internal(ERR_FNAME, "'%s' parameter is NULL", f.name);
  // -1 is a real time (23:59:59 UTC on the last day of 1969); only a
  // failing conversion is refused.
  struct tm tm;
  errno = 0;
  if (!localtime_r(&t, &tm)) {
    sup_internalerrno(ERR_FNAME, "localtime(%lld) failed", static_cast<long long>(t));
  }
  *year = tm.tm_year + 1900;
  *month = tm.tm_mon;
  *day = tm.tm_mday;
  *hour = tm.tm_hour;
  *minute = tm.tm_min;
  *second = tm.tm_sec;
  *wday = tm.tm_wday;
  *yday = tm.tm_yday;
  if (utl_tracing())
    sup_trace(ERR_FNAME, "%lld=%d,%d,%d,%d,%d,%d,%d,%d", static_cast<long long>(t), *year, *month,
              *day, *hour, *minute, *second, *wday, *yday);
}

str_owned utl_asctime(time_t t) {
  static constexpr char ERR_FNAME[] = "utl_asctime";
  utl_needinit(ERR_FNAME);
  struct tm tm;
  errno = 0;
  if (!localtime_r(&t, &tm)) {
    sup_internalerrno(ERR_FNAME, "localtime(%lld) failed", static_cast<long long>(t));
  }
  // The asctime layout ("Thu Jan  1 00:00:00 1970") without its newline.
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
  str_owned text(buf, n);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%lld=%s", static_cast<long long>(t), text.c_str());
  return text;
}

void utl_sleep(int milliseconds) {
  static constexpr char ERR_FNAME[] = "utl_sleep";
  utl_needinit(ERR_FNAME);
  if (utl_tracing()) sup_trace(ERR_FNAME, "%d", milliseconds);
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds);
  struct timeval tv;
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  // A signal (a child ending, say) must not cut a modem's wait short:
  // resume with the time that is left.
  while (select(0, nullptr, nullptr, nullptr, &tv) < 0) {
    if (errno != EINTR) {
      sup_report(ERR_FNAME, ERR_ERROR, 1, 0, 0, "select failed");
      return;
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
    if (left.count() <= 0) return;
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  }
}
