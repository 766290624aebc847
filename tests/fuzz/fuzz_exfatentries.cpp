// libFuzzer target: exFAT entry sets.
#include "fatfuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fatfuzz::ExfatEntrySets(data, size);
}
