/*
 * Builds MTS videos from the scan's fragment records. CollectMtsFragments keeps the records with a
 * positive span below UNKNOWN_END_SECTORS, and MtsFragmentPool indexes them by counter keys.
 * JoinMtsFragments then repeatedly takes a chain start, grows it at both ends with ExtendMtsChain
 * until no fragment fits, and turns the chain into a file. Each fragment is in exactly one chain,
 * because taking it removes it from every index of the pool.
 */
#include "scan/mtsjoin.h"

#include <utility>

#include "core/config.h"
#include "core/progress.h"
#include "core/trace.h"
#include "parsefilesystem/runlist.h"
#include "scan/foundsource.h"
#include "sources/device.h"

namespace {

// Sector size in bytes, used both for the run extents and for the file size.
constexpr UINT64 kSector = 512;

// The four counters, 4 bits each, and above them a bit per PID that occurred: a PID neither
// side has seen matches, one seen on one side only does not.
constexpr DWORD kSeenShift = 4 * MTS_TRACKED_PIDS;
// Example: cc {3, 15, -1, 7} with add 1 gives nibbles 4, 0, 0, 8 and seen bits 16, 17 and 19, so
// the key is 0xB8004. An unseen PID leaves both its nibble and its bit at zero.
DWORD CounterKey(const MtsCounters& cc, int add) {
  DWORD key = 0;
  for (DWORD i = 0; i < MTS_TRACKED_PIDS; ++i) {
    if (cc[i] < 0) continue;
    key |= DWORD((cc[i] + add) % 16) << (4 * i) | DWORD(1) << (kSeenShift + i);
  }
  return key;
}
DWORD NextKey(const MtsFragmentInfo& f) { return CounterKey(f.lastCc, 1); }
DWORD FirstKey(const MtsFragmentInfo& f) { return CounterKey(f.firstCc, 0); }

// Only PAT, video and first audio must start at 0; the presentation-graphics counter is not
// checked.
bool IsChainStart(const MtsFragmentInfo& f) {
  return f.firstCc[0] == 0 && f.firstCc[1] == 0 && f.firstCc[2] == 0;
}

// Remove leaves empty sets in the maps, so an empty set counts as no match. Returns the lowest
// index, which is the earliest collected fragment.
size_t FirstOf(const std::map<DWORD, std::set<size_t>>& index, DWORD key) {
  const auto it = index.find(key);
  return it == index.end() || it->second.empty() ? SIZE_MAX : *it->second.begin();
}

void TraceChain(const MtsChain& chain) {
  CString text = u"FileFrag(LBA,Size): ";
  for (const MtsFragmentInfo& f : chain)
    text += FormatText(u"[0x%llx,0x%llx]", f.firstSector, f.endSector - f.firstSector);
  TraceText(text);
}

}  // namespace

MtsFragmentPool::MtsFragmentPool(std::vector<MtsFragmentInfo> fragments) : m_fragments(std::move(fragments)) {
  for (size_t i = 0; i < m_fragments.size(); ++i) {
    const MtsFragmentInfo& f = m_fragments[i];
    m_alive.insert(i);
    // A fragment goes in every index whether or not it is a chain start, so it can also join
    // another chain at either end.
    if (IsChainStart(f)) m_starts.insert(i);
    m_byNext[NextKey(f)].insert(i);
    m_byFirst[FirstKey(f)].insert(i);
  }
}

void MtsFragmentPool::Remove(size_t i) {
  const MtsFragmentInfo& f = m_fragments[i];
  m_alive.erase(i);
  m_starts.erase(i);
  m_byNext[NextKey(f)].erase(i);
  m_byFirst[FirstKey(f)].erase(i);
}

MtsFragmentInfo MtsFragmentPool::TakeChainStart() {
  // The pool must not be empty, since m_alive.begin() is dereferenced.
  const size_t i = m_starts.empty() ? *m_alive.begin() : *m_starts.begin();
  Remove(i);
  return m_fragments[i];
}

