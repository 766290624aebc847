#include "scan/endscan.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/memory.h"
#include "core/progress.h"
#include "core/report.h"
#include "core/uihooks.h"
#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/enumerate.h"
#include "parsefilesystem/ntfsbitmap.h"
#include "parsefilesystem/ntfsearlier.h"
#include "parsefilesystem/ntfsorder.h"
#include "parsefilesystem/ntfsrebuild.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/parttable.h"
#include "parsefilesystem/runlist.h"
#include "scan/blockanalysis.h"
#include "scan/deepscanjob.h"
#include "scan/exfatscan.h"
#include "scan/fatfoundrecords.h"
#include "scan/foundsource.h"
#include "scan/mp4rebuild.h"
#include "scan/ntfsfoundrecords.h"
#include "scan/rebuiltplace.h"
#include "scan/scanfindings.h"
#include "scan/scanrun.h"
#include "sources/deletedsplit.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/sourcelists.h"

namespace {

void PostStep(const char16_t* key) { PostProgressText(GetLangText(u"PrepairRecoverFile"), GetLangText(key)); }

bool NoPickFile() { return GetBaseCfg(u"NoPickFile") == u"1"; }

bool IsDeletedFilesMode(int mode) { return mode == MODE_DELETED || mode == MODE_RECYCLE_BIN; }

// A folder or desktop source that is a volume's root: its partitions are the real ones already.
bool IsVolumeRootFolder(const PartInfo& source) {
  return (source.kind == PART_KIND_FOLDER || source.kind == PART_KIND_DESKTOP) && !IsSubFolderSource(source);
}

// The path inside its volume of a folder source ("/Photos/2019").
CString FolderInsideVolume(const PartInfo& source) {
  std::string path = source.sourcePath.ToUtf8(), root = source.volumePath.ToUtf8();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root != "/" && path.compare(0, root.size(), root) == 0) path.erase(0, root.size());
  return CString::FromUtf8(path);
}

CString DiskDevicePath(DWORD diskNumber) {
  PartInfoVector disks;
  CopyDiskList(disks);
  for (const PartInfo& d : disks)
    if (d.diskNumber == diskNumber) return d.devicePath;
  return CString();
}

std::shared_ptr<const std::vector<BYTE>> SectorBytes(const SectorInfo& r) {
  switch (r.kind) {
    case KEY_MBR:
    case KEY_EBR:
    case KEY_NTFS_DBR:
    case KEY_FAT16_DBR:
    case KEY_FAT32_DBR:
    case KEY_EXFAT_DBR:
      if (const SectorCopy* c = r.Payload<SectorCopy>())
        return std::make_shared<const std::vector<BYTE>>(c->begin(), c->end());
      return nullptr;
    default:
      return nullptr;
  }
}

// Whether a parsed volume lists any entry of its own beside the root and lost folders.
bool ListsEntries(const PartInfo& part) {
  for (DWORD i = std::max(ROOT_FOLDER_INDEX, LOST_FOLDER_INDEX) + 1; i < part.NextIndex(); ++i)
    if (part.GetFile(i, TRUE)) return true;
  return false;
}

// An NTFS volume whose boot sector was read but whose $MFT runs held in neither copy of record
// 0: its records can still come from the scan's found ones, as a volume's whose record 0 is gone.
struct RefusedNtfs {
  PartInfo placing;                        // devicePath, firstSector and diskStartSector only
  UINT64 mftSector = 0, mirrorSector = 0;  // the two copies of record 0, from firstSector
};
std::mutex RefusedNtfsLock;
std::vector<RefusedNtfs>& RefusedNtfsVolumes = *new std::vector<RefusedNtfs>;

void NoteRefusedNtfs(const PartInfo& part) {
  RefusedNtfs r;
  r.placing.devicePath = part.devicePath;
  r.placing.firstSector = part.firstSector;
  r.placing.diskStartSector = part.diskStartSector;
  const DWORD spc = PartClusterSectors(part);
  r.mftSector = Le64(part.bootSector + 48) * spc;
  r.mirrorSector = Le64(part.bootSector + 56) * spc;
  std::lock_guard<std::mutex> lock(RefusedNtfsLock);
  RefusedNtfsVolumes.push_back(std::move(r));
}

// Parses a volume; one that reads failed on and that lists nothing is counted as unreadable,
// never dropped as if it were empty.
BOOL ParseVolumeCounted(ScanRun& run, ScanState* state, PartInfo& part, IndexEntries indexEntries) {
  const uint32_t failsBefore = OtherReadFailCount.load();
  RunFindings findings(run);
  const BOOL parsed = ParsePartFileSys(state, part, indexEntries, &findings);
  const bool stopped = state && state->load() == SCAN_STOP;
  if (OtherReadFailCount.load() != failsBefore && !ListsEntries(part) && !stopped)
    ++VolumesUnreadable;
  else if (!parsed && !stopped && part.fsCode == FS_NTFS && NtfsMftRunsRefused(part))
    NoteRefusedNtfs(part);
  return parsed;
}

