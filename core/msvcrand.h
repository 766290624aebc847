// The C runtime's rand()/srand() as the Windows design relies on them: range 0 to 32767,
// seed * 214013 + 2531011, result bits 16-30. Our own, so ranges and tests are deterministic.
#pragma once

#include "platform/wintypes.h"

constexpr int MSVC_RAND_MAX = 0x7FFF;

// Seeds the one process-wide generator (the design seeds it once at start-up with the time).
void MsvcSrand(DWORD seed);
// Next value, 0 to MSVC_RAND_MAX. The state is one atomic word, so threads never tear it;
// two threads share one sequence (MSVC keeps one per thread; nothing here depends on that).
int MsvcRand();
