// Field constructors (one per type), the field merge that copies a field
// into another format, and the field lookups.
#include "table/df_internal.h"

namespace {

// What every constructor shares, in the order the checks run.
struct FieldArgs {
  const char* fname;  // the constructor's own name, for its messages
  formatindex f;
  const char* name;
  int layout;
  // Each must be 0 or 1; df_fieldstart ends in df_fatal on any other value.
  int optional, repeat, onevalue;
};

// Runs before the constructor's trace line and changes nothing in the format. eol_allowed adds
// COLUMNTOEOL to the accepted layouts; only df_sfield passes true, so the other six types take
// NAMEVALUE or COLUMN.
df_formatdef& df_fieldstart(const FieldArgs& a, bool eol_allowed) {
  df_needinit(a.fname);
  df_formatdef& fmt = df_needformat(a.fname, a.f);
  // This must precede the trace and the duplicate search, both of which read the name as a C
  // string.
  if (a.name == nullptr) df_fatal(a.fname, "NULL 'fldname' parameter");
  if (a.layout != NAMEVALUE && a.layout != COLUMN && !(eol_allowed && a.layout == COLUMNTOEOL))
    df_fatal(a.fname, "invalid 'layout' parameter value %d", a.layout);
  if (a.optional != 0 && a.optional != 1)
    df_fatal(a.fname, "invalid 'optional' parameter value %d", a.optional);
  if (a.repeat != 0 && a.repeat != 1)
    df_fatal(a.fname, "invalid 'repeat' parameter value %d", a.repeat);
  if (a.onevalue != 0 && a.onevalue != 1)
    df_fatal(a.fname, "invalid 'onevalue' parameter value %d", a.onevalue);
  return fmt;
}

// The same 0 or 1 rule for the flags that only some types have, unique and checkrange.
void df_needflag(const char* fname, const char* what, int value) {
  if (value != 0 && value != 1) df_fatal(fname, "invalid '%s' parameter value %d", what, value);
}

// Limit and name checks after the trace, then the new field's common part.
df_fielddef& df_fieldappend(const FieldArgs& a, df_formatdef& fmt, int ftype) {
  if (fmt.fieldcnt >= DF_MAXFIELDS)
    df_fatal(a.fname, "too many fields defined, max is %d", DF_MAXFIELDS);
  // Names are compared exactly, so two that differ only in letter case are separate fields. This
  // uniqueness lets df_findfield stop at its first match.
  for (fieldindex i = 0; i < fmt.fieldcnt; ++i)
    if (fmt.fields[i].name == a.name) df_fatal(a.fname, "field %s already defined", a.name);
  // Growing the list may move the existing definitions, so a reference to a field taken before
  // this point must not be used afterwards. The reference returned here lasts only until the next
  // field is added.
  fmt.fields.emplace_back();
  df_fielddef& fd = fmt.fields.back();
  fd.name = a.name;
  fd.ftype = ftype;
  fd.layout = a.layout;
  fd.optional = a.optional;
  fd.repeat = a.repeat;
  fd.onevalue = a.onevalue;
  fd.uniqueindex = -1;
  // fieldcnt still holds the old count here, which is the new field's index: with 3 fields
  // present, 3 is recorded and the count then becomes 4. Moving the increment above this line
  // would record the wrong field. Named and optional fields are left out of the list.
  if (fd.layout != NAMEVALUE && !fd.optional) fmt.rowdefaults.push_back(fmt.fieldcnt);
  ++fmt.fieldcnt;
  return fd;
}

// A default range list fits when every range lies in min..max and ascends.
bool df_defaultfits(const df_rangelist& list, int32_t min, int32_t max) {
  // Anything but exactly 1 from df_checkirange counts as not fitting.
  return df_checkirange(list, min, max) == 1;
}

}  // namespace

