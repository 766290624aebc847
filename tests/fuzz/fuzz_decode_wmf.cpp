// libFuzzer target: the metafile reader, seeded with WMF files.
#include "picturedecodefuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return picturedecodefuzz::Decode(data, size, PICTURE_WMF);
}
