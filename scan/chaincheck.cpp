#include "scan/chaincheck.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "scan/candidate.h"
#include "scan/carvevalidators.h"
#include "scan/containervalidators.h"
#include "scan/endmarkvalidators.h"
#include "scan/founddata.h"
#include "scan/jpegcoded.h"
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

// The first cluster of the extents from byte `from` on (up to size) that starts with a file
// header, as a byte of the file: there another file begins. 0 when none does. The first
// `heldBytes` of the file come from `held`, the rest from the device, a few MiB at a time.
UINT64 HeaderAtCluster(DeviceHandle& device, const RunExtentList& extents, UINT64 from, UINT64 size,
                       const BYTE* held = nullptr, UINT64 heldBytes = 0) {
  const UINT64 step = extents.clusterSectors * SECTOR_BYTES;
  if (step == 0) return 0;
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
        if (pieceBytes < SECTOR_BYTES) return 0;
      }
      bytes = piece.data() + (at - pieceFrom);
    }
    if (HeaderType(bytes) != FILE_TYPE_NONE) return at;
  }
  return 0;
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

// What the structure says of the guess, and on a refusal where the file's own bytes end at a
// cluster bound (0: no further than the guess's start).
struct Verdict {
  GuessCheck check = GuessCheck::None;
  UINT64 cutAt = 0;
};

// Whether bytes from `from` up to `to` are zeros only.
bool ZerosOnly(const BYTE* data, UINT64 from, UINT64 to) {
  return std::all_of(data + from, data + to, [](BYTE b) { return b == 0; });
}

// A JPEG is held to its coded data, decoded: the markers alone pass another JPEG's data read on
// past a break. `vouched` is the end its markers gave; the decoder's end replaces it.
Verdict JpegDecodes(const BYTE* data, UINT64 held, UINT64 size, UINT64 step, UINT64& vouched) {
  const JpegCoded coded = DecodeJpegCodedData(data, held);
  if (coded.verdict == JpegCoded::Unchecked) return {GuessCheck::Holds};
  if (coded.verdict == JpegCoded::Whole) {
    if (coded.end > size) return {GuessCheck::Refused};
    vouched = coded.end;
    return {GuessCheck::Holds};
  }
  // Broken where the window ran out: past it nothing is known.
  if (held < size && coded.brokeAt >= held) {
    vouched = held;
    return {GuessCheck::Holds};
  }
  // The cluster that holds a restart marker met in order is the file's.
  return {GuessCheck::Refused, step ? (coded.lastRestartEnd + step - 1) / step * step : 0};
}

