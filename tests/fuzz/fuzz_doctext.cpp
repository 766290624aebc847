// libFuzzer target: doctext.
#include "docfuzzentries.h"

// Hands each input to the document-text, property and detail readers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return docfuzz::Documents(data, size);
}
