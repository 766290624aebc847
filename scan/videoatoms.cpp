#include "scan/videoatoms.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "core/config.h"
#include "core/scanshared.h"
#include "scan/quicktime.h"
#include "scan/scanrun.h"
#include "scan/videorecords.h"

using qt::FourCc;

// Saved scans keep the kinds by number.
static_assert(VIDEO_SAMPLE_SIZE == 203 && VIDEO_SAMPLE_20 == 204 && VIDEO_SAMPLE_02 == 205 &&
              VIDEO_SAMPLE_01 == 206);

namespace {

// The byte loops look at kByteRun offsets at once (the compiler's vector extension) and step
// over runs where nothing can be found.
constexpr DWORD kByteRun = 32;
using ByteRun = BYTE __attribute__((vector_size(kByteRun)));
using RunMask = signed char __attribute__((vector_size(kByteRun)));

[[gnu::always_inline]] inline bool AnySet(const RunMask& m) {
  UINT64 half[kByteRun / 8];
  static_assert(sizeof(m) == sizeof(half));
  std::memcpy(half, &m, sizeof(half));
  UINT64 any = 0;
  for (UINT64 h : half) any |= h;
  return any != 0;
}

// The first run of kByteRun offsets from p on, below end, where the atom search may file
// something; end when none does. An offset may hold an atom type ftyp, moov or mdat 4 bytes on,
// or two zero bytes and a nonzero one in the next two (every start code it lists has them). Reads
// 5 bytes past the run. Wider vectors where the processor has them.
[[gnu::always_inline]] inline void SearchHits(const BYTE* s, RunMask* hits) {
  ByteRun b0, b1, b2, b3, t, u;
  std::memcpy(&b0, s, kByteRun);
  std::memcpy(&b1, s + 1, kByteRun);
  std::memcpy(&b2, s + 2, kByteRun);
  std::memcpy(&b3, s + 3, kByteRun);
  std::memcpy(&t, s + 4, kByteRun);
  std::memcpy(&u, s + 5, kByteRun);
  const RunMask codes = ((b0 | b1) == 0) & ((b2 | b3) != 0);
  const RunMask atoms =
      ((t == BYTE('f')) & (u == BYTE('t'))) | ((t == BYTE('m')) & ((u == BYTE('o')) | (u == BYTE('d'))));
  *hits = codes | atoms;
}

// The picture type whose header starts at s (a sector's first byte), or 0.
DWORD PictureTypeAt(const BYTE* s) {
  static const BYTE kJpegMarks[] = {0xDB, 0xE0, 0xE1, 0xEB, 0xEE, 0xFE, 0xC4, 0xE9};
  if (s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF &&
      std::find(std::begin(kJpegMarks), std::end(kJpegMarks), s[3]) != std::end(kJpegMarks))
    return FT_JPG;
  if (!std::memcmp(s, "\x49\x49\x2A\x00", 4) || !std::memcmp(s, "\x4D\x4D\x00\x2A", 4) ||
      !std::memcmp(s, "IIRO", 4) || !std::memcmp(s, "\x49\x49\x55\x00", 4))
    return FT_TIF;
  return 0;
}

// Offsets from here on are searched byte by byte: the runs read 5 bytes on.
constexpr DWORD kFastEnd = (SCAN_BLOCK_BYTES - kByteRun - 5) / 512 * 512;
static_assert(kFastEnd % (2 * kByteRun) == 0);

// Every offset below kFastEnd that SearchHits marks, rising.
[[gnu::target_clones("avx2", "default")]] void CollectHits(const BYTE* data, std::vector<DWORD>& hits) {
  for (DWORD p = 0; p < kFastEnd; p += 2 * kByteRun) {
    // Two runs a step: one test for both.
    RunMask first, second;
    SearchHits(data + p, &first);
    SearchHits(data + p + kByteRun, &second);
    if (!AnySet(first | second)) continue;
    UINT64 lanes[2 * kByteRun / 8];
    std::memcpy(lanes, &first, kByteRun);
    std::memcpy(lanes + kByteRun / 8, &second, kByteRun);
    for (DWORD k = 0; k < 2 * kByteRun / 8; ++k)
      for (UINT64 m = lanes[k]; m;) {
        const DWORD lane = __builtin_ctzll(m) / 8;
        m &= ~(UINT64(0xFF) << (8 * lane));
        hits.push_back(p + 8 * k + lane);
      }
  }
}

// The first byte from s on, below e, that is not zero; e when none is.
const BYTE* SkipZeros(const BYTE* s, const BYTE* e) {
  for (UINT64 word = 0; s + 8 <= e; s += 8) {
    std::memcpy(&word, s, 8);
    if (word) break;
  }
  while (s < e && *s == 0) ++s;
  return s;
}

// The first position from z on, below e, whose two bytes may start a unit length: a zero, then a
// byte below 0x20 (every length a chain accepts has them); e when none does. Reads up to 3 bytes
// past e.
static_assert(SAMPLE_UNIT_MAX < 0x200000);
[[gnu::target_clones("avx2", "default")]] const BYTE* NextUnitLead(const BYTE* z, const BYTE* e) {
  for (; z + kByteRun < e; z += kByteRun) {
    ByteRun b0, b1;
    std::memcpy(&b0, z, kByteRun);
    std::memcpy(&b1, z + 1, kByteRun);
    const RunMask lead = (b0 == 0) & (b1 < 0x20);
    UINT64 half[kByteRun / 8];
    std::memcpy(half, &lead, sizeof(half));
    for (DWORD k = 0; k < kByteRun / 8; ++k)
      if (half[k]) return z + 8 * k + __builtin_ctzll(half[k]) / 8;
  }
  for (; z < e; ++z)
    if (z[0] == 0 && z[1] < 0x20) return z;
  return e;
}

bool IsUnitLength(DWORD v) { return v >= SAMPLE_UNIT_MIN && v <= SAMPLE_UNIT_MAX; }

// The offsets of a block whose four bytes (all in the block) read a unit length, rising.
UnitLengthList FindUnitLengths(const BYTE* data) {
  UnitLengthList units;
  units.lines.assign(SCAN_BLOCK_BYTES / 64 / 64, 0);
  const BYTE* const end = data + SCAN_BLOCK_BYTES;
  const BYTE* const e = end - 3;
  for (const BYTE* z = data; z < e && (z = NextUnitLead(z, e)) < e;) {
    if (const DWORD v = Be32(z); IsUnitLength(v)) {
      const DWORD at = DWORD(z - data);
      units.offsets.push_back(at);
      units.lengths.push_back(v);
      units.lines[at / 64 / 64] |= UINT64(1) << (at / 64 % 64);
    }
    // In a run of zeros only the last two can start a length of 8193 or more.
    z = z[1] == 0 && z[2] == 0 ? SkipZeros(z + 3, end) - 2 : z + 1;
  }
  return units;
}

}  // namespace

