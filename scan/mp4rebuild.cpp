#include "scan/mp4rebuild.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/trace.h"
#include "scan/endscan.h"
#include "scan/foundsource.h"
#include "scan/videoalloc.h"
#include "sources/device.h"
#include "sources/fileinfo.h"

namespace {

constexpr UINT64 kSector = 512;

UINT64 RoundUp(UINT64 v) { return (v + kSector - 1) / kSector * kSector; }

bool IsProductVariant16() { return GetSoftKeyNum() % 100 == 16; }

const MoovInfo& Moov(const SectorInfo& r) { return *r.Payload<MoovInfo>(); }
const MdatInfo& Mdat(const SectorInfo& r) { return *r.Payload<MdatInfo>(); }

DWORD LastSampleOffset(const SectorInfo& r) {
  const MoovInfo* m = r.Payload<MoovInfo>();
  if (!m || !m->samples || m->samples->tables.empty() || m->samples->tables.back()->values.empty()) return 0;
  return m->samples->tables.back()->values.back();
}

void Publish(DWORD index, DWORD count) {
  VideoMatchProgress p{};
  p.kind = PROGRESS_VIDEO;
  p.index = index;
  p.count = count;
  PublishProgress(&p);
}

// Appends a run, merging it into the run before when it goes on from there. False for a run
// that would end before it starts: the match does not describe one file.
bool AddRun(RunExtentList& runs, UINT64 first, UINT64 endSector) {
  if (endSector < first) return false;
  if (endSector == first) return true;
  if (!runs.empty() && runs.back().firstSector + runs.back().sectorCount == first) {
    runs.back().sectorCount += endSector - first;
    return true;
  }
  RunExtent e;
  e.firstSector = first;
  e.sectorCount = endSector - first;
  runs.push_back(e);
  return true;
}

}  // namespace

void SplitVideoInfo(const SectorInfoVector& videos, VideoRecordLists& out) {
  out = VideoRecordLists();
  for (const SectorInfo& r : videos) {
    switch (r.kind) {
      case VIDEO_FTYP:
        out.ftyps.push_back(r);
        break;
      case VIDEO_MOOV:
        if (r.state == VALID_OK && r.Payload<MoovInfo>()) out.moovs.push_back(r);
        break;
      // The mdat keeps its whole 64-bit size: the length of a file past 4 GiB depends on it.
      case VIDEO_MDAT:
        if (r.Payload<MdatInfo>()) out.mdats.push_back(r);
        break;
      case VIDEO_SAMPLE_SIZE:
        if (r.state == VALID_OK) out.hits203.push_back(r);
        break;
      case VIDEO_SAMPLE_20:
        out.hits204.push_back(r);
        break;
      case VIDEO_SAMPLE_02:
        out.hits205.push_back(r);
        break;
      case VIDEO_SAMPLE_01:
        out.hits206.push_back(r);
        break;
      default:
        break;
    }
  }
}

