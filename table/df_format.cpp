// Format registry: definition, lookup, the format check with its layout
// rules, the definition dump, and the secret marks of password fields.
#include <cstring>

#include "table/df_internal.h"

// Registers the row-template macros of a checked format, or one field's
// macro again (df_macro.cpp).
void df_registermacros(df_formatdef& fmt);
void df_registerfield(const df_formatdef& fmt, df_fielddef& fd);

// Adds a format at the end of the registry and returns its index, which the other calls take. The
// slot is taken only after the checks, so a refused definition uses up no index.
formatindex df_format(const char* name, int maxvalue, df_rowcheckfn cb, df_reclaimfn rcb) {
  static constexpr char ERR_FNAME[] = "df_format";
  df_needinit(ERR_FNAME);
  // Tested ahead of the trace and the length check, since both read the name as a string.
  if (name == nullptr) df_fatal(ERR_FNAME, "NULL 'format' parameter");
  if (df_tracing())
    df_trace(ERR_FNAME, "%s,%d,%s,%s", name, maxvalue, cb ? "OK" : "NULL", rcb ? "OK" : "NULL");
  // A name of exactly DF_MAXFORMATNAME characters still passes.
  if (std::strlen(name) > static_cast<size_t>(DF_MAXFORMATNAME))
    df_fatal(ERR_FNAME, "'format' parameter value '%s' exceeds max length %d", name,
             DF_MAXFORMATNAME);
  if (maxvalue < 1) df_fatal(ERR_FNAME, "invalid 'maxvalue' parameter %d", maxvalue);
  if (df_formatcnt >= DF_MAXFORMATS)
    df_fatal(ERR_FNAME, "too many formats, max is %d", DF_MAXFORMATS);
  if (df_formatindex(name) >= 0) df_fatal(ERR_FNAME, "format '%s' already defined", name);

  // The old count becomes the index: the first format gets 0, and valid indexes run from 0 to
  // df_formatcnt - 1, the range the lookups below rely on.
  formatindex f = df_formatcnt++;
  df_formatdef& fmt = df_formats[f];
  // Resets the whole slot first, so members not set below start from their defaults.
  fmt = df_formatdef{};
  fmt.name = name;
  fmt.maxvalue = maxvalue;
  fmt.cb = cb;
  fmt.rcb = rcb;
  // Room for every field up front: references to definitions stay valid.
  fmt.fields.reserve(DF_MAXFIELDS);
  return f;
}

// Scans the defined slots for an exact, case-sensitive match. An unknown name gives -1 and is no
// error, which df_format needs for its duplicate test.
formatindex df_formatindex(const char* name) {
  static constexpr char ERR_FNAME[] = "df_formatindex";
  df_needinit(ERR_FNAME);
  if (name == nullptr) df_fatal(ERR_FNAME, "NULL 'format' parameter");
  for (formatindex f = 0; f < df_formatcnt; ++f)
    if (df_formats[f].name == name) return f;
  return -1;
}

// An index out of range yields an empty string here, while df_formatdefof passes it to
// df_needformat. The pointer refers to the registry's own string, so callers must not free it.
const char* df_formatname(formatindex f) {
  static constexpr char ERR_FNAME[] = "df_formatname";
  df_needinit(ERR_FNAME);
  if (f < 0 || f >= df_formatcnt) return "";
  return df_formats[f].name.c_str();
}

const char* df_tformatname(tableindex t) {
  static constexpr char ERR_FNAME[] = "df_tformatname";
  df_needinit(ERR_FNAME);
  return df_formats[df_needtable(ERR_FNAME, t).format].name.c_str();
}

const df_formatdef& df_formatdefof(formatindex f) {
  static constexpr char ERR_FNAME[] = "df_formatdefof";
  df_needinit(ERR_FNAME);
  return df_needformat(ERR_FNAME, f);
}

