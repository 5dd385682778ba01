// Paging table schema and package start-up (pag_).
//
// The paging domain's six record formats for the table engine: the five
// configuration tables (quorvalin.rule, .device, .alias, .region, .filter)
// and the message record quorvalin.msg, which is the row of every message
// file, of every request and response of the client-server exchange and of
// every transmitter queue.
//
// A field's index is its position in its format's definition order.  The
// binary table stream stores every value with that index, so the order is
// part of every table cache, every message file and every request on the
// wire and never changes.  The indexes are compile-time facts (the enums
// below); pag_init registers the formats in that order and stores the same
// numbers in the run-time handles pag_field_<format>_<field>, which the
// rest of the system reads.  Three handles are named apart from their
// field: pag_field_rule_ruleid (field name), pag_field_region_host
// (hostname) and pag_field_region_port (tcpport).
//
// Correspondences the other packages rely on (checked at compile time):
// filter field i (deviceid 11 .. lockdir 43) applies to message field i+8;
// message field j (prefix 24 .. lockdir 51) takes its value from device
// field j-9; device fields admincmd 4 .. lockdir 42 are inherited from a
// device entry's class.
//
// State: the handles (-1 until pag_init), the five live tables
// pag_table_*, the library's scratch tables in pag, pag_client_mode (set by
// the client start-up: every row and field check of these formats then
// accepts at once), the requester's names pag_myuname and pag_myhost, the
// trace level pag_debug and the started flag pag_initialized.
//
// Life cycle: pag_init is the last package start-up of every program (after
// the table engine), pag_cleanup the first clean-up.  pag_cleanup empties
// the package's tables; formats, handles and names stay.
//
// Diagnostics: every failure of pag_init is an internal error that ends the
// program with status 1 (with this schema none occurs).  The callbacks
// report refusals to the table engine with a message, never by exiting.
#pragma once

#include <cstdint>
#include <string>

#include "support/str.h"
#include "table/df.h"

// ---- field indexes, as stored on disk and sent on the wire ----

enum class pag_rulefield : int { name = 0, format = 1, required = 2, optional = 3, count = 4 };

enum class pag_devicefield : int {
  deviceid = 0,
  display = 1,
  class_ = 2,
  name = 3,
  admincmd = 4,
  shellexe = 5,
  safechars = 6,
  queuewait = 7,
  beepwait = 8,
  region = 9,
  server = 10,
  tcpport = 11,
  batchmax = 12,
  log = 13,
  debug = 14,
  prefix = 15,
  postfix = 16,
  maxlen = 17,
  truncate = 18,
  splitmax = 19,
  splitlong = 20,
  maxretries = 21,
  keeptime = 22,
  fwdretries = 23,
  okcmd = 24,
  badcmd = 25,
  email = 26,
  driver = 27,
  touchdelay = 28,
  snpphost = 29,
  snppport = 30,
  number = 31,
  numberprefix = 32,
  pin = 33,
  password = 34,
  pagertype = 35,
  tty = 36,
  modeminit = 37,
  baudrate = 38,
  databits = 39,
  parity = 40,
  flow = 41,
  lockdir = 42,
  count = 43
};

enum class pag_aliasfield : int { aliasid = 0, name = 1, expand = 2, count = 3 };

enum class pag_regionfield : int {
  regionid = 0,
  hostname = 1,
  tcpport = 2,
  priority = 3,
  count = 4
};

enum class pag_filterfield : int {
  match = 0,
  action = 1,
  escalate = 2,
  priority = 3,
  timeout = 4,
  weekday = 5,
  monthday = 6,
  time = 7,
  month = 8,
  year = 9,
  duptime = 10,
  deviceid = 11,
  display = 12,
  class_ = 13,
  name = 14,
  receipt = 15,
  prefix = 16,
  postfix = 17,
  maxlen = 18,
  truncate = 19,
  splitmax = 20,
  splitlong = 21,
  maxretries = 22,
  keeptime = 23,
  fwdretries = 24,
  okcmd = 25,
  badcmd = 26,
  email = 27,
  driver = 28,
  touchdelay = 29,
  snpphost = 30,
  snppport = 31,
  number = 32,
  numberprefix = 33,
  pin = 34,
  password = 35,
  pagertype = 36,
  tty = 37,
  modeminit = 38,
  baudrate = 39,
  databits = 40,
  parity = 41,
  flow = 42,
  lockdir = 43,
  msg = 44,
  unixhost = 45,
  unixip = 46,
  unixuname = 47,
  region = 48,
  count = 49
};