fieldindex df_sfield(formatindex f, const char* name, int layout, int optional, int repeat,
                     int onevalue, int unique, df_strcheckfn cb, const char* dsvalue) {
  FieldArgs a{"df_sfield", f, name, layout, optional, repeat, onevalue};
  df_formatdef& fmt = df_fieldstart(a, true);
  df_needflag(a.fname, "unique", unique);
  // An empty string is a valid default but null is not: the trace prints the pointer and the
  // field's string is assigned from it.
  if (dsvalue == nullptr) df_fatal(a.fname, "NULL 'dsvalue' parameter");
  if (df_tracing())
    df_trace(a.fname, "%d,%s,%d,%d,%d,%d,%d,%s,'%s'", f, name, layout, optional, repeat, onevalue,
             unique, cb ? "OK" : "NULL", dsvalue);
  df_fielddef& fd = df_fieldappend(a, fmt, DF_FIELD_STR);
  fd.unique = unique;
  fd.cb.s = cb;
  fd.dsvalue = dsvalue;
  // The new field was appended last, so its index is the count less one; every constructor returns
  // it this way.
  return fmt.fieldcnt - 1;
}

fieldindex df_ifield(formatindex f, const char* name, int layout, int optional, int repeat,
                     int onevalue, int unique, int checkrange, df_intcheckfn cb, int32_t divalue,
                     int32_t min, int32_t max) {
  FieldArgs a{"df_ifield", f, name, layout, optional, repeat, onevalue};
  df_formatdef& fmt = df_fieldstart(a, false);
  df_needflag(a.fname, "unique", unique);
  df_needflag(a.fname, "checkrange", checkrange);
  // Tested even when checkrange is 0, so a caller without limits must still pass an ordered pair,
  // such as 0 and 0.
  if (min > max) df_fatal(a.fname, "minivalue %d > maxivalue %d", min, max);
  // The default must satisfy the limits that df_icheckfd will apply: with checkrange set and
  // limits 1..10 a default of 0 is fatal, with checkrange 0 it is accepted.
  if (checkrange && (divalue < min || divalue > max))
    df_fatal(a.fname, "default value %d out of range %d..%d", divalue, min, max);
  if (df_tracing())
    df_trace(a.fname, "%d,%s,%d,%d,%d,%d,%d,%d,%s,%d,%d,%d", f, name, layout, optional, repeat,
             onevalue, unique, checkrange, cb ? "OK" : "NULL", divalue, min, max);
  df_fielddef& fd = df_fieldappend(a, fmt, DF_FIELD_INT);
  fd.unique = unique;
  fd.checkrange = checkrange;
  fd.cb.i = cb;
  fd.divalue = divalue;
  fd.min = min;
  fd.max = max;
  return fmt.fieldcnt - 1;
}

fieldindex df_bfield(formatindex f, const char* name, int layout, int optional, int repeat,
                     int onevalue, df_boolcheckfn cb, int dbvalue) {
  FieldArgs a{"df_bfield", f, name, layout, optional, repeat, onevalue};
  df_formatdef& fmt = df_fieldstart(a, false);
  // The default is tested here, apart from the flags, so that the message can name dbvalue.
  if (dbvalue != 0 && dbvalue != 1)
    df_fatal(a.fname, "invalid 'dbvalue' parameter value %d", dbvalue);
  if (df_tracing())
    df_trace(a.fname, "%d,%s,%d,%d,%d,%d,%s,%d", f, name, layout, optional, repeat, onevalue,
             cb ? "OK" : "NULL", dbvalue);
  df_fielddef& fd = df_fieldappend(a, fmt, DF_FIELD_BOOL);
  fd.cb.b = cb;
  fd.dbvalue = dbvalue;
  return fmt.fieldcnt - 1;
}

// This type takes no limits, so min and max of the definition are not set here and the default
// list is stored as passed.
fieldindex df_trfield(formatindex f, const char* name, int layout, int optional, int repeat,
                      int onevalue, df_trangecheckfn cb, const df_rangelist& dtrvalue) {
  FieldArgs a{"df_trfield", f, name, layout, optional, repeat, onevalue};
  df_formatdef& fmt = df_fieldstart(a, false);
  if (df_tracing())
    df_trace(a.fname, "%d,%s,%d,%d,%d,%d,%s", f, name, layout, optional, repeat, onevalue,
             cb ? "OK" : "NULL");
  df_fielddef& fd = df_fieldappend(a, fmt, DF_FIELD_TRANGE);
  fd.cb.tr = cb;
  fd.dtrvalue = dtrvalue;
  return fmt.fieldcnt - 1;
}