bool CollectSampleHits(SectorInfoVector& records, std::vector<UINT64>& out) {
  out.clear();
  for (const SectorInfo& r : records) {
    const SampleTableList* list = r.Payload<SampleTableList>();
    if (!list) continue;
    for (const auto& t : list->tables)
      for (DWORD v : t->values) out.push_back(r.start * kSector + v);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  records.clear();
  return !out.empty();
}

std::vector<UINT64> MoovSampleOffsets(const MoovInfo& info) {
  std::vector<UINT64> m;
  if (!info.samples) return m;
  UINT64 carry = 0;
  for (const auto& t : info.samples->tables) {
    for (DWORD v : t->values) {
      if (!m.empty() && DWORD(m.back()) > v && DWORD(m.back()) - v > 0x80000000u) carry += UINT64(1) << 32;
      m.push_back(carry + v);
    }
  }
  return m;
}

void SortMoovsByLastSample(SectorInfoVector& moovs) {
  std::stable_sort(moovs.begin(), moovs.end(), [](const SectorInfo& a, const SectorInfo& b) {
    return LastSampleOffset(a) < LastSampleOffset(b);
  });
}

bool FindMoovMdat(const SectorInfoVector& ftyps, const SectorInfoVector& mdats, const SectorInfo& moov,
                  UINT64 m0, UINT64 r0, size_t* ftypIndex, size_t* mdatIndex) {
  const MoovInfo& info = Moov(moov);
  const UINT64 base = r0 - m0;
  const UINT64 p = info.position;
  // Moov first: the ftyp fills its sector up to the moov; the mdat follows the moov, or the
  // free and skip atoms a muxer leaves after it (ffmpeg's faststart leaves 8 bytes).
  for (size_t f = 0; f < ftyps.size(); ++f) {
    if (ftyps[f].start != p / kSector || ftyps[f].size != p % kSector) continue;
    const UINT64 at = base + ftyps[f].size + info.atomSize;
    size_t nearest = mdats.size();
    for (size_t d = 0; d < mdats.size(); ++d) {
      const UINT64 pos = Mdat(mdats[d]).position;
      if (pos >= at && pos - at <= MATCH_MDAT_GAP_MAX &&
          (nearest == mdats.size() || pos < Mdat(mdats[nearest]).position))
        nearest = d;
    }
    if (nearest < mdats.size()) {
      *ftypIndex = f;
      *mdatIndex = nearest;
      return true;
    }
    if (!IsProductVariant16()) return false;
    for (size_t d = mdats.size(); d-- > 0;) {
      const UINT64 pos = Mdat(mdats[d]).position;
      if (pos < r0 && r0 - pos < MATCH_MDAT_BEFORE_MAX) {
        *ftypIndex = f;
        *mdatIndex = d;
        return true;
      }
    }
    return false;
  }
  // Moov last: the mdat starts in the sector of the file's first byte, beside the ftyp.
  for (size_t d = 0; d < mdats.size(); ++d) {
    if (mdats[d].start != base / kSector) continue;
    for (size_t f = 0; f < ftyps.size(); ++f) {
      if (ftyps[f].start != mdats[d].start) continue;
      *ftypIndex = f;
      *mdatIndex = d;
      return true;
    }
  }
  // Otherwise the mdat beside an ftyp whose size exceeds the last sample's offset the least.
  const std::vector<UINT64> m = MoovSampleOffsets(info);
  const UINT64 last = m.empty() ? 0 : m.back();
  UINT64 best = MATCH_MDAT_SIZE_SLACK;
  bool found = false;
  for (size_t d = 0; d < mdats.size(); ++d) {
    const UINT64 size = Mdat(mdats[d]).size;
    if (size <= last || size - last >= best) continue;
    for (size_t f = ftyps.size(); f-- > 0;) {
      if (ftyps[f].start != mdats[d].start) continue;
      *ftypIndex = f;
      *mdatIndex = d;
      best = size - last;
      found = true;
      break;
    }
  }
  return found;
}

bool TrimRuns(RunExtentList& runs, UINT64 bytes) {
  UINT64 left = RoundUp(bytes) / kSector;
  size_t keep = 0;
  for (; keep < runs.size() && left > 0; ++keep) {
    runs[keep].sectorCount = std::min(runs[keep].sectorCount, left);
    left -= runs[keep].sectorCount;
  }
  runs.resize(keep);
  return !runs.empty();
}

UINT64 VideoFileLength(const SectorInfo& ftyp, const SectorInfo& moov, const SectorInfo& mdat) {
  // Moov first: the atoms between the moov and the mdat count too.
  const UINT64 header = ftyp.start * kSector + ftyp.size + Moov(moov).atomSize;
  if (Moov(moov).position == ftyp.start * kSector + ftyp.size && Mdat(mdat).position >= header &&
      Mdat(mdat).position - header <= MATCH_MDAT_GAP_MAX)
    return Mdat(mdat).position - ftyp.start * kSector + Mdat(mdat).size;
  // Moov last: atoms between the ftyp and the mdat (free, skip, uuid) count too; the mdat's
  // place beside the ftyp gives them.
  if (ftyp.start == mdat.start && Mdat(mdat).position >= ftyp.start * kSector)
    return Mdat(mdat).position - ftyp.start * kSector + Mdat(mdat).size + Moov(moov).atomSize;
  return ftyp.size + Moov(moov).atomSize + Mdat(mdat).size;
}

namespace {

// The runs from cur on through every change of place among the samples; cur ends in the last
// fragment.
bool AddSampleRuns(const std::vector<UINT64>& M, const std::vector<UINT64>& R,
                   const std::vector<size_t>& changes, const DeviceByteReader& read,
                   const FreeStretchEnd& freeEnd, RunExtentList& runs, UINT64& cur) {
  const size_t n = M.size();
  for (size_t c = 0; c < changes.size(); ++c) {
    const size_t k = changes[c];
    FragmentCut cut;
    cut.fromBase = R[k] - M[k];
    cut.toBase = R[k + 1] - M[k + 1];
    const size_t first =
        std::max(c > 0 ? changes[c - 1] + 1 : 0, k > CUT_WINDOW_SAMPLES ? k - CUT_WINDOW_SAMPLES : 0);
    const size_t last = std::min(c + 1 < changes.size() ? changes[c + 1] : n - 1, k + 1 + CUT_WINDOW_SAMPLES);
    cut.lo = M[first];
    cut.hi = M[last];
    if (const UINT64 end = freeEnd ? freeEnd(R[k]) : ~UINT64(0); end != ~UINT64(0))
      cut.oldEnd = end - cut.fromBase;
    UINT64 x = 0;
    if (LocateFragmentCut(M, first, last, cut, read, &x)) {
      if (!AddRun(runs, cur, (x + cut.fromBase) / kSector)) return false;
      cur = (x + cut.toBase) / kSector;
      continue;
    }
    // Nothing to read the units from: the break is put right after the start of sample k.
    if (!AddRun(runs, cur, RoundUp(R[k]) / kSector)) return false;
    cur = RoundUp(R[k + 1] - (M[k + 1] - M[k])) / kSector;
  }
  return true;
}

// Moov last, the moov found apart from the last samples: the cut between them is sought after
// the units of the last samples; without one the moov's own sectors end the file.
bool AddMoovLastTail(const MoovInfo& info, UINT64 length, const std::vector<UINT64>& M,
                     const std::vector<UINT64>& R, size_t firstOfLast, const DeviceByteReader& read,
                     RunExtentList& runs, UINT64 cur) {
  const size_t n = M.size();
  const UINT64 sm = info.atomSize, moovSector = info.position / kSector;
  FragmentCut cut;
  cut.fromBase = R[n - 1] - M[n - 1];
  cut.toBase = info.position - (length - sm);
  const size_t first = std::max(firstOfLast, n > CUT_WINDOW_SAMPLES ? n - CUT_WINDOW_SAMPLES : 0);
  cut.lo = M[first];
  cut.hi = length - sm;
  cut.needNew = false;
  UINT64 x = 0;
  if (cut.fromBase != cut.toBase && LocateFragmentCut(M, first, n - 1, cut, read, &x))
    return AddRun(runs, cur, (x + cut.fromBase) / kSector) &&
           AddRun(runs, (x + cut.toBase) / kSector, RoundUp(length + cut.toBase) / kSector);
  if (!AddRun(runs, cur, RoundUp(length - M[n - 1] + R[n - 1]) / kSector) || runs.empty()) return false;
  RunExtent& last = runs.back();
  const bool moovInLast = moovSector >= last.firstSector && moovSector < last.firstSector + last.sectorCount;
  if (!moovInLast && last.sectorCount * kSector > sm) {
    const UINT64 k = RoundUp(info.position % kSector + sm) / kSector;
    if (k >= last.sectorCount) return false;
    last.sectorCount -= k;
    RunExtent moovRun;
    moovRun.firstSector = moovSector;
    moovRun.sectorCount = k;
    runs.push_back(moovRun);
  }
  return true;
}

}  // namespace

bool BuildVideoRuns(const SectorInfo& ftyp, const SectorInfo& moov, const SectorInfo& mdat,
                    const std::vector<UINT64>& M, const std::vector<UINT64>& R, RunExtentList& runs,
                    const DeviceByteReader& read, const FreeStretchEnd& freeEnd) {
  runs.clear();
  const size_t n = M.size();
  if (n == 0 || R.size() != n) return false;
  const MoovInfo& info = Moov(moov);
  const UINT64 sf = ftyp.size, sm = info.atomSize, ftypSector = ftyp.start;
  auto implied = [&](size_t i) { return R[i] - M[i]; };  // where the file would start
  UINT64 cur = ftypSector;
  // Moov first: the header stands alone when it fills whole sectors and the mdat is elsewhere.
  if (ftyp.start == moov.start && ((sf + sm) % kSector == 0 || IsProductVariant16()) &&
      Mdat(mdat).position != ftypSector * kSector + sf + sm) {
    if (!AddRun(runs, ftypSector, ftypSector + (sf + sm) / kSector)) return false;
    cur = mdat.start;
  }
  std::vector<size_t> changes;  // k where sample k + 1 lies elsewhere than sample k
  for (size_t k = 0; k + 1 < n; ++k)
    if (implied(k) != implied(k + 1)) changes.push_back(k);
  // Moov last: the header cluster stays with the ftyp when the samples were found elsewhere.
  const bool moovLast = ftyp.start == mdat.start;
  if (moovLast && implied(0) / kSector != ftypSector) {
    FragmentCut cut;
    cut.fromBase = ftypSector * kSector;
    cut.toBase = implied(0);
    cut.lo = Mdat(mdat).position - ftypSector * kSector + 8;
    const size_t last = std::min(changes.empty() ? n - 1 : changes.front(), CUT_WINDOW_SAMPLES);
    cut.hi = M[last];
    cut.needOld = false;
    UINT64 x = 0;
    if (M[0] >= cut.lo && LocateFragmentCut(M, 0, last, cut, read, &x)) {
      if (!AddRun(runs, ftypSector, (x + cut.fromBase) / kSector)) return false;
      cur = (x + cut.toBase) / kSector;
    } else {
      if (!AddRun(runs, ftypSector, ftypSector + VIDEO_HEADER_SECTORS)) return false;
      cur = implied(0) / kSector + VIDEO_HEADER_SECTORS;
    }
  }
  if (!AddSampleRuns(M, R, changes, read, freeEnd, runs, cur)) return false;
  const UINT64 length = VideoFileLength(ftyp, moov, mdat);
  if (length < M[n - 1]) return false;
  if (moovLast)
    return AddMoovLastTail(info, length, M, R, changes.empty() ? 0 : changes.back() + 1, read, runs, cur);
  return AddRun(runs, cur, RoundUp(length - M[n - 1] + R[n - 1]) / kSector) && !runs.empty();
}

CString MakeVideoFileName(PackedTime t, UINT64 firstSector, const CString& ext, bool partial) {
  const CString mark = partial ? u"_" + GetLangText(u"VdPartial") : CString();
  const char16_t* tail = mark.GetString();
  // Without a time of its own the video is named after where it was found.
  if (t == 0)
    return FormatText(u"0x%llX%s.%s", static_cast<unsigned long long>(firstSector), tail, ext.GetString());
  return FormatText(u"%04d-%02d-%02d_%02d%02d_%X%s.%s", int(t >> 26) + 1980, int((t >> 22) & 0xF),
                    int((t >> 17) & 0x1F), int((t >> 12) & 0x1F), int((t >> 6) & 0x3F),
                    unsigned(firstSector & 0xFFFF), tail, ext.GetString());
}

CString GetVideoFileExt() {
  const CString name = GetSoftCfg(u"LocalName");
  return name.Find(u"MP4") >= 1 ? CString(u"mp4") : CString(u"mov");
}

namespace {

// Major brands by the start they share; any other brand is an ISO media file.
struct BrandExt {
  const char* brand;
  size_t length;
  const char16_t* ext;
};
constexpr BrandExt kBrandExts[] = {
    {"qt  ", 4, u"mov"}, {"3gp", 3, u"3gp"}, {"3g2", 3, u"3g2"}, {"M4V", 3, u"m4v"}, {"M4A ", 4, u"m4a"},
};

}  // namespace

CString VideoBrandExt(const BYTE brand[4]) {
  for (const BrandExt& b : kBrandExts)
    if (std::memcmp(brand, b.brand, b.length) == 0) return CString(b.ext);
  for (int i = 0; i < 4; ++i)
    if (brand[i] < 0x20 || brand[i] > 0x7E) return GetVideoFileExt();
  return CString(u"mp4");
}

CString ReadVideoFileExt(const DeviceByteReader& read, UINT64 ftypSector) {
  BYTE brand[4];
  if (!read || !read(ftypSector * kSector + 8, brand, sizeof(brand))) return GetVideoFileExt();
  return VideoBrandExt(brand);
}

void MakeVideoFileInfo(FileInfo& file, const RunExtentList& runs, const MoovInfo& info, UINT64 length,
                       const CString& ext, bool partial) {
  UINT64 sectors = 0;
  for (const RunExtent& e : runs) sectors += e.sectorCount;
  file = FileInfo();
  file.parent = VIDEO_FILE_TYPE;
  file.flags = KIND_FILE;
  // The movie's own atoms give its exact length; the runs end on a whole sector.
  file.size = std::min(sectors * kSector, length);
  file.created = file.modified = info.created;
  file.typeId = BYTE(VIDEO_FILE_TYPE);
  // The first run's sector, so that previews and duplicates of one video do not share sector 0.
  file.firstLba = runs.empty() ? 0 : runs.front().firstSector;
  RunExtentsToRunPairs(file, runs);
  const CString name = MakeVideoFileName(info.created, file.firstLba, ext, partial);
  file.name = DuplicateFileName(name.GetString(), size_t(name.GetLength()));
}

DWORD MatchMoovSamples(const SectorInfoVector& videos, const PartInfo& scanned, PartInfo& source,
                       const std::vector<PartInfo>& volumes) {
  VideoRecordLists v;
  SplitVideoInfo(videos, v);
  std::vector<UINT64> h203, h204, h205, h206;
  CollectSampleHits(v.hits206, h206);
  CollectSampleHits(v.hits205, h205);
  CollectSampleHits(v.hits204, h204);
  CollectSampleHits(v.hits203, h203);
  if (h203.empty() && h204.empty() && h205.empty() && h206.empty()) return 0;
  const DWORD count = DWORD(v.moovs.size());
  // The cuts between fragments are read from the scanned source; without it the runs still come.
  DeviceHandle device;
  const bool opened = OpenDevice(scanned, device);
  std::vector<BYTE> buf;
  const DeviceByteReader read =
      !opened ? DeviceByteReader() : [&device, &buf](UINT64 pos, BYTE* out, size_t n) {
        const UINT64 sectors = (pos % kSector + n + kSector - 1) / kSector;
        if (n == 0 || n > CUT_READ_MAX) return false;
        buf.resize(sectors * kSector);
        if (!ReadSectors(device, buf.data(), pos / kSector, DWORD(sectors))) return false;
        std::memcpy(out, buf.data() + pos % kSector, n);
        return true;
      };
  // On a FAT volume, the scanned one or one found on the scanned disk, the table tells which
  // clusters live files own.
  LiveClusterMap live;
  if (opened) {
    live.Load(scanned, device);
    live.LoadVolumes(volumes, scanned, device);
  }
  Publish(0, count);
  SortMoovsByLastSample(v.moovs);
  DWORD added = 0;
  for (DWORD i = 0; i < count; ++i) {
    Publish(i, count);
    const SectorInfo& moov = v.moovs[i];
    const std::vector<UINT64> M = MoovSampleOffsets(Moov(moov));
    if (M.empty()) continue;
    std::vector<UINT64> R;
    std::vector<UINT64>* winner = nullptr;
    for (std::vector<UINT64>* H : {&h203, &h206, &h205, &h204}) {
      if (MatchMoovToHits(M, *H, R)) {
        winner = H;
        break;
      }
    }
    if (!winner) continue;
    std::vector<bool> found(R.size());
    size_t lastFound = R.size();
    for (size_t k = 0; k < R.size(); ++k)
      if ((found[k] = std::binary_search(winner->begin(), winner->end(), R[k]))) lastFound = k;
    RemoveUsedHits(*winner, R);
    size_t f = 0, d = 0;
    RunExtentList runs;
    if (!FindMoovMdat(v.ftyps, v.mdats, moov, M[0], R[0], &f, &d)) continue;
    // A deleted video's samples that no hit placed never lie on a live file's clusters.
    const bool deleted = live.Known() && !live.SectorOwned(v.ftyps[f].start);
    FreeStretchEnd freeEnd;
    if (deleted) {
      live.StepSamplesOverLiveClusters(M, R, found);
      freeEnd = [&live](UINT64 position) { return live.FreeStretchEnd(position); };
    }
    if (!BuildVideoRuns(v.ftyps[f], moov, v.mdats[d], M, R, runs, read, freeEnd)) continue;
    UINT64 length = VideoFileLength(v.ftyps[f], moov, v.mdats[d]);
    // Nor does any stretch between the cuts: the samples are where the runs then put them.
    if (deleted && live.StepOverLiveClusters(runs))
      for (size_t k = 0; k < M.size(); ++k) RunsDevicePosition(runs, M[k], &R[k]);
    // Moov first: where the samples past those found are not there, only what was found is the
    // file's; the file is written that far and named as partial.
    UINT64 kept = 0;
    const bool partial = v.ftyps[f].start == moov.start && FindMissingTail(M, R, lastFound, read, &kept) &&
                         kept < length && TrimRuns(runs, kept);
    if (partial) length = kept;
    FileInfo file;
    MakeVideoFileInfo(file, runs, Moov(moov), length, ReadVideoFileExt(read, v.ftyps[f].start), partial);
    CString trace = u"FileFrag(LBA,Size): ";
    for (const RunExtent& e : runs) trace += FormatText(u"[0x%llx,0x%llx]", e.firstSector, e.sectorCount);
    TraceText(trace);
    if (AddRebuiltVideo(source, file, VIDEO_FILE_TYPE)) ++added;
  }
  if (opened) CloseDevice(device);
  return added;
}

int ReassembleMp4Videos(const SectorInfoVector& videos, const PartInfo& scanned,
                        std::vector<PartInfo>& sources) {
  PostProgressText(GetLangText(u"ReassemVideo"), GetLangText(u"HandFoundInfo"));
  PartInfo s = MakeVideoFileSource(scanned.devicePath);
  if (MatchMoovSamples(videos, scanned, s, sources) != 0)
    sources.push_back(s);
  else
    s.FreeFiles();
  return 1;
}
