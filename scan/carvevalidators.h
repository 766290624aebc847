// The validators that stand in the dispatch itself: CHM, WinHelp, BMP, RAR, FLV, RealMedia,
// ASF, binary-header EPS, RIFF, FAT32 tables and exFAT directory entry sets.
#pragma once

#include "scan/candidate.h"

// The built-in validator of a type, or null.
ValidatorFn BuiltInValidator(DWORD type);
