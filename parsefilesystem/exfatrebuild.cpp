// exFAT rebuild at the end of the scan: which found entry-set runs are read, into which source
// and folder. Reading the entries themselves is the exFAT parser's.
#include "parsefilesystem/exfatrebuild.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "core/config.h"
#include "core/progress.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/clusterowners.h"
#include "parsefilesystem/exfatlayout.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parseexfat.h"
#include "sources/fileinfo.h"
#include "sources/recyclebin.h"

namespace {

using SetList = std::vector<ExfatEntrySet>;
using LostRows = std::vector<std::pair<UINT64, DWORD>>;

bool Stopped(const ScanState* state) { return state && state->load() == SCAN_STOP; }

// The normal-files half of a deleted split is passed over: its deleted-files twin takes the sets.
bool IsSplitTwinFirst(const std::vector<PartInfo>& parts, size_t i) {
  const PartInfo& p = parts[i];
  if (p.fileTable.deletedSplit != 1 || i + 1 >= parts.size()) return false;
  const PartInfo& q = parts[i + 1];
  return q.fileTable.deletedSplit == 2 && q.firstSector == p.firstSector && q.sectorCount == p.sectorCount &&
         q.volumePath == p.volumePath;
}

// Heap start on the device and the cluster shift of a known partition; false when unusable.
bool PartHeap(const PartInfo& p, UINT64& heapStart, DWORD& shift) {
  shift = p.bootSector[109];
  if (shift > EXFAT_MAX_CLUSTER_SHIFT) return false;
  heapStart = p.firstSector + Le32(p.bootSector + 88);
  return true;
}

UINT64 PartEnd(const PartInfo& p) { return p.firstSector + p.sectorCount; }

// Found sets count sectors of the scanned device: only partitions read through that device
// share its numbering (a mounted volume opened as its own device does not).
bool OnDevice(const PartInfo& p, const CString& devicePath) { return p.devicePath == devicePath; }

// A lost folder for a set under the root: named after its cluster, keyed by its sector as the
// parser keys folder records (relative to the source's first sector), so MergeLostDirs can
// put it back under the folder record that names it.
DWORD AddSetFolder(PartInfo& part, UINT64 heapStart, DWORD spc, UINT64 firstSector) {
  const UINT64 cluster = (firstSector - heapStart) / spc + 2;
  return part.AddLostDir(ROOT_FOLDER_INDEX, DWORD(std::min<UINT64>(cluster, 0xFFFFFFFF)),
                         firstSector - part.firstSector);
}

void AddFoundSetsToExfatParts(ScanState* state, DeviceHandle& device, const CString& devicePath,
                              SetList& sets, std::vector<PartInfo>& parts) {
  for (size_t i = 0; i < parts.size() && !sets.empty(); ++i) {
    PartInfo& p = parts[i];
    if (p.fsCode != FS_EXFAT || !OnDevice(p, devicePath) || IsSplitTwinFirst(parts, i)) continue;
    UINT64 heap = 0;
    DWORD shift = 0;
    if (!PartHeap(p, heap, shift) || shift == 0) continue;
    const DWORD spc = 1u << shift;
    const bool mounted = !p.volumePath.IsEmpty();
    SetList selected, rest;
    for (const ExfatEntrySet& s : sets) {
      const bool take = s.firstSector >= heap && s.firstSector < PartEnd(p) &&
                        (s.firstSector - heap) % spc == 0 && s.highestCluster <= (p.sectorCount >> shift) &&
                        s.earliest >= p.earliestTime && (mounted || s.earliest <= p.latestTime);
      (take ? selected : rest).push_back(s);
    }
    sets.swap(rest);
    for (const ExfatEntrySet& s : selected) {
      const DWORD dir = AddSetFolder(p, heap, spc, s.firstSector);
      if (dir) WalkExfatSetRun(state, device, p, s.firstSector, s.sectors, dir);
    }
    // The found sets' files hold their clusters as the listed ones do.
    if (!selected.empty()) NoteClusterOwners(p);
  }
}

void InitRebuiltSource(PartInfo& p, const CString& devicePath) {
  p.Reset();
  p.fsCode = FS_EXFAT_REBUILT;
  p.kind = PART_KIND_RAWPART;
  p.fsName = u"exFAT";
  p.devicePath = devicePath;
}

void FinishRebuiltSource(PartInfo& p, const LostRows& rows) {
  p.MergeLostDirs(rows);
  MergeRecycledFolders(p);
  p.LinkFolders(TRUE);  // rebuilds the recycle bin too
  p.caption = FormatVolumeCaption(p);
}

// The boot region is gone: the root's volume-label entry names the volume.
void TakeRootLabel(DeviceHandle& device, const ExfatEntrySet& root, DWORD spc, PartInfo& p) {
  const DWORD count = std::max<DWORD>(1, std::min({root.sectors, spc, EXFAT_SET_RUN_SECTORS_MAX}));
  std::vector<BYTE> buffer(size_t(count) * SECTOR_BYTES);
  if (ReadSectors(device, buffer.data(), root.firstSector, count))
    ExfatLabelIn(buffer.data(), buffer.size(), p.label);
}

void BuildRebuiltExfatPart(ScanState* state, DeviceHandle& device, const CString& devicePath,
                           UINT64 heapStart, DWORD spc, const SetList& sets, std::vector<PartInfo>& parts) {
  PartInfo p;
  InitRebuiltSource(p, devicePath);
  p.firstSector = 0;
  p.sectorCount = UNKNOWN_END_SECTORS;
  PutLe32(p.bootSector + 88, DWORD(heapStart));
  DWORD shift = 0;
  while ((1u << shift) < spc && shift < 31) ++shift;
  if (spc < (1u << 20)) p.bootSector[109] = BYTE(shift);
  p.AddStandardFolders();
  LostRows rows;
  for (const ExfatEntrySet& s : sets) {
    // A set before the heap cannot be one of this volume's directories.
    if (s.firstSector < heapStart) continue;
    const DWORD dir =
        s.sectorKind == 1 ? DWORD(ROOT_FOLDER_INDEX) : AddSetFolder(p, heapStart, spc, s.firstSector);
    if (dir && WalkExfatSetRun(state, device, p, s.firstSector, s.sectors, dir))
      rows.push_back({s.firstSector, dir});
    if (s.sectorKind == 1 && p.label.IsEmpty()) TakeRootLabel(device, s, spc, p);
  }
  // Nothing read (every set walked already, or a stop request): no empty source.
  if (rows.empty()) {
    p.FreeFiles();
    return;
  }
  FinishRebuiltSource(p, rows);
  parts.push_back(p);
}

std::vector<ExfatFileKey> CollectCarvedFileKeys(const std::vector<ExfatCarvedFile>& carved) {
  std::vector<ExfatFileKey> keys;
  for (const ExfatCarvedFile& f : carved)
    if (IsExfatMatchType(f.typeId)) keys.push_back({0, f.typeId, f.firstSector, 0, f.size});
  std::sort(keys.begin(), keys.end(), CompareExfatKeys);
  return keys;
}

void BuildExfatPartsFromGroups(ScanState* state, DeviceHandle& device, const CString& devicePath,
                               SetList& sets, const std::vector<ExfatVolumeGroup>& groups,
                               std::vector<PartInfo>& parts) {
  const ExfatWalkedSectors before = CopyParsedExfatLbas();
  std::vector<bool> used(sets.size(), false);
  for (const ExfatVolumeGroup& g : groups) {
    if (g.firstSet > g.lastSet || g.lastSet >= sets.size()) continue;
    // The boot-sector copy holds the heap start in 32 bits: a volume beyond that is not built.
    if (g.heapStart > 0xFFFFFFFFull || g.sectorsPerCluster == 0) continue;
    RestoreParsedExfatLbas(before);  // every volume starts from the same walked sectors
    const SetList member(sets.begin() + g.firstSet, sets.begin() + g.lastSet + 1);
    BuildRebuiltExfatPart(state, device, devicePath, g.heapStart, g.sectorsPerCluster, member, parts);
    for (DWORD k = g.firstSet; k <= g.lastSet; ++k) used[k] = true;
  }
  SetList rest;
  for (size_t k = 0; k < sets.size(); ++k)
    if (used[k])
      AddParsedExfatLba(sets[k].firstSector);
    else
      rest.push_back(sets[k]);
  sets.swap(rest);
}

void BuildExfatPartsFromSets(ScanState* state, DeviceHandle& device, const CString& devicePath, SetList& sets,
                             const std::vector<ExfatCarvedFile>& carved, std::vector<PartInfo>& parts) {
  const std::vector<ExfatFileKey> keys = CollectCarvedFileKeys(carved);
  if (keys.empty()) return;
  std::vector<ExfatVolumeGroup> groups = SolveExfatGroups(sets, GroupSetsByClusterSize(sets), keys);
  if (groups.empty()) return;
  AdjustExfatGroupBounds(sets, groups);
  BuildExfatPartsFromGroups(state, device, devicePath, sets, groups, parts);
}

void BuildExfatCopiesForNewSets(ScanState* state, DeviceHandle& device, const CString& devicePath,
                                SetList& sets, std::vector<PartInfo>& parts) {
  std::set<std::tuple<UINT64, DWORD, DWORD>> seen;
  const size_t known = parts.size();
  for (size_t i = 0; i < known && !sets.empty(); ++i) {
    if (parts[i].fsCode != FS_EXFAT || !OnDevice(parts[i], devicePath) || IsSplitTwinFirst(parts, i))
      continue;
    UINT64 heap = 0;
    DWORD shift = 0;
    if (!PartHeap(parts[i], heap, shift)) continue;
    if (!seen.insert({parts[i].firstSector, Le32(parts[i].bootSector + 88), shift}).second) continue;
    const DWORD spc = 1u << shift;
    SetList selected, rest;
    for (const ExfatEntrySet& s : sets) {
      const bool take = s.firstSector >= heap && s.firstSector < PartEnd(parts[i]) &&
                        s.highestCluster <= (parts[i].sectorCount >> shift) &&
                        !IsExfatLbaParsed(s.firstSector);
      (take ? selected : rest).push_back(s);
    }
    sets.swap(rest);
    if (selected.empty()) continue;
    // A fresh record: a copy of the partition would share its file table.
    PartInfo copy;
    InitRebuiltSource(copy, parts[i].devicePath);
    copy.firstSector = parts[i].firstSector;
    copy.sectorCount = parts[i].sectorCount;
    copy.diskStartSector = parts[i].diskStartSector;
    copy.deviceSectors = parts[i].deviceSectors;
    copy.label = parts[i].label;
    copy.rebuiltStartSector = parts[i].firstSector;
    copy.rebuiltStartKnown = 1;
    std::copy(std::begin(parts[i].bootSector), std::end(parts[i].bootSector), copy.bootSector);
    copy.AddStandardFolders();
    LostRows rows;
    for (const ExfatEntrySet& s : selected) {
      const DWORD dir = AddSetFolder(copy, heap, spc, s.firstSector);
      if (dir && WalkExfatSetRun(state, device, copy, s.firstSector, s.sectors, dir))
        rows.push_back({s.firstSector - copy.firstSector, dir});
    }
    if (rows.empty()) {
      copy.FreeFiles();
      continue;
    }
    FinishRebuiltSource(copy, rows);
    parts.push_back(copy);
  }
}

// Volumes whose boot regions no longer place them: each found root folder that no listed volume
// holds places its volume from the bitmap, up-case table and table around it, which is then read
// as any other.
void PlaceExfatPartsFromRoots(ScanState* state, DeviceHandle& device, const CString& devicePath,
                              const SetList& sets, std::vector<PartInfo>& parts) {
  for (const ExfatEntrySet& s : sets) {
    if (Stopped(state)) return;
    if (s.sectorKind != 1 || IsExfatLbaParsed(s.firstSector)) continue;
    PartInfo p;
    if (!PlaceExfatFromRoot(device, s.firstSector, p)) continue;
    p.devicePath = devicePath;
    p.AddStandardFolders();
    if (!ParseExfatVolume(state, device, p) || p.NextIndex() <= ROOT_FOLDER_INDEX + 1) {
      p.FreeFiles();
      continue;
    }
    p.LinkFolders(TRUE);
    MergeRecycledFolders(p);
    FillExfatPartInfo(device, p);
    p.caption = FormatVolumeCaption(p);
    parts.push_back(p);
  }
}

}  // namespace