// The found copies of record 0 of the volumes whose $MFT runs were refused are left out: the
// volume is then placed from its other found records, which its damaged runs would misplace.
void DropRefusedRecord0s(const PartInfo& source, std::vector<NtfsFoundRecord>& found) {
  std::vector<UINT64> sectors;
  {
    std::lock_guard<std::mutex> lock(RefusedNtfsLock);
    for (const RefusedNtfs& r : RefusedNtfsVolumes) {
      const UINT64 first = StartInSource(r.placing, source);
      sectors.push_back(first + r.mftSector);
      sectors.push_back(first + r.mirrorSector);
    }
  }
  if (sectors.empty()) return;
  std::erase_if(found, [&](const NtfsFoundRecord& f) {
    return f.hit && f.hit->recordNumber == 0 &&
           std::find(sectors.begin(), sectors.end(), f.start) != sectors.end();
  });
}

// A refused volume that no source lists, however it was placed, is told as one not read.
void CountRefusedNtfs(const PartInfo& source, const std::vector<PartInfo>& out) {
  std::vector<UINT64> told;
  std::lock_guard<std::mutex> lock(RefusedNtfsLock);
  for (const RefusedNtfs& r : RefusedNtfsVolumes) {
    const UINT64 first = StartInSource(r.placing, source);
    const bool listed = std::any_of(out.begin(), out.end(), [&](const PartInfo& p) {
      return p.fsCode == FS_NTFS && ListsEntries(p) && StartInSource(p, source) == first;
    });
    if (listed || std::find(told.begin(), told.end(), first) != told.end()) continue;
    told.push_back(first);
    ++VolumesUnreadable;
  }
  RefusedNtfsVolumes.clear();
}

bool DropsRecord(DWORD kind) {
  return kind == KEY_FILE_RECORD || kind == KEY_DIR_ENTRY || kind == KEY_FAT_DIR ||
         kind == KEY_EXFAT_DIR_ENTRY;
}

// The partition-table sectors the scan found, with their bytes, and the device's own table.
std::vector<FoundStructure> FoundTableSectors(DeviceHandle& device, const SectorInfoVector& records) {
  std::vector<FoundStructure> tables;
  auto first = std::make_shared<std::vector<BYTE>>(SECTOR_BYTES);
  if (ReadSectors(device, first->data(), 0, 1)) tables.push_back({BYTE(KEY_MBR), 0, first});
  for (const SectorInfo& r : records)
    if (r.kind == KEY_MBR || r.kind == KEY_EBR) tables.push_back({BYTE(r.kind), r.start, SectorBytes(r)});
  return tables;
}

}  // namespace

UINT64 StartInSource(const PartInfo& part, const PartInfo& source) {
  if (part.devicePath == source.devicePath) return part.firstSector;
  return part.diskStartSector - source.diskStartSector + source.firstSector;
}

namespace {

// Lists carved files in the found-files source under one lock, those inside a volume shown
// beside it too: the found files list while scanning what they list at the end. The windows
// learn of it from the result page's periodic refresh.
template <class EachFile>
void ListCarvedFiles(EachFile&& each) {
  FileStore& store = TheFileStore();
  bool added = false;
  {
    auto guard = store.Lock();
    PartInfo* found =
        store.SourceCount() > FOUND_FILES_SOURCE ? store.SourceRecord(FOUND_FILES_SOURCE) : nullptr;
    if (!found) return;
    each([&](UINT64 start, UINT64 size, DWORD type, const std::shared_ptr<void>& payload) {
      if (!store.ShowsType(type)) return;
      if (AddCarvedFile(*found, start, size, type, payload)) added = true;  // counted as it is linked
    });
  }
  if (added) store.NoteFoundFilesChanged();
}

// A hit validated at once, with a size: listable now. The others wait for a later validation
// or for the end of the scan, which sizes them.
bool ListableAtOnce(const SectorInfo& r) {
  return r.kind < FIRST_NON_FILE_KIND && r.state == VALID_OK && r.size != 0;
}

}  // namespace

void ShowCarvedFileWhileScanning(UINT64 start, UINT64 size, DWORD type,
                                 const std::shared_ptr<void>& payload) {
  ListCarvedFiles([&](auto&& list) { list(start, size, type, payload); });
}

void ShowBlockFiles(const SectorInfoVector& records) {
  ListCarvedFiles([&](auto&& list) {
    for (const SectorInfo& r : records)
      if (ListableAtOnce(r)) list(r.start, r.size, r.kind, r.payload);
  });
}

void ReplaySavedFoundFiles(const ScanRun& run, const PartInfo& source) {
  SectorInfoVector all;
  CollectSectorInfo(run, all, false, &source);
  ShowBlockFiles(all);
}

