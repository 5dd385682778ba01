// The modem drivers' shared pieces (see xmit/xmit_modem.h).
#include "xmit/xmit_modem.h"

#include "paging/pag.h"
#include "xmit/quorvxmit.h"

const char* xmit_entrytty(const char* fname) {
  return xmit_needstr(fname, pag_table_device, pag_field_device_tty, pag_daemon_devicerow);
}

std::string xmit_dialtext(const char* fname, tableindex t, const df_row* row) {
  const char* prefix =
      xmit_rowstr(t, pag_field_msg_numberprefix, pag_field_device_numberprefix, row);
  std::string text = prefix != nullptr ? prefix : "";
  return text + xmit_needstr(fname, t, pag_field_msg_number, row);
}

bool xmit_checkdial(const char* fname, const xmit_msg& m, const std::string& text,
                    const char* driver) {
  if (pag_checknumber(text.c_str())) return true;
  // A text with a CR or a ';' in it would give the modem commands of its
  // own; the log shows its control bytes as blanks.
  str_owned shown;
  pag_fixmsg(text.c_str(), shown);
  xmit_rejected(fname, m,
                xmit_format("message %s failed, invalid dial string '%s' (%s)", m.ident.c_str(),
                            shown.c_str(), driver));
  return false;
}
