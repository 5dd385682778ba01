// The six paging formats: one constant table per format, in field index
// order, registered with the table engine by pag_init.
//
// The tables are the schema: a field's row position is its index on disk and
// on the wire.  The static_asserts below hold the counts and the field
// correspondences at compile time, and pag_formatfields checks while
// registering that the engine hands out exactly the index of the row.
#include <string_view>

#include "paging/pag_alias.h"
#include "paging/pag_device.h"
#include "paging/pag_filter.h"
#include "paging/pag_internal.h"
#include "paging/pag_rule.h"

// Describes the six paging formats as constant tables and registers them with the table engine. A
// pag_init function fills the enumerations it owns, if there are some, and hands its table to
// define_format, which creates the format, defines one field per row through define_fields and
// stores each index in the global handle the row points to. The handles are -1 until then, so row
// access by handle has to wait for registration. pag_initdevice must run before pag_initmsg:
// message rows merge fields out of pag_format_device, and the message display field uses
// enum_display, which only pag_initdevice fills.
fieldindex pag_field_rule_ruleid = -1, pag_field_rule_format = -1, pag_field_rule_required = -1,
           pag_field_rule_optional = -1;
fieldindex pag_field_device_deviceid = -1, pag_field_device_display = -1,
           pag_field_device_class = -1, pag_field_device_name = -1, pag_field_device_admincmd = -1,
           pag_field_device_shellexe = -1, pag_field_device_safechars = -1,
           pag_field_device_queuewait = -1, pag_field_device_beepwait = -1,
           pag_field_device_region = -1, pag_field_device_server = -1,
           pag_field_device_tcpport = -1, pag_field_device_batchmax = -1, pag_field_device_log = -1,
           pag_field_device_debug = -1, pag_field_device_prefix = -1, pag_field_device_postfix = -1,
           pag_field_device_maxlen = -1, pag_field_device_truncate = -1,
           pag_field_device_splitmax = -1, pag_field_device_splitlong = -1,
           pag_field_device_maxretries = -1, pag_field_device_keeptime = -1,
           pag_field_device_fwdretries = -1, pag_field_device_okcmd = -1,
           pag_field_device_badcmd = -1, pag_field_device_email = -1, pag_field_device_driver = -1,
           pag_field_device_touchdelay = -1, pag_field_device_snpphost = -1,
           pag_field_device_snppport = -1, pag_field_device_number = -1,
           pag_field_device_numberprefix = -1, pag_field_device_pin = -1,
           pag_field_device_password = -1, pag_field_device_pagertype = -1,
           pag_field_device_tty = -1, pag_field_device_modeminit = -1,
           pag_field_device_baudrate = -1, pag_field_device_databits = -1,
           pag_field_device_parity = -1, pag_field_device_flow = -1, pag_field_device_lockdir = -1;
fieldindex pag_field_alias_aliasid = -1, pag_field_alias_name = -1, pag_field_alias_expand = -1;
fieldindex pag_field_region_regionid = -1, pag_field_region_host = -1, pag_field_region_port = -1,
           pag_field_region_priority = -1;
// The unixip handle has no message field of the same name behind it. pag_filterip matches that
// condition against the peer's address or the addresses resolved from the message's unixhost.
fieldindex pag_field_filter_match = -1, pag_field_filter_action = -1,
           pag_field_filter_escalate = -1, pag_field_filter_priority = -1,
           pag_field_filter_timeout = -1, pag_field_filter_weekday = -1,
           pag_field_filter_monthday = -1, pag_field_filter_time = -1, pag_field_filter_month = -1,
           pag_field_filter_year = -1, pag_field_filter_duptime = -1,
           pag_field_filter_deviceid = -1, pag_field_filter_display = -1,
           pag_field_filter_class = -1, pag_field_filter_name = -1, pag_field_filter_receipt = -1,
           pag_field_filter_prefix = -1, pag_field_filter_postfix = -1,
           pag_field_filter_maxlen = -1, pag_field_filter_truncate = -1,
           pag_field_filter_splitmax = -1, pag_field_filter_splitlong = -1,
           pag_field_filter_maxretries = -1, pag_field_filter_keeptime = -1,
           pag_field_filter_fwdretries = -1, pag_field_filter_okcmd = -1,
           pag_field_filter_badcmd = -1, pag_field_filter_email = -1, pag_field_filter_driver = -1,
           pag_field_filter_touchdelay = -1, pag_field_filter_snpphost = -1,
           pag_field_filter_snppport = -1, pag_field_filter_number = -1,
           pag_field_filter_numberprefix = -1, pag_field_filter_pin = -1,
           pag_field_filter_password = -1, pag_field_filter_pagertype = -1,
           pag_field_filter_tty = -1, pag_field_filter_modeminit = -1,
           pag_field_filter_baudrate = -1, pag_field_filter_databits = -1,
           pag_field_filter_parity = -1, pag_field_filter_flow = -1, pag_field_filter_lockdir = -1,
           pag_field_filter_msg = -1, pag_field_filter_unixhost = -1, pag_field_filter_unixip = -1,
           pag_field_filter_unixuname = -1, pag_field_filter_region = -1;