bool UnitLengthList::Find(DWORD offset, DWORD* length) const {
  if (offset / 64 / 64 >= lines.size() || !(lines[offset / 64 / 64] >> (offset / 64 % 64) & 1)) return false;
  const auto u = std::lower_bound(offsets.begin(), offsets.end(), offset);
  if (u == offsets.end() || *u != offset) return false;
  *length = lengths[u - offsets.begin()];
  return true;
}

namespace {

// The sample-size search comes to a block two blocks after the atom search, when it is no longer
// in the processor's caches: it takes the block's unit lengths from the block's byte search. Kept
// for the blocks of the carving window, each known by its buffer, first sector and the window's
// generation (a window filled anew may hold other data in the same buffer).
struct BlockUnits {
  const BYTE* data = nullptr;
  UINT64 firstSector = ~UINT64(0);
  UINT64 generation = 0;
  std::shared_ptr<VideoBlockSearch> search;
};
constexpr DWORD kKeptUnitLists = CARVE_WINDOW_BLOCKS + 2;
thread_local BlockUnits KeptUnits[kKeptUnitLists];
thread_local DWORD NextUnitList = 0;

// The entry whose generation is set once the block is in the carving window.
BlockUnits& KeepUnitLengths(const ScanRun& run, const BYTE* data, UINT64 firstSector,
                            std::shared_ptr<VideoBlockSearch> search) {
  // A buffer holds one block at a time: a list of its earlier block goes.
  for (BlockUnits& u : KeptUnits)
    if (u.data == data) u = BlockUnits();
  BlockUnits& u = KeptUnits[NextUnitList++ % kKeptUnitLists];
  u.data = data;
  u.firstSector = firstSector;
  u.generation = run.carve.generation;
  u.search = std::move(search);
  return u;
}

// generation: the carving window's; 0 (a view outside the window) finds none.
const UnitLengthList* UnitLengthsOf(const BYTE* data, UINT64 firstSector, UINT64 generation) {
  if (generation == 0) return nullptr;
  for (BlockUnits& u : KeptUnits)
    if (u.search && u.data == data && u.firstSector == firstSector && u.generation == generation)
      return &u.search->UnitLengths();
  return nullptr;
}

// The bytes a sample-size candidate checks, looked at in place in the carving window: offsets
// count from the candidate's first byte; past its read length (a read cut short by the end of the
// scanned data) every byte reads as zero, which no unit length accepts.
class SampleBytes {
 public:
  SampleBytes(const CarveView& view, UINT64 viewOffset, UINT64 length)
      : view_(view), base_(viewOffset), length_(length) {
    for (DWORD k = 0; k < view.count; ++k)
      units_[k] = UnitLengthsOf(view.blocks[k], view.firstSector + k * SECTORS_PER_BLOCK, view.generation);
  }

