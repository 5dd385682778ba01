// Value readers: the general readers by position and by field walk, and
// the typed families built on them.  They hand out the row's own texts and
// range lists.
#include "table/df_internal.h"

// Reads values out of rows, either by position or by walking the values of one field, and renders
// them for the trace. The public readers start with df_readstart, which checks table and row, and
// then search with df_at or df_nextof. The typed readers also insist on one field type and share
// three templates, while the general ones fill an output for every type. Value readers return 1
// for a value found and 0 for none. Texts and range lists are handed out as pointers into the row,
// so they must not be used after that value is changed or freed.
std::string df_valuetrace(const df_fielddef& fd, const df_value& v) {
  switch (fd.ftype) {
    case DF_FIELD_STR:
      // The secret flag of the field goes along, so that err_redact knows whether the text may be
      // shown.
      return err_redact(v.str().c_str(), fd.secret);
    case DF_FIELD_INT:
      return std::to_string(v.num());
    case DF_FIELD_BOOL:
      return v.num() ? "TRUE" : "FALSE";
    case DF_FIELD_ENUM: {
      // A code without an entry is traced as "NULL", so tracing does not stop the program;
      // enum_name in the writer treats the same case as fatal.
      const df_enumentry* e = df_enumcodefind(fd.elist, v.num());
      return e ? e->name : "NULL";
    }
    // Range types have no text here; df_tracevalue prints their lists through df_dumpirange.
    default:
      return "";
  }
}

namespace {

// Callers test df_tracing() first, so the texts are built only when they are wanted. For range
// types the line ends after the equals sign and the list is dumped after it.
void df_tracevalue(const char* fname, tableindex t, const df_fielddef& fd, const df_value& v) {
  const char* tname = df_tables[t].name.c_str();
  switch (fd.ftype) {
    case DF_FIELD_INT:
      df_trace(fname, "%s,%s = %ld", tname, fd.name.c_str(), static_cast<long>(v.num()));
      break;
    case DF_FIELD_STR:
    case DF_FIELD_BOOL:
    case DF_FIELD_ENUM:
      df_trace(fname, "%s,%s = %s", tname, fd.name.c_str(), df_valuetrace(fd, v).c_str());
      break;
    default:
      df_trace(fname, "%s,%s =", tname, fd.name.c_str());
      df_dumpirange(v.ranges(), fd.ftype, fd.elist);
  }
}

// The outputs of a general reader, cleared and then filled from one value.
struct Slots {
  // These references are bound to the caller's own variables, so fill writes straight into them.
  int32_t& ivalue;
  const char*& svalue;
  int& bvalue;
  const df_rangelist*& trvalue;
  const df_rangelist*& irvalue;
  int& evalue;
  const df_rangelist*& ervalue;

