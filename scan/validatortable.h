// Which validator checks a carved candidate of each type: one table, in one place, so that every
// scan (the program's, a tool's, a test's) validates the same way.
#pragma once

#include "scan/candidate.h"

// The validator of a type id, or null when the type has none.
ValidatorFn ValidatorOfType(DWORD type);
