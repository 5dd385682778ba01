// The value writer: unique rule, type and range tests, placement in the
// row, and the store; the typed writers are thin forms of it.
//
// The placement is worked out first but its faults are raised only after
// the unique and type tests, in the order the writer has always reported
// them.  A onevalue field is replaced before the full-row test, so a full
// row can still update it.  Keys of replaced values are withdrawn, and a key
// is entered only once the store is sure, so the index never holds a value
// that no row has.
#include "table/df_store.h"

void df_raise(const char* fname, df_fault f, const df_formatdef& fmt, const df_fielddef& fd,
              fieldindex fld, const df_row* row, int index, int target) {
  switch (f) {
    case df_fault::none:
      return;
    case df_fault::fixed:
      df_fatal(fname, "field %s cannot be allocated dynamically", fd.name.c_str());
    case df_fault::optionaltaken:
      df_fatal(fname, "optional field %s value already allocated", fd.name.c_str());
    case df_fault::full:
      df_fatal(fname, "too many fields defined, max is %d", fmt.maxvalue);
    case df_fault::badindex:
      df_fatal(fname, "invalid 'index' parameter value %d", index);
    case df_fault::mismatch:
      df_fatal(fname, "'fieldindex' parameter %d doesn't match actual fieldindex %d", fld,
               row->values[target]->field);
  }
}

namespace {

// Whether the value at position pos (-1: none) still holds the field's
// default.  A new row's default does not count against the value that
// takes its place (the stream decoder fills rows that way); any other value
// of the row counts, as its key does in a key index, which never holds the
// defaults of new rows.
bool df_isdefault(const df_fielddef& fd, const df_row* row, int pos) {
  if (pos < 0) return false;
  const df_value& v = *row->values[pos];
  switch (fd.ftype) {
    case DF_FIELD_STR:
      return v.str() == fd.dsvalue;
    case DF_FIELD_INT:
      return v.num() == fd.divalue;
    case DF_FIELD_ENUM:
      return v.num() == fd.devalue;
    default:
      return false;
  }
}

}  // namespace

// 1 when df_setvalue can place a value of fld at index without an internal
// error (for callers that place outside input, such as the stream decoder).
int df_canset(tableindex t, fieldindex fld, const df_row* row, int index) {
  static constexpr char ERR_FNAME[] = "df_canset";
  df_needinit(ERR_FNAME);
  df_needtable(ERR_FNAME, t);
  df_needrow(ERR_FNAME, row);
  const df_formatdef& fmt = df_tformat(t);
  if (fld < 0 || fld >= fmt.fieldcnt || index < -1) return 0;
  return df_place(fmt, fmt.fields[fld], fld, row, index).fault == df_fault::none ? 1 : 0;
}

int df_setvalue(tableindex t, fieldindex fld, df_row* row, int index, int32_t ivalue,
                const char* svalue, int bvalue, const df_rangelist& trvalue,
                const df_rangelist& irvalue, int evalue, const df_rangelist& ervalue) {
  static constexpr char ERR_FNAME[] = "df_setvalue";
  df_needinit(ERR_FNAME);
  df_tabledef& tab = df_needtable(ERR_FNAME, t);
  const df_fielddef& fd = df_needfield(ERR_FNAME, df_formats[tab.format], fld);
  df_needrow(ERR_FNAME, row);
  if (index < -1) df_fatal(ERR_FNAME, "invalid 'index' parameter value %d", index);
  if (fd.ftype == DF_FIELD_STR && svalue == nullptr) df_fatal(ERR_FNAME, "NULL 'svalue' parameter");

  // The new value as it will be stored.
  df_value nv;
  nv.field = fld;
  switch (fd.ftype) {
    case DF_FIELD_STR:
      nv.v = std::string(svalue);
      break;
    case DF_FIELD_INT:
      nv.v = ivalue;
      break;
    case DF_FIELD_BOOL:
      nv.v = static_cast<int32_t>(bvalue);
      break;
    case DF_FIELD_ENUM:
      nv.v = static_cast<int32_t>(evalue);
      break;
    case DF_FIELD_TRANGE:
      nv.v = trvalue;
      break;
    case DF_FIELD_IRANGE:
      nv.v = irvalue;
      break;
    case DF_FIELD_ERANGE:
      nv.v = ervalue;
      break;
  }
  return df_storevalue(t, fld, row, index, nv);
}

void df_tracestore(const df_tabledef& tab, const df_fielddef& fd, const df_value& v) {
  static constexpr char ERR_FNAME[] = "df_setvalue";
  switch (fd.ftype) {
    case DF_FIELD_INT:
      df_trace(ERR_FNAME, "%s,%s,%ld", tab.name.c_str(), fd.name.c_str(),
               static_cast<long>(v.num()));
      break;
    case DF_FIELD_STR:
    case DF_FIELD_BOOL:
    case DF_FIELD_ENUM:
      df_trace(ERR_FNAME, "%s,%s,%s", tab.name.c_str(), fd.name.c_str(),
               df_valuetrace(fd, v).c_str());
      break;
    default:
      df_trace(ERR_FNAME, "%s,%s", tab.name.c_str(), fd.name.c_str());
      df_dumpirange(v.ranges(), fd.ftype, fd.elist);
  }
}