enum class pag_msgfield : int {
  action = 0,
  response = 1,
  error = 2,
  unixhost = 3,
  unixuname = 4,
  region = 5,
  server = 6,
  tcpport = 7,
  history = 8,
  entry = 9,
  pos = 10,
  id = 11,
  msg = 12,
  status = 13,
  retries = 14,
  ts = 15,
  uts = 16,
  priority = 17,
  egroup = 18,
  deviceid = 19,
  display = 20,
  class_ = 21,
  name = 22,
  receipt = 23,
  prefix = 24,
  postfix = 25,
  maxlen = 26,
  truncate = 27,
  splitmax = 28,
  splitlong = 29,
  maxretries = 30,
  keeptime = 31,
  fwdretries = 32,
  okcmd = 33,
  badcmd = 34,
  email = 35,
  driver = 36,
  touchdelay = 37,
  snpphost = 38,
  snppport = 39,
  number = 40,
  numberprefix = 41,
  pin = 42,
  password = 43,
  pagertype = 44,
  tty = 45,
  modeminit = 46,
  baudrate = 47,
  databits = 48,
  parity = 49,
  flow = 50,
  lockdir = 51,
  count = 52
};

// The integer value of a field or code enum (the index or code on the wire).
template <class E>
constexpr int pag_code(E e) {
  return static_cast<int>(e);
}

// Filter field i (deviceid .. lockdir) applies to message field i + 8.
inline constexpr int PAG_FILTER_TO_MSG = 8;
// Message field j (prefix .. lockdir) takes its value from device field j - 9.
inline constexpr int PAG_MSG_FROM_DEVICE = 9;
// The device settings an entry inherits from its class: admincmd .. lockdir.
inline constexpr int PAG_DEVICE_INHERIT_FIRST = pag_code(pag_devicefield::admincmd);
inline constexpr int PAG_DEVICE_INHERIT_LAST = pag_code(pag_devicefield::lockdir);

// ---- enumeration codes ----

enum class pag_display : int { person = 0, service = 1, daemon = 2, class_ = 3 };
// Bit values: a set of drivers is their sum.
enum class pag_driver : int { touch = 1, snpp = 2, tapm = 4, tapd = 8 };
enum class pag_pagertype : int { alpha = 0, numeric = 1 };
// The speed and data-bits codes of the serial package.
enum class pag_baudrate : int {
  b300 = 6,
  b1200 = 8,
  b2400 = 10,
  b4800 = 11,
  b9600 = 12,
  b19200 = 13,
  b38400 = 14
};
enum class pag_databits : int { d5 = 0, d6 = 1, d7 = 2, d8 = 3 };
enum class pag_parity : int { odd = 0, even = 1, none = 2 };
enum class pag_flow : int { xon = 0, rts = 1, none = 2 };
enum class pag_msgstatus : int { queued = 0, delivered = 1, ignore = 2 };

// Request kinds.  The list, add, delete and replace codes follow the table
// order rule, device, alias, region, filter: an edit is 5 + 6 * op + table.
enum class pag_msgaction : int {
  killmsg = 0,
  killegroup = 1,
  listmsgall = 2,
  listmsgown = 3,
  newmsg = 4,
  listrule = 5,
  listdevice = 6,
  listalias = 7,
  listregion = 8,
  listfilter = 9,
  addrule = 11,
  adddevice = 12,
  addalias = 13,
  addregion = 14,
  addfilter = 15,
  deleterule = 17,
  deletedevice = 18,
  deletealias = 19,
  deleteregion = 20,
  deletefilter = 21,
  replacerule = 23,
  replacedevice = 24,
  replacealias = 25,
  replaceregion = 26,
  replacefilter = 27,
  lock = 29,
  unlock = 30,
  daemonstatus = 32
};