// Walks the fields in definition order, numbers the unique ones and enforces the layout order.
// COLUMN, COLUMN, NAMEVALUE passes, but NAMEVALUE, COLUMN stops at the second field.
void df_formatcheck(formatindex f) {
  static constexpr char ERR_FNAME[] = "df_formatcheck";
  df_needinit(ERR_FNAME);
  df_formatdef& fmt = df_needformat(ERR_FNAME, f);
  if (df_tracing()) df_trace(ERR_FNAME, "%d", f);
  const char* fname = fmt.name.c_str();
  int uniques = 0;
  bool namevalue = false;
  for (fieldindex i = 0; i < fmt.fieldcnt; ++i) {
    df_fielddef& fd = fmt.fields[i];
    const char* name = fd.name.c_str();
    bool last = i == fmt.fieldcnt - 1;
    if (fd.unique) {
      if (fd.ftype == DF_FIELD_TRANGE || fd.ftype == DF_FIELD_IRANGE || fd.ftype == DF_FIELD_ERANGE)
        df_fatal(ERR_FNAME,
                 "format %s field %s cannot be unique (TRANGE,IRANGE,ERANGE not supported)", fname,
                 name);
      // Compared before the increment, so exactly DF_MAXUNIQUE unique fields fit, with indexes 0
      // to DF_MAXUNIQUE - 1.
      if (uniques >= DF_MAXUNIQUE)
        df_fatal(ERR_FNAME, "format %s more than %d unique fields defined", fname, DF_MAXUNIQUE);
      // Counts unique fields only, not positions: unique fields at positions 0, 2 and 5 get 0, 1
      // and 2. The count restarts with each call, so checking an unchanged format again gives the
      // same numbers.
      fd.uniqueindex = uniques++;
    }
    switch (fd.layout) {
      case NAMEVALUE:
        // Stays set for the rest of the walk, so one name=value field bars every later COLUMN
        // field.
        namevalue = true;
        break;
      case COLUMN:
        if (namevalue)
          df_fatal(ERR_FNAME, "format %s field %s positioned AFTER name=value parameter", fname,
                   name);
        if (fd.repeat && !last)
          df_fatal(ERR_FNAME, "(repeat) format %s field %s must be LAST field", fname, name);
        if (fd.optional && !last)
          df_fatal(ERR_FNAME, "(optional) format %s field %s must be LAST field", fname, name);
        break;
      case COLUMNTOEOL:
        if (!last) df_fatal(ERR_FNAME, "format %s field %s must be LAST field", fname, name);
        break;
      default:
        df_fatal(ERR_FNAME, "format %s field %s unknown layout %d", fname, name, fd.layout);
    }
  }
  // Comes after the loop, so macros are registered only once every field has passed; the checked
  // mark is set last.
  df_registermacros(fmt);
  fmt.checked = 1;
}

// The fallback name matters because df_dumpformat also accepts formats that have not been through
// df_formatcheck.
static const char* df_layoutname(int layout) {
  switch (layout) {
    case NAMEVALUE:
      return "NAMEVALUE";
    case COLUMN:
      return "COLUMN";
    case COLUMNTOEOL:
      return "COLUMNTOEOL";
    default:
      return "UNKNOWN";
  }
}