void ListedVolumes::Free() {
  for (PartInfo& p : parts) p.FreeFiles();
  parts.clear();
}

bool DiskFileScanHandEnd(DeepScanJob& job, ListedVolumes& listed, std::vector<PartInfo>& out) {
  out.clear();
  // The store is rebuilt from scratch here: volumes shown while scanning are parsed again, so
  // their directories must not count as read already (they would come back empty and vanish).
  ResetParsedFatLbas();
  ResetParsedExfatLbas();
  VolumesUnreadable = 0;
  FileRecordReadFails = 0;
  {
    std::lock_guard<std::mutex> lock(RefusedNtfsLock);
    RefusedNtfsVolumes.clear();
  }
  PostStep(u"HandFoundInfo");
  const PartInfo& source = job.source;
  SectorInfoVector records;
  if (IsDeletedFilesMode(job.mode))
    CollectScanRecords(records, job.run, source, job.param);
  else
    CollectSectorInfo(job.run, records, false, &source);
  FilterRecordsByOptions(job.param, records);
  SizeUnsizedRecords(job.run, source, job.mode, records);
  const bool result = HandFileTagFinded(job, records, listed, out);
  PlaceIndxFiles(source.devicePath, out);
  return result;
}

bool HandFileTagFinded(DeepScanJob& job, SectorInfoVector& records, ListedVolumes& listed,
                       std::vector<PartInfo>& out) {
  ScanState* state = &job.state;
  const PartInfo& source = job.source;
  const DeepScanParam& param = job.param;
  DeviceHandle device;
  if (!OpenDeviceFile(source.devicePath, device, TRUE)) {
    if (source.devicePath.IsEmpty()) return false;
    // The source went away or is another medium now: what the scan found is offered all the
    // same, and the end of scan says the device was lost. Nothing can be parsed again: the
    // volumes stand as they were listed while scanning, read from the medium they name, which
    // every open refuses until the same one is back.
    ScanSourceLost = 1;
    MakeFindFileSource(source.devicePath, records, out);
    out.insert(out.end(), listed.parts.begin(), listed.parts.end());
    listed.parts.clear();
    DropDuplicateCarvedFiles(param, out);
    SplitLargeLostFolders(out);
    return !out.empty();
  }
  // Parsed again below from the source, with what the scan found since.
  listed.Free();
  // Closed on every path: nothing keeps the source open once the sources are built.
  struct Closer {
    DeviceHandle& h;
    ~Closer() { CloseDevice(h); }
  } closer{device};
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    MftMirrRunList.clear();
    IndxLbaList.clear();
  }
  PostStep(u"HandFileTagFinded");
  MakeFindFileSource(source.devicePath, records, out);
  ListRealPartitions(job.run, state, source, job.mode, out, IndexEntries::Place);
  if (!IsVolumeRootFolder(source)) {
    // Read once: the found volumes, the NTFS rebuild and the placing of rebuilt volumes all ask
    // where partitions begin.
    const std::vector<FoundStructure> tables = FoundTableSectors(device, records);
    std::vector<PartInfo> found;
    const size_t listedCount = out.size();
    ParseFoundFileSys(job.run, source, param, state, records, tables, out, found, device);
    out.insert(out.end(), found.begin(), found.end());
    if (param.options[OPT_NTFS_SEARCH]) {
      if (GetSoftCfg(u"ParseFileSys") == u"1" && param.options[OPT_NTFS])
        RebuildNtfsVolumes(job.run, state, source, device, records, tables, out);
      RunFindings findings(job.run);
      RebuildFatFromScan(device, ToFatFoundRecords(records), out, &findings);
      // The exFAT rebuild lists file systems: it follows the parsing switch as the parsers do.
      if (GetSoftCfg(u"ParseFileSys") == u"1")
        RebuildExfatFromScan(state, device, source.devicePath, records, out);
      PlaceRebuiltVolumes(device, tables, source.devicePath, out);
    }
    NoteSectorsLaterVolumesHold(state, source, device, tables, listedCount, out);
  }
  CountRefusedNtfs(source, out);
  // The boot sectors of the volumes listed join what tells this medium from another one later.
  for (const PartInfo& p : out)
    if (p.devicePath == source.devicePath && (p.fsCode == FS_NTFS || IsFatFs(p) || p.fsCode == FS_EXFAT))
      ExpectSectorOnMedium(device, p.firstSector);
  DropDuplicateCarvedFiles(param, out);
  DropThinPartitions(out);
  ReassembleMp4Videos(job.run.videos, source, out);
  SplitLargeLostFolders(out);
  return !out.empty();
}

