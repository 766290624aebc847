// The installation's service number, shown in the About dialog and quoted to support.
#pragma once

#include "platform/cstring.h"

// The registry value "ServeCode"; a missing value or one that is not 9 characters long is
// replaced by a new number, which is written back.
CString GetServeCode();
// "DDDD-DDDC": seven random digits and a check digit (their sum modulo 10).
CString MakeServeCode();