  bool UnitLength(UINT64 q, DWORD* length) const {
    if (q == lastUnit_) {  // a chain starts where the last NextUnit found a length
      *length = lastLength_;
      return true;
    }
    if (q > SAMPLE_SIZE_READ - 4) return false;
    const UINT64 at = base_ + q, inBlock = at % SCAN_BLOCK_BYTES;
    if (q + 4 <= length_ && inBlock <= SCAN_BLOCK_BYTES - 4) {
      // The block's list answers without reading the block, far from the processor's caches.
      if (const UnitLengthList* units = units_[at / SCAN_BLOCK_BYTES])
        return units->Find(DWORD(inBlock), length);
      *length = Be32(view_.blocks[at / SCAN_BLOCK_BYTES] + inBlock);
    } else {
      *length = 0;
      for (UINT64 k = q; k < q + 4; ++k) *length = *length << 8 | ByteAt(k);
    }
    return IsUnitLength(*length);
  }

  // The first offset from q on, below end, whose four bytes read a unit length; end when none
  // does.
  UINT64 NextUnit(UINT64 q, UINT64 end) const {
    const UINT64 limit = std::min(end, length_);  // past the read every byte is zero
    DWORD length = 0;
    while (q < limit) {
      const UINT64 at = base_ + q, inBlock = at % SCAN_BLOCK_BYTES;
      const BYTE* s = view_.blocks[at / SCAN_BLOCK_BYTES] + inBlock;
      const UINT64 readable = std::min(SCAN_BLOCK_BYTES - inBlock, length_ - q);
      if (readable <= 3) {  // a length that crosses into the next block or past the read
        if (UnitLength(q, &length)) return Found(q, length);
        ++q;
        continue;
      }
      const UINT64 stop = std::min(readable - 3, limit - q);  // offsets from q looked at here
      const UINT64 block = at / SCAN_BLOCK_BYTES;
      if (const UnitLengthList* units = units_[block]) {
        const size_t k = FirstUnitFrom(*units, DWORD(inBlock));
        if (k < units->offsets.size() && units->offsets[k] < inBlock + stop)
          return Found(q + (units->offsets[k] - inBlock), units->lengths[k]);
        q += stop;
        continue;
      }
      // A unit length starts with a zero byte and one below 0x20: from one such pair to the next.
      const BYTE* e = s + stop;
      const BYTE* z = s;
      while (z < e && (z = NextUnitLead(z, e)) < e) {
        if (const DWORD v = Be32(z); IsUnitLength(v)) return Found(q + (z - s), v);
        // In a run of zeros only the last two can start a length of 8193 or more.
        z = z[1] == 0 && z[2] == 0 ? SkipZeros(z + 3, s + readable) - 2 : z + 1;
      }
      q += z - s;
    }
    return end;
  }

