// Device table check: class inheritance, the rule of each person's driver,
// and the section order class, daemon, service, person.
#include "paging/pag_device.h"
#include "paging/pag_internal.h"
#include "paging/pag_rule.h"
#include "table/df_io.h"

namespace {

// Checks the device table in row order and deletes the rows that fail. pag_checkdevice walks the
// table and hands each row to pag_checkdevicerow, which merges in the values of the row's class,
// has pag_checkruledevice judge the completed row, and last tests the row's place in the section
// order. The section code is the state carried from one row to the next, so the result for a row
// depends on the accepted rows before it. A refusal travels up as 0, and pag_checkdevice logs
// errmsg with the file and line.
const char* first_text(const char* fname, tableindex t, fieldindex fld, const df_row* row,
                       bool required) {
  const char* value = nullptr;
  if (df_getfirstsvalue(t, fld, row, value)) return value;
  if (required)
    pag_internal(fname, "df_getfirstsvalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, fld), fld);
  return nullptr;
}

// Called once pag_checkruledevice has accepted the row, and that check already found a display
// value, so a failure here is an internal error and not a fault of the entry.
int required_display(const char* fname, tableindex t, const df_row* row) {
  int code = -1;
  if (!df_getfirstevalue(t, pag_field_device_display, row, code))
    pag_internal(fname, "df_getfirstevalue(%s(%d),%s(%d)) failed", df_tablename(t), t,
                 df_fieldname(t, pag_field_device_display), pag_field_device_display);
  return code;
}

// The rule that checks a person entry, by its first driver value.
const char* person_rule(int driver) {
  switch (static_cast<pag_driver>(driver)) {
    case pag_driver::touch:
      return "device.touch";
    case pag_driver::snpp:
      return "device.snpp";
    case pag_driver::tapm:
      return "device.tapm";
    case pag_driver::tapd:
      return "device.tapd";
  }
  // A code outside the four drivers falls out of the switch, and the NULL makes
  // pag_checkruledevice refuse the row.
  return nullptr;
}

// Moves the section state for an entry of this display: true when the entry
// stands in its section.  Sections only move forward.
bool advance_section(int display, int& section) {
  const int cls = pag_code(pag_display::class_);
  const int daemon = pag_code(pag_display::daemon);
  const int service = pag_code(pag_display::service);
  const int person = pag_code(pag_display::person);
  if (display == cls) return section == cls;
  if (display == daemon) {
    if (section == cls) section = daemon;
    return section == daemon;
  }
  if (display == service) {
    // A service entry may follow class entries directly, so the daemon section can be empty. For
    // the order class, service, daemon, the second entry moves the section to service, and the
    // third then finds neither class nor daemon and is refused.
    if (section == cls || section == daemon) section = service;
    return section == service;
  }
  // Person entries are accepted from any section. After the first one, a class, daemon or service
  // entry is refused.
  section = person;
  return true;
}

// Asked only after advance_section returned false, which it does not do for a person, so the last
// text is left for service.
const char* section_error(int display) {
  if (display == pag_code(pag_display::class_))
    return "'class' entry must be in class section of device table";
  if (display == pag_code(pag_display::daemon))
    return "'daemon' entry must be in daemon section of device table";
  return "'service' entry must be in service section of device table";
}

}  // namespace

// Judges the row's own values without regard to its section. Returns 1 to accept and 0 to refuse;
// unexpected codes are logged here and leave errmsg empty.
int pag_checkruledevice(tableindex t, df_row* row, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "pag_checkruledevice";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, row, "row");
  if (pag_tracing(8)) {
    pag_trace(ERR_FNAME, "%s", df_tablename(t));
    df_dumprow(t, row);
  }
  errmsg.clear();
  int display = -1;
  if (!df_getfirstevalue(t, pag_field_device_display, row, display)) {
    errmsg = err_traceFmtAlloc("missing '%s' option", df_fieldname(t, pag_field_device_display));
    return 0;
  }
  switch (static_cast<pag_display>(display)) {
    // These kinds are accepted on their display value alone; a driver and a rule are demanded only
    // of a person.
    case pag_display::service:
    case pag_display::daemon:
    case pag_display::class_:
      return 1;
    case pag_display::person:
      break;
    default:
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected field_device_display value %ld",
              static_cast<long>(display));
      df_dumprow(t, row);
      return 0;
  }

  int driver = -1;
  if (!df_getfirstevalue(t, pag_field_device_driver, row, driver)) {
    errmsg = err_traceFmtAlloc("missing '%s' option", df_fieldname(t, pag_field_device_driver));
    return 0;
  }
  const char* rule = person_rule(driver);
  if (rule == nullptr) {
    pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected field_device_driver value %ld",
            static_cast<long>(driver));
    return 0;
  }
  fieldindex field = -1;
  // The rule reports the offending field through field, which is read only for the two results
  // that name one.
  const int rc = pag_rule(rule, t, row, 0, field);
  switch (rc) {
    case PAG_RULE_OK:
      return 1;
    case PAG_RULE_UNEXPECTED:
      errmsg = err_traceFmtAlloc("unexpected '%s' value", df_fieldname(t, field));
      return 0;
    case PAG_RULE_MISSING:
      errmsg = err_traceFmtAlloc("missing '%s' value", df_fieldname(t, field));
      return 0;
    default:
      pag_log(ERR_FNAME, ERR_INTERNAL, "unexpected pag_rule return value %d", rc);
      return 0;
  }
}

