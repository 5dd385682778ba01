// Filter evaluation: the first row of the requested kind whose every
// condition holds decides.
#include <string>

#include "io/dmn.h"
#include "paging/pag_filter.h"
#include "paging/pag_filterinternal.h"
#include "paging/pag_internal.h"
#include "table/df_io.h"
#include "support/utl.h"

namespace {

// Decides about a message or request by testing it against the rows of pag_table_filter in table
// order. pag_filter takes one calendar reading and one address store for the whole evaluation,
// skips rows of another match kind, and passes the conditions of the rest to condition_holds. That
// function compares integers and date ranges itself and hands duplicates, addresses and patterns
// to their own checks. The first row without a failing condition supplies the action. The two
// hooks below are process-wide and replace the sources of time and peer address.
pag_clockfn filter_clock = nullptr;
pag_peerfn filter_peer = nullptr;

// The current local calendar, read once per evaluation so that every row
// sees the same moment.
struct calendar {
  time_t now = 0;
  int year = 0, month = 0, monthday = 0, weekday = 0;  // month 1..12, weekday 0 Sunday
};

calendar read_calendar() {
  calendar c;
  c.now = pag_filternow();
  int month0 = 0, hour = 0, minute = 0, second = 0, yday = 0;
  utl_dectime(c.now, &c.year, &month0, &c.monthday, &hour, &minute, &second, &c.weekday, &yday);
  // utl_dectime counts months from 0, so January arrives as 0 and is stored as 1, December as 11
  // and stored as 12, the numbering that month conditions use.
  c.month = month0 + 1;
  return c;
}

// The message's first integer of a field; a message without one fails the
// condition, reported, and the caller goes on with the next row.
std::optional<int32_t> message_int(const char* fname, tableindex mt, const df_row* row,
                                   fieldindex fld) {
  int32_t value = 0;
  if (df_getfirstivalue(mt, fld, row, value)) return value;
  pag_log(fname, ERR_ERROR, "df_getfirstivalue(%s(%d),%s(%d)) failed", df_tablename(mt), mt,
          df_fieldname(mt, fld), fld);
  return std::nullopt;
}

// The message field a pattern of the filter field applies to, or -1.
fieldindex pattern_target(fieldindex fld) {
  using F = pag_filterfield;
  // One constant offset maps this whole run of fields, so deviceid through lockdir must keep the
  // same order and spacing in the filter and message enumerations. A field added inside the run of
  // one needs its counterpart in the other.
  if (fld >= pag_code(F::deviceid) && fld <= pag_code(F::lockdir)) return fld + PAG_FILTER_TO_MSG;
  switch (static_cast<F>(fld)) {
    case F::msg:
      return pag_code(pag_msgfield::msg);
    case F::unixhost:
      return pag_code(pag_msgfield::unixhost);
    case F::unixuname:
      return pag_code(pag_msgfield::unixuname);
    case F::region:
      return pag_code(pag_msgfield::region);
    default:
      return -1;
  }
}

// Whether the condition of one filter value holds for the message.
bool condition_holds(const char* fname, const df_value& v, int linenum, tableindex mt,
                     const df_row* row, tableindex qt, const calendar& cal,
                     pag_filteraddrs& addrs) {
  using F = pag_filterfield;
  switch (static_cast<F>(v.field)) {
    case F::escalate:
      return true;  // the recipients of an escalation, no condition
    case F::priority: {
      std::optional<int32_t> priority = message_int(fname, mt, row, pag_field_msg_priority);
      return priority && *priority == v.num();
    }
    case F::timeout: {
      std::optional<int32_t> ts = message_int(fname, mt, row, pag_field_msg_ts);
      // The comparison is strict: with a timeout of 300 and ts 700, the condition fails at 1000
      // and first holds at 1001.
      return ts && cal.now - *ts > v.num();
    }
    case F::weekday:
      return df_matchirange(v.ranges(), cal.weekday, DF_FIELD_IRANGE) != 0;
    case F::monthday:
      return df_matchirange(v.ranges(), cal.monthday, DF_FIELD_IRANGE) != 0;
    case F::month:
      return df_matchirange(v.ranges(), cal.month, DF_FIELD_IRANGE) != 0;
    case F::year:
      return df_matchirange(v.ranges(), cal.year, DF_FIELD_IRANGE) != 0;
    case F::time:
      // Compares the whole moment in seconds, where the cases above compare one part of the
      // calendar.
      return df_matchirange(v.ranges(), static_cast<int32_t>(cal.now), DF_FIELD_TRANGE) != 0;
    case F::duptime:
      // Without a queue the test stops at qt, so pag_dupcheck is not called with a negative table
      // index.
      return qt >= 0 && pag_dupcheck(mt, row, qt, v.num()) != 0;
    case F::unixip:
      // The same addrs object serves every unixip condition of one evaluation, across rows.
      return pag_filteripcached(mt, row, v.str().c_str(), linenum, addrs) != 0;
    default:
      break;
  }
  fieldindex target = pattern_target(v.field);
  // The remaining conditions are patterns on a message field; a field with no target drops to the
  // error below and fails its row.
  if (target >= 0) return pag_filterpattern(mt, row, target, v.str().c_str(), linenum) != 0;
  pag_log(fname, ERR_INTERNAL, "invalid field index %d", v.field);
  return false;
}

}  // namespace