  void fill(const df_fielddef& fd, const df_value& v) {
    // Everything is reset first, so no output keeps a value from an earlier call. The range
    // pointers get the shared df_norange instead of NULL, which lets a caller walk any of them
    // whatever the field type.
    ivalue = 0;
    svalue = nullptr;
    bvalue = 0;
    trvalue = irvalue = ervalue = &df_norange;
    evalue = 0;
    switch (fd.ftype) {
      case DF_FIELD_INT:
        ivalue = v.num();
        break;
      case DF_FIELD_STR:
        svalue = v.str().c_str();
        break;
      case DF_FIELD_BOOL:
        bvalue = v.num();
        break;
      case DF_FIELD_TRANGE:
        trvalue = &v.ranges();
        break;
      case DF_FIELD_IRANGE:
        irvalue = &v.ranges();
        break;
      case DF_FIELD_ENUM:
        evalue = v.num();
        break;
      case DF_FIELD_ERANGE:
        ervalue = &v.ranges();
        break;
    }
  }
};

// Has to run before a reader touches df_tables[t] or the row. It takes the name of the public
// function, so that errors are reported under the name the caller used.
const df_formatdef& df_readstart(const char* fname, tableindex t, const df_row* row) {
  df_needinit(fname);
  df_needtable(fname, t);
  df_needrow(fname, row);
  return df_tformat(t);
}

// The value at a position, or NULL when none stands there.
const df_value* df_at(const df_row* row, int position) {
  // A position outside the row is an ordinary miss and not an error, which lets a caller count
  // upwards until nothing is found.
  if (position < 0 || position >= row->valcnt()) return nullptr;
  return row->values[position].get();
}

// Next position after cursor holding a value of fld, or -1.
int df_nextof(const df_row* row, fieldindex fld, int cursor) {
  // Starting at cursor + 1 makes -1 the start of a walk. In a row whose values belong to fields 2,
  // 5, 2, a walk for field 2 gives position 0, then 2, then -1.
  for (int i = cursor + 1; i < row->valcnt(); ++i)
    if (row->values[i]->field == fld) return i;
  return -1;
}

// The type is used directly as the index, so the words must stand in the numeric order of the
// DF_FIELD_ constants and a new type needs its word here.
const char* df_typeword(int ftype) {
  static constexpr const char* words[] = {"DF_FIELD_STR",    "DF_FIELD_INT",    "DF_FIELD_BOOL",
                                          "DF_FIELD_TRANGE", "DF_FIELD_IRANGE", "DF_FIELD_ENUM",
                                          "DF_FIELD_ERANGE"};
  return words[ftype];
}

// Typed reader by position: the value there, which must be of ftype.
const df_value* df_typedat(const char* fname, tableindex t, const df_row* row, int position,
                           int ftype) {
  const df_formatdef& fmt = df_readstart(fname, t, row);
  const df_value* v = df_at(row, position);
  // A miss returns before the type test, so only a value that is there and has another type is
  // fatal.
  if (v == nullptr) return nullptr;
  const df_fielddef& fd = fmt.fields[v->field];
  if (fd.ftype != ftype)
    df_fatal(fname, "field %s not of type %s", fd.name.c_str(), df_typeword(ftype));
  if (df_tracing()) df_tracevalue(fname, t, fd, *v);
  return v;
}

// Typed field walk: the field must be of ftype; moves the cursor.
const df_value* df_typednext(const char* fname, tableindex t, fieldindex fld, const df_row* row,
                             int& cursor, int ftype) {
  const df_formatdef& fmt = df_readstart(fname, t, row);
  const df_fielddef& fd = df_needfield(fname, fmt, fld);
  // The type is tested on the field definition, so asking for the wrong one is fatal even when the
  // row has no value of that field.
  if (fd.ftype != ftype)
    df_fatal(fname, "field %s is not of type %s", fd.name.c_str(), df_typeword(ftype));
  if (cursor < -1) df_fatal(fname, "invalid '*index' parameter value %d", cursor);
  // Moves to the value found, or back to -1 at the end. A caller that goes on after the end
  // therefore starts over at the first value.
  cursor = df_nextof(row, fld, cursor);
  if (cursor < 0) return nullptr;
  const df_value* v = row->values[cursor].get();
  if (df_tracing()) df_tracevalue(fname, t, fd, *v);
  return v;
}

// Runs one step of the walk with a cursor of its own, so further values of a repeated field are
// not seen.
const df_value* df_typedfirst(const char* fname, tableindex t, fieldindex fld, const df_row* row,
                              int ftype) {
  int cursor = -1;
  return df_typednext(fname, t, fld, row, cursor, ftype);
}

}  // namespace

int df_getvalue(tableindex t, const df_row* row, int position, fieldindex& fld, int32_t& ivalue,
                const char*& svalue, int& bvalue, const df_rangelist*& trvalue,
                const df_rangelist*& irvalue, int& evalue, const df_rangelist*& ervalue) {
  static constexpr char ERR_FNAME[] = "df_getvalue";
  const df_formatdef& fmt = df_readstart(ERR_FNAME, t, row);
  const df_value* v = df_at(row, position);
  // On a miss all outputs, fld included, keep what the caller had in them; they are reset only
  // when a value is found.
  if (v == nullptr) return 0;
  const df_fielddef& fd = fmt.fields[v->field];
  // Tells the caller which field stands at this position, and through its type which one of the
  // outputs carries the value.
  fld = v->field;
  Slots{ivalue, svalue, bvalue, trvalue, irvalue, evalue, ervalue}.fill(fd, *v);
  if (df_tracing()) df_tracevalue(ERR_FNAME, t, fd, *v);
  return 1;
}