// Traces one line for the format, then one per field, followed by the field's range defaults or
// enumeration entries where its type has them. It does not ask df_tracing first.
void df_dumpformat(formatindex f) {
  static constexpr char ERR_FNAME[] = "df_dumpformat";
  df_needinit(ERR_FNAME);
  const df_formatdef& fmt = df_needformat(ERR_FNAME, f);
  df_trace(ERR_FNAME, "format:%s maxval:%d fields:%d cb:%s rcb:%s mi:%d", fmt.name.c_str(),
           fmt.maxvalue, fmt.fieldcnt, fmt.cb ? "OK" : "NULL", fmt.rcb ? "OK" : "NULL", fmt.mi);
  for (fieldindex i = 0; i < fmt.fieldcnt; ++i) {
    const df_fielddef& fd = fmt.fields[i];
    // Must precede df_typename and the switches below, which take the type as valid.
    if (fd.ftype < 0 || fd.ftype >= DF_FIELD_TYPES)
      df_fatal(ERR_FNAME, "field %s invalid field type '%d'", fd.name.c_str(), fd.ftype);
    std::string line = err_traceFmtAlloc(
        "    field:%s ftype:%s layout:%s optional:%d repeat:%d onevalue:%d", fd.name.c_str(),
        df_typename(fd.ftype), df_layoutname(fd.layout), fd.optional, fd.repeat, fd.onevalue);
    // Adds the part that depends on the type; the callback is read through the member of fd.cb
    // that belongs to that type.
    switch (fd.ftype) {
      case DF_FIELD_STR:
        // The default goes through err_redact with the field's secret mark, so a password default
        // is masked in the dump.
        line += err_traceFmtAlloc(" unique:%d uniqueindex:%d cb:%s default:'%s'", fd.unique,
                                  fd.uniqueindex, fd.cb.s ? "OK" : "NULL",
                                  err_redact(fd.dsvalue.c_str(), fd.secret));
        break;
      case DF_FIELD_INT:
        line += err_traceFmtAlloc(
            " unique:%d uniqueindex:%d check:%d cb:%s default:%d min:%d max:%d", fd.unique,
            fd.uniqueindex, fd.checkrange, fd.cb.i ? "OK" : "NULL", fd.divalue, fd.min, fd.max);
        break;
      case DF_FIELD_BOOL:
        line += err_traceFmtAlloc(" cb:%s default:%d", fd.cb.b ? "OK" : "NULL", fd.dbvalue);
        break;
      case DF_FIELD_TRANGE:
        line += err_traceFmtAlloc(" cb:%s", fd.cb.tr ? "OK" : "NULL");
        break;
      case DF_FIELD_IRANGE:
        line += err_traceFmtAlloc(" check:%d cb:%s min:%d max:%d", fd.checkrange,
                                  fd.cb.ir ? "OK" : "NULL", fd.min, fd.max);
        break;
      case DF_FIELD_ENUM:
        line +=
            err_traceFmtAlloc(" unique:%d uniqueindex:%d cb:%s default:%d min:%d max:%d", fd.unique,
                              fd.uniqueindex, fd.cb.e ? "OK" : "NULL", fd.devalue, fd.min, fd.max);
        break;
      case DF_FIELD_ERANGE:
        line += err_traceFmtAlloc(" cb:%s min:%d max:%d", fd.cb.er ? "OK" : "NULL", fd.min, fd.max);
        break;
    }
    // The finished line is passed as an argument, not as the format, so a percent sign in a name
    // or default is printed as it is.
    df_trace(ERR_FNAME, "%s", line.c_str());
    // A second switch, run after the field's line is out, so that the lists appear beneath it.
    switch (fd.ftype) {
      case DF_FIELD_TRANGE:
        df_dumpirange(fd.dtrvalue, fd.ftype, nullptr);
        break;
      case DF_FIELD_IRANGE:
        df_dumpirange(fd.dirvalue, fd.ftype, nullptr);
        break;
      case DF_FIELD_ENUM:
        df_enumdump(fd.elist);
        break;
      case DF_FIELD_ERANGE:
        // Enumeration ranges hold entry codes, so the entry list goes along with them; the other
        // range types pass nullptr.
        df_dumpirange(fd.dervalue, fd.ftype, fd.elist);
        df_enumdump(fd.elist);
        break;
    }
  }
}

// Sets or clears the mark that the dump and the value-check traces hand to err_redact. It may be
// called before or after df_formatcheck.
void df_setsecret(formatindex f, fieldindex fld, bool secret) {
  static constexpr char ERR_FNAME[] = "df_setsecret";
  df_needinit(ERR_FNAME);
  df_formatdef& fmt = df_needformat(ERR_FNAME, f);
  // Called for its check of fld alone, which has to come before the index is used on fmt.fields.
  df_needfield(ERR_FNAME, fmt, fld);
  df_fielddef& fd = fmt.fields[fld];
  fd.secret = secret;
  // A field marked after the check has its macro registered again with the
  // mark; the later registration of a name wins.
  if (fd.macro) df_registerfield(fmt, fd);
}

bool df_fieldsecret(formatindex f, fieldindex fld) {
  static constexpr char ERR_FNAME[] = "df_fieldsecret";
  df_needinit(ERR_FNAME);
  return df_needfield(ERR_FNAME, df_needformat(ERR_FNAME, f), fld).secret;
}
