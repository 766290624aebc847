#include "scan/quicktime.h"

#include <algorithm>
#include <ctime>

#include "core/config.h"
#include "scan/filedetail.h"
#include "scan/mp4cuts.h"
#include "scan/mp4rebuild.h"
#include "scan/sectorinfo.h"
#include "scan/videoatoms.h"

using qt::FourCc;

namespace {

constexpr DWORD kMoov = FourCc("moov"), kMdat = FourCc("mdat"), kFtyp = FourCc("ftyp");

// ValidQtFile's state words: 0 moov atoms seen, 1 mdat atoms seen, 2-3 where the last atom
// that was taken starts, 4 its type, 5-6 where the moov starts and 7 its size.
enum {
  kMoovSeen = 0,
  kMdatSeen = 1,
  kLastAtomLow = 2,
  kLastAtomHigh = 3,
  kLastAtomType = 4,
  kMoovLow = 5,
  kMoovHigh = 6,
  kMoovSize = 7
};

// Boxes the moov walk descends into.
constexpr DWORD kContainers[] = {FourCc("CNTH"), FourCc("gmhd"), FourCc("mdia"), FourCc("minf"),
                                 FourCc("moov"), FourCc("trak"), FourCc("tref"), FourCc("udta")};

bool IsAlnum(BYTE b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// Video sample formats stored as length-prefixed units: H.264 and H.265 (Dolby Vision too).
constexpr DWORD kUnitFormats[] = {FourCc("avc1"), FourCc("avc2"), FourCc("avc3"), FourCc("avc4"),
                                  FourCc("hvc1"), FourCc("hev1"), FourCc("dvh1"), FourCc("dvhe")};

// A moov in front of its mdat tells where every video sample lies: where the samples the view
// holds stop reading as coded units, the rest of the file is not there (other files' data
// follows), and the file ends at *end. False when the moov or the samples cannot be read, or
// every sample the view holds reads right.
bool CarvedDataEnds(const Candidate& c, const CarveView& view, UINT64* end) {
  const UINT64 moovAt = c.state[kMoovLow] | UINT64(c.state[kMoovHigh]) << 32;
  const DWORD moovSize = c.state[kMoovSize];
  if (moovSize < 8 || moovSize >= QT_MOOV_MAX_BYTES) return false;
  Candidate at;
  at.start = c.start;
  at.position = moovAt;
  at.readLength = moovSize;
  std::vector<BYTE> moov(moovSize);
  if (ReadCandidateData(at, view, moov.data()) != 1) return false;
  MoovParser p;
  p.WalkAtoms(moov.data(), 0, moov.size(), 0);
  // Only samples made of length-prefixed units say by their first bytes whether they are there.
  if (!p.offsetsComputed ||
      std::find(std::begin(kUnitFormats), std::end(kUnitFormats), p.sampleFormat) == std::end(kUnitFormats))
    return false;
  const std::vector<UINT64>& m = p.sampleOffsets;
  const UINT64 base = c.start * 512;
  std::vector<UINT64> r(m.size());
  for (size_t i = 0; i < m.size(); ++i) r[i] = base + m[i];
  const DeviceByteReader read = [&](UINT64 pos, BYTE* out, size_t n) {
    Candidate piece;
    piece.start = c.start;
    piece.position = pos - base;
    piece.readLength = DWORD(n);
    return ReadCandidateData(piece, view, out) == 1;
  };
  return !m.empty() && FindMissingTail(m, r, 0, read, end);
}

}  // namespace

bool IsKnownQtAtom(DWORD type) {
  // Every type the parser handles is made of letters and digits, so that test alone decides.
  return IsAlnum(BYTE(type >> 24)) && IsAlnum(BYTE(type >> 16)) && IsAlnum(BYTE(type >> 8)) &&
         IsAlnum(BYTE(type));
}

DWORD ValidQtFile(Candidate& c, const CarveView& view) {
  UINT64 pos = c.position;
  for (;;) {
    BYTE h[16];
    c.position = pos;
    c.readLength = sizeof(h);
    const DWORD r = ReadCandidateData(c, view, h);
    if (r == VALID_GET_MORE) return r;
    if (r != 1) {
      // The last atom taken claimed a size that leads nowhere: the file ends where it starts.
      if (pos != 0) {
        pos = c.state[kLastAtomLow] | UINT64(c.state[kLastAtomHigh]) << 32;
        if (c.state[kLastAtomType] == kMoov) --c.state[kMoovSeen];
        if (c.state[kLastAtomType] == kMdat) --c.state[kMdatSeen];
      }
      break;
    }
    UINT64 size = Be32(h);
    const DWORD type = Be32(h + 4);
    if (size == 1) {
      size = Be64(h + 8);
      if (size < 16) break;
    } else if (size < 8) {
      break;  // 0 ends the file; 2 to 7 cannot hold a header
    }
    if (!IsKnownQtAtom(type) || (type == kMoov && c.state[kMoovSeen]) ||
        (type == kMdat && c.state[kMdatSeen]))
      break;
    // A second file type box starts the next file.
    if (type == kFtyp && pos != 0) break;
    if (size > ~UINT64(0) - pos) break;
    if (type == kMoov) {
      ++c.state[kMoovSeen];
      c.state[kMoovLow] = DWORD(pos);
      c.state[kMoovHigh] = DWORD(pos >> 32);
      c.state[kMoovSize] = size < QT_MOOV_MAX_BYTES ? DWORD(size) : 0;
    }
    if (type == kMdat) {
      ++c.state[kMdatSeen];
      // Moov first: the data it describes may stop short of the size the mdat claims. Only what
      // is the file's own is kept, and the file is named as partial.
      UINT64 end = 0;
      if (c.state[kMoovSeen] && CarvedDataEnds(c, view, &end) && end > pos) {
        // A checked file's samples are all its own.
        if (c.checkedSize) return VALID_FAILED;
        pos = end;
        c.payload = MakeFileDetail(CString(), CString(), GetLangText(u"VdPartial"), CString());
        break;
      }
    }
    c.state[kLastAtomLow] = DWORD(pos);
    c.state[kLastAtomHigh] = DWORD(pos >> 32);
    c.state[kLastAtomType] = type;
    pos += size;
  }
  c.position = pos;
  if (!c.state[kMoovSeen] || !c.state[kMdatSeen] || pos == 0) return VALID_FAILED;
  c.size = pos;
  // The brand the matcher read names the file (an M4A stays audio); only a file found without
  // one is filed as MOV.
  if (c.type == FT_QT_UNBRANDED || c.type == VIDEO_MDAT) c.type = QT_CARVED_TYPE;
  return VALID_OK;
}

void MoovParser::WalkAtoms(const BYTE* buf, size_t begin, size_t end, DWORD depth) {
  size_t q = begin;
  while (q <= end && end - q >= 8) {
    const DWORD size = Be32(buf + q), type = Be32(buf + q + 4);
    if (size < 8 || !IsKnownQtAtom(type)) return;
    // A box that claims more than its parent holds is read only as far as the parent goes.
    const size_t boxSize = std::min<size_t>(size, end - q);
    const BYTE* box = buf + q;
    if (std::find(std::begin(kContainers), std::end(kContainers), type) != std::end(kContainers)) {
      if (depth < QT_WALK_MAX_DEPTH) WalkAtoms(buf, q + 8, q + boxSize, depth + 1);
    } else if (type == FourCc("stbl")) {
      if (!offsetsComputed && depth < QT_WALK_MAX_DEPTH) {
        stsc.clear();
        sampleSizes.clear();
        chunkOffsets.clear();
        WalkAtoms(buf, q + 8, q + boxSize, depth + 1);
      }
      ComputeSampleOffsets();
    } else if (type == FourCc("hdlr")) {
      if (boxSize >= 20) {
        const DWORD handler = Be32(box + 16);
        if (handler == FourCc("vide"))
          trackKind = TRACK_VIDEO;
        else if (handler == FourCc("soun"))
          trackKind = TRACK_SOUND;
        else if (handler == FourCc("subp"))
          trackKind = TRACK_SUBPICTURE;
        else if (handler != FourCc("alis") && handler != FourCc("url "))
          trackKind = TRACK_OTHER;
      }
    } else if (type == FourCc("stsd")) {
      if (trackKind == TRACK_VIDEO && !offsetsComputed && boxSize >= 24) sampleFormat = Be32(box + 20);
    } else if (type == FourCc("mvhd") || type == FourCc("mdhd")) {
      ParseMediaHeader(box, boxSize);
    } else if (type == FourCc("stco") || type == FourCc("co64")) {
      ParseChunkOffsets(box, boxSize, type == FourCc("co64"));
    } else if (type == FourCc("stsc")) {
      ParseStsc(box, boxSize);
    } else if (type == FourCc("stsz")) {
      ParseStsz(box, boxSize);
    }
    if (size > end - q) return;
    q += size;
  }
}

void MoovParser::ParseMediaHeader(const BYTE* box, size_t size) {
  // Version 1 keeps 64-bit times elsewhere; those headers leave the values as they are.
  if (size < 28 || box[8] != 0) return;
  // Zero (a muxer's default, a camera without a clock) or a time before 1970 says nothing: it
  // would wrap round to 2040 in 32 bits.
  const DWORD created = Be32(box + 12);
  creationSeconds = created > QT_EPOCH_OFFSET ? created - QT_EPOCH_OFFSET : 0;
  const DWORD timescale = Be32(box + 20);
  durationSeconds = timescale ? Be32(box + 24) / timescale : 0;
}

void MoovParser::ParseChunkOffsets(const BYTE* box, size_t size, bool wide) {
  if (size < 16) return;
  const DWORD n = Be32(box + 12);
  const size_t entry = wide ? 8 : 4;
  if (UINT64(n) * entry > size || n > QT_MAX_SAMPLES - std::min<size_t>(chunkOffsets.size(), QT_MAX_SAMPLES))
    return;
  for (size_t i = 0, at = 16; i < n && at + entry <= size; ++i, at += entry)
    chunkOffsets.push_back(wide ? Be64(box + at) : Be32(box + at));
}

void MoovParser::ParseStsc(const BYTE* box, size_t size) {
  if (size < 16) return;
  const DWORD n = Be32(box + 12);
  if (n == 0 || UINT64(n) * 12 > size - 16) return;
  if (n > QT_MAX_SAMPLES - std::min<size_t>(stsc.size(), QT_MAX_SAMPLES)) return;
  const size_t first = stsc.size();
  for (size_t i = 0, at = 16; i < n && at + 12 <= size; ++i, at += 12)
    stsc.push_back({Be32(box + at) - 1, Be32(box + at + 4), 0, 0});
  DWORD sum = 0;
  for (size_t b = first; b + 1 < stsc.size(); ++b) {
    stsc[b].chunkCount = stsc[b + 1].firstChunk - stsc[b].firstChunk;
    stsc[b].firstSample = sum;
    sum += stsc[b].chunkCount * stsc[b].samplesPerChunk;
  }
  if (stsc.size() - first > 1) stsc.back().firstSample = sum;
}

void MoovParser::ParseStsz(const BYTE* box, size_t size) {
  if (size < 20) return;
  const DWORD fixed = Be32(box + 12), n = Be32(box + 16);
  // However many boxes a table holds, one track keeps at most QT_MAX_SAMPLES samples.
  if (n > QT_MAX_SAMPLES - std::min<size_t>(sampleSizes.size(), QT_MAX_SAMPLES)) return;
  if (fixed != 0) {
    sampleSizes.insert(sampleSizes.end(), n, fixed);
    return;
  }
  if (UINT64(n) * 4 > size) return;
  for (size_t i = 0, at = 20; i < n && at + 4 <= size; ++i, at += 4) sampleSizes.push_back(Be32(box + at));
}

void MoovParser::ComputeSampleOffsets() {
  if (trackKind != TRACK_VIDEO || offsetsComputed || stsc.empty() || sampleSizes.empty() ||
      chunkOffsets.empty())
    return;
  if (stsc.back().firstChunk >= chunkOffsets.size()) return;
  stsc.back().chunkCount = DWORD(chunkOffsets.size() - stsc.back().firstChunk);
  size_t counter = 0;
  for (const StscEntry& e : stsc) {
    // An entry without samples would only spin over its chunks.
    if (e.samplesPerChunk == 0) continue;
    const UINT64 last = std::min<UINT64>(UINT64(e.firstChunk) + e.chunkCount, chunkOffsets.size());
    for (UINT64 c = e.firstChunk; c < last && counter < sampleSizes.size(); ++c) {
      UINT64 offset = chunkOffsets[size_t(c)];
      for (DWORD k = 0; k < e.samplesPerChunk && counter < sampleSizes.size(); ++k) {
        sampleOffsets.push_back(offset);
        offset += sampleSizes[counter++];
      }
    }
    if (counter == sampleSizes.size()) break;
  }
  offsetsComputed = true;
}

std::shared_ptr<MoovInfo> ParseMoov(const BYTE* buf, size_t size, UINT64 position) {
  MoovParser p;
  p.WalkAtoms(buf, 0, size, 0);
  if (!p.offsetsComputed || p.sampleOffsets.size() != p.sampleSizes.size()) return nullptr;
  std::vector<DWORD> low(p.sampleOffsets.size());
  // The stored form keeps 32 bits; the reassembly restores the carries of a file past 4 GiB.
  for (size_t i = 0; i < low.size(); ++i) low[i] = DWORD(p.sampleOffsets[i]);
  std::unique_ptr<SampleTableList> list;
  SampleTableList::Push(list, MakeSampleTable(low, QT_MIN_SAMPLES));
  if (!list) return nullptr;
  auto info = std::make_shared<MoovInfo>();
  info->position = position;
  info->atomSize = DWORD(size);
  info->duration = p.durationSeconds;
  // The header's time is the clock the movie was made by (a camera's wall clock, or UTC); it is
  // shown as that clock read, whatever this machine's zone.
  const time_t t = time_t(p.creationSeconds);
  struct tm clock {};
  if (p.creationSeconds != 0 && gmtime_r(&t, &clock))
    info->created = MakePackedTime(DWORD(clock.tm_year + 1900), DWORD(clock.tm_mon + 1), DWORD(clock.tm_mday),
                                   DWORD(clock.tm_hour), DWORD(clock.tm_min), DWORD(clock.tm_sec));
  info->samples = std::move(list);
  return info;
}

// State word 0 keeps the atom size once read.
DWORD ValidMoov(Candidate& c, const CarveView& view) {
  if (c.state[0] == 0) {
    BYTE h[4];
    c.readLength = sizeof(h);
    const DWORD r = ReadCandidateData(c, view, h);
    if (r != 1) return r;
    const DWORD size = Be32(h);
    if (size < 8 || size >= QT_MOOV_MAX_BYTES) return VALID_FAILED;
    c.state[0] = size;
  }
  c.readLength = c.state[0];
  std::vector<BYTE> buf(c.readLength);
  const DWORD r = ReadCandidateData(c, view, buf.data());
  if (r != 1) return r;
  auto info = ParseMoov(buf.data(), buf.size(), c.start * 512 + c.position);
  if (!info) return VALID_FAILED;
  c.payload = info;
  return VALID_OK;
}
