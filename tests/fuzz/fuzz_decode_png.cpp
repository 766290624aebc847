// libFuzzer target: the png picture reader.
#include "picturedecodefuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return picturedecodefuzz::Decode(data, size, PICTURE_PNG);
}
