#include "scan/chaincheck.h"

#include <algorithm>
#include <vector>

#include "scan/candidate.h"
#include "scan/founddata.h"
#include "scan/sectorinfo.h"
#include "scan/signature.h"

namespace {
// What a validator may leave after the structure's end: padding to the last sector.
constexpr UINT64 kTailSlack = 4096;

UINT64 GuessStart(const RunExtentList& extents) {
  return extents.bridgedFrom ? extents.bridgedFrom : extents.guessedFrom;
}

// Whether a cluster of the bridged stretch starts with a header of a type the deep scan carves:
// there another file begins.
bool BridgeMeetsHeader(DeviceHandle& device, const RunExtentList& extents, UINT64 size) {
  const UINT64 step = extents.clusterSectors * SECTOR_BYTES;
  if (step == 0) return false;
  BYTE sector[SECTOR_BYTES];
  SignatureMatchState state;
  for (UINT64 at = extents.bridgedFrom; at < size; at += step) {
    if (ReadRunData(device, extents, at, sector, SECTOR_BYTES) < SECTOR_BYTES) return false;
    DWORD type = FILE_TYPE_NONE;
    if (MatchFileSignature(sector, &type, 0, state) && type != FILE_TYPE_NONE && type < FIRST_NON_FILE_KIND)
      return true;
  }
  return false;
}

bool StructureHolds(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size) {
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
}  // namespace

GuessCheck CheckGuessedData(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size) {
  const UINT64 from = GuessStart(extents);
  if (from == 0 || size <= from) return GuessCheck::None;
  if (extents.bridgedFrom != 0 && BridgeMeetsHeader(device, extents, size)) return GuessCheck::Refused;
  if (!GetValidator(typeId)) return GuessCheck::None;
  return StructureHolds(device, typeId, extents, size) ? GuessCheck::Holds : GuessCheck::Refused;
}

void CutAtGuess(RunExtentList& extents) {
  const UINT64 from = GuessStart(extents);
  if (from == 0) return;
  // What lies before the break is the file's own; nothing after it is read.
  ClipRunExtents(extents, (from + SECTOR_BYTES - 1) / SECTOR_BYTES);
  extents.bridgedFrom = extents.guessedFrom = 0;
  extents.chainBroken = true;
}
