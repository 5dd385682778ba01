// Message identifiers and the recipient and sender texts of a message row.
#include <cstring>

#include "paging/pag_internal.h"
#include "paging/pag_msgfield.h"
#include "support/str.h"

namespace {

// Stands in for whatever part of an identifier, recipient or sender is missing. It has no
// underscore, so pag_decodeid answers 0 for it.
constexpr char UNKNOWN[] = "<unknown>";

// The shared start of pag_msgid, pag_msgto and pag_msgfrom. The trace prints the table's name, not
// the row's values.
void enter_row(const char* fname, tableindex t, const df_row* row) {
  pag_needinit(fname);
  pag_needarg(fname, row, "row");
  if (pag_tracing(8)) pag_trace(fname, "%s", df_tablename(t));
}

// The first text of a field, or NULL.
const char* first_text(tableindex t, fieldindex fld, const df_row* row) {
  const char* value = nullptr;
  return df_getfirstsvalue(t, fld, row, value) ? value : nullptr;
}

// The first code of an enumerated field. An absent field gives nullopt, so callers can tell it
// from a code of 0.
std::optional<int> first_code(tableindex t, fieldindex fld, const df_row* row) {
  int value = 0;
  if (!df_getfirstevalue(t, fld, row, value)) return std::nullopt;
  return value;
}

// "%s@%s" of the pin and a second part, "<unknown>" standing in for a missing one.
str_owned pin_at(const char* pin, const char* where) {
  str_owned out;
  str_fmtalloc(out, "%s@%s", pin, where ? where : UNKNOWN);
  return out;
}

}  // namespace

str_owned pag_encodeid(int number, const char* host, int port) {
  static constexpr char ERR_FNAME[] = "pag_encodeid";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, host, "host");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%d,%s,%d", number, host, port);
  str_owned out;
  str_fmtalloc(out, "%d_%s_%d", number, host, port);
  return out;
}

// Cuts at the first and the last underscore: in "12_my_host_444" they are at 2 and 10, so the
// number is 12, the port 444 and the host the 7 characters from 3, "my_host".
int pag_decodeid(const char* text, int& number, std::optional<std::string>& host, int& port) {
  static constexpr char ERR_FNAME[] = "pag_decodeid";
  pag_needinit(ERR_FNAME);
  pag_needarg(ERR_FNAME, text, "id");
  if (pag_tracing(8)) pag_trace(ERR_FNAME, "%s", text);
  // The outputs are reset before the first test, and the parsed values stay in n and p until every
  // test has passed, so a failure leaves -1, -1 and nullopt.
  number = -1;
  port = -1;
  host.reset();
  // The host lies between the first and the last underscore, so a host name
  // with underscores passes unchanged.
  const std::string id = text;
  const size_t first = id.find('_');
  if (first == std::string::npos) return 0;
  const size_t last = id.rfind('_');
  // A single underscore, as in "12_444", leaves no room for a host.
  if (last == first) return 0;
  int n = 0;
  int p = 0;
  if (!str_toint(id.substr(0, first).c_str(), &n)) return 0;
  if (!str_toint(id.substr(last + 1).c_str(), &p)) return 0;
  if (last == first + 1) return 0;  // empty host
  number = n;
  port = p;
  host.emplace(id, first + 1, last - first - 1);
  return 1;
}

str_owned pag_msgid(tableindex t, const df_row* row) {
  static constexpr char ERR_FNAME[] = "pag_msgid";
  enter_row(ERR_FNAME, t, row);
  int32_t id = 0;
  int32_t port = 0;
  const char* server = first_text(t, pag_field_msg_server, row);
  if (!df_getfirstivalue(t, pag_field_msg_id, row, id) || server == nullptr ||
      !df_getfirstivalue(t, pag_field_msg_tcpport, row, port))
    return UNKNOWN;
  return pag_encodeid(id, server, port);
}

// Tries the forms in order: region, person, then the driver's own address. A row that matches an
// earlier form is named without its driver being read, so one that has no driver yet still gets a
// text.
str_owned pag_msgto(tableindex t, const df_row* row) {
  static constexpr char ERR_FNAME[] = "pag_msgto";
  enter_row(ERR_FNAME, t, row);
  const char* region = first_text(t, pag_field_msg_region, row);
  const char* deviceid = first_text(t, pag_field_msg_deviceid, row);
  const std::optional<int> display = first_code(t, pag_field_msg_display, row);
  const bool person = display == pag_code(pag_display::person);
  str_owned out;

  // Addressed to another region's server.
  if (region != nullptr) {
    if (!person)
      str_fmtalloc(out, "<forward>@%s", region);
    else
      str_fmtalloc(out, "%s@%s", deviceid ? deviceid : UNKNOWN, region);
    return out;
  }
  if (person) return deviceid ? deviceid : UNKNOWN;

  const std::optional<int> driver = first_code(t, pag_field_msg_driver, row);
  if (!driver) return UNKNOWN;
  if (*driver == pag_code(pag_driver::touch)) {
    const char* number = first_text(t, pag_field_msg_number, row);
    return number ? number : UNKNOWN;
  }
  // Codes other than these three end the program here, so the last return below is reached for
  // tapd alone.
  if (*driver != pag_code(pag_driver::snpp) && *driver != pag_code(pag_driver::tapm) &&
      *driver != pag_code(pag_driver::tapd))
    pag_impossible(ERR_FNAME, "unexpected field_msg_driver value %ld", static_cast<long>(*driver));

  const char* pin = first_text(t, pag_field_msg_pin, row);
  if (pin == nullptr) return UNKNOWN;
  // A service is shown by its deviceid whichever of the three drivers it uses, so this test
  // precedes the driver tests.
  if (display == pag_code(pag_display::service)) return pin_at(pin, deviceid);
  if (*driver == pag_code(pag_driver::snpp))
    return pin_at(pin, first_text(t, pag_field_msg_snpphost, row));
  if (*driver == pag_code(pag_driver::tapm))
    return pin_at(pin, first_text(t, pag_field_msg_number, row));
  return pin;  // tapd
}

// The host decides: without it the result is "<unknown>" even when the row has a user name.
str_owned pag_msgfrom(tableindex t, const df_row* row) {
  static constexpr char ERR_FNAME[] = "pag_msgfrom";
  enter_row(ERR_FNAME, t, row);
  const char* host = first_text(t, pag_field_msg_unixhost, row);
  if (host == nullptr) return UNKNOWN;
  const char* user = first_text(t, pag_field_msg_unixuname, row);
  str_owned out;
  str_fmtalloc(out, "%s@%s", user ? user : UNKNOWN, host);
  return out;
}
