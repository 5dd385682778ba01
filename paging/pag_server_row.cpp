// Typed access to the values of request, response and message rows for the
// server's handlers.
#include <cstdint>
#include <optional>

#include "paging/pag_internal.h"
#include "paging/pag_server_internal.h"

namespace {

// The pointer is borrowed from the row, which keeps ownership, and must not be used once that
// value is replaced or removed. A negative position means the field has no value here.
const df_value* first_value(tableindex t, fieldindex fld, const df_row* row) {
  int pos = df_findfieldindex(t, fld, row);
  return pos < 0 ? nullptr : row->values[static_cast<size_t>(pos)].get();
}

// kind completes the function name in the message: 'i' gives df_getfirstivalue. Being noreturn, it
// lets the pag_need functions use their value right after the check.
[[noreturn]] void missing(const char* fname, char kind, tableindex t, fieldindex fld) {
  pag_internal(fname, "df_getfirst%cvalue(%s(%d),%s(%d)) failed", kind, df_tablename(t), t,
               df_fieldname(t, fld), fld);
}

// Where a new value of the field goes: the position of its first value, -1
// to append, or nothing when the row is full.
std::optional<int> place(tableindex t, fieldindex fld, const df_row* row) {
  int pos = df_findfieldindex(t, fld, row);
  // Replacing skips the test for room, so a full row can still have an existing value changed.
  if (pos >= 0) return pos;
  if (!df_canset(t, fld, row, -1)) return std::nullopt;
  return -1;
}

}  // namespace

std::optional<int32_t> pag_rowint(tableindex t, fieldindex fld, const df_row* row) {
  const df_value* v = first_value(t, fld, row);
  if (v == nullptr) return std::nullopt;
  return v->num();
}

std::optional<int> pag_rowenum(tableindex t, fieldindex fld, const df_row* row) {
  return pag_rowint(t, fld, row);
}

// A stored false comes back as an optional holding 0, which itself tests as true; callers must
// look at the value, not just at its presence.
std::optional<int> pag_rowbool(tableindex t, fieldindex fld, const df_row* row) {
  return pag_rowint(t, fld, row);
}

// The text belongs to the row, so copy it before the row is changed or its table emptied.
const char* pag_rowstr(tableindex t, fieldindex fld, const df_row* row) {
  const df_value* v = first_value(t, fld, row);
  return v == nullptr ? nullptr : v->str().c_str();
}

int32_t pag_needint(const char* fname, tableindex t, fieldindex fld, const df_row* row) {
  std::optional<int32_t> v = pag_rowint(t, fld, row);
  if (!v) missing(fname, 'i', t, fld);
  return *v;
}

int pag_needenum(const char* fname, tableindex t, fieldindex fld, const df_row* row) {
  std::optional<int> v = pag_rowenum(t, fld, row);
  if (!v) missing(fname, 'e', t, fld);
  return *v;
}

const char* pag_needstr(const char* fname, tableindex t, fieldindex fld, const df_row* row) {
  const char* v = pag_rowstr(t, fld, row);
  if (v == nullptr) missing(fname, 's', t, fld);
  return v;
}

bool pag_rowsetint(tableindex t, fieldindex fld, df_row* row, int32_t value) {
  std::optional<int> at = place(t, fld, row);
  // The test on at asks whether a place was found, not which: -1 passes and appends. A setter
  // status other than DF_OK also gives false.
  return at && df_setivalue(t, fld, row, *at, value) == DF_OK;
}

bool pag_rowsetenum(tableindex t, fieldindex fld, df_row* row, int value) {
  std::optional<int> at = place(t, fld, row);
  return at && df_setevalue(t, fld, row, *at, value) == DF_OK;
}

bool pag_rowsetbool(tableindex t, fieldindex fld, df_row* row, int value) {
  std::optional<int> at = place(t, fld, row);
  return at && df_setbvalue(t, fld, row, *at, value) == DF_OK;
}

bool pag_rowsetstr(tableindex t, fieldindex fld, df_row* row, const char* value) {
  std::optional<int> at = place(t, fld, row);
  return at && df_setsvalue(t, fld, row, *at, value) == DF_OK;
}

void pag_rowdel(tableindex t, fieldindex fld, df_row* row) { df_deletefieldvalue(t, fld, row); }

// Unlike the pag_rowset functions, this adds a value even when the field already has one.
bool pag_rowappend(tableindex t, fieldindex fld, df_row* row, const df_value& v) {
  if (!df_canset(t, fld, row, -1)) return false;
  int rc = DF_OK;
  // The type of the target field, not of v, picks the accessor, so v must hold that kind of value.
  switch (df_gettype(t, fld)) {
    case DF_FIELD_STR:
      rc = df_setsvalue(t, fld, row, -1, v.str().c_str());
      break;
    case DF_FIELD_INT:
      rc = df_setivalue(t, fld, row, -1, v.num());
      break;
    case DF_FIELD_BOOL:
      rc = df_setbvalue(t, fld, row, -1, v.num());
      break;
    case DF_FIELD_ENUM:
      rc = df_setevalue(t, fld, row, -1, v.num());
      break;
    case DF_FIELD_TRANGE:
      rc = df_settrvalue(t, fld, row, -1, v.ranges());
      break;
    case DF_FIELD_IRANGE:
      rc = df_setirvalue(t, fld, row, -1, v.ranges());
      break;
    // Every type not named above lands here and is read as ranges.
    default:
      rc = df_setervalue(t, fld, row, -1, v.ranges());
      break;
  }
  return rc == DF_OK;
}
