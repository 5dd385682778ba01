// Message fields, identifiers and address texts (pag_).
//
// Small pure operations over the values of the message record: the
// character checks of dial strings, pager ids (PINs), passwords and numeric
// messages; the clean-up of a message text; the split of a remote address
// id@region; the message identifier "%d_%s_%d" (number, server host, server
// port) that names one queued message system-wide; and the short texts of a
// message's recipient and sender that log lines, summaries, macros and
// listings show.  None touches a file or a socket.
//
// State: none.  Life cycle: every operation needs pag_init.
//
// Diagnostics: the checks answer 0 or 1 and never fail; decoding failures
// return 0 for the caller to report.  Broken call contracts (the package not
// started, a NULL argument) end the program with status 1, an impossible
// driver code in pag_msgto with status 20.
#pragma once

#include <optional>
#include <string>

#include "support/str.h"
#include "table/df.h"

// The dial characters: digits, touch-tone letters, * and #, pause and wait
// letters, punctuation and the blank.
inline constexpr char PAG_DIALCHARS[] = ",wW@!$tTpP0123456789abcdABCD*# ()/-.";

// 1 for a dial string: non-empty, dial characters only.
int pag_checknumber(const char* text);
// 1 for a PIN: non-empty, decimal digits only.
int pag_checkpin(const char* text);
// 1 when every character is an ASCII letter or digit (the empty text too).
int pag_checkpassword(const char* text);
// 1 when the text may go to the pager: any text for an alphanumeric pager
// (alpha non-zero), dial characters only for a numeric one.
int pag_checkmsg(int alpha, const char* text);
// A copy of the text with every byte outside 0x20..0x7E replaced by a
// blank; the length is unchanged.
void pag_fixmsg(const char* text, str_owned& copy);
// 1 when the text can be one component of a file name (a deviceid in
// "<deviceid>.pid"): not empty, no "/", not "." or "..".
int pag_checkpathcomponent(const char* text);

// Splits id@region at the first "@": 1 with both sides, else 0 with both
// outputs empty (nullopt).
int pag_decoderegion(const char* address, std::optional<std::string>& id,
                     std::optional<std::string>& region);

// "%d_%s_%d" of number, host and port.
str_owned pag_encodeid(int number, const char* host, int port);
// 1 with the number, host and port of an identifier text, else 0 with the
// host nullopt (number and port then mean nothing).  The host lies between
// the first and the last underscore, so it may contain underscores.
int pag_decodeid(const char* text, int& number, std::optional<std::string>& host, int& port);

// The identifier of a message row, or "<unknown>" without id, server or port.
str_owned pag_msgid(tableindex t, const df_row* row);
// The recipient text of a message row ("bob", "bob@east", "1234567@acme" ...).
str_owned pag_msgto(tableindex t, const df_row* row);
// The sender text: "user@host", "<unknown>@host" or "<unknown>".
str_owned pag_msgfrom(tableindex t, const df_row* row);
