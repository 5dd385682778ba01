// Password masking of configuration entry lines, for every trace or page
// that shows an entry as it is sent.
#pragma once

#include <string>

// In a device or filter entry line, replaces the value of a password option
// by the mask; true when it did.
bool pag_maskentry(std::string& entry);
