#include "scan/chaincheck.h"

#include <algorithm>
#include <vector>

#include "scan/candidate.h"
#include "scan/founddata.h"
#include "scan/sectorinfo.h"

namespace {
// What a validator may leave after the structure's end: padding to the last sector.
constexpr UINT64 kTailSlack = 4096;
}  // namespace

bool BridgedDataHolds(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size) {
  if (extents.bridgedFrom == 0 || size == 0 || !GetValidator(typeId)) return true;
  const UINT64 blocks =
      std::min<UINT64>((size + SCAN_BLOCK_BYTES - 1) / SCAN_BLOCK_BYTES, CARVE_WINDOW_BLOCKS);
  const UINT64 held = std::min<UINT64>(size, blocks * SCAN_BLOCK_BYTES);
  // Zeros after the file: a validator reads no other file's bytes as this one's.
  std::vector<BYTE> data(size_t(blocks * SCAN_BLOCK_BYTES), 0);
  if (ReadRunData(device, extents, 0, data.data(), held) < held) return false;
  CarveView view;
  view.count = DWORD(blocks);
  for (DWORD i = 0; i < view.count; ++i) view.blocks[i] = data.data() + size_t(i) * SCAN_BLOCK_BYTES;
  Candidate c;
  c.type = typeId;
  const DWORD r = ValidFile(c, view);
  if (r == VALID_OK) return c.size <= size && size - c.size < kTailSlack;
  // Past the window nothing is known; within it the structure wants more than the file holds.
  if (r == VALID_GET_MORE) return held < size;
  return r == VALID_NONE;
}
