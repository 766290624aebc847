// libFuzzer target: pictures.
#include "picturefuzzentries.h"

// Passes each input to picturefuzz::Pictures and returns its result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return picturefuzz::Pictures(data, size);
}