// The request kinds a filter row applies to: the actions 0 to 27 with the
// same codes, then four of its own (lock and unlock differ from the actions).
enum class pag_filtermatch : int {
  killmsg = 0,
  killegroup = 1,
  listmsgall = 2,
  listmsgown = 3,
  newmsg = 4,
  listrule = 5,
  listdevice = 6,
  listalias = 7,
  listregion = 8,
  listfilter = 9,
  addrule = 11,
  adddevice = 12,
  addalias = 13,
  addregion = 14,
  addfilter = 15,
  deleterule = 17,
  deletedevice = 18,
  deletealias = 19,
  deleteregion = 20,
  deletefilter = 21,
  replacerule = 23,
  replacedevice = 24,
  replacealias = 25,
  replaceregion = 26,
  replacefilter = 27,
  queue = 29,
  lock = 30,
  unlock = 31,
  admin = 32
};

enum class pag_filteraction : int { nomatch = 0, permit = 1, deny = 2, escalate = 3, expire = 4 };

enum class pag_msgresponse : int {
  ok = 0,
  badid = 1,
  noright = 2,
  badregion = 3,
  badperson = 4,
  badservice = 5,
  badtable = 6,
  badmsg = 7,
  badnumber = 8,
  badpin = 9,
  filterdeny = 10,
  badmsglen = 13,
  badpos = 14,
  badsyntax = 15,
  error = 16,
  nolock = 17
};

// Maximum values per row of each format.
inline constexpr int PAG_RULE_MAXVALUE = 102;
inline constexpr int PAG_DEVICE_MAXVALUE = 47;
inline constexpr int PAG_ALIAS_MAXVALUE = 102;
inline constexpr int PAG_REGION_MAXVALUE = 4;
inline constexpr int PAG_FILTER_MAXVALUE = 69;
inline constexpr int PAG_MSG_MAXVALUE = 52;

// Unique-key hash sizes of the device and alias tables (every recipient is
// looked up by deviceid or aliasid); the other tables are searched linearly.
inline constexpr int PAG_DEVICE_HASHSIZE = 15000;
inline constexpr int PAG_ALIAS_HASHSIZE = 1000;

// ---- run-time handles: -1 before pag_init ----

extern formatindex pag_format_rule, pag_format_device, pag_format_alias, pag_format_region,
    pag_format_filter, pag_format_msg;

// rule
extern fieldindex pag_field_rule_ruleid, pag_field_rule_format, pag_field_rule_required,
    pag_field_rule_optional;
// device
extern fieldindex pag_field_device_deviceid, pag_field_device_display, pag_field_device_class,
    pag_field_device_name, pag_field_device_admincmd, pag_field_device_shellexe,
    pag_field_device_safechars, pag_field_device_queuewait, pag_field_device_beepwait,
    pag_field_device_region, pag_field_device_server, pag_field_device_tcpport,
    pag_field_device_batchmax, pag_field_device_log, pag_field_device_debug,
    pag_field_device_prefix, pag_field_device_postfix, pag_field_device_maxlen,
    pag_field_device_truncate, pag_field_device_splitmax, pag_field_device_splitlong,
    pag_field_device_maxretries, pag_field_device_keeptime, pag_field_device_fwdretries,
    pag_field_device_okcmd, pag_field_device_badcmd, pag_field_device_email,
    pag_field_device_driver, pag_field_device_touchdelay, pag_field_device_snpphost,
    pag_field_device_snppport, pag_field_device_number, pag_field_device_numberprefix,
    pag_field_device_pin, pag_field_device_password, pag_field_device_pagertype,
    pag_field_device_tty, pag_field_device_modeminit, pag_field_device_baudrate,
    pag_field_device_databits, pag_field_device_parity, pag_field_device_flow,
    pag_field_device_lockdir;
// alias
extern fieldindex pag_field_alias_aliasid, pag_field_alias_name, pag_field_alias_expand;
// region
extern fieldindex pag_field_region_regionid, pag_field_region_host, pag_field_region_port,
    pag_field_region_priority;