// Changes the row by adding inherited values, and changes section only when the row is accepted.
int pag_checkdevicerow(tableindex t, df_row* row, int& section, std::string& errmsg) {
  static constexpr char ERR_FNAME[] = "pag_checkdevicerow";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, row, "row");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%ld", df_tablename(t), static_cast<long>(section));
  errmsg.clear();
  const char* deviceid = first_text(ERR_FNAME, t, pag_field_device_deviceid, row, true);

  if (const char* cls = first_text(ERR_FNAME, t, pag_field_device_class, row, false)) {
    // The class text is the row's own and stays put while values are appended.
    const int merged = pag_mergedevice(t, row, cls);
    // Zero means the class was not found and a negative result means the values did not fit; a
    // positive one lets the check go on.
    if (merged == 0) {
      errmsg = err_traceFmtAlloc("device '%s' references undefined class '%s'", deviceid, cls);
      return 0;
    }
    if (merged < 0) {
      errmsg =
          err_traceFmtAlloc("device '%s' has too many values to inherit class '%s'", deviceid, cls);
      return 0;
    }
  }

  // Must follow the merge, so that values a person entry inherits count towards its driver's rule.
  if (!pag_checkruledevice(t, row, errmsg)) return 0;

  const int display = required_display(ERR_FNAME, t, row);
  // A refused entry leaves the section where it was.
  int next = section;
  if (!advance_section(display, next)) {
    errmsg = section_error(display);
    return 0;
  }
  section = next;
  return 1;
}

// Returns 1 when every row passed, which includes an empty table, and 0 when at least one was
// deleted. It goes on after a refusal, so one call reports all bad rows.
int pag_checkdevice(const char* filename, tableindex t) {
  static constexpr char ERR_FNAME[] = "pag_checkdevice";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, filename, "filename");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s,%s", filename, df_tablename(t));
  int result = 1;
  int section = pag_code(pag_display::class_);
  std::string errmsg;
  // Row n is the next to check; deleting it brings its successor to n.
  for (int n = 1; n <= df_tablerows(t);) {
    df_row* previous = nullptr;
    df_row* row = df_findrow(t, n, previous);
    if (pag_checkdevicerow(t, row, section, errmsg)) {
      ++n;
      continue;
    }
    // Logged before the deletion because the line number is read from the row.
    pag_log(ERR_FNAME, ERR_ERROR, "file %s line %d: %s", filename, row->linenum, errmsg.c_str());
    result = 0;
    // With three rows and the second refused, n stays 2 while the row count drops to 2, so the
    // former third row is checked next and the loop then ends.
    df_deleterowptr(t, previous, row);
  }
  return result;
}