namespace {

// The sectors of the found volume (on the scanned source) that the live volumes beginning
// elsewhere hold: an NTFS volume its allocated clusters, any other the whole of it. A live
// volume whose own data holds the found one's boot sector may keep it in a file (an image):
// nothing is taken then.
std::vector<SectorSpan> SectorsLiveVolumesHold(ScanState* state, const PartInfo& source,
                                               const PartInfo& found,
                                               const std::vector<const PartInfo*>& lives) {
  const UINT64 first = found.firstSector, end = first + VolumeSpanSectors(found);
  std::vector<SectorSpan> taken;
  std::vector<UINT64> seen;  // a volume's existing and deleted files are two sources of it
  for (const PartInfo* each : lives) {
    const PartInfo& live = *each;
    if (live.fsCode != FS_NTFS && !IsFatFs(live) && live.fsCode != FS_EXFAT) continue;
    const UINT64 start = StartInSource(live, source), span = VolumeSpanSectors(live);
    if (span == 0 || start == first || start >= end || start + span <= first) continue;
    if (std::find(seen.begin(), seen.end(), start) != seen.end()) continue;
    seen.push_back(start);
    const bool bootInside = first >= start && first - start < span;
    std::vector<SectorSpan> held;
    if (live.fsCode == FS_NTFS && NtfsAllocatedSpans(state, live, start, first, end, held)) {
      if (SpansHoldSector(held, first)) continue;
    } else if (bootInside) {
      continue;
    } else {
      held.push_back({start, span});
    }
    taken.insert(taken.end(), held.begin(), held.end());
  }
  return MergeSectorSpans(std::move(taken), first, end);
}

}  // namespace

void ParseFoundFileSys(ScanRun& run, const PartInfo& source, const DeepScanParam& param, ScanState* state,
                       SectorInfoVector& records, const std::vector<FoundStructure>& tables,
                       const std::vector<PartInfo>& listed, std::vector<PartInfo>& result,
                       DeviceHandle& device) {
  std::vector<PartInfo> v;
  OrganizePartKeyInfo(run, records, device, v);
  for (PartInfo& p : v) p.devicePath = source.devicePath;
  FilterFoundPartitions(source, param, v);
  for (PartInfo& p : v) {
    ParseVolumeCounted(run, state, p, IndexEntries::Place);
    NoteKnownPartStart(run, p.firstSector);
  }
  MarkParsedKeyInfo(records);
  AddFoundPartitions(v, result);
}

void NoteSectorsLaterVolumesHold(ScanState* state, const PartInfo& source, DeviceHandle& device,
                                 const std::vector<FoundStructure>& tables, size_t listedCount,
                                 std::vector<PartInfo>& parts) {
  // The live volumes: those listed, and those found where a partition entry begins. A found NTFS
  // volume no entry begins at that one of them overlaps is an earlier one, whatever placed it: its
  // own boot sector, its backup, its found records or a rebuilt geometry.
  const std::vector<SectorSpan> entries = LaterPartitionSpans(device, tables, 0);
  auto entryStart = [&](const PartInfo& p) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const SectorSpan& e) { return e.first == p.firstSector; });
  };
  std::vector<const PartInfo*> live;
  std::vector<size_t> found;  // NTFS volumes of the source at no entry, one per start
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartInfo& p = parts[i];
    if (i < listedCount || (p.devicePath == source.devicePath && entryStart(p))) {
      live.push_back(&p);
      continue;
    }
    if (p.fsCode != FS_NTFS || p.devicePath != source.devicePath || p.takenSectors) continue;
    if (std::none_of(found.begin(), found.end(),
                     [&](size_t k) { return parts[k].firstSector == p.firstSector; }))
      found.push_back(i);
  }
  // Two found NTFS volumes at neither: the earlier one, by what they hold, keeps off the later
  // one's clusters; where nothing orders them, each keeps off the other's.
  std::vector<std::vector<const PartInfo*>> later(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    for (size_t j = i + 1; j < found.size(); ++j) {
      PartInfo &a = parts[found[i]], &b = parts[found[j]];
      if (!ListsEntries(a) || !ListsEntries(b)) continue;
      const NtfsOverlap order = OrderOverlappingNtfs(state, a, a.firstSector, b, b.firstSector);
      if (order == NtfsOverlap::SecondLater || order == NtfsOverlap::Unordered) later[i].push_back(&b);
      if (order == NtfsOverlap::FirstLater || order == NtfsOverlap::Unordered) later[j].push_back(&a);
    }
  for (size_t i = 0; i < found.size(); ++i) {
    const PartInfo& p = parts[found[i]];
    std::vector<const PartInfo*> over = live;
    over.insert(over.end(), later[i].begin(), later[i].end());
    std::vector<SectorSpan> taken = SectorsLiveVolumesHold(state, source, p, over);
    if (taken.empty()) continue;
    // The volume's existing and deleted files are two sources of it: both keep off those sectors.
    const auto shared = std::make_shared<const std::vector<SectorSpan>>(std::move(taken));
    for (PartInfo& q : parts)
      if (q.fsCode == FS_NTFS && q.devicePath == p.devicePath && q.firstSector == p.firstSector &&
          !q.takenSectors)
        q.takenSectors = shared;
  }
}

