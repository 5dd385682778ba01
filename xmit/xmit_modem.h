// What the two modem drivers share: the daemon entry's line, the dial text
// of a message, and the check that keeps a dial text from carrying modem
// commands.
#pragma once

#include <string>

#include "table/df.h"
#include "xmit/xmit_rules.h"

// The daemon entry's tty (required: a missing one ends the program).
const char* xmit_entrytty(const char* fname);
// The row's numberprefix, else the entry's, followed by the row's number.
std::string xmit_dialtext(const char* fname, tableindex t, const df_row* row);
// Fails the message (logged, badcmd run, file removed) unless text is a
// dial string; driver is "TAP" or "TOUCH".  true when the text is good.
bool xmit_checkdial(const char* fname, const xmit_msg& m, const std::string& text,
                    const char* driver);
