// The entry function of the QuickTime fuzz target. The libFuzzer target in this folder calls it,
// and the scan tests replay the seed corpus through it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/candidate.h"
#include "scan/quicktime.h"

namespace qtfuzz {

// The input as a moov atom, in a buffer of exactly its size (so that any read past it is
// caught), then as the start of a carved file in a scan block.
inline int Movie(const uint8_t* data, size_t size) {
  const std::vector<BYTE> exact(data, data + size);
  ParseMoov(exact.data(), exact.size(), 0);
  static std::vector<BYTE> block(SCAN_BLOCK_BYTES, 0);
  const size_t n = std::min(size, block.size());
  std::memcpy(block.data(), data, n);
  Candidate c;
  c.type = 72;
  ValidQtFile(c, CarveView::OneBlock(block.data(), 0));
  std::memset(block.data(), 0, n);
  return 0;
}

}  // namespace qtfuzz