void AddFoundPartitions(std::vector<PartInfo>& parts, std::vector<PartInfo>& result) {
  if (NoPickFile()) {
    result.insert(result.end(), parts.begin(), parts.end());
    return;
  }
  for (PartInfo& p : parts) {
    PartInfo deleted;
    const bool split = PickDeletedFiles(p, deleted);
    result.push_back(p);
    if (split) result.push_back(deleted);
  }
}

void RebuildNtfsVolumes(ScanRun& run, ScanState* state, const PartInfo& source, DeviceHandle& device,
                        SectorInfoVector& records, const std::vector<FoundStructure>& tables,
                        std::vector<PartInfo>& out) {
  RunFindings findings(run);
  PostStep(u"FindFileByFragFileSys");
  std::vector<NtfsFoundRecord> found = ToNtfsFoundRecords(records);
  DropRefusedRecord0s(source, found);
  // Backup boot sectors of earlier volumes, and the tables that tell whose space lies past a
  // partition made smaller.
  std::vector<FoundStructure> boots;
  for (const SectorInfo& r : records)
    if (r.kind == KEY_NTFS_DBR) boots.push_back({BYTE(r.kind), r.start, SectorBytes(r)});
  std::vector<PartInfo> rebuilt;
  // A listed volume may sit on its own device: compared where it starts in the scanned source.
  std::vector<UINT64> listed;
  for (const PartInfo& p : out) {
    // A volume found by its boot sector whose MFT could not be walked lists nothing: its place
    // is left to the found records.
    if (p.fsCode != FS_NTFS || !ListsEntries(p)) continue;
    PartInfo live;
    live.firstSector = StartInSource(p, source);
    // Its existing and its deleted files are two sources of one volume.
    if (std::find(listed.begin(), listed.end(), live.firstSector) != listed.end()) continue;
    listed.push_back(live.firstSector);
    // It may have been formatted over another volume whose records it left behind its MFT.
    live.sectorCount = p.sectorCount;
    std::copy(std::begin(p.bootSector), std::end(p.bootSector), live.bootSector);
    PartInfo earlier;
    std::vector<SectorSpan> others = LaterPartitionSpans(device, tables, live.firstSector);
    for (const PartInfo& o : out)
      if (o.fsCode != FS_FOUNDFILES && o.sectorCount != 0 && StartInSource(o, source) > live.firstSector)
        others.push_back({StartInSource(o, source), o.sectorCount});
    if (BuildEarlierNtfsPart(state, device, source.devicePath, live, found, boots, others,
                             source.firstSector + source.sectorCount, earlier, &findings))
      rebuilt.push_back(earlier);
  }
  RebuildNtfsFromScan(state, device, source.devicePath, found, ToNtfsFoundIndx(records), source.firstSector,
                      source.firstSector + source.sectorCount, std::move(listed), rebuilt, &findings);
  if (rebuilt.empty()) return;
  for (const PartInfo& p : rebuilt) NoteKnownPartStart(run, p.firstSector);
  // The records the rebuilt volumes listed are not shown again as found pieces.
  MarkParsedKeyInfo(records);
  AddFoundPartitions(rebuilt, out);
}

void OrganizePartKeyInfo(ScanRun& run, SectorInfoVector& records, DeviceHandle& device,
                         std::vector<PartInfo>& out) {
  PostStep(u"OrganizePartKeyInfo");
  std::vector<FoundStructure> keys;
  for (const SectorInfo& r : records) {
    if (r.kind < KEY_MBR || r.kind > KEY_GPT || r.kind == KEY_FILE_RECORD || r.kind == KEY_FAT_DIR) continue;
    FoundStructure f;
    f.kind = r.kind;
    f.startSector = r.start;
    f.sector = SectorBytes(r);
    keys.push_back(std::move(f));
  }
  std::vector<PartInfo> parts;
  PartsFromTableHits(device, keys, parts);
  // One boot sector at a time: a volume whose confirming reads failed is counted, not dropped
  // as if its boot sector had been a false hit.
  for (const FoundStructure& f : keys) {
    const size_t before = parts.size();
    const uint32_t failsBefore = OtherReadFailCount.load();
    PartsFromBootHits(device, {f}, parts);
    if (parts.size() != before) continue;
    if (OtherReadFailCount.load() != failsBefore) {
      ++VolumesUnreadable;
      continue;
    }
    // A FAT16 boot sector whose tables and root folder all fail is a volume seen and dropped
    // (FAT32 has its folders to be rebuilt from): said, unless the volume is listed anyway.
    PartInfo probe;
    const auto at = [&](const PartInfo& p) { return p.firstSector == f.startSector; };
    if (f.kind == KEY_FAT16_DBR && f.sector && f.sector->size() >= SECTOR_BYTES &&
        !FindPartFromBootSector(device, f.sector->data(), f.startSector, probe) &&
        !IsKnownPartStart(run, f.startSector) && std::none_of(parts.begin(), parts.end(), at) &&
        std::none_of(out.begin(), out.end(), at))
      ++VolumesUnreadable;
  }
  for (PartInfo& p : parts) {
    // Some USB bridges put a "USBC" sector in front of the volume and shift it by one.
    if (p.firstSector > 0 && IsUsbcSector(device, p.firstSector - 1)) --p.firstSector;
    const bool listed = std::any_of(out.begin(), out.end(),
                                    [&](const PartInfo& o) { return o.firstSector == p.firstSector; });
    if (!listed && !IsKnownPartStart(run, p.firstSector)) out.push_back(p);
  }
}

