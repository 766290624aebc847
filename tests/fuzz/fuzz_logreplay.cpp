// libFuzzer target: logreplay.
#include "fuzzentries.h"

// First 64 bytes build the table; each later 16, one fact.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fsfuzz::LogReplay(data, size);
}