  UINT64 Length() const { return length_; }

 private:
  BYTE ByteAt(UINT64 q) const {
    if (q >= length_) return 0;
    const UINT64 at = base_ + q;
    return view_.blocks[at / SCAN_BLOCK_BYTES][at % SCAN_BLOCK_BYTES];
  }

  UINT64 Found(UINT64 q, DWORD length) const {
    lastUnit_ = q;
    lastLength_ = length;
    return q;
  }

  // The index of the list's first offset at or after inBlock. Questions mostly come in rising
  // order, a unit or a few after the last answer: the search goes on from there when it can.
  size_t FirstUnitFrom(const UnitLengthList& units, DWORD inBlock) const {
    const std::vector<DWORD>& o = units.offsets;
    size_t k = cursorList_ == &units && cursor_ <= o.size() ? cursor_ : 0;
    if (k > 0 && o[k - 1] >= inBlock) k = 0;  // every offset before k must lie before inBlock
    for (int step = 0; step < 8 && k < o.size() && o[k] < inBlock; ++step) ++k;
    if (k < o.size() && o[k] < inBlock) k = std::lower_bound(o.begin() + k, o.end(), inBlock) - o.begin();
    cursorList_ = &units;
    cursor_ = k;
    return k;
  }

  const CarveView& view_;
  UINT64 base_, length_;
  const UnitLengthList* units_[CARVE_WINDOW_BLOCKS] = {};  // each block's, when found
  mutable UINT64 lastUnit_ = ~UINT64(0);
  mutable DWORD lastLength_ = 0;
  mutable const UnitLengthList* cursorList_ = nullptr;
  mutable size_t cursor_ = 0;
};

// Units whose length prefix and the two units after it look right, from q on. The plain chain
// steps over prefix and unit; the aligned one (some cameras pad their units to 8 bytes) goes
// on at the next multiple of 8. *reach: the furthest offset it read a length at.
void CollectLengthChain(const SampleBytes& buf, UINT64 q, bool aligned, std::vector<DWORD>& entries,
                        UINT64* reach) {
  auto step = [&](UINT64 at, DWORD length) {
    return aligned ? at + ((UINT64(length) + 11) & ~UINT64(7)) : at + length + 4;
  };
  auto unit = [&](UINT64 at, DWORD* length) {
    *reach = std::max(*reach, at);
    return buf.UnitLength(at, length);
  };
  DWORD l0 = 0, l1 = 0, l2 = 0;
  while (unit(q, &l0)) {
    const UINT64 q1 = step(q, l0);
    if (!unit(q1, &l1) || !unit(step(q1, l1), &l2)) return;
    entries.push_back(DWORD(q));
    q = aligned ? (q + l0 + 11) & ~UINT64(7) : q1;
  }
}

// Neighbouring sample-size candidates start a block apart and each looks for chains in the two
// blocks from its start, so the second block of one is the first of the next. The chains found
// there are kept for the next candidate: the offsets that read a unit length, and from each the
// chain it starts, unless that chain read up to the end of the candidate's read (the next one
// reads further and may find it longer).
struct ChainCache {
  static constexpr UINT64 kNoChain = ~UINT64(0);
  UINT64 generation = 0;
  UINT64 start = ~UINT64(0);  // sector of the candidate that filled it
  const BYTE* blocks[CARVE_WINDOW_BLOCKS] = {};
  DWORD count = 0;
  // Offsets from the candidate's start that read a unit length, each with where its chain's
  // entries begin in entries (kNoChain: found again) and end.
  std::vector<DWORD> units;
  std::vector<std::pair<UINT64, UINT64>> spans;
  std::vector<DWORD> entries;