// Returns the position of the first value of the field, or -1. Position 0 is a valid hit, so the
// result must not be tested as a truth value.
int df_findfieldindex(tableindex t, fieldindex fld, const df_row* row) {
  static constexpr char ERR_FNAME[] = "df_findfieldindex";
  df_readstart(ERR_FNAME, t, row);
  return df_nextof(row, fld, -1);
}

// One step of a field walk for any type: start with cursor at -1 and call until the result is 0.
// On that last call the cursor is -1 again, while the value outputs keep the previous value.
int df_getfieldvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor, int32_t& ivalue,
                     const char*& svalue, int& bvalue, const df_rangelist*& trvalue,
                     const df_rangelist*& irvalue, int& evalue, const df_rangelist*& ervalue) {
  static constexpr char ERR_FNAME[] = "df_getfieldvalue";
  const df_formatdef& fmt = df_readstart(ERR_FNAME, t, row);
  const df_fielddef& fd = df_needfield(ERR_FNAME, fmt, fld);
  if (cursor < -1) df_fatal(ERR_FNAME, "invalid '*index' parameter value %d", cursor);
  cursor = df_nextof(row, fld, cursor);
  if (cursor < 0) return 0;
  const df_value& v = *row->values[cursor];
  Slots{ivalue, svalue, bvalue, trvalue, irvalue, evalue, ervalue}.fill(fd, v);
  if (df_tracing()) df_tracevalue(ERR_FNAME, t, fd, v);
  return 1;
}

// ---- the typed families ----

namespace {

// What each type's readers hand out: the integer, the text, or the list.
template <int FTYPE>
auto df_payload(const df_value& v) {
  // The choice is made at compile time because the branches return different types: a text
  // pointer, a list pointer or a number. An ordinary if would not compile with the deduced return
  // type.
  if constexpr (FTYPE == DF_FIELD_STR)
    return v.str().c_str();
  else if constexpr (FTYPE == DF_FIELD_TRANGE || FTYPE == DF_FIELD_IRANGE ||
                     FTYPE == DF_FIELD_ERANGE)
    return &v.ranges();
  else
    return v.num();
}

// FTYPE serves twice, as the run-time check in df_typedat and as the choice of accessor in
// df_payload, so the accessor always fits the stored type. The output is written only on a hit.
template <int FTYPE, typename Out>
int df_getat(const char* fname, tableindex t, const df_row* row, int position, Out& value) {
  const df_value* v = df_typedat(fname, t, row, position, FTYPE);
  if (v == nullptr) return 0;
  value = df_payload<FTYPE>(*v);
  return 1;
}

// The same for one step of a field walk; the caller's cursor is passed on by reference and moves
// even when no value is found.
template <int FTYPE, typename Out>
int df_getnext(const char* fname, tableindex t, fieldindex fld, const df_row* row, int& cursor,
               Out& value) {
  const df_value* v = df_typednext(fname, t, fld, row, cursor, FTYPE);
  if (v == nullptr) return 0;
  value = df_payload<FTYPE>(*v);
  return 1;
}

// The same for the first value of a field, without a cursor for the caller to keep.
template <int FTYPE, typename Out>
int df_getfirst(const char* fname, tableindex t, fieldindex fld, const df_row* row, Out& value) {
  const df_value* v = df_typedfirst(fname, t, fld, row, FTYPE);
  if (v == nullptr) return 0;
  value = df_payload<FTYPE>(*v);
  return 1;
}

}  // namespace

