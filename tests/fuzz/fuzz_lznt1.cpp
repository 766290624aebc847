// libFuzzer target: lznt1.
#include "fuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fsfuzz::Lznt1(data, size); }