  void Clear() {
    units.clear();
    spans.clear();
    entries.clear();
  }
};

// Whether the cache was filled by the candidate a block before c over the same bytes; viewOffset
// is where c starts in view.
bool FollowsCachedCandidate(const ChainCache& cache, const Candidate& c, const CarveView& view,
                            UINT64 viewOffset) {
  if (cache.generation == 0 || cache.generation != view.generation ||
      c.start != cache.start + SECTORS_PER_BLOCK || viewOffset % SCAN_BLOCK_BYTES != 0)
    return false;
  // The blocks both read hold the same bytes only when they are the same buffers.
  const UINT64 first = viewOffset / SCAN_BLOCK_BYTES;
  for (UINT64 i = 1; i < cache.count && first + i - 1 < view.count; ++i)
    if (cache.blocks[i] != view.blocks[first + i - 1]) return false;
  return cache.count >= 2 && first < view.count;
}

std::shared_ptr<void> Shared(std::unique_ptr<SampleTableList> list) {
  return std::shared_ptr<SampleTableList>(std::move(list));
}

// The search needs its block in the carving window: the sample-size candidate reads from it.
// When no earlier candidate brought the block there (the first block of a scan, or after a
// gap), it is put there now.
void KeepBlockInCarveWindow(ScanRun& run, const BYTE* data, UINT64 b, const std::shared_ptr<BYTE>& keep) {
  const CarveView w = run.carve.View();
  if (w.count == 0 || b < w.firstSector || b > w.LastSector()) {
    RevalidatePendingCandidates(run, data, b, keep);
    return;
  }
  // Near the end of the scanned data the window may already hold all this block's sample-size
  // candidate reads; no later block would run it.
  if (run.DataEnd() <= w.LastSector() + 1) ValidatePendingInWindow(run);
}

}  // namespace

void FindPictureAt(ScanRun& run, const BYTE* data, DWORD p, UINT64 b, SectorInfoVector& records) {
  const DWORD type = PictureTypeAt(data + p);
  if (!type) return;
  Candidate c;
  c.type = type;
  c.start = b + p / 512;
  const DWORD r = ValidFile(c, CarveView::OneBlock(data, b));
  if (r == VALID_GET_MORE) AddPendingCandidate(run, c);
  SectorInfo rec;
  rec.kind = BYTE(c.type);
  rec.state = BYTE(r);
  rec.start = c.start;
  rec.size = c.size;
  records.push_back(std::move(rec));
}