fieldindex pag_field_msg_action = -1, pag_field_msg_response = -1, pag_field_msg_error = -1,
           pag_field_msg_unixhost = -1, pag_field_msg_unixuname = -1, pag_field_msg_region = -1,
           pag_field_msg_server = -1, pag_field_msg_tcpport = -1, pag_field_msg_history = -1,
           pag_field_msg_entry = -1, pag_field_msg_pos = -1, pag_field_msg_id = -1,
           pag_field_msg_msg = -1, pag_field_msg_status = -1, pag_field_msg_retries = -1,
           pag_field_msg_ts = -1, pag_field_msg_uts = -1, pag_field_msg_priority = -1,
           pag_field_msg_egroup = -1, pag_field_msg_deviceid = -1, pag_field_msg_display = -1,
           pag_field_msg_class = -1, pag_field_msg_name = -1, pag_field_msg_receipt = -1,
           pag_field_msg_prefix = -1, pag_field_msg_postfix = -1, pag_field_msg_maxlen = -1,
           pag_field_msg_truncate = -1, pag_field_msg_splitmax = -1, pag_field_msg_splitlong = -1,
           pag_field_msg_maxretries = -1, pag_field_msg_keeptime = -1,
           pag_field_msg_fwdretries = -1, pag_field_msg_okcmd = -1, pag_field_msg_badcmd = -1,
           pag_field_msg_email = -1, pag_field_msg_driver = -1, pag_field_msg_touchdelay = -1,
           pag_field_msg_snpphost = -1, pag_field_msg_snppport = -1, pag_field_msg_number = -1,
           pag_field_msg_numberprefix = -1, pag_field_msg_pin = -1, pag_field_msg_password = -1,
           pag_field_msg_pagertype = -1, pag_field_msg_tty = -1, pag_field_msg_modeminit = -1,
           pag_field_msg_baudrate = -1, pag_field_msg_databits = -1, pag_field_msg_parity = -1,
           pag_field_msg_flow = -1, pag_field_msg_lockdir = -1;

