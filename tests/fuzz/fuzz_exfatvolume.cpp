// libFuzzer target: the exFAT parser over a whole volume (sparse image input).
#include "volumefuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return volumefuzz::ExfatVolume(data, size);
}
