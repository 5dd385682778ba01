// Value checks: the built-in range and order tests of each field type,
// then the field's own check callback.  Each returns a status and, when it
// refuses, a message.
#include "support/utl.h"
#include "table/df_internal.h"

namespace {

// Shared entry of the table-index checks below. The order matters: the package and table tests
// come before df_tformat is used with t, and the field number is tested last against that table's
// format. fname is the public caller's name, so a fatal message names df_icheck or df_ercheck
// rather than this helper.
const df_fielddef& df_checkstart(const char* fname, tableindex t, fieldindex fld) {
  df_needinit(fname);
  df_needtable(fname, t);
  return df_needfield(fname, df_tformat(t), fld);
}

}  // namespace

// The fd forms take a definition directly, so they need no table index; the wrapper of each adds
// the package, table and field tests. Without a callback any non-null text gives DF_OK, an empty
// one included.
int df_scheckfd(const df_fielddef& fd, const char* text, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_scheck";
  if (text == nullptr) df_fatal(ERR_FNAME, "NULL 'svalue' parameter");
  if (fd.cb.s && !fd.cb.s(fd.name.c_str(), text, errmsg)) return DF_INVALID;
  return DF_OK;
}

int df_scheck(tableindex t, fieldindex fld, const char* text, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_scheck";
  return df_scheckfd(df_checkstart(ERR_FNAME, t, fld), text, errmsg);
}

// Both limits are inclusive and count only when checkrange is set: with 1..10 the value 10 passes
// and 11 gives DF_OUTOFRANGE. The callback runs last, so it sees only values that got past the
// limits.
int df_icheckfd(const df_fielddef& fd, int32_t value, std::string& errmsg) {
  if (fd.checkrange && (value < fd.min || value > fd.max)) {
    errmsg = err_traceFmtAlloc("%s value %d out of range %d..%d", fd.name.c_str(), value, fd.min,
                               fd.max);
    return DF_OUTOFRANGE;
  }
  if (fd.cb.i && !fd.cb.i(fd.name.c_str(), fd.checkrange, fd.min, fd.max, value, errmsg))
    return DF_INVALID;
  return DF_OK;
}

int df_icheck(tableindex t, fieldindex fld, int32_t value, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_icheck";
  return df_icheckfd(df_checkstart(ERR_FNAME, t, fld), value, errmsg);
}

// A boolean has no limits to test, so the callback alone can refuse it, and without one the answer
// is DF_OK.
int df_bcheckfd(const df_fielddef& fd, int value, std::string& errmsg) {
  if (fd.cb.b && !fd.cb.b(fd.name.c_str(), value, errmsg)) return DF_INVALID;
  return DF_OK;
}

int df_bcheck(tableindex t, fieldindex fld, int value, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_bcheck";
  return df_bcheckfd(df_checkstart(ERR_FNAME, t, fld), value, errmsg);
}

// Equal ends are accepted; only a high end before the low one is refused, and then the callback is
// not asked.
int df_trcheckfd(const df_fielddef& fd, int32_t low, int32_t high, std::string& errmsg) {
  if (high < low) {
    int y1, m1, d1, h1, n1, s1, y2, m2, d2, h2, n2, s2, wd, yd;
    // The decoded month counts from 0, so the message adds 1 to it. Both calls write wd and yd to
    // the same variables because the message does not use them.
    utl_dectime(low, &y1, &m1, &d1, &h1, &n1, &s1, &wd, &yd);
    utl_dectime(high, &y2, &m2, &d2, &h2, &n2, &s2, &wd, &yd);
    errmsg =
        err_traceFmtAlloc("%s range %d/%d/%d+%02d:%02d:%02d-%d/%d/%d+%02d:%02d:%02d not ascending",
                          fd.name.c_str(), y1, m1 + 1, d1, h1, n1, s1, y2, m2 + 1, d2, h2, n2, s2);
    return DF_NOTASCENDING;
  }
  if (fd.cb.tr && !fd.cb.tr(fd.name.c_str(), low, high, errmsg)) return DF_INVALID;
  return DF_OK;
}

int df_trcheck(tableindex t, fieldindex fld, int32_t low, int32_t high, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_trcheck";
  return df_trcheckfd(df_checkstart(ERR_FNAME, t, fld), low, high, errmsg);
}

int df_ircheckfd(const df_fielddef& fd, int32_t low, int32_t high, std::string& errmsg) {
  // Testing one end against each limit is enough because the order test follows. With limits
  // 0..100, the pair 50..120 fails here, while 120..20 gets past this line and is refused below as
  // not ascending. What passes both tests lies wholly inside the limits.
  if (fd.checkrange && (low < fd.min || high > fd.max)) {
    errmsg = err_traceFmtAlloc("%s values %d..%d out of range %d..%d", fd.name.c_str(), low, high,
                               fd.min, fd.max);
    return DF_OUTOFRANGE;
  }
  if (high < low) {
    errmsg = err_traceFmtAlloc("%s range %d..%d not ascending", fd.name.c_str(), low, high);
    return DF_NOTASCENDING;
  }
  if (fd.cb.ir && !fd.cb.ir(fd.name.c_str(), fd.checkrange, fd.min, fd.max, low, high, errmsg))
    return DF_INVALID;
  return DF_OK;
}

int df_ircheck(tableindex t, fieldindex fld, int32_t low, int32_t high, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_ircheck";
  return df_ircheckfd(df_checkstart(ERR_FNAME, t, fld), low, high, errmsg);
}

// The code is not looked up here: the callback receives the list along with the code, and without
// a callback the answer is DF_OK.
int df_echeckfd(const df_fielddef& fd, int code, std::string& errmsg) {
  if (fd.cb.e && !fd.cb.e(fd.name.c_str(), fd.elist, code, errmsg)) return DF_INVALID;
  return DF_OK;
}

int df_echeck(tableindex t, fieldindex fld, int code, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_echeck";
  return df_echeckfd(df_checkstart(ERR_FNAME, t, fld), code, errmsg);
}

int df_ercheckfd(const df_fielddef& fd, int low, int high, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_ercheck";
  const df_enumentry* el = df_enumcodefind(fd.elist, low);
  const df_enumentry* eh = df_enumcodefind(fd.elist, high);
  // Outside input reaches this check only with codes of the list.
  if (el == nullptr) df_fatal(ERR_FNAME, "invalid 'low' parameter value %d", low);
  // Both entries must exist before the order test, since its message reads their names without
  // testing the pointers again.
  if (eh == nullptr) df_fatal(ERR_FNAME, "invalid 'high' parameter value %d", high);
  // Order goes by code, not by name: 5..2 is refused, 2..2 passes.
  if (high < low) {
    errmsg = err_traceFmtAlloc("%s range %s..%s not ascending", fd.name.c_str(), el->name.c_str(),
                               eh->name.c_str());
    return DF_NOTASCENDING;
  }
  if (fd.cb.er && !fd.cb.er(fd.name.c_str(), fd.elist, low, high, errmsg)) return DF_INVALID;
  return DF_OK;
}

int df_ercheck(tableindex t, fieldindex fld, int low, int high, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "df_ercheck";
  return df_ercheckfd(df_checkstart(ERR_FNAME, t, fld), low, high, errmsg);
}
