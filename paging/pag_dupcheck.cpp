// The duplicate condition: an equal message to the same destination queued
// a short while ago.
#include <initializer_list>
#include <vector>

#include "paging/pag_filter.h"
#include "paging/pag_filterinternal.h"
#include "paging/pag_internal.h"
#include "table/df_io.h"

namespace {

// The row's first value of a field, or NULL.
const df_value* first_value(tableindex t, const df_row* row, fieldindex fld) {
  int pos = df_findfieldindex(t, fld, row);
  return pos < 0 ? nullptr : row->values[pos].get();
}

bool has_value(tableindex t, const df_row* row, fieldindex fld) {
  return df_findfieldindex(t, fld, row) >= 0;
}

// Whether the row is a message to a person entry (display person).
bool is_person(tableindex t, const df_row* row) {
  const df_value* display = first_value(t, row, pag_field_msg_display);
  return display != nullptr && display->num() == pag_code(pag_display::person);
}

// The fields that make two messages the same, for a driver.
std::vector<fieldindex> compared_fields(const char* fname, int driver) {
  switch (static_cast<pag_driver>(driver)) {
    case pag_driver::touch:
      return {pag_field_msg_number, pag_field_msg_msg};
    case pag_driver::snpp:
      return {pag_field_msg_snpphost, pag_field_msg_snppport, pag_field_msg_pin, pag_field_msg_msg};
    case pag_driver::tapm:
      return {pag_field_msg_number, pag_field_msg_pin, pag_field_msg_msg};
    case pag_driver::tapd:
      return {pag_field_msg_pin, pag_field_msg_msg};
  }
  pag_impossible(fname, "unexpected field_msg_driver value %ld", static_cast<long>(driver));
}

// The message's values of the compared fields; a message lacking one is
// reported and never a duplicate (the new-message steps set them all, so
// only a damaged row gets here).
bool message_values(const char* fname, tableindex mt, const df_row* row,
                    const std::vector<fieldindex>& fields, std::vector<const df_value*>& values) {
  for (fieldindex fld : fields) {
    const df_value* v = first_value(mt, row, fld);
    if (v == nullptr) {
      pag_log(fname, ERR_ERROR, "df_getfirstsvalue(%s(%d),%s(%d)) failed", df_tablename(mt), mt,
              df_fieldname(mt, fld), fld);
      return false;
    }
    values.push_back(v);
  }
  return true;
}

// Whether a queued row holds the same values and was queued within the window.
bool same_and_recent(tableindex qt, const df_row* queued, const std::vector<fieldindex>& fields,
                     const std::vector<const df_value*>& values, time_t now, int duptime) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const df_value* v = first_value(qt, queued, fields[i]);
    if (v == nullptr || v->v != values[i]->v) return false;
  }
  const df_value* ts = first_value(qt, queued, pag_field_msg_ts);
  return ts != nullptr && now - ts->num() <= duptime;
}

}  // namespace

int pag_dupcheck(tableindex mt, const df_row* row, tableindex qt, int duptime) {
  static constexpr char ERR_FNAME[] = "pag_dupcheck";
  pag_needarg(ERR_FNAME, row, "row");
  if (duptime < 0)
    pag_log(ERR_FNAME, ERR_INTERNAL, "invalid 'duptime' parameter value %d", duptime);
  if (pag_tracing(6)) pag_trace(ERR_FNAME, "%s,%s,%d", df_tablename(mt), df_tablename(qt), duptime);

  // A message for another region is judged by that region's server.
  if (has_value(mt, row, pag_field_msg_region)) return 0;
  const time_t now = pag_filternow();

  const bool person = is_person(mt, row);
  std::vector<fieldindex> fields;
  int driver = 0;
  if (person) {
    fields = {pag_field_msg_deviceid, pag_field_msg_msg};
  } else {
    const df_value* first = first_value(mt, row, pag_field_msg_driver);
    if (first == nullptr) return 0;
    driver = first->num();
    fields = compared_fields(ERR_FNAME, driver);
  }
  std::vector<const df_value*> values;
  if (!message_values(ERR_FNAME, mt, row, fields, values)) return 0;

  for (const df_row* q = df_nextrow(qt, nullptr); q != nullptr; q = df_nextrow(qt, q)) {
    if (has_value(qt, q, pag_field_msg_region)) continue;
    if (is_person(qt, q) != person) continue;
    if (!person) {
      const df_value* qdriver = first_value(qt, q, pag_field_msg_driver);
      if (qdriver == nullptr || qdriver->num() != driver) continue;
    }
    if (same_and_recent(qt, q, fields, values, now, duptime)) {
      if (pag_tracing(6)) pag_trace(ERR_FNAME, "duplicate of queue row %d", q->rownum);
      return 1;
    }
  }
  return 0;
}