void FindAtomAt(ScanRun& run, const BYTE* data, DWORD p, UINT64 b, SectorInfoVector& records,
                DeepScanProgress* progress) {
  if (p > SCAN_BLOCK_BYTES - 8) return;
  const DWORD size = Be32(data + p), type = Be32(data + p + 4);
  if (size == 0) return;
  SectorInfo rec;
  rec.start = b + p / 512;
  if (p % 512 == 0 && size <= QT_FTYP_MAX_BYTES && type == FourCc("ftyp")) {
    rec.kind = VIDEO_FTYP;
    rec.size = size;
    if (progress) ++progress->counts[K2_FILE_HITS];
  } else if (size < QT_MOOV_MAX_BYTES && type == FourCc("moov")) {
    Candidate c;
    c.type = VIDEO_MOOV;
    c.start = rec.start;
    c.position = p % 512;
    const DWORD r = ValidFile(c, CarveView::OneBlock(data, b));
    if (r == VALID_GET_MORE) AddPendingCandidate(run, c);
    rec.kind = VIDEO_MOOV;
    rec.state = BYTE(r);
    rec.payload = c.payload;
  } else if (type == FourCc("mdat")) {
    auto info = std::make_shared<MdatInfo>();
    info->position = b * 512 + p;
    info->size = size;
    if (size == 1 && p + 16 <= SCAN_BLOCK_BYTES) info->size = Be64(data + p + 8);
    rec.kind = VIDEO_MDAT;
    rec.state = VALID_OK;
    rec.payload = std::move(info);
  } else {
    return;
  }
  records.push_back(std::move(rec));
}

void AddSampleSizeCandidate(ScanRun& run, SectorInfoVector& records, UINT64 b) {
  Candidate c;
  c.type = VIDEO_SAMPLE_SIZE;
  c.result = VALID_GET_MORE;
  c.start = b;
  // Near the end of the scanned data the search takes what there is: waiting for the full
  // length would leave the candidate pending until the scan ends, and the samples of the last
  // blocks without hits.
  UINT64 endSector = b + SAMPLE_SIZE_READ / 512;
  const UINT64 dataEnd = run.DataEnd();
  if (dataEnd > b && dataEnd < endSector) endSector = dataEnd;
  c.readLength = (endSector - b) * 512;
  c.neededFirst = b;
  c.neededEnd = endSector - 1;
  AddPendingCandidate(run, c);
  SectorInfo placeholder;
  placeholder.kind = VIDEO_SAMPLE_SIZE;
  placeholder.state = VALID_FAILED;
  placeholder.start = b;
  records.push_back(std::move(placeholder));
}

void AddStartCodeRecords(SectorInfoVector& records, const std::vector<DWORD>& listA, UINT64 b,
                         const std::vector<DWORD>& listB, const std::vector<DWORD>& listS) {
  const std::pair<const std::vector<DWORD>*, DWORD> lists[] = {
      {&listA, VIDEO_SAMPLE_20}, {&listB, VIDEO_SAMPLE_02}, {&listS, VIDEO_SAMPLE_01}};
  for (const auto& [list, kind] : lists) {
    if (list->empty()) continue;
    std::unique_ptr<SampleTableList> tables;
    SampleTableList::Push(tables, MakeSampleTable(*list, 1));
    SectorInfo rec;
    rec.kind = BYTE(kind);
    rec.state = VALID_OK;
    rec.start = b;
    rec.payload = Shared(std::move(tables));
    records.push_back(std::move(rec));
  }
}

