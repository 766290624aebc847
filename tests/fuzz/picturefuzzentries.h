// The entry function of the picture and audio validator fuzz target. The libFuzzer target in
// this folder calls it, and the scan tests replay the seed corpus through it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/byteorder.h"
#include "scan/candidate.h"
#include "scan/endmarkvalidators.h"
#include "scan/picturevalidators.h"

namespace picturefuzz {

// The walks over a buffer of exactly the input's size (so that any read past it is caught),
// then the validators over a scan block that holds the input.
inline int Pictures(const uint8_t* data, size_t size) {
  const std::vector<BYTE> exact(data, data + size);
  const BYTE* b = exact.data();
  Candidate c;
  ValidJpgFile(c, b, b + size);
  if (size >= 8) {
    const bool be = b[0] == 'M';
    CString make, model, date;
    ReadExifIfd(b + size, b, b + 8, DWORD(size), be, make, model, date);
    const UINT64 first = be ? Be32(b + 4) : Le32(b + 4);
    UINT64 end = 0;
    ScanTiffIfdChain(be, b, size, first, end, make, model, date);
  }
  DWORD length = 0;
  for (size_t i = 0; i + 4 <= size; ++i) GetMp3FrameLength(b + i, length);
  CString text;
  ReadId3Text(b, DWORD(std::min<size_t>(size, ID3_TEXT_MAX)), text);

  // The input lies at the block's end (with at least 128 KiB to read), so that a walk that
  // runs on past it soon asks for the next block instead of searching the whole block.
  static std::vector<BYTE> block(SCAN_BLOCK_BYTES, 0);
  static size_t usedFrom = 0, usedBytes = 0;
  std::fill_n(block.begin() + std::ptrdiff_t(usedFrom), usedBytes, 0);
  const size_t n = std::min(size, block.size() - 512);
  const UINT64 sectors = std::max<UINT64>((n + 511) / 512, 256);
  const UINT64 start = std::max<UINT64>(SECTORS_PER_BLOCK - sectors, 1);
  usedFrom = size_t(start) * 512;
  usedBytes = n;
  if (n) std::memcpy(block.data() + usedFrom, b, n);
  const CarveView view = CarveView::OneBlock(block.data(), 0);
  for (DWORD (*validator)(Candidate&, const CarveView&) :
       {ValidJpgCandidate, ValidTiffFile, ValidMp3File, ValidPngFile, ValidGifFile, ValidPdfFile}) {
    Candidate k;
    k.start = start;
    validator(k, view);
  }
  return 0;
}

}  // namespace picturefuzz