namespace {

// ---- enumerations (a field refers to its list, so they live here) ----

df_elist enum_display, enum_driver, enum_pagertype, enum_baudrate, enum_databits, enum_parity,
    enum_flow, enum_msgstatus, enum_msgaction, enum_filtermatch, enum_filteraction,
    enum_msgresponse;

// Fills an enumeration afresh (a later pag_init after a table-engine restart
// builds it again).
template <class E, size_t N>
void build_enum(df_elist& elist, const std::pair<const char*, E> (&members)[N]) {
  // Comes before the first df_enumnew because the lists are static and outlive a restart of the
  // table engine; a second pag_init meets the list it filled the first time.
  df_enumold(&elist);
  for (const auto& [name, code] : members) df_enumnew(name, pag_code(code), &elist);
}

// ---- field rows ----

enum presence { required_unique, required, optional, repeat };

// One row of a format table. The helpers below fill it by position in a braced list, so a member
// added or moved here has to be added or moved in each of them too. Rows can be constexpr because
// they hold only the addresses of handles and enumerations, which are constants, while the
// contents behind those addresses change at run time.
struct pag_fieldspec {
  // Where define_fields writes the index the engine returns. The write comes after the index has
  // been compared with the row position.
  fieldindex* handle;
  // For an ordinary field this is the name given to the engine. For a copied field it is not
  // passed on: it serves the compile-time name checks and the message about a wrong index.
  const char* name;
  int type;
  int layout;
  presence pres;
  // 1 makes min and max count, 0 leaves them as fillers. define_fields passes it on for INT and
  // IRANGE fields only.
  int checkrange;
  int32_t min, max;
  int32_t idefault;  // INT, BOOL and ENUM default
  df_elist* elist;
  df_strcheckfn check;
  // The test for a copy is copy >= 0, not non-zero, since 0 is a real device field index
  // (deviceid, the first device row).
  fieldindex copy;  // a message field taken from this device field, or -1
};

// The check callback is handed to df_sfield as it stands. Rows without one carry nullptr, as the
// conditions of the filter table do.
constexpr pag_fieldspec str_field(fieldindex* h, const char* name, int layout, presence p,
                                  df_strcheckfn check = nullptr) {
  return {h, name, DF_FIELD_STR, layout, p, 0, 0, 0, 0, nullptr, check, -1};
}
// Integer fields without a range check.
constexpr pag_fieldspec int_field(fieldindex* h, const char* name, int layout, presence p,
                                  int32_t dflt) {
  return {h, name, DF_FIELD_INT, layout, p, 0, 0, 0, dflt, nullptr, nullptr, -1};
}
// Sets checkrange, unlike int_field. The default is not compared with min..max here, so a new row
// needs a default inside its own range, as the rows below have: id allows 1 to 99999 and defaults
// to 1, not 0.
constexpr pag_fieldspec ranged_int(fieldindex* h, const char* name, int layout, presence p,
                                   int32_t min, int32_t max, int32_t dflt) {
  return {h, name, DF_FIELD_INT, layout, p, 1, min, max, dflt, nullptr, nullptr, -1};
}
// Takes no layout: every boolean field of these formats is written as a name and value. df_bfield
// has no unique flag either, so required_unique would have no effect on such a row.
constexpr pag_fieldspec bool_field(fieldindex* h, const char* name, presence p, int dflt) {
  return {h, name, DF_FIELD_BOOL, NAMEVALUE, p, 0, 0, 0, dflt, nullptr, nullptr, -1};
}
// The default is an enumerator's code, not its name. The list may still be empty when this row is
// built at compile time; it has to be filled before define_format hands its address to df_efield.
constexpr pag_fieldspec enum_field(fieldindex* h, const char* name, int layout, presence p,
                                   df_elist* elist, int dflt) {
  return {h, name, DF_FIELD_ENUM, layout, p, 0, 0, 0, dflt, elist, nullptr, -1};
}
// Integer ranges default to the empty list; every number must lie in min..max.
constexpr pag_fieldspec irange_field(fieldindex* h, const char* name, int32_t min, int32_t max) {
  // The 0 in the default column is a filler. define_fields passes df_norange as the default of a
  // range field and does not read idefault for it.
  return {h, name, DF_FIELD_IRANGE, NAMEVALUE, optional, 1, min, max, 0, nullptr, nullptr, -1};
}
// Time ranges carry no limits: checkrange, min and max stay 0, and df_trfield is not given them.
constexpr pag_fieldspec trange_field(fieldindex* h, const char* name) {
  return {h, name, DF_FIELD_TRANGE, NAMEVALUE, optional, 0, 0, 0, 0, nullptr, nullptr, -1};
}
// A message field that is the device field of the same name (type, range,
// default and flags) through the engine's format merge.
constexpr pag_fieldspec copy_of(fieldindex* h, const char* name, pag_devicefield from) {
  // Only the handle, the name and the copy index are used. The type -1 matches no case of the
  // switch in define_fields and never gets there, because the copy branch is taken first. A change
  // of range or default in the device row therefore reaches the message field without an edit
  // here.
  return {h, name, -1, NAMEVALUE, optional, 0, 0, 0, 0, nullptr, nullptr, pag_code(from)};
}

// Gives the plain integer that the default column of the tables holds, and keeps the rows below
// short.
constexpr int code(auto e) { return pag_code(e); }

// Rows must stand in the order of the pag_rulefield enumerators. The count check further down
// notices a missing row, but two rows exchanged leave the count right, so the order is kept by
// hand.
constexpr pag_fieldspec rule_fields[] = {
    str_field(&pag_field_rule_ruleid, "name", COLUMN, required_unique),
    str_field(&pag_field_rule_format, "format", COLUMN, required),
    str_field(&pag_field_rule_required, "required", NAMEVALUE, repeat),
    str_field(&pag_field_rule_optional, "optional", NAMEVALUE, repeat),
};

// The order matters beyond this table: prefix (row 15) to lockdir (row 42) must run parallel to
// the same names in msg_fields, and rows 4 to 42 form the inherited range. An upper limit of
// 2147483647 is the largest int32_t, so for maxlen and splitmax the range shuts out only negative
// numbers. driver is the one field here that may repeat.
constexpr pag_fieldspec device_fields[] = {
    str_field(&pag_field_device_deviceid, "deviceid", COLUMN, required_unique, cb_device_deviceid),
    enum_field(&pag_field_device_display, "display", COLUMN, required, &enum_display,
               code(pag_display::class_)),
    str_field(&pag_field_device_class, "class", NAMEVALUE, optional),
    str_field(&pag_field_device_name, "name", NAMEVALUE, optional),
    str_field(&pag_field_device_admincmd, "admincmd", NAMEVALUE, optional),
    str_field(&pag_field_device_shellexe, "shellexe", NAMEVALUE, optional),
    str_field(&pag_field_device_safechars, "safechars", NAMEVALUE, optional),
    ranged_int(&pag_field_device_queuewait, "queuewait", NAMEVALUE, optional, 1, 3600, 1),
    ranged_int(&pag_field_device_beepwait, "beepwait", NAMEVALUE, optional, 1, 3600, 1),
    str_field(&pag_field_device_region, "region", NAMEVALUE, optional),
    str_field(&pag_field_device_server, "server", NAMEVALUE, optional),
    ranged_int(&pag_field_device_tcpport, "tcpport", NAMEVALUE, optional, 0, 99999, 0),
    ranged_int(&pag_field_device_batchmax, "batchmax", NAMEVALUE, optional, 0, 9999, 0),
    str_field(&pag_field_device_log, "log", NAMEVALUE, optional),
    ranged_int(&pag_field_device_debug, "debug", NAMEVALUE, optional, 0, 9, 0),
    str_field(&pag_field_device_prefix, "prefix", NAMEVALUE, optional),
    str_field(&pag_field_device_postfix, "postfix", NAMEVALUE, optional),
    ranged_int(&pag_field_device_maxlen, "maxlen", NAMEVALUE, optional, 0, 2147483647, 0),
    bool_field(&pag_field_device_truncate, "truncate", optional, 0),
    ranged_int(&pag_field_device_splitmax, "splitmax", NAMEVALUE, optional, 0, 2147483647, 0),
    bool_field(&pag_field_device_splitlong, "splitlong", optional, 0),
    ranged_int(&pag_field_device_maxretries, "maxretries", NAMEVALUE, optional, 0, 3075840, 0),
    ranged_int(&pag_field_device_keeptime, "keeptime", NAMEVALUE, optional, 0, 30758400, 0),
    ranged_int(&pag_field_device_fwdretries, "fwdretries", NAMEVALUE, optional, 0, 3075840, 0),
    str_field(&pag_field_device_okcmd, "okcmd", NAMEVALUE, optional),
    str_field(&pag_field_device_badcmd, "badcmd", NAMEVALUE, optional),
    str_field(&pag_field_device_email, "email", NAMEVALUE, optional),
    enum_field(&pag_field_device_driver, "driver", NAMEVALUE, repeat, &enum_driver,
               code(pag_driver::tapm)),
    ranged_int(&pag_field_device_touchdelay, "touchdelay", NAMEVALUE, optional, 0, 600, 0),
    str_field(&pag_field_device_snpphost, "snpphost", NAMEVALUE, optional),
    ranged_int(&pag_field_device_snppport, "snppport", NAMEVALUE, optional, 0, 99999, 0),
    str_field(&pag_field_device_number, "number", NAMEVALUE, optional, cb_device_number),
    str_field(&pag_field_device_numberprefix, "numberprefix", NAMEVALUE, optional,
              cb_device_number),
    str_field(&pag_field_device_pin, "pin", NAMEVALUE, optional, cb_device_pin),
    str_field(&pag_field_device_password, "password", NAMEVALUE, optional, cb_device_password),
    enum_field(&pag_field_device_pagertype, "pagertype", NAMEVALUE, optional, &enum_pagertype,
               code(pag_pagertype::alpha)),
    str_field(&pag_field_device_tty, "tty", NAMEVALUE, optional),
    str_field(&pag_field_device_modeminit, "modeminit", NAMEVALUE, optional),
    enum_field(&pag_field_device_baudrate, "baudrate", NAMEVALUE, optional, &enum_baudrate,
               code(pag_baudrate::b300)),
    enum_field(&pag_field_device_databits, "databits", NAMEVALUE, optional, &enum_databits,
               code(pag_databits::d8)),
    enum_field(&pag_field_device_parity, "parity", NAMEVALUE, optional, &enum_parity,
               code(pag_parity::even)),
    enum_field(&pag_field_device_flow, "flow", NAMEVALUE, optional, &enum_flow,
               code(pag_flow::xon)),
    str_field(&pag_field_device_lockdir, "lockdir", NAMEVALUE, optional),
};

// expand may repeat, so one alias row can name several targets, and cb_alias_deviceid is
// registered as the check for that field. aliasid has a check of its own and must be unique.
constexpr pag_fieldspec alias_fields[] = {
    str_field(&pag_field_alias_aliasid, "aliasid", COLUMN, required_unique, cb_alias_aliasid),
    str_field(&pag_field_alias_name, "name", NAMEVALUE, optional),
    str_field(&pag_field_alias_expand, "expand", NAMEVALUE, repeat, cb_alias_deviceid),
};

// regionid is required but not unique, so several rows may carry the same region, each with its
// own host, port and priority. All four fields are columns. The handle pag_field_region_host
// belongs to the field called hostname in the table.
constexpr pag_fieldspec region_fields[] = {
    str_field(&pag_field_region_regionid, "regionid", COLUMN, required),
    str_field(&pag_field_region_host, "hostname", COLUMN, required),
    ranged_int(&pag_field_region_port, "tcpport", COLUMN, required, 0, 99999, 4001),
    ranged_int(&pag_field_region_priority, "priority", COLUMN, required, 0, 99999, 10),
};

// From deviceid on, every condition is a string without a check, even where the message field is a
// number, a boolean or an enumeration, because it holds a pattern. pag_filterpattern matches it
// against the message value written as text: the pattern 16.* fits a maxlen of 160. Making maxlen
// an integer here would rule such patterns out. Rows 11 (deviceid) to 43 (lockdir) must keep the
// names and order of message rows 19 to 51; the rows after lockdir lie outside that run.
constexpr pag_fieldspec filter_fields[] = {
    enum_field(&pag_field_filter_match, "match", COLUMN, required, &enum_filtermatch,
               code(pag_filtermatch::newmsg)),
    enum_field(&pag_field_filter_action, "action", COLUMN, required, &enum_filteraction,
               code(pag_filteraction::permit)),
    str_field(&pag_field_filter_escalate, "escalate", NAMEVALUE, repeat),
    ranged_int(&pag_field_filter_priority, "priority", NAMEVALUE, optional, 0, 99999, 0),
    ranged_int(&pag_field_filter_timeout, "timeout", NAMEVALUE, optional, 0, 30758400, 0),
    irange_field(&pag_field_filter_weekday, "weekday", 0, 6),
    irange_field(&pag_field_filter_monthday, "monthday", 1, 31),
    trange_field(&pag_field_filter_time, "time"),
    irange_field(&pag_field_filter_month, "month", 1, 12),
    irange_field(&pag_field_filter_year, "year", 1970, 9999),
    ranged_int(&pag_field_filter_duptime, "duptime", NAMEVALUE, optional, 0, 30758400, 0),
    str_field(&pag_field_filter_deviceid, "deviceid", NAMEVALUE, optional),
    str_field(&pag_field_filter_display, "display", NAMEVALUE, optional),
    str_field(&pag_field_filter_class, "class", NAMEVALUE, optional),
    str_field(&pag_field_filter_name, "name", NAMEVALUE, optional),
    str_field(&pag_field_filter_receipt, "receipt", NAMEVALUE, optional),
    str_field(&pag_field_filter_prefix, "prefix", NAMEVALUE, optional),
    str_field(&pag_field_filter_postfix, "postfix", NAMEVALUE, optional),
    str_field(&pag_field_filter_maxlen, "maxlen", NAMEVALUE, optional),
    str_field(&pag_field_filter_truncate, "truncate", NAMEVALUE, optional),
    str_field(&pag_field_filter_splitmax, "splitmax", NAMEVALUE, optional),
    str_field(&pag_field_filter_splitlong, "splitlong", NAMEVALUE, optional),
    str_field(&pag_field_filter_maxretries, "maxretries", NAMEVALUE, optional),
    str_field(&pag_field_filter_keeptime, "keeptime", NAMEVALUE, optional),
    str_field(&pag_field_filter_fwdretries, "fwdretries", NAMEVALUE, optional),
    str_field(&pag_field_filter_okcmd, "okcmd", NAMEVALUE, optional),
    str_field(&pag_field_filter_badcmd, "badcmd", NAMEVALUE, optional),
    str_field(&pag_field_filter_email, "email", NAMEVALUE, optional),
    str_field(&pag_field_filter_driver, "driver", NAMEVALUE, optional),
    str_field(&pag_field_filter_touchdelay, "touchdelay", NAMEVALUE, optional),
    str_field(&pag_field_filter_snpphost, "snpphost", NAMEVALUE, optional),
    str_field(&pag_field_filter_snppport, "snppport", NAMEVALUE, optional),
    str_field(&pag_field_filter_number, "number", NAMEVALUE, optional),
    str_field(&pag_field_filter_numberprefix, "numberprefix", NAMEVALUE, optional),
    str_field(&pag_field_filter_pin, "pin", NAMEVALUE, optional),
    str_field(&pag_field_filter_password, "password", NAMEVALUE, optional),
    str_field(&pag_field_filter_pagertype, "pagertype", NAMEVALUE, optional),
    str_field(&pag_field_filter_tty, "tty", NAMEVALUE, optional),
    str_field(&pag_field_filter_modeminit, "modeminit", NAMEVALUE, optional),
    str_field(&pag_field_filter_baudrate, "baudrate", NAMEVALUE, optional),
    str_field(&pag_field_filter_databits, "databits", NAMEVALUE, optional),
    str_field(&pag_field_filter_parity, "parity", NAMEVALUE, optional),
    str_field(&pag_field_filter_flow, "flow", NAMEVALUE, optional),
    str_field(&pag_field_filter_lockdir, "lockdir", NAMEVALUE, optional),
    str_field(&pag_field_filter_msg, "msg", NAMEVALUE, optional),
    str_field(&pag_field_filter_unixhost, "unixhost", NAMEVALUE, optional),
    str_field(&pag_field_filter_unixip, "unixip", NAMEVALUE, optional),
    str_field(&pag_field_filter_unixuname, "unixuname", NAMEVALUE, optional),
    str_field(&pag_field_filter_region, "region", NAMEVALUE, optional),
};

// deviceid, display, number, numberprefix, pin and password are written out although device fields
// of the same names exist. As plain rows they do not take over the device rows' check callbacks,
// nor the column layout and required flag of deviceid and display. The copied rows follow the
// device format, so driver may repeat here as well. tcpport has no range check here, while the
// device row limits it to 0 to 99999.
constexpr pag_fieldspec msg_fields[] = {
    enum_field(&pag_field_msg_action, "action", NAMEVALUE, optional, &enum_msgaction,
               code(pag_msgaction::killmsg)),
    enum_field(&pag_field_msg_response, "response", NAMEVALUE, optional, &enum_msgresponse,
               code(pag_msgresponse::ok)),
    str_field(&pag_field_msg_error, "error", NAMEVALUE, optional),
    str_field(&pag_field_msg_unixhost, "unixhost", NAMEVALUE, optional),
    str_field(&pag_field_msg_unixuname, "unixuname", NAMEVALUE, optional),
    str_field(&pag_field_msg_region, "region", NAMEVALUE, optional),
    str_field(&pag_field_msg_server, "server", NAMEVALUE, optional),
    int_field(&pag_field_msg_tcpport, "tcpport", NAMEVALUE, optional, 0),
    str_field(&pag_field_msg_history, "history", NAMEVALUE, repeat),
    str_field(&pag_field_msg_entry, "entry", NAMEVALUE, optional),
    int_field(&pag_field_msg_pos, "pos", NAMEVALUE, optional, 0),
    ranged_int(&pag_field_msg_id, "id", NAMEVALUE, optional, 1, 99999, 1),
    str_field(&pag_field_msg_msg, "msg", NAMEVALUE, optional),
    enum_field(&pag_field_msg_status, "status", NAMEVALUE, optional, &enum_msgstatus,
               code(pag_msgstatus::queued)),
    int_field(&pag_field_msg_retries, "retries", NAMEVALUE, optional, 0),
    int_field(&pag_field_msg_ts, "ts", NAMEVALUE, optional, 0),
    int_field(&pag_field_msg_uts, "uts", NAMEVALUE, optional, 0),
    int_field(&pag_field_msg_priority, "priority", NAMEVALUE, optional, 0),
    int_field(&pag_field_msg_egroup, "egroup", NAMEVALUE, optional, 0),
    str_field(&pag_field_msg_deviceid, "deviceid", NAMEVALUE, optional),
    enum_field(&pag_field_msg_display, "display", NAMEVALUE, optional, &enum_display,
               code(pag_display::class_)),
    copy_of(&pag_field_msg_class, "class", pag_devicefield::class_),
    copy_of(&pag_field_msg_name, "name", pag_devicefield::name),
    str_field(&pag_field_msg_receipt, "receipt", NAMEVALUE, optional),
    copy_of(&pag_field_msg_prefix, "prefix", pag_devicefield::prefix),
    copy_of(&pag_field_msg_postfix, "postfix", pag_devicefield::postfix),
    copy_of(&pag_field_msg_maxlen, "maxlen", pag_devicefield::maxlen),
    copy_of(&pag_field_msg_truncate, "truncate", pag_devicefield::truncate),
    copy_of(&pag_field_msg_splitmax, "splitmax", pag_devicefield::splitmax),
    copy_of(&pag_field_msg_splitlong, "splitlong", pag_devicefield::splitlong),
    copy_of(&pag_field_msg_maxretries, "maxretries", pag_devicefield::maxretries),
    copy_of(&pag_field_msg_keeptime, "keeptime", pag_devicefield::keeptime),
    copy_of(&pag_field_msg_fwdretries, "fwdretries", pag_devicefield::fwdretries),
    copy_of(&pag_field_msg_okcmd, "okcmd", pag_devicefield::okcmd),
    copy_of(&pag_field_msg_badcmd, "badcmd", pag_devicefield::badcmd),
    copy_of(&pag_field_msg_email, "email", pag_devicefield::email),
    copy_of(&pag_field_msg_driver, "driver", pag_devicefield::driver),
    copy_of(&pag_field_msg_touchdelay, "touchdelay", pag_devicefield::touchdelay),
    copy_of(&pag_field_msg_snpphost, "snpphost", pag_devicefield::snpphost),
    copy_of(&pag_field_msg_snppport, "snppport", pag_devicefield::snppport),
    str_field(&pag_field_msg_number, "number", NAMEVALUE, optional),
    str_field(&pag_field_msg_numberprefix, "numberprefix", NAMEVALUE, optional),
    str_field(&pag_field_msg_pin, "pin", NAMEVALUE, optional),
    str_field(&pag_field_msg_password, "password", NAMEVALUE, optional),
    copy_of(&pag_field_msg_pagertype, "pagertype", pag_devicefield::pagertype),
    copy_of(&pag_field_msg_tty, "tty", pag_devicefield::tty),
    copy_of(&pag_field_msg_modeminit, "modeminit", pag_devicefield::modeminit),
    copy_of(&pag_field_msg_baudrate, "baudrate", pag_devicefield::baudrate),
    copy_of(&pag_field_msg_databits, "databits", pag_devicefield::databits),
    copy_of(&pag_field_msg_parity, "parity", pag_devicefield::parity),
    copy_of(&pag_field_msg_flow, "flow", pag_devicefield::flow),
    copy_of(&pag_field_msg_lockdir, "lockdir", pag_devicefield::lockdir),
};

// ---- compile-time facts of the schema ----

template <class E, size_t N>
constexpr bool counts_match(const pag_fieldspec (&)[N]) {
  // Compares the table's length with the enumeration's count member, so a field added on one side
  // only stops the build. It says nothing about order.
  return static_cast<size_t>(E::count) == N;
}
static_assert(counts_match<pag_rulefield>(rule_fields));
static_assert(counts_match<pag_devicefield>(device_fields));
static_assert(counts_match<pag_aliasfield>(alias_fields));
static_assert(counts_match<pag_regionfield>(region_fields));
static_assert(counts_match<pag_filterfield>(filter_fields));
static_assert(counts_match<pag_msgfield>(msg_fields));
// Adding an enumerator together with its row satisfies counts_match but still stops here. Since a
// row's position is its index on disk and on the wire, a changed count means changed stored data,
// and these numbers have to be altered knowingly.
static_assert(std::size(device_fields) == 43 && std::size(filter_fields) == 49 &&
              std::size(msg_fields) == 52);

// The same limits go to df_format as maxvalue when the format is created, so a table must not have
// more rows than its limit. Fewer rows are allowed, which leaves room to append fields.
static_assert(std::size(rule_fields) <= PAG_RULE_MAXVALUE);
static_assert(std::size(device_fields) <= PAG_DEVICE_MAXVALUE);
static_assert(std::size(alias_fields) <= PAG_ALIAS_MAXVALUE);
static_assert(std::size(region_fields) <= PAG_REGION_MAXVALUE);
static_assert(std::size(filter_fields) <= PAG_FILTER_MAXVALUE);
static_assert(std::size(msg_fields) <= PAG_MSG_MAXVALUE);

// The run first..last of one format names the same fields, in the same
// order, as the run starting at other of another.
template <size_t N, size_t M>
constexpr bool same_run(const pag_fieldspec (&a)[N], int first, int last,
                        const pag_fieldspec (&b)[M], int other) {
  // Row i of the first run is paired with row other + i - first of the second: with first 11 and
  // other 19, filter row 12 is compared with message row 20, both display. string_view makes this
  // a comparison of characters; two const char* would compare addresses. An index beyond the
  // second table cannot be evaluated at compile time, so an overlong run fails the build too.
  for (int i = first; i <= last; ++i)
    if (std::string_view(a[i].name) != b[other + i - first].name) return false;
  // Only names have been compared. Types may differ, and between filter and message fields they
  // often do.
  return true;
}
// The run of filter conditions that sit at a fixed distance from their message fields. priority is
// in both formats too, but outside the run (filter row 3, message row 17), so the offset does not
// hold for it; the same goes for msg, unixhost, unixuname and region.
constexpr int filter_first = pag_code(pag_filterfield::deviceid);
constexpr int filter_last = pag_code(pag_filterfield::lockdir);
constexpr int msg_first = pag_code(pag_msgfield::deviceid);
// In the tables above deviceid is filter row 11 and message row 19, a distance of 8. Adding
// PAG_FILTER_TO_MSG to the index of a condition in the run gives its message field: maxlen, 18,
// becomes 26.
static_assert(msg_first - filter_first == PAG_FILTER_TO_MSG);
// Both runs must be equally long, or lockdir would not end them together: 43 - 11 and 51 - 19 are
// both 32.
static_assert(filter_last - filter_first == pag_code(pag_msgfield::lockdir) - msg_first);
static_assert(same_run(filter_fields, filter_first, filter_last, msg_fields, msg_first));

// The delivery settings, prefix to lockdir, which message and device formats hold in the same
// order.
constexpr int msg_setting_first = pag_code(pag_msgfield::prefix);
constexpr int msg_setting_last = pag_code(pag_msgfield::lockdir);
constexpr int device_setting_first = pag_code(pag_devicefield::prefix);
// prefix is message row 24 and device row 15, a distance of 9, so subtracting PAG_MSG_FROM_DEVICE
// from a setting's message index gives the device field it corresponds to. Inserting a field
// before prefix in just one of the two tables breaks this.
static_assert(msg_setting_first - device_setting_first == PAG_MSG_FROM_DEVICE);
static_assert(msg_setting_last - msg_setting_first ==
              pag_code(pag_devicefield::lockdir) - device_setting_first);
// Also covers number, numberprefix, pin and password, which lie in the run but are not copies and
// so are passed over by copies_match.
static_assert(same_run(msg_fields, msg_setting_first, msg_setting_last, device_fields,
                       device_setting_first));

// Pins the inherited range to admincmd (row 4) through lockdir (row 42). deviceid, display, class
// and name stay outside it. A device field inserted or appended calls for a decision on whether it
// belongs to the range.
static_assert(PAG_DEVICE_INHERIT_FIRST == 4 && PAG_DEVICE_INHERIT_LAST == 42);

// Every copied message field names the device field it is taken from.
template <size_t N>
constexpr bool copies_match(const pag_fieldspec (&m)[N]) {
  // Needed besides same_run because class and name are copies that stand before the prefix run:
  // message rows 21 and 22 come from device rows 2 and 3, a distance of 19 rather than 9. A wrong
  // pag_devicefield in a copy_of row would otherwise register a different field under this handle.
  for (const auto& f : m)
    if (f.copy >= 0 && std::string_view(f.name) != device_fields[f.copy].name) return false;
  return true;
}
static_assert(copies_match(msg_fields));

// ---- registration ----

template <size_t N>
void define_fields(const char* fname, formatindex f, const pag_fieldspec (&fields)[N]) {
  // Runs strictly in table order, as the engine numbers fields in the order they are defined. The
  // presence value is split into the engine's separate flags: required gives opt 0, rep 0, one 1;
  // repeat gives opt 1, rep 1, one 0. Thus a repeated field is always optional as well.
  for (size_t i = 0; i < N; ++i) {
    const pag_fieldspec& s = fields[i];
    const int opt = s.pres == optional || s.pres == repeat;
    const int rep = s.pres == repeat;
    const int one = !rep;
    // required_unique differs from required in this flag alone; opt, rep and one come out the
    // same.
    const int uniq = s.pres == required_unique;
    // Stays -1 if the type matches no case of the switch. As -1 is never a row position, the
    // comparison below then reports the field.
    fieldindex got = -1;
    if (s.copy >= 0) {
      // Reads pag_format_device, which pag_initdevice must have set by now. The result is the
      // index in the new format, not the device index: message field class is merged from device
      // field 2 and has to come back as 21.
      got = df_mergeformat(f, pag_format_device, s.copy);
    } else {
      switch (s.type) {
        case DF_FIELD_STR:
          // Strings have no column for a default in pag_fieldspec, so they all get the same one
          // here.
          got = df_sfield(f, s.name, s.layout, opt, rep, one, uniq, s.check, "");
          break;
        case DF_FIELD_INT:
          got = df_ifield(f, s.name, s.layout, opt, rep, one, uniq, s.checkrange, nullptr,
                          s.idefault, s.min, s.max);
          break;
        case DF_FIELD_BOOL:
          got = df_bfield(f, s.name, s.layout, opt, rep, one, nullptr, s.idefault);
          break;
        case DF_FIELD_ENUM:
          got = df_efield(f, s.name, s.layout, opt, rep, one, uniq, nullptr, s.idefault, s.elist);
          break;
        case DF_FIELD_IRANGE:
          // checkrange is 1 for the rows made by irange_field, so min and max apply to the numbers
          // in the list: weekday takes 0 to 6, monthday 1 to 31.
          got = df_irfield(f, s.name, s.layout, opt, rep, one, s.checkrange, nullptr, df_norange,
                           s.min, s.max);
          break;
        case DF_FIELD_TRANGE:
          got = df_trfield(f, s.name, s.layout, opt, rep, one, nullptr, df_norange);
          break;
      }
    }
    // The engine numbers fields in definition order; anything else would
    // move every value on disk and on the wire.
    if (got != static_cast<fieldindex>(i))
      pag_internal(fname, "%s field %s defined as %d, expected %d", df_formatname(f), s.name, got,
                   static_cast<int>(i));
    *s.handle = got;
  }
}

// The steps every definer shares: trace, started check, the format, its
// fields, the engine's format check.
template <size_t N>
formatindex define_format(const char* fname, const char* name, int maxvalue, df_rowcheckfn cb,
                          df_reclaimfn rcb, const pag_fieldspec (&fields)[N]) {
  // Tracing comes ahead of the started check, so a call made too early still shows in the trace.
  if (pag_tracing(6)) pag_trace(fname, " ");
  pag_needinit(fname);
  // maxvalue is the format's own limit, not the number of rows in the table. cb and rcb are the
  // row check and the reclaim function; formats without them pass nullptr.
  formatindex f = df_format(name, maxvalue, cb, rcb);
  define_fields(fname, f, fields);
  // Has to follow define_fields, so that the engine checks the format with all its fields in
  // place.
  df_formatcheck(f);
  // The global pag_format_ variable is set by the caller from this value. While the fields are
  // being defined it still has its former value, which is why define_fields is given f.
  return f;
}

}  // namespace