// The readers by position only fix the field type and pass their own name, which appears in errors
// and traces.
int df_getivalue(tableindex t, const df_row* row, int position, int32_t& value) {
  return df_getat<DF_FIELD_INT>("df_getivalue", t, row, position, value);
}
int df_getsvalue(tableindex t, const df_row* row, int position, const char*& value) {
  return df_getat<DF_FIELD_STR>("df_getsvalue", t, row, position, value);
}
int df_getbvalue(tableindex t, const df_row* row, int position, int& value) {
  return df_getat<DF_FIELD_BOOL>("df_getbvalue", t, row, position, value);
}
// The list stays the property of the row: the caller must neither free it nor keep it beyond the
// value.
int df_gettrvalue(tableindex t, const df_row* row, int position, const df_rangelist*& value) {
  return df_getat<DF_FIELD_TRANGE>("df_gettrvalue", t, row, position, value);
}
int df_getirvalue(tableindex t, const df_row* row, int position, const df_rangelist*& value) {
  return df_getat<DF_FIELD_IRANGE>("df_getirvalue", t, row, position, value);
}
// Hands out the numeric code of the enum value and not its name.
int df_getevalue(tableindex t, const df_row* row, int position, int& value) {
  return df_getat<DF_FIELD_ENUM>("df_getevalue", t, row, position, value);
}
int df_getervalue(tableindex t, const df_row* row, int position, const df_rangelist*& value) {
  return df_getat<DF_FIELD_ERANGE>("df_getervalue", t, row, position, value);
}

// The field walks want cursor at -1 before the first call and the same variable on each later one.
int df_getfieldivalue(tableindex t, fieldindex fld, const df_row* row, int& cursor,
                      int32_t& value) {
  return df_getnext<DF_FIELD_INT>("df_getfieldivalue", t, fld, row, cursor, value);
}
int df_getfieldsvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor,
                      const char*& value) {
  return df_getnext<DF_FIELD_STR>("df_getfieldsvalue", t, fld, row, cursor, value);
}
int df_getfieldbvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor, int& value) {
  return df_getnext<DF_FIELD_BOOL>("df_getfieldbvalue", t, fld, row, cursor, value);
}
int df_getfieldtrvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor,
                       const df_rangelist*& value) {
  return df_getnext<DF_FIELD_TRANGE>("df_getfieldtrvalue", t, fld, row, cursor, value);
}
int df_getfieldirvalue(tableindex t, fieldindex fld, const df_row* row, int& cursor,
                       const df_rangelist*& value) {
  return df_getnext<DF_FIELD_IRANGE>("df_getfieldirvalue", t, fld, row, cursor, value);
}
int df_getfieldevalue(tableindex t, fieldindex fld, const df_row* row, int& cursor, int& value) {
  return df_getnext<DF_FIELD_ENUM>("df_getfieldevalue", t, fld, row, cursor, value);
}
int df_getfieldervalue(tableindex t, fieldindex fld, const df_row* row, int& cursor,
                       const df_rangelist*& value) {
  return df_getnext<DF_FIELD_ERANGE>("df_getfieldervalue", t, fld, row, cursor, value);
}

// These suit fields that occur at most once in a row. A result of 0 leaves value unchanged, so a
// caller can put a default there beforehand.
int df_getfirstivalue(tableindex t, fieldindex fld, const df_row* row, int32_t& value) {
  return df_getfirst<DF_FIELD_INT>("df_getfirstivalue", t, fld, row, value);
}
int df_getfirstsvalue(tableindex t, fieldindex fld, const df_row* row, const char*& value) {
  return df_getfirst<DF_FIELD_STR>("df_getfirstsvalue", t, fld, row, value);
}
int df_getfirstbvalue(tableindex t, fieldindex fld, const df_row* row, int& value) {
  return df_getfirst<DF_FIELD_BOOL>("df_getfirstbvalue", t, fld, row, value);
}
int df_getfirsttrvalue(tableindex t, fieldindex fld, const df_row* row,
                       const df_rangelist*& value) {
  return df_getfirst<DF_FIELD_TRANGE>("df_getfirsttrvalue", t, fld, row, value);
}
int df_getfirstirvalue(tableindex t, fieldindex fld, const df_row* row,
                       const df_rangelist*& value) {
  return df_getfirst<DF_FIELD_IRANGE>("df_getfirstirvalue", t, fld, row, value);
}
int df_getfirstevalue(tableindex t, fieldindex fld, const df_row* row, int& value) {
  return df_getfirst<DF_FIELD_ENUM>("df_getfirstevalue", t, fld, row, value);
}
int df_getfirstervalue(tableindex t, fieldindex fld, const df_row* row,
                       const df_rangelist*& value) {
  return df_getfirst<DF_FIELD_ERANGE>("df_getfirstervalue", t, fld, row, value);
}
