// Reassembly of MTS videos from the fragments the video-fragment scan filed: a fragment goes
// right before or after a chain when every tracked PID's counter follows on (a PID neither has
// seen is passed over, a stream need not carry all four), and each chain of more than 1 MiB
// becomes a found file made of its fragments' device runs.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "scan/mtsfragment.h"
#include "scan/sectorinfo.h"
#include "sources/fileinfo.h"
#include "sources/partinfo.h"

constexpr DWORD MTS_FILE_TYPE = FT_MTS;           // mts in the type catalogue
constexpr UINT64 MTS_VIDEO_MIN_BYTES = 0x100000;  // a video must be larger than this

using MtsChain = std::deque<MtsFragmentInfo>;

// The fragments not in a chain yet, in the order they were collected, indexed by the counters a
// neighbour in a chain must have.
struct ScanRun;

class MtsFragmentPool {
 public:
  explicit MtsFragmentPool(std::vector<MtsFragmentInfo> fragments);
  bool Empty() const { return m_alive.empty(); }
  // The first fragment whose PAT, video and audio counters start at 0, else the first one.
  MtsFragmentInfo TakeChainStart();
  // The first fragment that goes right before head (its last counters plus one are head's first
  // ones) or, failing that, right after tail (tail's last counters plus one are its first ones).
  // A PID that neither side has seen matches; one seen on one side only does not. False when no
  // fragment fits.
  bool TakeNeighbour(const MtsFragmentInfo& head, const MtsFragmentInfo& tail, MtsFragmentInfo& out,
                     bool& front);

 private:
  void Remove(size_t i);
  std::vector<MtsFragmentInfo> m_fragments;
  std::set<size_t> m_alive, m_starts;
  std::map<DWORD, std::set<size_t>> m_byNext;   // key of (last + 1) mod 16 and the PIDs seen
  std::map<DWORD, std::set<size_t>> m_byFirst;  // key of the first counters and the PIDs seen
};

// The fragment records (kinds 207 and 208) of records, in their order.
std::vector<MtsFragmentInfo> CollectMtsFragments(const SectorInfoVector& records);
// Moves every fragment that joins the chain into it, at its head or tail.
void ExtendMtsChain(MtsFragmentPool& pool, MtsChain& chain);
// Builds the chains of the fragment records and adds their videos to source; the number added.
DWORD JoinMtsFragments(const SectorInfoVector& records, PartInfo& source);
// A found mts file whose RunPair list holds one run per fragment in chain order; false for an
// empty chain.
bool MakeMtsFileInfo(FileInfo& file, const MtsChain& chain);
// "0x1A2B00.mts": the first fragment's first sector in upper-case hexadecimal.
CString MakeMtsFileName(UINT64 firstSector);
// The end of an MTS job on the device at devicePath: a "VideoFile" source with the videos of the
// scan's fragment records, appended to sources. True.
bool ReassembleMtsVideos(const ScanRun& run, const CString& devicePath, std::vector<PartInfo>& sources);
