// Computer name (plt_computername).
//
// The host's name as configured (gethostname), unchanged: not upper-cased.
// The result is always NUL-terminated; a name that does not fit is cut and
// the call fails with ENAMETOOLONG.  A zero size gives EINVAL.
#pragma once

#include <cstddef>

int plt_computername(char* buf, size_t size);