bool WalkExfatSetRun(ScanState* state, DeviceHandle& device, PartInfo& part, UINT64 firstSector, DWORD count,
                     DWORD parent) {
  if (Stopped(state) || count == 0 || IsExfatLbaParsed(firstSector)) return false;
  AddParsedExfatLba(firstSector);
  // The count comes from found (or saved) data: never more than the largest directory.
  count = std::min(count, EXFAT_SET_RUN_SECTORS_MAX);
  std::vector<BYTE> buffer(size_t(count) * SECTOR_BYTES);
  ReadSectors(device, buffer.data(), firstSector, count);
  if (Stopped(state)) return false;
  AddParsedExfatRun(firstSector, count);
  ParseExfatDirEntries(part, buffer.data(), buffer.size(), parent, TRUE, nullptr);
  return true;
}

bool GetExfatPartInfo(ScanState* state, DeviceHandle& device, const CString& devicePath, SetList sets,
                      const std::vector<ExfatCarvedFile>& carved, std::vector<PartInfo>& parts) {
  PostProgressText(GetLangText(u"PrepairRecoverFile"), GetLangText(u"GetExfatPartInfo"));
  sets.erase(std::remove_if(sets.begin(), sets.end(),
                            [](const ExfatEntrySet& s) { return IsExfatLbaParsed(s.firstSector); }),
             sets.end());
  if (sets.empty()) return false;
  std::stable_sort(sets.begin(), sets.end(), [](const ExfatEntrySet& a, const ExfatEntrySet& b) {
    return a.firstSector < b.firstSector;
  });
  PlaceExfatPartsFromRoots(state, device, devicePath, sets, parts);
  AddFoundSetsToExfatParts(state, device, devicePath, sets, parts);
  if (!sets.empty()) BuildExfatPartsFromSets(state, device, devicePath, sets, carved, parts);
  if (!sets.empty()) BuildExfatCopiesForNewSets(state, device, devicePath, sets, parts);
  return true;
}