// The rule format has no enumeration fields, so there is nothing to build first. cb_rule checks
// rows and cb_rulecleanup is registered as the reclaim function.
void pag_initrule() {
  static constexpr char ERR_FNAME[] = "pag_initrule";
  pag_format_rule = define_format(ERR_FNAME, "quorvalin.rule", PAG_RULE_MAXVALUE, cb_rule,
                                  cb_rulecleanup, rule_fields);
}

// Builds seven enumerations before the format, because the device rows hand their addresses to the
// engine. The message format depends on them as well, through its display field and its merged
// fields, and does not build them itself.
void pag_initdevice() {
  static constexpr char ERR_FNAME[] = "pag_initdevice";
  // The enumeration type is spelled out because it cannot be deduced from nested braces; the array
  // length can. The enumerator is class_ as class is a C++ keyword, while tables use the name
  // class.
  build_enum<pag_display>(enum_display, {{"person", pag_display::person},
                                         {"service", pag_display::service},
                                         {"daemon", pag_display::daemon},
                                         {"class", pag_display::class_}});
  build_enum<pag_driver>(enum_driver, {{"touch", pag_driver::touch},
                                       {"snpp", pag_driver::snpp},
                                       {"tapm", pag_driver::tapm},
                                       {"tapd", pag_driver::tapd}});
  build_enum<pag_pagertype>(enum_pagertype,
                            {{"alpha", pag_pagertype::alpha}, {"numeric", pag_pagertype::numeric}});
  // The names look like numbers but are labels. A field set to 1200 holds the code of
  // pag_baudrate::b1200, so code that needs the speed has to translate it and must not take the
  // stored value for it.
  build_enum<pag_baudrate>(enum_baudrate, {{"300", pag_baudrate::b300},
                                           {"1200", pag_baudrate::b1200},
                                           {"2400", pag_baudrate::b2400},
                                           {"4800", pag_baudrate::b4800},
                                           {"9600", pag_baudrate::b9600},
                                           {"19200", pag_baudrate::b19200},
                                           {"38400", pag_baudrate::b38400}});
  build_enum<pag_databits>(enum_databits, {{"5", pag_databits::d5},
                                           {"6", pag_databits::d6},
                                           {"7", pag_databits::d7},
                                           {"8", pag_databits::d8}});
  build_enum<pag_parity>(
      enum_parity,
      {{"odd", pag_parity::odd}, {"even", pag_parity::even}, {"none", pag_parity::none}});
  // none is a member of both parity and flow. The lists are separate, so each field finds its own
  // code for the name.
  build_enum<pag_flow>(enum_flow,
                       {{"xon", pag_flow::xon}, {"rts", pag_flow::rts}, {"none", pag_flow::none}});
  // pag_initmsg reads this variable when it merges fields, so it must be assigned before that
  // call.
  pag_format_device = define_format(ERR_FNAME, "quorvalin.device", PAG_DEVICE_MAXVALUE, nullptr,
                                    nullptr, device_fields);
  // The TAP password never appears in traces and dumps.
  df_setsecret(pag_format_device, pag_field_device_password, true);
}