fieldindex df_irfield(formatindex f, const char* name, int layout, int optional, int repeat,
                      int onevalue, int checkrange, df_irangecheckfn cb,
                      const df_rangelist& dirvalue, int32_t min, int32_t max) {
  FieldArgs a{"df_irfield", f, name, layout, optional, repeat, onevalue};
  df_formatdef& fmt = df_fieldstart(a, false);
  df_needflag(a.fname, "checkrange", checkrange);
  if (checkrange && min > max) df_fatal(a.fname, "minivalue (%d) > maxivalue (%d)", min, max);
  // The default list is tested against min and max whatever checkrange says.
  if (!df_defaultfits(dirvalue, min, max))
    df_fatal(a.fname, "invalid 'dirvalue' parameter, out of range or not ascending");
  if (df_tracing())
    df_trace(a.fname, "%d,%s,%d,%d,%d,%d,%d,%s,%d,%d", f, name, layout, optional, repeat, onevalue,
             checkrange, cb ? "OK" : "NULL", min, max);
  df_fielddef& fd = df_fieldappend(a, fmt, DF_FIELD_IRANGE);
  fd.checkrange = checkrange;
  fd.cb.ir = cb;
  fd.dirvalue = dirvalue;
  fd.min = min;
  fd.max = max;
  return fmt.fieldcnt - 1;
}

fieldindex df_efield(formatindex f, const char* name, int layout, int optional, int repeat,
                     int onevalue, int unique, df_enumcheckfn cb, int devalue,
                     const df_elist* elist) {
  FieldArgs a{"df_efield", f, name, layout, optional, repeat, onevalue};
  df_formatdef& fmt = df_fieldstart(a, false);
  df_needflag(a.fname, "unique", unique);
  if (elist == nullptr) df_fatal(a.fname, "NULL 'elist' parameter");
  // The default must be the code of an entry. This also rules out an empty list, in which no code
  // can be found.
  if (df_enumcodefind(elist, devalue) == nullptr)
    df_fatal(a.fname, "invalid 'devalue' parameter value %d", devalue);
  int min = 0, max = 0;
  // The limits come from the list, not from the caller. Codes are kept in ascending order and the
  // lower limit is never above 0, so codes 2, 5 and 9 give 0..9.
  df_enumrange(elist, min, max);
  if (df_tracing())
    df_trace(a.fname, "%d,%s,%d,%d,%d,%d,%d,%s,%d", f, name, layout, optional, repeat, onevalue,
             unique, cb ? "OK" : "NULL", devalue);
  df_fielddef& fd = df_fieldappend(a, fmt, DF_FIELD_ENUM);
  fd.unique = unique;
  fd.cb.e = cb;
  fd.devalue = devalue;
  // Only the pointer is kept, so the list must outlive the format. Entries added later are found
  // by lookups, but min and max stay as computed above.
  fd.elist = elist;
  fd.min = min;
  fd.max = max;
  return fmt.fieldcnt - 1;
}

fieldindex df_erfield(formatindex f, const char* name, int layout, int optional, int repeat,
                      int onevalue, df_erangecheckfn cb, const df_rangelist& dervalue,
                      const df_elist* elist) {
  FieldArgs a{"df_erfield", f, name, layout, optional, repeat, onevalue};
  df_formatdef& fmt = df_fieldstart(a, false);
  if (elist == nullptr) df_fatal(a.fname, "NULL 'elist' parameter");
  int min = 0, max = 0;
  df_enumrange(elist, min, max);
  // The default is tested as plain numbers, without the list: codes 2, 5 and 9 give an upper bound
  // of 9, so a default of 5..12 does not fit.
  if (!df_defaultfits(dervalue, 0, max))
    df_fatal(a.fname, "invalid 'dervalue' parameter value, out of range or not ascending");
  if (df_tracing())
    df_trace(a.fname, "%d,%s,%d,%d,%d,%d,%s", f, name, layout, optional, repeat, onevalue,
             cb ? "OK" : "NULL");
  df_fielddef& fd = df_fieldappend(a, fmt, DF_FIELD_ERANGE);
  fd.cb.er = cb;
  fd.dervalue = dervalue;
  fd.elist = elist;
  fd.min = min;
  fd.max = max;
  return fmt.fieldcnt - 1;
}