void FilterFoundPartitions(const PartInfo& source, const DeepScanParam& param, std::vector<PartInfo>& parts) {
  const UINT64 lower = source.firstSector <= 0x400000 ? 0 : source.firstSector;
  const UINT64 upper = source.firstSector + source.sectorCount - 1;
  auto keep = [&](const PartInfo& p) {
    switch (p.fsCode) {
      case FS_NTFS:
        if (!param.options[OPT_NTFS]) return false;
        break;
      case FS_FAT16:
      case FS_FAT32:
        if (!param.options[OPT_FAT]) return false;
        break;
      case FS_EXFAT:
        if (!param.options[OPT_EXFAT]) return false;
        break;
      default:
        break;
    }
    return p.firstSector >= lower && p.firstSector <= upper;
  };
  std::vector<PartInfo> kept;
  for (PartInfo& p : parts) {
    if (keep(p))
      kept.push_back(p);
    else
      p.FreeFiles();
  }
  parts.swap(kept);
}

void ListRealPartitions(ScanRun& run, ScanState* state, const PartInfo& source, int mode,
                        std::vector<PartInfo>& out, IndexEntries indexEntries) {
  PartInfoVector list;
  if (!ListDiskPartitions(source, list)) return;
  for (PartInfo& p : list) {
    // Listed while its node refused us: read again, now perhaps through access lent since.
    const bool unread = p.fsCode == FS_NONE && FsCodeFromName(p.fsName) != FS_NONE;
    if (unread && !RereadVolumeInfo(p)) {
      // A file system we parse that cannot be read is said, not left out in silence.
      ++VolumesUnreadable;
      continue;
    }
    const CString disk = DiskDevicePath(p.diskNumber);
    // A partition of a disk the scan reads whole (or a range of) is read through the disk's
    // device at its place there, as the scan itself would find it: its files' sectors and the
    // structures it parses then count on the one device the scan reads, so a volume found again
    // at its start is the same one, and access lent for the disk reaches it too.
    if (p.volumePath.IsEmpty() || (!disk.IsEmpty() && disk == source.devicePath)) {
      if (disk.IsEmpty()) continue;
      p.devicePath = disk;
      p.firstSector = p.diskStartSector;
      if (disk == source.devicePath) p.deviceSectors = source.deviceSectors;
    }
    const UINT64 start = StartInSource(p, source);
    if (IsKnownPartStart(run, start) || !ParseVolumeCounted(run, state, p, indexEntries)) {
      // A parse stopped part-way holds what it had loaded (its table): nobody adopts it.
      p.FreeFiles();
      continue;
    }
    NoteKnownPartStart(run, start);
    AddParsedPartition(mode, source, p, out);
  }
}

void AddParsedPartition(int mode, const PartInfo& source, PartInfo& part, std::vector<PartInfo>& out) {
  if (NoPickFile()) {
    out.push_back(part);
  } else if ((source.kind == PART_KIND_FOLDER || source.kind == PART_KIND_DESKTOP) &&
             IsSubFolderSource(source)) {
    SplitDeletedFilesInFolder(part, mode, FolderInsideVolume(source), out);
  } else {
    SplitDeletedFiles(part, mode, out);
  }
}

void AddRealPartInfo(DeepScanJob& job) {
  ScanState* state = &job.state;
  const PartInfo& source = job.source;
  std::vector<PartInfo> parts;
  ListRealPartitions(job.run, state, source, job.mode, parts, IndexEntries::Skip);
  FileStore& store = TheFileStore();
  {
    // Every volume is parsed and counted before the first goes to the store.
    const AnalysisHandOver handOver;
    for (size_t i = 0; i < parts.size(); ++i) {
      store.AddPartSource(state, parts[i], TRUE);
      if (i == 0 && store.SourceCount() > FIRST_PART_SOURCE)
        store.Broadcast(nullptr, WM_STORE_SOURCESREADY, FIRST_PART_SOURCE, 0);
    }
  }
  ReportText(28, TRUE, u"Add real part info");
  ReplaySavedKeyInfo(job.run, state, source);
  // A resumed scan lists what it had found at once, after the volumes that may list it.
  ReplaySavedFoundFiles(job.run, source);
}