bool MtsFragmentPool::TakeNeighbour(const MtsFragmentInfo& head, const MtsFragmentInfo& tail,
                                    MtsFragmentInfo& out, bool& front) {
  // before is a fragment whose next key equals head's first key; after is one whose first key
  // equals tail's next key.
  const size_t before = FirstOf(m_byNext, FirstKey(head));
  const size_t after = FirstOf(m_byFirst, NextKey(tail));
  if (before == SIZE_MAX && after == SIZE_MAX) return false;
  // The walk meets fragments in their order; one that fits both ways goes in front.
  front = before <= after;
  // A missing side is SIZE_MAX, so when one lookup fails the other is always picked.
  const size_t i = front ? before : after;
  Remove(i);
  out = m_fragments[i];
  return true;
}

std::vector<MtsFragmentInfo> CollectMtsFragments(const SectorInfoVector& records) {
  std::vector<MtsFragmentInfo> out;
  for (const SectorInfo& r : records) {
    if (r.kind != MTS_FRAGMENT_START && r.kind != VIDEO_MTS) continue;
    const MtsFragmentInfo* f = r.Payload<MtsFragmentInfo>();
    if (f && f->endSector > f->firstSector && f->endSector - f->firstSector < UNKNOWN_END_SECTORS)
      out.push_back(*f);
  }
  return out;
}

void ExtendMtsChain(MtsFragmentPool& pool, MtsChain& chain) {
  MtsFragmentInfo f;
  bool front = false;
  // Each pass removes one fragment from the pool, so the loop ends.
  while (!chain.empty() && pool.TakeNeighbour(chain.front(), chain.back(), f, front)) {
    if (front)
      chain.push_front(f);
    else
      chain.push_back(f);
  }
}

bool MakeMtsFileInfo(FileInfo& file, const MtsChain& chain) {
  RunExtentList runs;
  UINT64 sectors = 0;
  for (const MtsFragmentInfo& f : chain) {
    // Fragments with an empty span add no run.
    if (f.endSector <= f.firstSector) continue;
    RunExtent e;
    e.firstSector = f.firstSector;
    e.sectorCount = f.endSector - f.firstSector;
    sectors += e.sectorCount;
    runs.push_back(e);
  }
  if (runs.empty()) return false;
  file = FileInfo();
  file.parent = MTS_FILE_TYPE;
  file.typeId = BYTE(MTS_FILE_TYPE);
  file.flags = KIND_FILE;
  // The readers start at the first fragment's first sector, so the size is that of the whole runs:
  // cutting off the first packet's offset would cut as many bytes off the video's end instead.
  file.size = sectors * kSector;
  file.firstLba = runs.front().firstSector;
  RunExtentsToRunPairs(file, runs);
  const CString name = MakeMtsFileName(file.firstLba);
  file.name = DuplicateFileName(name.GetString(), size_t(name.GetLength()));
  return true;
}

CString MakeMtsFileName(UINT64 firstSector) {
  return FormatText(u"0x%llX.mts", static_cast<unsigned long long>(firstSector));
}

DWORD JoinMtsFragments(const SectorInfoVector& records, PartInfo& source) {
  MtsFragmentPool pool(CollectMtsFragments(records));
  DWORD added = 0;
  while (!pool.Empty()) {
    MtsChain chain{pool.TakeChainStart()};
    ExtendMtsChain(pool, chain);
    TraceChain(chain);
    FileInfo file;
    // A chain that yields no file is still consumed; its fragments do not return to the pool.
    if (!MakeMtsFileInfo(file, chain)) continue;
    if (file.size <= MTS_VIDEO_MIN_BYTES) {
      FreeFileInfo(&file);
      continue;
    }
    if (AddRebuiltVideo(source, file, MTS_FILE_TYPE)) ++added;
  }
  return added;
}

bool ReassembleMtsVideos(const ScanRun& run, const CString& devicePath, std::vector<PartInfo>& sources) {
  PostProgressText(GetLangText(u"ReassemVideo"), GetLangText(u"HandFoundInfo"));
  PartInfo s = MakeVideoFileSource(devicePath);
  SectorInfoVector records;
  CollectSectorInfo(run, records, false, nullptr);
  // The source is appended even when no video was added.
  JoinMtsFragments(records, s);
  sources.push_back(s);
  return true;
}
