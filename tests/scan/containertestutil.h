// Helpers of the container-validator tests: the shared file and tool helpers, and carving views
// of whole scan blocks with a file planted at a sector.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "scan/candidate.h"
#include "scan/containervalidators.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace containertest {

using testsupport::ReadAll;
using testsupport::Shell;
using testsupport::TempDir;
using testsupport::WriteAll;

// Consecutive scan blocks from sector `first`, zero-filled, that a carving view looks at.
struct BlockRun {
  std::vector<std::unique_ptr<BYTE[]>> blocks;
  UINT64 first = 0;

  BlockRun(UINT64 firstSector, DWORD count) : first(firstSector) {
    for (DWORD i = 0; i < count; ++i) {
      blocks.emplace_back(new BYTE[SCAN_BLOCK_BYTES]);
      std::memset(blocks.back().get(), 0, SCAN_BLOCK_BYTES);
    }
  }
  // Copies bytes to the device sector `sector`, cut at the run's end.
  void Plant(UINT64 sector, const std::vector<BYTE>& bytes) {
    UINT64 at = (sector - first) * 512;
    for (size_t i = 0; i < bytes.size(); ++i, ++at) {
      if (at / SCAN_BLOCK_BYTES >= blocks.size()) return;
      blocks[at / SCAN_BLOCK_BYTES][at % SCAN_BLOCK_BYTES] = bytes[i];
    }
  }
  // The view of blocks [from, from + count).
  CarveView View(DWORD from = 0, DWORD count = 0) const {
    if (count == 0) count = DWORD(blocks.size()) - from;
    CarveView v;
    v.count = count;
    v.firstSector = first + UINT64(from) * SECTORS_PER_BLOCK;
    for (DWORD i = 0; i < count; ++i) v.blocks[i] = blocks[from + i].get();
    return v;
  }
};

inline Candidate NewCandidate(DWORD type, UINT64 start) {
  Candidate c;
  c.type = type;
  c.start = start;
  return c;
}

}  // namespace containertest