void ReplaySavedKeyInfo(ScanRun& run, ScanState* state, const PartInfo& source) {
  SectorInfoVector keys;
  CollectSectorInfo(run, keys, true, &source);
  for (const SectorInfo& r : keys) {
    if (r.kind != KEY_NTFS_DBR && r.kind != KEY_FAT16_DBR && r.kind != KEY_FAT32_DBR &&
        r.kind != KEY_EXFAT_DBR)
      continue;
    if (const SectorCopy* c = r.Payload<SectorCopy>())
      AddPartitionFromBootSector(run, state, source, c->data(), r.start, r.kind);
  }
}

void DropDuplicateCarvedFiles(const DeepScanParam& param, std::vector<PartInfo>& out) {
  if (!param.options[OPT_NO_DUPLICATES]) return;
  auto found =
      std::find_if(out.begin(), out.end(), [](const PartInfo& p) { return p.fsCode == FS_FOUNDFILES; });
  if (found == out.end()) return;
  // Every parser keeps a file's first data sector on the device in firstLba.
  std::vector<std::pair<UINT64, DWORD>> listed;
  for (const PartInfo& p : out) {
    if (p.fsCode == FS_FOUNDFILES) continue;
    for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p.NextIndex(); ++i) {
      const FileInfo* f = p.GetFile(i);
      if (!f || (f->Kind() != KIND_FILE && f->Kind() != KIND_DELETED_FILE) || f->firstLba == 0) continue;
      if (listed.size() == DUPLICATE_LIST_MAX) return;
      listed.emplace_back(f->firstLba, f->typeId);
    }
  }
  if (listed.size() < DUPLICATE_LIST_MIN) return;
  std::sort(listed.begin(), listed.end());
  bool dropped = false;
  for (DWORD i = FIRST_FOUND_FILE_INDEX; i < found->NextIndex(); ++i) {
    FileInfo* f = found->GetFile(i);
    if (!f || f->Kind() != KIND_FILE) continue;
    if (!std::binary_search(listed.begin(), listed.end(), std::make_pair(f->firstLba, DWORD(f->typeId))))
      continue;
    f->flags |= FILE_HIDDEN;
    dropped = true;
  }
  if (dropped) TidyTypeFolders(*found);
}

void DropThinPartitions(std::vector<PartInfo>& out) {
  if (out.size() <= THIN_PARTITION_SOURCES) return;
  std::vector<PartInfo> kept;
  for (PartInfo& p : out) {
    DWORD entries = 0;
    for (DWORD i = 2; i < p.NextIndex() && entries < THIN_PARTITION_ENTRIES; ++i) {
      const FileInfo* f = p.GetFile(i);
      if (!f || !f->name || f->name[0] == u'$') continue;
      // One file is data the user may have come for: a small volume is not a thin one.
      entries = f->IsFolder() ? entries + 1 : THIN_PARTITION_ENTRIES;
    }
    if (entries >= THIN_PARTITION_ENTRIES)
      kept.push_back(p);
    else
      p.FreeFiles();
  }
  out.swap(kept);
}

void SplitLargeLostFolders(std::vector<PartInfo>& out) {
  for (PartInfo& p : out) {
    if (p.NextIndex() <= LOST_FOLDER_INDEX + 1) continue;
    const FileInfo* lost = p.GetFile(LOST_FOLDER_INDEX);
    if (lost && lost->childCount > LOST_FOLDER_SPLIT_CHILDREN) p.SplitLostFolder();
  }
}

void MarkParsedKeyInfo(SectorInfoVector& records) {
  std::vector<UINT64> sectors, dirSectors;
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    for (const RunExtent& run : MftMirrRunList)
      for (UINT64 s = run.firstSector; s < run.firstSector + run.sectorCount; s += 2) sectors.push_back(s);
    dirSectors = IndxLbaList;
  }
  MarkRecordsAtSectors(records, std::move(sectors));
  MarkRecordsAtSectors(records, std::move(dirSectors));
}

void MarkRecordsAtSectors(SectorInfoVector& records, std::vector<UINT64> sectors) {
  std::sort(sectors.begin(), sectors.end());
  size_t s = 0, i = 0;
  while (i < records.size() && s < sectors.size()) {
    SectorInfo& r = records[i];
    if (!DropsRecord(r.kind)) {
      ++i;
      continue;
    }
    if (r.start == sectors[s]) {
      r.kind = FILE_TYPE_NONE;
      ++i;
      ++s;
    } else if (r.start < sectors[s]) {
      ++i;
    } else {
      ++s;
    }
  }
}

