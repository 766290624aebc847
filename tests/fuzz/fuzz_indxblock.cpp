// libFuzzer target: indxblock.
#include "fuzzentries.h"

// Input is zero-padded or cut to one index block first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fsfuzz::IndxBlock(data, size);
}