void pag_filtersetclock(pag_clockfn clock) { filter_clock = clock; }

void pag_filtersetpeer(pag_peerfn peer) { filter_peer = peer; }

time_t pag_filternow() { return filter_clock ? filter_clock() : time(nullptr); }

std::optional<in_addr> pag_filterpeer() {
  // An installed hook has the last word: when it returns no address, the connection's peer is not
  // consulted.
  if (filter_peer) return filter_peer();
  std::optional<sockaddr_in> peer = dmn_peeraddr();
  if (!peer) return std::nullopt;
  return peer->sin_addr;
}

// Sets filterrow on both normal returns. It points into the filter table and is not a copy, so it
// is usable only while that row exists.
int pag_filter(tableindex mt, const df_row* row, tableindex qt, int match,
               const df_row*& filterrow) {
  static constexpr char ERR_FNAME[] = "pag_filter";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, row, "row");
  if (pag_tracing(6)) pag_trace(ERR_FNAME, "%s,%d,%d", df_tablename(mt), qt, match);
  if (pag_table_filter < 0) pag_internal(ERR_FNAME, "pag_table_filter not initialized");

  const calendar cal = read_calendar();
  pag_filteraddrs addrs;
  // The codes of match and action double as their positions in a row's value list, as the
  // df_getevalue calls below require.
  const int matchpos = pag_code(pag_filterfield::match);
  const int actionpos = pag_code(pag_filterfield::action);
  // Conditions follow the two positional values.
  const int firstcondition = 2;

  for (const df_row* f = df_nextrow(pag_table_filter, nullptr); f != nullptr;
       f = df_nextrow(pag_table_filter, f)) {
    int rowmatch = -1;
    if (!df_getevalue(pag_table_filter, f, matchpos, rowmatch))
      pag_internal(ERR_FNAME, "df_getevalue(%s(%d),%d) failed", df_tablename(pag_table_filter),
                   pag_table_filter, matchpos);
    // Tested before the conditions, so patterns and lookups of other request kinds cost nothing
    // and report nothing.
    if (rowmatch != match) continue;

    bool holds = true;
    // Stops at the first failing condition, so later ones in the row are neither evaluated nor
    // reported. A row with four values tests positions 2 and 3; a row with only two tests none and
    // decides for its kind, which hides later rows of that kind.
    for (int pos = firstcondition; holds && pos < f->valcnt(); ++pos)
      holds = condition_holds(ERR_FNAME, *f->values[pos], f->linenum, mt, row, qt, cal, addrs);
    if (!holds) continue;

    int action = 0;
    if (!df_getevalue(pag_table_filter, f, actionpos, action))
      pag_internal(ERR_FNAME, "df_getevalue(%s(%d),%d) failed", df_tablename(pag_table_filter),
                   pag_table_filter, actionpos);
    if (pag_tracing(6)) pag_trace(ERR_FNAME, "line %d decides: %d", f->linenum, action);
    filterrow = f;
    return action;
  }
  filterrow = nullptr;
  return pag_code(pag_filteraction::nomatch);
}