std::shared_ptr<VideoBlockSearch> VideoBlockSearch::Start(int videoKind, const BYTE* data) {
  // The MTS search walks its blocks by other rules.
  if (videoKind != VIDEOSCAN_MP4 && videoKind != VIDEOSCAN_MOV) return nullptr;
  std::shared_ptr<VideoBlockSearch> search(new VideoBlockSearch);
  VideoBlockSearch* s = search.get();
  try {
    s->done_ = std::async(std::launch::async, [s, data] {
      for (DWORD sector = 0; sector < VIDEO_SEARCH_END; sector += 512)
        if (PictureTypeAt(data + sector)) s->pictures_.push_back(sector);
      s->hits_.reserve(SCAN_BLOCK_BYTES / 1024);
      CollectHits(data, s->hits_);
      s->units_ = FindUnitLengths(data);
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return search;
}

void VideoBlockSearch::Wait() {
  if (waited_) return;
  done_.get();
  waited_ = true;
}

const std::vector<DWORD>& VideoBlockSearch::Pictures() {
  Wait();
  return pictures_;
}

const std::vector<DWORD>& VideoBlockSearch::Hits() {
  Wait();
  return hits_;
}

const UnitLengthList& VideoBlockSearch::UnitLengths() {
  Wait();
  return units_;
}

int FindVideoAtoms(ScanRun& run, int videoKind, const BYTE* data, UINT64 b, DeepScanProgress* progress,
                   const std::shared_ptr<BYTE>& keep, std::shared_ptr<VideoBlockSearch> search) {
  if (videoKind == VIDEOSCAN_NONE) return 0;
  if (!search && keep) search = VideoBlockSearch::Start(videoKind, data);
  std::vector<DWORD> ownHits;
  if (!search) CollectHits(data, ownHits);
  const std::vector<DWORD>& hits = search ? search->Hits() : ownHits;
  BlockUnits* units = search ? &KeepUnitLengths(run, data, b, search) : nullptr;
  SectorInfoVector records;
  std::vector<DWORD> listA, listB, listS;
  auto visit = [&](DWORD p) {
    // Only an 'f' or an 'm' can start the type of an atom the search files.
    const BYTE t = p + 8 <= SCAN_BLOCK_BYTES ? data[p + 4] : 0;
    if (t == 'f' || t == 'm') FindAtomAt(run, data, p, b, records, progress);
    if (data[p] != 0 || data[p + 1] != 0) return;
    const DWORD v = Be32(data + p);
    if (p % 4 == 0 && (v == 0x20 || v == 0x24 || v == 0x28)) listA.push_back(p);
    if (v == 2) listB.push_back(p);
    if (data[p + 2] == 1) listS.push_back(p);
  };
  // Sector by sector: a picture at its start, then the offsets that may hold a hit (every offset
  // of the last sector).
  auto hit = hits.begin();
  const std::vector<DWORD>* pictures = search ? &search->Pictures() : nullptr;
  auto picture = pictures ? pictures->begin() : hits.end();
  for (DWORD sector = 0; sector < VIDEO_SEARCH_END; sector += 512) {
    if (!pictures) {
      FindPictureAt(run, data, sector, b, records);
    } else if (picture != pictures->end() && *picture == sector) {
      FindPictureAt(run, data, sector, b, records);
      ++picture;
    }
    const DWORD sectorEnd = std::min<DWORD>(sector + 512, VIDEO_SEARCH_END);
    if (sector >= kFastEnd) {
      for (DWORD p = sector; p < sectorEnd; ++p) visit(p);
      continue;
    }
    for (; hit != hits.end() && *hit < sectorEnd; ++hit) visit(*hit);
  }
  AddSampleSizeCandidate(run, records, b);
  AddStartCodeRecords(records, listA, b, listB, listS);
  AppendVideoRecords(run, records);
  KeepBlockInCarveWindow(run, data, b, keep);
  if (units) units->generation = run.carve.generation;  // the block is in the window now
  return 1;
}

bool BlockUnitLengthsKnown(const ScanRun& run, const BYTE* data, UINT64 blockFirstSector) {
  return UnitLengthsOf(data, blockFirstSector, run.carve.generation) != nullptr;
}

DWORD ValidSampleSize(Candidate& c, const CarveView& view) {
  c.position = 0;
  if (c.readLength == 0 || c.readLength > SAMPLE_SIZE_READ) c.readLength = SAMPLE_SIZE_READ;
  UINT64 viewOffset = 0;
  const DWORD r = LocateCandidateData(c, view, &viewOffset);
  if (r != 1) return r;
  const SampleBytes buf(view, viewOffset, c.readLength);
  const int variant = GetSoftKeyNum() % 100;
  const bool alignedToo = variant == 4 || variant == 18;
  // The last candidate's second block, this one's first; this one's second block, the next one's
  // first.
  thread_local ChainCache before, after;
  const bool cached = FollowsCachedCandidate(before, c, view, viewOffset);
  if (!cached) before.Clear();
  after.Clear();
  constexpr DWORD kShift = SCAN_BLOCK_BYTES;
  static_assert(SAMPLE_CHAIN_STARTS == 2 * kShift);
  size_t unitAt = 0;  // the next of before's units
  auto nextUnit = [&](UINT64 q) -> UINT64 {
    if (!cached || q >= kShift)
      return buf.NextUnit(std::max<UINT64>(q, cached ? kShift : 0), SAMPLE_CHAIN_STARTS);
    while (unitAt < before.units.size() && before.units[unitAt] - kShift < q) ++unitAt;
    if (unitAt < before.units.size()) return before.units[unitAt] - kShift;
    return buf.NextUnit(kShift, SAMPLE_CHAIN_STARTS);
  };
  // Offsets found chains took, met again in rising order: a min-heap.
  std::vector<DWORD> visited;
  std::unique_ptr<SampleTableList> list;
  std::vector<DWORD> entries;
  for (UINT64 i = nextUnit(0); i < SAMPLE_CHAIN_STARTS; i = nextUnit(i + 1)) {
    if (i >= kShift) after.units.push_back(DWORD(i));
    while (!visited.empty() && visited.front() < i) {
      std::pop_heap(visited.begin(), visited.end(), std::greater<>());
      visited.pop_back();
    }
    if (!visited.empty() && visited.front() == i) {
      if (i >= kShift) after.spans.emplace_back(ChainCache::kNoChain, 0);
      continue;
    }
    entries.clear();
    const auto& [from, to] = i < kShift && cached ? before.spans[unitAt] : std::pair<UINT64, UINT64>();
    if (i < kShift && cached && from != ChainCache::kNoChain) {
      for (UINT64 k = from; k < to; ++k) entries.push_back(before.entries[k] - kShift);
    } else {
      UINT64 reach = 0;
      CollectLengthChain(buf, i, false, entries, &reach);
      if (entries.size() < SAMPLE_CHAIN_MIN && alignedToo) CollectLengthChain(buf, i, true, entries, &reach);
      if (i >= kShift) {
        if (reach + 4 <= buf.Length()) {
          after.spans.emplace_back(after.entries.size(), after.entries.size() + entries.size());
          after.entries.insert(after.entries.end(), entries.begin(), entries.end());
        } else {
          after.spans.emplace_back(ChainCache::kNoChain, 0);
        }
      }
    }
    if (entries.size() < SAMPLE_CHAIN_MIN) continue;
    for (DWORD x : entries) {
      if (x >= SAMPLE_VISITED_BYTES) continue;
      visited.push_back(x);
      std::push_heap(visited.begin(), visited.end(), std::greater<>());
    }
    // A chain met again from one of its later units is already filed.
    if (list && !list->tables.empty()) {
      const std::vector<DWORD>& last = list->tables.back()->values;
      if (std::find(last.begin(), last.end(), entries.front()) != last.end()) continue;
    }
    SampleTableList::Push(list, MakeSampleTable(entries, SAMPLE_CHAIN_MIN));
  }
  after.generation = view.generation;
  after.start = c.start;
  after.count = DWORD(std::min<UINT64>(view.count - viewOffset / SCAN_BLOCK_BYTES, CARVE_WINDOW_BLOCKS));
  for (DWORD k = 0; k < after.count; ++k) after.blocks[k] = view.blocks[viewOffset / SCAN_BLOCK_BYTES + k];
  // A candidate that does not start at a block's first byte leaves nothing a next one can use,
  // nor one whose read ends among its chain starts: past the end it reads zeros where the next
  // may read more.
  if (viewOffset % SCAN_BLOCK_BYTES != 0 || buf.Length() < SAMPLE_CHAIN_STARTS + 4) after.start = ~UINT64(0);
  std::swap(before, after);
  if (!list) return VALID_FAILED;
  c.payload = Shared(std::move(list));
  return VALID_OK;
}
