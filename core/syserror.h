// The user's words for a system error (errno) that stopped something the program wrote.
#pragma once

#include "platform/cstring.h"

// The common reasons (no space, no permission, read-only) in the user's language; any other
// error in the system's own words with its number.
CString SystemErrorText(int error);