int df_storeunique(tableindex t, df_tabledef& tab, const df_formatdef& fmt, const df_fielddef& fd,
                   fieldindex fld, df_row* row, int index, const df_placement& p,
                   const df_newvalue& n, bool absent) {
  static constexpr char ERR_FNAME[] = "df_setvalue";
  // The value being replaced, when placement found a fitting one.
  int replaced = p.fault == df_fault::none ? p.target : -1;
  const df_value& nv = n.nv;
  bool indexed = fd.uniqueindex >= 0 && tab.keys[fd.uniqueindex] != nullptr;
  // A text value has no type test to fail after the unique rule: when it
  // can be placed too, entering its key is the unique test.
  bool entered = false;
  // A text is its own key; other keys are made in scratch.
  std::string scratch;
  const char* key = nullptr;
  if (indexed) {
    key = df_keycstr(fd, nv, scratch);
    if (key == nullptr) {
      // A code without an entry has no key text.
      if (nv.num() < fd.min || nv.num() > fd.max)
        df_fatal(ERR_FNAME, "invalid 'evalue' parameter value %d, out of range %d..%d", nv.num(),
                 fd.min, fd.max);
      df_fatal(ERR_FNAME, "table:%d row:%d line:%d, missing expected value for field position %d",
               t, row->rownum, row->linenum, replaced >= 0 ? replaced : row->valcnt());
    }
    if (fd.ftype == DF_FIELD_STR && p.fault == df_fault::none) {
      if (!df_keyadd(tab, fd.uniqueindex, key, row)) return DF_NOTUNIQUE;
      entered = true;
    } else if (df_keyfind(tab, fd.uniqueindex, key) != nullptr) {
      return DF_NOTUNIQUE;
    }
  } else if (df_uniquesearch(t, fld, nv, row, df_isdefault(fd, row, replaced) ? replaced : -1)) {
    return DF_NOTUNIQUE;
  }

  if (int rc = df_typetest(ERR_FNAME, fd, nv); rc != DF_OK) return rc;
  if (p.fault != df_fault::none) df_raise(ERR_FNAME, p.fault, fmt, fd, fld, row, index, p.target);

  // Keys of replaced values are withdrawn, and a key is entered only once
  // the store is sure.
  if (indexed && !entered) df_keyadd(tab, fd.uniqueindex, key, row);
  int pos = df_put(t, tab, row, p.target, n);
  // (An absent field's replaced value is the row's default, which no key
  // of the row stands for.)  The replaced payload has left the row, and key
  // may have pointed into it: the new key is taken from the stored value.
  if (indexed && p.target >= 0 && !absent) {
    std::string oldkey, newkey;
    if (df_keytext(fd, n.replaced(), oldkey) && df_keytext(fd, *row->values[pos], newkey) &&
        oldkey != newkey)
      df_keywithdraw(tab, fd.uniqueindex, oldkey.c_str(), row);
  }
  if (df_tracing()) df_tracestore(tab, fd, *row->values[pos]);
  return DF_OK;
}

int df_storevalue(tableindex t, fieldindex fld, df_row* row, int index, df_value& nv, bool outside,
                  bool absent) {
  return df_store(t, fld, row, index, df_newvalue{nv}, outside, absent);
}

int df_setivalue(tableindex t, fieldindex fld, df_row* row, int index, int32_t value) {
  return df_setvalue(t, fld, row, index, value, nullptr, 0, df_norange, df_norange, 0, df_norange);
}

int df_setsvalue(tableindex t, fieldindex fld, df_row* row, int index, const char* value) {
  return df_setvalue(t, fld, row, index, 0, value, 0, df_norange, df_norange, 0, df_norange);
}

int df_setbvalue(tableindex t, fieldindex fld, df_row* row, int index, int value) {
  return df_setvalue(t, fld, row, index, 0, nullptr, value, df_norange, df_norange, 0, df_norange);
}

int df_settrvalue(tableindex t, fieldindex fld, df_row* row, int index, const df_rangelist& value) {
  return df_setvalue(t, fld, row, index, 0, nullptr, 0, value, df_norange, 0, df_norange);
}

int df_setirvalue(tableindex t, fieldindex fld, df_row* row, int index, const df_rangelist& value) {
  return df_setvalue(t, fld, row, index, 0, nullptr, 0, df_norange, value, 0, df_norange);
}

int df_setevalue(tableindex t, fieldindex fld, df_row* row, int index, int value) {
  return df_setvalue(t, fld, row, index, 0, nullptr, 0, df_norange, df_norange, value, df_norange);
}

int df_setervalue(tableindex t, fieldindex fld, df_row* row, int index, const df_rangelist& value) {
  return df_setvalue(t, fld, row, index, 0, nullptr, 0, df_norange, df_norange, 0, value);
}
