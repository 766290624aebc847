// libFuzzer target: the MBR, EBR and GPT walks over a disk (sparse image input).
#include "volumefuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return volumefuzz::PartitionTables(data, size);
}