// Builds the copy by calling the ordinary constructor of the field's type, so all its checks apply
// again: a name the target already has, or a full target, is fatal. The target's own row defaults
// are updated on the way.
fieldindex df_mergeformat(formatindex target, formatindex source, fieldindex sourcefield) {
  static constexpr char ERR_FNAME[] = "df_mergeformat";
  df_needinit(ERR_FNAME);
  df_needformat(ERR_FNAME, target, "target");
  const df_formatdef& src = df_needformat(ERR_FNAME, source, "source");
  const df_fielddef& s = df_needfield(ERR_FNAME, src, sourcefield);
  if (df_tracing()) df_trace(ERR_FNAME, "%d,%d,%d", target, source, sourcefield);
  // Copy what the constructor reads: the source slot may move while the
  // target gains a field when both formats are the same.
  const df_fielddef sd = s;
  // Points into the local copy, so the name stays valid while the constructor adds to the target.
  const char* n = sd.name.c_str();
  fieldindex fld = -1;
  // Each case passes only the default and the callback that belong to its type. For the two
  // enumeration types the list pointer is passed on, so both formats share one list.
  switch (sd.ftype) {
    case DF_FIELD_STR:
      fld = df_sfield(target, n, sd.layout, sd.optional, sd.repeat, sd.onevalue, sd.unique, sd.cb.s,
                      sd.dsvalue.c_str());
      break;
    case DF_FIELD_INT:
      fld = df_ifield(target, n, sd.layout, sd.optional, sd.repeat, sd.onevalue, sd.unique,
                      sd.checkrange, sd.cb.i, sd.divalue, sd.min, sd.max);
      break;
    case DF_FIELD_BOOL:
      fld =
          df_bfield(target, n, sd.layout, sd.optional, sd.repeat, sd.onevalue, sd.cb.b, sd.dbvalue);
      break;
    case DF_FIELD_TRANGE:
      fld = df_trfield(target, n, sd.layout, sd.optional, sd.repeat, sd.onevalue, sd.cb.tr,
                       sd.dtrvalue);
      break;
    case DF_FIELD_IRANGE:
      fld = df_irfield(target, n, sd.layout, sd.optional, sd.repeat, sd.onevalue, sd.checkrange,
                       sd.cb.ir, sd.dirvalue, sd.min, sd.max);
      break;
    case DF_FIELD_ENUM:
      fld = df_efield(target, n, sd.layout, sd.optional, sd.repeat, sd.onevalue, sd.unique, sd.cb.e,
                      sd.devalue, sd.elist);
      break;
    case DF_FIELD_ERANGE:
      fld = df_erfield(target, n, sd.layout, sd.optional, sd.repeat, sd.onevalue, sd.cb.er,
                       sd.dervalue, sd.elist);
      break;
    default:
      df_fatal(ERR_FNAME, "unexpected field type %d", sd.ftype);
  }
  // The whole callback set goes along; the secret mark too, so that a copy
  // of a password field stays masked.
  df_fielddef& td = df_formats[target].fields[fld];
  td.cb = sd.cb;
  td.secret = sd.secret;
  // This is the index in the target, which need not equal sourcefield: field 4 of the source
  // becomes field 2 of a target that had two fields.
  return fld;
}

