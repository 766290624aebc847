#include "scan/chaincheck.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "scan/candidate.h"
#include "scan/carvevalidators.h"
#include "scan/containervalidators.h"
#include "scan/endmarkvalidators.h"
#include "scan/founddata.h"
#include "scan/picturevalidators.h"
#include "scan/sectorinfo.h"
#include "scan/signature.h"

namespace {

// Validators that take a file's size from its header, or step over its data by the sizes of a
// few large objects, and look at nothing inside: their structure vouches for none of the bytes
// it spans.
constexpr ValidatorFn kSizedByHeader[] = {ValidBmp,     ValidRiff,   ValidChm,      ValidHlp,
                                          ValidEps,     Valid7zFile, ValidCabFile,  ValidMatroska,
                                          ValidDwgFile, ValidAsf,    ValidRealMedia};

constexpr UINT64 HEADER_LOOK_BYTES = 0x400000;  // read at a time when clusters are looked at

UINT64 GuessStart(const RunExtentList& extents) {
  return extents.bridgedFrom ? extents.bridgedFrom : extents.guessedFrom;
}

// The type of a file the deep scan carves whose header starts the sector; FILE_TYPE_NONE when none
// does.
DWORD HeaderType(const BYTE* sector) {
  SignatureMatchState state;
  DWORD type = FILE_TYPE_NONE;
  if (!MatchFileSignature(sector, &type, 0, state) || type >= FIRST_NON_FILE_KIND) return FILE_TYPE_NONE;
  return type;
}

// Whether a cluster of the extents from byte `from` on (up to size) starts with a file header:
// there another file begins. The first `heldBytes` of the file come from `held`, the rest from
// the device, a few MiB at a time.
bool HeaderAtCluster(DeviceHandle& device, const RunExtentList& extents, UINT64 from, UINT64 size,
                     const BYTE* held = nullptr, UINT64 heldBytes = 0) {
  const UINT64 step = extents.clusterSectors * SECTOR_BYTES;
  if (step == 0) return false;
  std::vector<BYTE> piece;
  UINT64 pieceFrom = 0, pieceBytes = 0;
  for (UINT64 at = (from + step - 1) / step * step; at < size; at += step) {
    const BYTE* bytes = nullptr;
    if (at + SECTOR_BYTES <= heldBytes) {
      bytes = held + at;
    } else {
      if (at < pieceFrom || at + SECTOR_BYTES > pieceFrom + pieceBytes) {
        // The extents hold whole clusters: the last sector reads whole.
        const UINT64 want =
            std::min<UINT64>(HEADER_LOOK_BYTES, (size - at + SECTOR_BYTES - 1) / SECTOR_BYTES * SECTOR_BYTES);
        piece.resize(size_t(want));
        pieceFrom = at;
        pieceBytes = ReadRunData(device, extents, at, piece.data(), want);
        if (pieceBytes < SECTOR_BYTES) return false;
      }
      bytes = piece.data() + (at - pieceFrom);
    }
    if (HeaderType(bytes) != FILE_TYPE_NONE) return true;
  }
  return false;
}

// An MPEG audio stream without a tag: two frame headers one frame apart.
bool BeginsMp3Frames(const BYTE* data, UINT64 held) {
  DWORD length = 0;
  return held >= 4 && GetMp3FrameLength(data, length) && length + 4 <= held &&
         GetMp3FrameLength(data + length, length);
}

// Whether the file's first bytes begin a file of the type its name gives: a header that the type's
// own check reads. Anything else gives the check nothing to go by.
bool BeginsItsType(DWORD typeId, const BYTE* data, UINT64 held) {
  const ValidatorFn check = GetValidator(typeId);
  const DWORD found = held >= SECTOR_BYTES ? HeaderType(data) : FILE_TYPE_NONE;
  if (found != FILE_TYPE_NONE && GetValidator(found) == check) return true;
  return check == ValidMp3File && BeginsMp3Frames(data, held);
}

// The type's structure over the file's bytes. A break of the structure inside the file's size is
// evidence that the guessed bytes are not the file's; so is a file header at a cluster after the
// break that no structure vouches for. What follows the structure's end inside the size (padding,
// trailers, tags, appended media) is the file's own.
GuessCheck StructureHolds(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size,
                          UINT64 from) {
  const UINT64 blocks =
      std::min<UINT64>((size + SCAN_BLOCK_BYTES - 1) / SCAN_BLOCK_BYTES, CARVE_WINDOW_BLOCKS);
  const UINT64 held = std::min<UINT64>(size, blocks * SCAN_BLOCK_BYTES);
  // Zeros after the file: a validator reads no other file's bytes as this one's.
  std::vector<BYTE> data(size_t(blocks * SCAN_BLOCK_BYTES), 0);
  if (ReadRunData(device, extents, 0, data.data(), held) < held) return GuessCheck::Refused;
  if (!BeginsItsType(typeId, data.data(), held)) return GuessCheck::None;
  CarveView view;
  view.count = DWORD(blocks);
  for (DWORD i = 0; i < view.count; ++i) view.blocks[i] = data.data() + size_t(i) * SCAN_BLOCK_BYTES;
  Candidate c;
  c.type = typeId;
  c.checkedSize = size;
  const DWORD r = ValidFile(c, view);
  // How far the structure vouches for the bytes it spans.
  UINT64 vouched = 0;
  if (r == VALID_OK) {
    // The end lies past the file: the structure breaks before it inside the size.
    if (c.size > size) return GuessCheck::Refused;
    const ValidatorFn fn = GetValidator(typeId);
    if (std::find(std::begin(kSizedByHeader), std::end(kSizedByHeader), fn) == std::end(kSizedByHeader))
      vouched = c.size;
  } else if (r == VALID_GET_MORE && held < size) {
    vouched = held;  // past the window nothing is known
  } else {
    return GuessCheck::Refused;
  }
  // The cluster that holds the structure's last byte is looked at too: a walk that lost its way
  // in another file's first cluster ends a step past that cluster's start.
  const UINT64 step = extents.clusterSectors * SECTOR_BYTES;
  const UINT64 lastCluster = vouched && step ? (vouched - 1) / step * step : 0;
  return HeaderAtCluster(device, extents, std::max(from, lastCluster), size, data.data(), held)
             ? GuessCheck::Refused
             : GuessCheck::Holds;
}

}  // namespace

GuessCheck CheckGuessedData(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size) {
  const UINT64 from = GuessStart(extents);
  if (from == 0 || size <= from) return GuessCheck::None;
  if (extents.bridgedFrom != 0 && HeaderAtCluster(device, extents, extents.bridgedFrom, size))
    return GuessCheck::Refused;
  if (!GetValidator(typeId)) return GuessCheck::None;
  return StructureHolds(device, typeId, extents, size, from);
}

void CutAtGuess(RunExtentList& extents) {
  const UINT64 from = GuessStart(extents);
  if (from == 0) return;
  // What lies before the break is the file's own; nothing after it is read.
  ClipRunExtents(extents, (from + SECTOR_BYTES - 1) / SECTOR_BYTES);
  extents.bridgedFrom = extents.guessedFrom = 0;
  extents.chainBroken = true;
}