// cb_alias is registered for whole rows, in addition to the checks on the single fields aliasid
// and expand. cb_aliasreclaim is the reclaim function.
void pag_initalias() {
  static constexpr char ERR_FNAME[] = "pag_initalias";
  pag_format_alias = define_format(ERR_FNAME, "quorvalin.alias", PAG_ALIAS_MAXVALUE, cb_alias,
                                   cb_aliasreclaim, alias_fields);
}

// Neither a row check nor a reclaim function is registered here; the limits on regions are those
// in region_fields.
void pag_initregion() {
  static constexpr char ERR_FNAME[] = "pag_initregion";
  pag_format_region = define_format(ERR_FNAME, "quorvalin.region", PAG_REGION_MAXVALUE, nullptr,
                                    nullptr, region_fields);
}

// The message actions 0 to 27 are shared by the filter match codes.
static const std::pair<const char*, pag_msgaction> action_members[] = {
    {"killmsg", pag_msgaction::killmsg},
    {"killegroup", pag_msgaction::killegroup},
    {"listmsgall", pag_msgaction::listmsgall},
    {"listmsgown", pag_msgaction::listmsgown},
    {"newmsg", pag_msgaction::newmsg},
    {"listrule", pag_msgaction::listrule},
    {"listdevice", pag_msgaction::listdevice},
    {"listalias", pag_msgaction::listalias},
    {"listregion", pag_msgaction::listregion},
    {"listfilter", pag_msgaction::listfilter},
    {"addrule", pag_msgaction::addrule},
    {"adddevice", pag_msgaction::adddevice},
    {"addalias", pag_msgaction::addalias},
    {"addregion", pag_msgaction::addregion},
    {"addfilter", pag_msgaction::addfilter},
    {"deleterule", pag_msgaction::deleterule},
    {"deletedevice", pag_msgaction::deletedevice},
    {"deletealias", pag_msgaction::deletealias},
    {"deleteregion", pag_msgaction::deleteregion},
    {"deletefilter", pag_msgaction::deletefilter},
    {"replacerule", pag_msgaction::replacerule},
    {"replacedevice", pag_msgaction::replacedevice},
    {"replacealias", pag_msgaction::replacealias},
    {"replaceregion", pag_msgaction::replaceregion},
    {"replacefilter", pag_msgaction::replacefilter},
    {"lock", pag_msgaction::lock},
    {"unlock", pag_msgaction::unlock},
    {"daemonstatus", pag_msgaction::daemonstatus}};