// The search is exact. An unknown name gives -1, which the caller must test before using it as an
// index, while a null name is fatal.
fieldindex df_findfield(formatindex f, const char* name) {
  static constexpr char ERR_FNAME[] = "df_findfield";
  df_needinit(ERR_FNAME);
  const df_formatdef& fmt = df_needformat(ERR_FNAME, f);
  if (name == nullptr) df_fatal(ERR_FNAME, "NULL 'fieldname' parameter");
  for (fieldindex i = 0; i < fmt.fieldcnt; ++i)
    if (fmt.fields[i].name == name) return i;
  return -1;
}

// A table or field index out of range gives an empty string instead of a fatal error, unlike
// df_gettype. The field number is tested by df_fieldformatname.
const char* df_fieldname(tableindex t, fieldindex fld) {
  static constexpr char ERR_FNAME[] = "df_fieldname";
  df_needinit(ERR_FNAME);
  if (t < 0 || t >= df_tablecnt) return "";
  return df_fieldformatname(df_tables[t].format, fld);
}

const char* df_fieldformatname(formatindex f, fieldindex fld) {
  static constexpr char ERR_FNAME[] = "df_fieldformatname";
  df_needinit(ERR_FNAME);
  if (f < 0 || f >= df_formatcnt) return "";
  const df_formatdef& fmt = df_formats[f];
  if (fld < 0 || fld >= fmt.fieldcnt) return "";
  // The text belongs to the field definition, so the pointer must not be kept once the format
  // gains another field, which may move it.
  return fmt.fields[fld].name.c_str();
}

// A bad format or field is fatal here. The result refers to the live definition, not a copy, and
// adding a field to the format may invalidate it.
const df_fielddef& df_fielddefof(formatindex f, fieldindex fld) {
  static constexpr char ERR_FNAME[] = "df_fielddefof";
  df_needinit(ERR_FNAME);
  return df_needfield(ERR_FNAME, df_needformat(ERR_FNAME, f), fld);
}

// Fills all the outputs whatever the type. Only the default that matches ftype was set by the
// constructor, so a caller should read ftype first and then, say, divalue for DF_FIELD_INT or
// dsvalue for DF_FIELD_STR.
void df_getfield(formatindex f, fieldindex fld, const char*& name, int& ftype, int& layout,
                 int& optional, int& repeat, int& onevalue, int& unique, int& checkrange,
                 int32_t& divalue, const char*& dsvalue, int& dbvalue,
                 const df_rangelist*& dtrvalue, const df_rangelist*& dirvalue, int& devalue,
                 const df_rangelist*& dervalue, int32_t& min, int32_t& max,
                 const df_elist*& elist) {
  static constexpr char ERR_FNAME[] = "df_getfield";
  df_needinit(ERR_FNAME);
  const df_fielddef& fd = df_needfield(ERR_FNAME, df_needformat(ERR_FNAME, f), fld);
  if (df_tracing()) df_trace(ERR_FNAME, "%d,%d", f, fld);
  name = fd.name.c_str();
  ftype = fd.ftype;
  layout = fd.layout;
  optional = fd.optional;
  repeat = fd.repeat;
  onevalue = fd.onevalue;
  unique = fd.unique;
  checkrange = fd.checkrange;
  divalue = fd.divalue;
  dsvalue = fd.dsvalue.c_str();
  dbvalue = fd.dbvalue;
  // The three range lists are handed out by address, like the two texts, so they stay owned by the
  // format and last no longer than the definition does.
  dtrvalue = &fd.dtrvalue;
  dirvalue = &fd.dirvalue;
  devalue = fd.devalue;
  dervalue = &fd.dervalue;
  min = fd.min;
  max = fd.max;
  elist = fd.elist;
}

int df_gettype(tableindex t, fieldindex fld) {
  static constexpr char ERR_FNAME[] = "df_gettype";
  df_needinit(ERR_FNAME);
  const df_tabledef& tab = df_needtable(ERR_FNAME, t);
  // The table leads to its format and the format to the field; a field number beyond that format
  // is fatal, so the result needs no test for a missing field.
  return df_needfield(ERR_FNAME, df_formats[tab.format], fld).ftype;
}
