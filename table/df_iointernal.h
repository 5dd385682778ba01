// Helpers shared by the table engine's I/O sources; not for use outside table/.
#pragma once

#include <cstdio>
#include <string>

#include "table/df.h"

// A row as one text table line; secret values masked when redact is set
// (dumps and the $dump template macro), in the clear for files.
std::string df_rowline(tableindex t, const df_row* row, int numbered, bool redact);

// The values of a row that a search looks at for a field: the value at the
// field's own position for a positional field without repeat, else every
// value of the field.  Calls fn(value) until it returns true; true then.
template <class Fn>
bool df_eachfieldvalue(const df_formatdef& fmt, const df_row* row, fieldindex fld, Fn fn) {
  const df_fielddef& fd = fmt.fields[fld];
  if (fd.layout != NAMEVALUE && !fd.repeat) {
    // A missing or foreign value at that place is no match.
    if (fld >= row->valcnt() || row->values[fld]->field != fld) return false;
    return fn(*row->values[fld]);
  }
  for (const auto& v : row->values)
    if (v->field == fld && fn(*v)) return true;
  return false;
}
