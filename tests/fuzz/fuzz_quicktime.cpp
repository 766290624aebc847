// libFuzzer target: QuickTime atom walk and moov parser.
#include "qtfuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return qtfuzz::Movie(data, size); }
