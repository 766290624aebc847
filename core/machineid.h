// The machine identifier that every report carries: a stable hash of the system's machine id,
// never the raw value, so reports cannot be matched with anything else that reads that file.
#pragma once

#include <string>

#include "platform/cstring.h"

// 64 upper-case hexadecimal digits, or empty when the file cannot be read or holds no id.
std::string GetMachineId();
// The same for a given file (tests).
std::string MachineIdFromFile(const CString& path);