// filter
extern fieldindex pag_field_filter_match, pag_field_filter_action, pag_field_filter_escalate,
    pag_field_filter_priority, pag_field_filter_timeout, pag_field_filter_weekday,
    pag_field_filter_monthday, pag_field_filter_time, pag_field_filter_month, pag_field_filter_year,
    pag_field_filter_duptime, pag_field_filter_deviceid, pag_field_filter_display,
    pag_field_filter_class, pag_field_filter_name, pag_field_filter_receipt,
    pag_field_filter_prefix, pag_field_filter_postfix, pag_field_filter_maxlen,
    pag_field_filter_truncate, pag_field_filter_splitmax, pag_field_filter_splitlong,
    pag_field_filter_maxretries, pag_field_filter_keeptime, pag_field_filter_fwdretries,
    pag_field_filter_okcmd, pag_field_filter_badcmd, pag_field_filter_email,
    pag_field_filter_driver, pag_field_filter_touchdelay, pag_field_filter_snpphost,
    pag_field_filter_snppport, pag_field_filter_number, pag_field_filter_numberprefix,
    pag_field_filter_pin, pag_field_filter_password, pag_field_filter_pagertype,
    pag_field_filter_tty, pag_field_filter_modeminit, pag_field_filter_baudrate,
    pag_field_filter_databits, pag_field_filter_parity, pag_field_filter_flow,
    pag_field_filter_lockdir, pag_field_filter_msg, pag_field_filter_unixhost,
    pag_field_filter_unixip, pag_field_filter_unixuname, pag_field_filter_region;
// msg
extern fieldindex pag_field_msg_action, pag_field_msg_response, pag_field_msg_error,
    pag_field_msg_unixhost, pag_field_msg_unixuname, pag_field_msg_region, pag_field_msg_server,
    pag_field_msg_tcpport, pag_field_msg_history, pag_field_msg_entry, pag_field_msg_pos,
    pag_field_msg_id, pag_field_msg_msg, pag_field_msg_status, pag_field_msg_retries,
    pag_field_msg_ts, pag_field_msg_uts, pag_field_msg_priority, pag_field_msg_egroup,
    pag_field_msg_deviceid, pag_field_msg_display, pag_field_msg_class, pag_field_msg_name,
    pag_field_msg_receipt, pag_field_msg_prefix, pag_field_msg_postfix, pag_field_msg_maxlen,
    pag_field_msg_truncate, pag_field_msg_splitmax, pag_field_msg_splitlong,
    pag_field_msg_maxretries, pag_field_msg_keeptime, pag_field_msg_fwdretries, pag_field_msg_okcmd,
    pag_field_msg_badcmd, pag_field_msg_email, pag_field_msg_driver, pag_field_msg_touchdelay,
    pag_field_msg_snpphost, pag_field_msg_snppport, pag_field_msg_number,
    pag_field_msg_numberprefix, pag_field_msg_pin, pag_field_msg_password, pag_field_msg_pagertype,
    pag_field_msg_tty, pag_field_msg_modeminit, pag_field_msg_baudrate, pag_field_msg_databits,
    pag_field_msg_parity, pag_field_msg_flow, pag_field_msg_lockdir;

// The live configuration tables.
extern tableindex pag_table_rule, pag_table_device, pag_table_alias, pag_table_region,
    pag_table_filter;

// The library's scratch tables ("pag.table_msg_temp" and so on); only the
// paging library touches them, each use says what it holds.
struct pag_scratchtables {
  tableindex table_msg_temp = -1, table_rule_temp = -1, table_device_temp = -1,
             table_alias_temp = -1, table_region_temp = -1, table_filter_temp = -1;
  tableindex table_msg_new = -1, table_rule_new = -1, table_device_new = -1, table_alias_new = -1,
             table_region_new = -1, table_filter_new = -1;
};
extern pag_scratchtables pag;

extern int pag_debug;
extern bool pag_initialized;
// Set by the client start-up: tables arrive checked by the server, so every
// row and field check of these formats accepts at once and attaches nothing.
extern int pag_client_mode;
// The requester's login name (the decimal uid when it has none) and host.
extern str_owned pag_myuname;
extern str_owned pag_myhost;

// ---- package ----

// Starts the package with trace level 0..9: registers the six formats,
// creates the seventeen tables, checks the correspondences and fills
// pag_myuname and pag_myhost.  Every failure ends the program.
void pag_init(int level);
// Empties every table pag_init created, in creation order.
void pag_cleanup();
