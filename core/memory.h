// Guarded memory: every program data buffer carries a "CK" header, a call-site tag,
// its size and a trailing 'K', so damaged blocks are noticed and reported.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// Returns size zero-filled bytes; ends the program when memory cannot be had.
void* MemAlloc(DWORD size, DWORD tag);
BOOL MemFree(void* p);
void* MemCopy(void* dst, const void* src, DWORD len, DWORD tag);
void* MemCopyAt(void* dst, DWORD offset, const void* src, DWORD len, DWORD tag);
BOOL GetMemoryStatusMB(DWORD* totalMiB, DWORD* availMiB);
BOOL IsNeedOs64();
