// The delivery rules every driver shares: which rows it takes, the
// identifier text and attempt limit of a message, and the outcomes of an
// attempt with their texts, file operations and configured commands.
//
// A driver walks the sort index; for each row it serves it calls
// xmit_begin, then xmit_limitreached, makes its attempt, applies exactly
// one outcome and finally xmit_release.  Every outcome is in the message
// file before the driver looks at the next row.
#pragma once

#include <cstdint>
#include <string>

#include "table/df.h"

// Required values: a row without one ends the program (status 1).
int32_t xmit_needint(const char* fname, tableindex t, fieldindex fld, const df_row* row);
int xmit_needenum(const char* fname, tableindex t, fieldindex fld, const df_row* row);
const char* xmit_needstr(const char* fname, tableindex t, fieldindex fld, const df_row* row);
void xmit_setint(const char* fname, tableindex t, fieldindex fld, df_row* row, int32_t value);
void xmit_setenum(const char* fname, tableindex t, fieldindex fld, df_row* row, int value);

// A value of the row, else of the daemon entry; nullptr / false when neither has one.
const char* xmit_rowstr(tableindex t, fieldindex msgfld, fieldindex devfld, const df_row* row);
bool xmit_rowint(tableindex t, fieldindex msgfld, fieldindex devfld, const df_row* row,
                 int32_t& value);
bool xmit_rowenum(tableindex t, fieldindex msgfld, fieldindex devfld, const df_row* row,
                  int& value);

// Which driver kinds a row may belong to.
enum class xmit_kind { forward, snpp, tapd, tapm, touch };

// The row is queued and of the driver's kind.
bool xmit_takes(const char* fname, tableindex t, const df_row* row, xmit_kind kind);

// One message a driver works on.
struct xmit_msg {
  tableindex t = -1;
  df_row* row = nullptr;
  xmit_kind kind = xmit_kind::snpp;
  int32_t id = 0;
  std::string ident;  // "%d_%s_%d" of id, server and tcpport
  int32_t retries = 0;
  int32_t limit = 0;
};

// Steps 3 of the common rules: the identifier text, the attempt count and
// the limit.
xmit_msg xmit_begin(const char* fname, tableindex t, df_row* row, xmit_kind kind);

// Rejects the message when its attempts are used up; true when it did.
bool xmit_limitreached(const char* fname, const xmit_msg& m);

// The outcomes.  text is the driver's whole text; reason follows
// "message %s requeued (%d of %d attempts), ".
void xmit_delivered(const char* fname, const xmit_msg& m, const std::string& text);
void xmit_requeued(const char* fname, const xmit_msg& m, const std::string& reason);
// Logged, badcmd run, then the file deleted.
void xmit_rejected(const char* fname, const xmit_msg& m, const std::string& text);
// The file deleted first, then logged and badcmd run (the SNPP failures).
void xmit_failed(const char* fname, const xmit_msg& m, const std::string& text);
void xmit_skipped(const char* fname, const xmit_msg& m, const std::string& text);

// Releases the message lock and marks the row ignore in the queue only.
void xmit_release(const char* fname, const xmit_msg& m);

// printf into a std::string.
[[gnu::format(printf, 1, 2)]] std::string xmit_format(const char* fmt, ...);
