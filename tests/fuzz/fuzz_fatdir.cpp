// libFuzzer target: FAT directory buffers.
#include "fatfuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fatfuzz::FatDirectory(data, size);
}
