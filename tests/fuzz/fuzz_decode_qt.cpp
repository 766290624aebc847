// libFuzzer target: the qt picture reader (GIF, BMP, ICO through Qt's readers: the format is sniffed).
#include "picturedecodefuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return picturedecodefuzz::Decode(data, size, PICTURE_UNKNOWN);
}