// The type's structure over the file's bytes. A break of the structure inside the file's size is
// evidence that the guessed bytes are not the file's; so is a file header at a cluster after the
// break that no structure vouches for. What follows the structure's end inside the size (padding,
// trailers, tags, appended media) is the file's own, except after an MP3 stream without a length:
// its frames run to the file's last cluster, and only zeros may follow them there.
Verdict StructureHolds(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size,
                       UINT64 from) {
  const UINT64 blocks =
      std::min<UINT64>((size + SCAN_BLOCK_BYTES - 1) / SCAN_BLOCK_BYTES, CARVE_WINDOW_BLOCKS);
  const UINT64 held = std::min<UINT64>(size, blocks * SCAN_BLOCK_BYTES);
  // Zeros after the file: a validator reads no other file's bytes as this one's.
  std::vector<BYTE> data(size_t(blocks * SCAN_BLOCK_BYTES), 0);
  if (ReadRunData(device, extents, 0, data.data(), held) < held) return {GuessCheck::Refused};
  if (!BeginsItsType(typeId, data.data(), held)) return {GuessCheck::None};
  CarveView view;
  view.count = DWORD(blocks);
  for (DWORD i = 0; i < view.count; ++i) view.blocks[i] = data.data() + size_t(i) * SCAN_BLOCK_BYTES;
  Candidate c;
  c.type = typeId;
  c.checkedSize = size;
  const DWORD r = ValidFile(c, view);
  const ValidatorFn fn = GetValidator(typeId);
  const UINT64 step = extents.clusterSectors * SECTOR_BYTES;
  // Where the structure tells the break. An MP3's frames stopped in the cluster that holds it,
  // frames being shorter than a cluster; a JPEG's restart markers came in order up to it.
  const auto breakCut = [&]() -> UINT64 {
    if (step == 0) return 0;
    if (fn == ValidMp3File) return Mp3FramesEnd(c) / step * step;
    if (fn != ValidJpgCandidate) return 0;
    UINT64 unused = 0;
    return JpegDecodes(data.data(), held, size, step, unused).cutAt;
  };
  // How far the structure vouches for the bytes it spans.
  UINT64 vouched = 0;
  if (r == VALID_OK) {
    // The end lies past the file: the structure breaks before it inside the size.
    if (c.size > size) return {GuessCheck::Refused};
    if (std::find(std::begin(kSizedByHeader), std::end(kSizedByHeader), fn) == std::end(kSizedByHeader))
      vouched = c.size;
    if (fn == ValidJpgCandidate) {
      const Verdict coded = JpegDecodes(data.data(), held, size, step, vouched);
      if (coded.check == GuessCheck::Refused) return coded;
    }
    // Without a length the frames must run to within the last cluster of the size, and only zeros
    // follow them there: the free clusters of zeros a guess reads on into are no song's.
    if (fn == ValidMp3File && !Mp3StreamLengthKnown(c) &&
        (!ZerosOnly(data.data(), std::min(c.size, held), held) ||
         (step != 0 && size - std::min(c.size, size) >= step)))
      return {GuessCheck::Refused, breakCut()};
  } else if (r == VALID_GET_MORE && held < size) {
    vouched = held;  // past the window nothing is known
  } else {
    return {GuessCheck::Refused, breakCut()};
  }
  // The cluster that holds the structure's last byte is looked at too: a walk that lost its way
  // in another file's first cluster ends a step past that cluster's start.
  const UINT64 lastCluster = vouched && step ? (vouched - 1) / step * step : 0;
  return HeaderAtCluster(device, extents, std::max(from, lastCluster), size, data.data(), held) != 0
             ? Verdict{GuessCheck::Refused}
             : Verdict{GuessCheck::Holds};
}

}  // namespace

GuessCheck CheckGuessedData(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size,
                            UINT64* cutAt) {
  const UINT64 from = GuessStart(extents);
  if (cutAt) *cutAt = from;
  if (from == 0 || size <= from) return GuessCheck::None;
  if (extents.bridgedFrom != 0 && HeaderAtCluster(device, extents, extents.bridgedFrom, size) != 0)
    return GuessCheck::Refused;
  if (!GetValidator(typeId)) return GuessCheck::None;
  const Verdict v = StructureHolds(device, typeId, extents, size, from);
  if (cutAt && v.check == GuessCheck::Refused && v.cutAt > from && v.cutAt < size) *cutAt = v.cutAt;
  return v.check;
}

UINT64 DeletedGuessHeaderAt(DeviceHandle& device, const RunExtentList& extents, UINT64 size) {
  if (extents.guessedFrom == 0 || extents.bridgedFrom != 0 || size <= extents.guessedFrom) return 0;
  return HeaderAtCluster(device, extents, extents.guessedFrom, size);
}

void CutAtGuess(RunExtentList& extents, UINT64 cutAt) {
  const UINT64 from = std::max(GuessStart(extents), cutAt);
  if (from == 0) return;
  // What lies before the break is the file's own; nothing after it is read.
  ClipRunExtents(extents, (from + SECTOR_BYTES - 1) / SECTOR_BYTES);
  extents.bridgedFrom = extents.guessedFrom = 0;
  extents.chainBroken = true;
}
