// QuickTime and ISO media files: the atom walk that carves MP4, MOV, 3GP and M4A files, and the
// movie-atom parser that turns a moov atom into the file offsets of its video samples.
#pragma once

#include <memory>
#include <vector>

#include "platform/byteorder.h"
#include "platform/wintypes.h"
#include "scan/candidate.h"
#include "scan/videorecords.h"

namespace qt {
constexpr DWORD FourCc(const char (&s)[5]) {
  return DWORD(BYTE(s[0])) << 24 | DWORD(BYTE(s[1])) << 16 | DWORD(BYTE(s[2])) << 8 | BYTE(s[3]);
}
}  // namespace qt

// Limits on what a found atom may make the parser do.
constexpr DWORD QT_MOOV_MAX_BYTES = 0x2000000;  // 32 MiB: a larger moov is not taken
constexpr DWORD QT_FTYP_MAX_BYTES = 510;        // an ftyp record fits its first sector
constexpr DWORD QT_WALK_MAX_DEPTH = 16;         // nesting the moov walk follows
constexpr DWORD QT_MAX_SAMPLES = 0xFFFFF;       // samples of one track: a stored table loads back
constexpr DWORD QT_MIN_SAMPLES = 5;             // a moov with fewer video samples is not kept
// Seconds from 1904-01-01 (the movie header's epoch) to 1970-01-01.
constexpr DWORD QT_EPOCH_OFFSET = 2082844800u;

// The types ValidQtFile walks: MOV, 3GP, M4A, M4V, MP4, an unbranded file and the mdat record's id.
constexpr DWORD QT_FILE_TYPES[] = {FT_MOV, FT_3GP, FT_M4A, FT_M4V, FT_MP4, FT_QT_UNBRANDED, VIDEO_MDAT};
constexpr DWORD QT_CARVED_TYPE = FT_MOV;

// An atom type the walks go on with: four ASCII letters or digits.
bool IsKnownQtAtom(DWORD type);

// Carving: walks the top-level atoms from the file's start; a file with a moov and an mdat
// ends where the walk stops. 4 with the size set, 5, or 3 for more data. The matcher's brand
// type stays; a file without one becomes QT_CARVED_TYPE.
DWORD ValidQtFile(Candidate& c, const CarveView& view);
// A moov atom found at any byte (walk position: its offset in its first sector): parsed into a
// MoovInfo payload (4), or 5. State word 0 keeps the atom size once read.
DWORD ValidMoov(Candidate& c, const CarveView& view);

struct StscEntry {
  DWORD firstChunk = 0;  // counted from 0
  DWORD samplesPerChunk = 0;
  DWORD chunkCount = 0;
  DWORD firstSample = 0;
};

// The working record of one moov walk: the boxes of the sample table being walked and the
// sample offsets of the first video track.
class MoovParser {
 public:
  enum TrackKind { TRACK_OTHER = 0, TRACK_VIDEO = 1, TRACK_SOUND = 2, TRACK_SUBPICTURE = 3 };

  // Walks the atoms of buf[begin, end); every box is read only inside that range.
  void WalkAtoms(const BYTE* buf, size_t begin, size_t end, DWORD depth);

  bool offsetsComputed = false;
  int trackKind = TRACK_OTHER;
  DWORD creationSeconds = 0;  // since 1970 on the movie's clock; 0 when the movie names no time
  DWORD durationSeconds = 0;
  DWORD sampleFormat = 0;  // the video track's first sample description ("avc1", "mp4v", ...)
  std::vector<StscEntry> stsc;
  std::vector<DWORD> sampleSizes;
  std::vector<UINT64> chunkOffsets;
  std::vector<UINT64> sampleOffsets;

 private:
  void ParseStsc(const BYTE* box, size_t size);
  void ParseStsz(const BYTE* box, size_t size);
  void ParseChunkOffsets(const BYTE* box, size_t size, bool wide);
  void ParseMediaHeader(const BYTE* box, size_t size);
  void ComputeSampleOffsets();
};

// Parses a whole moov atom (its header at buf[0]) found at device byte position; null when it
// names no video track with at least QT_MIN_SAMPLES samples.
std::shared_ptr<MoovInfo> ParseMoov(const BYTE* buf, size_t size, UINT64 position);