// Fills the match list by hand, since its members come from two enumeration types and build_enum
// takes one. The names taken from action_members are stored with their pag_msgaction codes, so
// pag_filtermatch has to give the same codes to the same names: the match field defaults to
// pag_filtermatch::newmsg, which must equal pag_msgaction::newmsg to be read as newmsg.
void pag_initfilter() {
  static constexpr char ERR_FNAME[] = "pag_initfilter";
  df_enumold(&enum_filtermatch);
  // Takes the names up to replacefilter. With codes 0 to 27 in the order of the table,
  // replacefilter is 24, so 25 names pass and lock, unlock and daemonstatus do not. A new action
  // with a code of 24 or less would become a match name too.
  for (const auto& [name, c] : action_members)
    if (pag_code(c) <= pag_code(pag_msgaction::replacefilter))
      df_enumnew(name, pag_code(c), &enum_filtermatch);
  // lock and unlock are entered here with their pag_filtermatch codes, which is why the loop above
  // must not add them under the action codes. std::pair deduces const char* for each name, so
  // names of different length still form one list of a single type.
  for (const auto& [name, c] :
       {std::pair{"queue", pag_filtermatch::queue}, std::pair{"lock", pag_filtermatch::lock},
        std::pair{"unlock", pag_filtermatch::unlock}, std::pair{"admin", pag_filtermatch::admin}})
    df_enumnew(name, pag_code(c), &enum_filtermatch);
  // These are the values of the filter's action field. They are unrelated to the message actions,
  // although both fields are called action.
  build_enum<pag_filteraction>(enum_filteraction, {{"nomatch", pag_filteraction::nomatch},
                                                   {"permit", pag_filteraction::permit},
                                                   {"deny", pag_filteraction::deny},
                                                   {"escalate", pag_filteraction::escalate},
                                                   {"expire", pag_filteraction::expire}});
  // Comes after both lists, as match and action are enumeration fields. cb_filter is registered as
  // the row check.
  pag_format_filter = define_format(ERR_FNAME, "quorvalin.filter", PAG_FILTER_MAXVALUE, cb_filter,
                                    nullptr, filter_fields);
}