void PlaceIndxFiles(const CString& devicePath, std::vector<PartInfo>& out) {
  std::vector<FileInfo> files;
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    for (const FileInfo& e : IndxFileList) {
      FileInfo copy;
      if (!copy.CopyFrom(&e)) continue;
      copy.index = e.index;
      copy.parent = e.parent;
      copy.typeId = e.typeId;
      files.push_back(copy);
    }
  }
  if (!files.empty()) {
    // An entry whose data the scan matched lies in one partition: it is a file of that
    // partition's volumes only, never of another partition's.
    auto holds = [&](const PartInfo& p, const FileInfo& f) {
      return f.firstLba == 0 ||
             (p.devicePath == devicePath && VolumeSpanSectors(p) != 0 && StartsInVolume(p, f.firstLba));
    };
    // No volume's records took them: on a volume formatted again they are the earlier one's,
    // whose own records the live volume's took; else the deleted files of an NTFS volume.
    auto pick = [&](const FileInfo& f, auto&& fits) -> PartInfo* {
      for (PartInfo& p : out)
        if (fits(p) && holds(p, f) && p.fileTable.deletedSplit == 2) return &p;
      for (PartInfo& p : out)
        if (fits(p) && holds(p, f)) return &p;
      return nullptr;
    };
    std::vector<std::pair<PartInfo*, std::vector<FileInfo>>> placed;
    std::vector<FileInfo> others;
    for (FileInfo& f : files) {
      PartInfo* target = pick(f, [](const PartInfo& p) { return IsEarlierNtfsPart(p); });
      if (!target) target = pick(f, [](const PartInfo& p) { return p.fsCode == FS_NTFS; });
      // Records past a volume's MFT were never its files.
      if (target && !IsEarlierNtfsPart(*target)) {
        const UINT64 records = MftRecordCount(*target, PartMftRuns(*target));
        if (records > 0 && f.index >= records) target = nullptr;
      }
      if (!target) {
        others.push_back(f);
        continue;
      }
      auto it = std::find_if(placed.begin(), placed.end(), [&](const auto& e) { return e.first == target; });
      if (it == placed.end()) it = placed.insert(placed.end(), {target, {}});
      it->second.push_back(f);
    }
    for (auto& [target, entries] : placed) AddIndxFiles(*target, entries);
    if (!others.empty()) {
      PartInfo other;
      other.Reset();
      other.caption = other.label = u"OtherFile";
      other.fsCode = FS_NTFS;
      other.devicePath = devicePath;
      other.AddStandardFolders();
      AddIndxFiles(other, others);
      other.LinkFolders(TRUE);
      out.push_back(other);
    }
  }
  std::lock_guard<std::mutex> g(FsScanListsLock);
  for (FileInfo& f : IndxFileList) FreeFileInfo(&f);
  IndxFileList.clear();
}

void AddIndxFiles(PartInfo& part, std::vector<FileInfo>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const FileInfo& a, const FileInfo& b) { return a.parent < b.parent; });
  size_t i = 0;
  while (i < files.size()) {
    const DWORD parentNumber = files[i].parent;
    FileInfo folder;
    folder.parent = LOST_FOLDER_INDEX;
    folder.flags = KIND_DELETED_FOLDER;
    CString name = FormatText(u"Dir%08u", parentNumber);
    folder.name = DuplicateFileName(name.GetString(), size_t(name.GetLength()));
    const DWORD folderIndex = part.AddFile(folder, TRUE);
    if (!folderIndex) MemFree(folder.name);
    FolderFileKeys listed;  // stale copies of one entry are one file
    for (; i < files.size() && files[i].parent == parentNumber; ++i) {
      FileInfo& f = files[i];
      if (!folderIndex || !listed.Add(parentNumber, f.name, f.size)) {
        FreeFileInfo(&f);
        continue;
      }
      FileInfo entry;
      entry.name = f.name;
      f.name = nullptr;
      entry.parent = folderIndex;
      entry.created = f.created;
      entry.modified = f.modified;
      entry.size = f.size;
      entry.typeId = f.typeId;
      entry.flags = KIND_DELETED_FILE;
      entry.firstLba = f.firstLba;
      // The extent is {first sector, sector count}: a byte count there would make every reader
      // that trusts the extent length run 512 times too far.
      RunExtent run;
      run.firstSector = f.firstLba;
      run.sectorCount = (f.size + 511) / 512;
      if (f.firstLba != 0 && !ExtentInsideVolume(part, run)) {
        // Bytes past the volume's end are no part of its files: known by name only.
        entry.firstLba = 0;
        entry.flags |= FILE_NO_DATA;
      } else if (f.firstLba != 0) {
        RunExtentsToRunPairs(entry, RunExtentList{run});
      }
      if (!part.AddFile(entry, TRUE)) FreeFileInfo(&entry);
      FreeFileInfo(&f);
    }
  }
  files.clear();
}