// Builds only the enumerations that belong to messages alone. display uses enum_display, and
// merged fields such as baudrate come from the device format, so pag_initdevice has to have run.
void pag_initmsg() {
  static constexpr char ERR_FNAME[] = "pag_initmsg";
  // Uses the whole of action_members, including lock, unlock and daemonstatus, which the filter's
  // match list leaves out or codes differently.
  build_enum<pag_msgaction>(enum_msgaction, action_members);
  build_enum<pag_msgresponse>(enum_msgresponse, {{"ok", pag_msgresponse::ok},
                                                 {"badid", pag_msgresponse::badid},
                                                 {"noright", pag_msgresponse::noright},
                                                 {"badregion", pag_msgresponse::badregion},
                                                 {"badperson", pag_msgresponse::badperson},
                                                 {"badservice", pag_msgresponse::badservice},
                                                 {"badtable", pag_msgresponse::badtable},
                                                 {"badmsg", pag_msgresponse::badmsg},
                                                 {"badnumber", pag_msgresponse::badnumber},
                                                 {"badpin", pag_msgresponse::badpin},
                                                 {"filterdeny", pag_msgresponse::filterdeny},
                                                 {"badmsglen", pag_msgresponse::badmsglen},
                                                 {"badpos", pag_msgresponse::badpos},
                                                 {"badsyntax", pag_msgresponse::badsyntax},
                                                 {"error", pag_msgresponse::error},
                                                 {"nolock", pag_msgresponse::nolock}});
  build_enum<pag_msgstatus>(enum_msgstatus, {{"queued", pag_msgstatus::queued},
                                             {"delivered", pag_msgstatus::delivered},
                                             {"ignore", pag_msgstatus::ignore}});
  // All merges happen inside this call, so pag_format_device must be valid when it starts.
  pag_format_msg =
      define_format(ERR_FNAME, "quorvalin.msg", PAG_MSG_MAXVALUE, nullptr, nullptr, msg_fields);
  // password is a row of its own in msg_fields, not a copy of the device field, so it has to be
  // marked secret for this format separately. The handle is valid only after define_format has set
  // it, hence the order.
  df_setsecret(pag_format_msg, pag_field_msg_password, true);
}
