#include "scan/foundsource.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/config.h"
#include "core/memory.h"
#include "core/pathutil.h"
#include "core/progress.h"
#include "core/report.h"
#include "core/scanshared.h"
#include "core/textutil.h"
#include "parsefilesystem/ntfsbitmap.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "platform/msgdlg.h"
#include "scan/deepscanjob.h"
#include "scan/recoverwrite.h"
#include "scan/scanrange.h"
#include "scan/scansave.h"
#include "sources/classify.h"
#include "sources/device.h"
#include "sources/filetable.h"
#include "sources/filetype.h"

std::atomic<UINT64> LastCarvedSector{~UINT64(0)};

namespace {

constexpr UINT64 k4GiB = UINT64(1) << 32;

std::atomic<SaveScanDataFn> SaveScanDataHook{&SaveScanData};

bool IsVideoAtomKind(DWORD kind) { return kind >= FIRST_NON_FILE_KIND && kind <= 220; }

bool TypeEnabled(DWORD type) {
  return type >= FileTypeTable.size() || FileTypeTable[type].typeId == 0 ||
         FileTypeTable[type].checkState != 0;
}

}  // namespace

void FilterRecordsByOptions(const DeepScanParam& p, SectorInfoVector& records) {
  bool allTypes = true;
  for (DWORD t = FILE_TYPE_FIRST; t <= FILE_TYPE_LAST; ++t) allTypes = allTypes && TypeEnabled(t);
  const bool fat = p.options[OPT_FAT], ntfs = p.options[OPT_NTFS], exfat = p.options[OPT_EXFAT];
  if (allTypes && fat && ntfs && exfat) return;
  auto drop = [&](const SectorInfo& r) {
    const DWORD k = r.kind;
    if (!ntfs && k >= KEY_NTFS_DBR && k <= KEY_DIR_ENTRY) return true;
    if (!fat && k >= KEY_FAT16_DBR && k <= KEY_FAT_DIR) return true;
    if (!exfat && (k == KEY_EXFAT_DBR || k == KEY_EXFAT_DIR_ENTRY)) return true;
    return !allTypes && k >= FILE_TYPE_FIRST && k <= FILE_TYPE_LAST && !TypeEnabled(k);
  };
  records.erase(std::remove_if(records.begin(), records.end(), drop), records.end());
}

UINT64 DistanceToNextRecord(const PartInfo& source, const SectorInfoVector& records, size_t i) {
  const UINT64 start = records[i].start;
  UINT64 end = source.firstSector + source.sectorCount;
  for (size_t j = i + 1; j < records.size(); ++j)
    if (!IsVideoAtomKind(records[j].kind)) {
      end = records[j].start;
      break;
    }
  if (end <= start) return 0;
  return std::min<UINT64>((end - start) * 512, CarveSizeCapBytes(records[i].kind));
}

void SizeUnsizedRecords(const ScanRun& run, const PartInfo& source, int mode, SectorInfoVector& records) {
  const bool deletedFiles = mode == MODE_DELETED || mode == MODE_RECYCLE_BIN;
  const DWORD spc = run.clusterSectors.load();
  const UINT64 rangeStart = run.rangeStart.load(), rangeEnd = run.rangeEnd.load() + SECTORS_PER_BLOCK;
  const UINT64 dataStart = run.dataStart.load();
  const std::vector<BYTE>& allocMap = run.clusterAllocMap;
  // The last record measures to the end of the source, not to nothing.
  for (size_t i = 0; i < records.size(); ++i) {
    SectorInfo& r = records[i];
    if (r.kind >= FIRST_NON_FILE_KIND || r.size != 0) continue;
    r.size = DistanceToNextRecord(source, records, i);
    if (!deletedFiles || spc == 0 || r.start < rangeStart || r.start >= rangeEnd || r.start < dataStart)
      continue;
    if (source.fsCode != FS_NTFS || allocMap.empty()) continue;
    const UINT64 clusterBytes = UINT64(spc) * 512;
    const UINT64 c0 = (r.start - dataStart) / spc;
    UINT64 span = (r.size + clusterBytes - 1) / clusterBytes + ((r.start - dataStart) % spc ? 1 : 0);
    const UINT64 mapClusters = UINT64(allocMap.size()) * 8;
    UINT64 freeRun = 0;
    while (freeRun < span && c0 + freeRun < mapClusters && !ClusterAllocated(allocMap, c0 + freeRun))
      ++freeRun;
    const UINT64 runBytes = freeRun * clusterBytes;
    if (runBytes != 0 && (runBytes < r.size || r.size >= k4GiB)) r.size = runBytes;
  }
}

void DropNestedCarvedFiles(SectorInfoVector& records) {
  std::vector<bool> nested(records.size(), false);
  for (size_t i = 0; i < records.size(); ++i) {
    const SectorInfo& a = records[i];
    if (a.state != VALID_OK || nested[i]) continue;
    const UINT64 endA = a.start + (a.size + 511) / 512;
    for (size_t j = i + 1; j < records.size() && records[j].start <= endA; ++j) {
      SectorInfo& b = records[j];
      if (b.state == VALID_OK && b.kind == a.kind && b.start + (b.size + 511) / 512 <= endA) {
        b.state = VALID_FAILED;
        nested[j] = true;
      }
    }
  }
  size_t k = 0;
  records.erase(
      std::remove_if(records.begin(), records.end(), [&](const SectorInfo&) { return nested[k++]; }),
      records.end());
}

DWORD FoundTypeFolder(DWORD type) { return TypeViewFolder(type); }

bool NameCarvedFile(DWORD type, const FileDetail* detail, UINT64 firstSector, CString& name) {
  if (type == FT_EXE) return false;
  name = FormatText(u"%llx.", static_cast<unsigned long long>(firstSector));
  if (type <= FILE_TYPE_LAST && type < TypeNameTable.size()) name += TypeNameTable[type];
  if (!detail || !HasFileDetail(type)) return true;
  CString prefix;
  auto add = [&prefix](CString text) {
    TrimBlank(text);
    if (!text.IsEmpty()) prefix += text + u"__";
  };
  add(FileDetailText(detail->text1, std::size(detail->text1)));
  add(FileDetailText(detail->text2, std::size(detail->text2)));
  add(FileDetailText(detail->date, std::size(detail->date)));
  add(FileDetailText(detail->text3, std::size(detail->text3)));
  // Detail texts come from the found data: keep what every file system can name a file with.
  static constexpr std::u16string_view kNotInNames = u"\"*/:<>?\\|";
  for (char16_t& ch : prefix.Str()) {
    const bool kept = (ch >= 32 && ch <= 126) || (ch >= 0x4E00 && ch <= 0x9FA5);
    if (!kept || kNotInNames.find(ch) != std::u16string_view::npos) ch = u'_';
  }
  name = prefix + name;
  return true;
}

DWORD AddCarvedFile(PartInfo& source, UINT64 firstSector, UINT64 size, DWORD type,
                    const std::shared_ptr<void>& payload) {
  if (type > FIRST_NON_FILE_KIND) return 0;
  if (type == FT_MOV && LastCarvedSector.exchange(firstSector) == firstSector) return 0;
  const FileDetail* detail = HasFileDetail(type) ? static_cast<const FileDetail*>(payload.get()) : nullptr;
  CString name;
  if (!NameCarvedFile(type, detail, firstSector, name)) return 0;
  FileInfo f;
  f.parent = FoundTypeFolder(type);
  f.flags = KIND_FILE;
  f.firstLba = firstSector;
  f.size = size;
  f.typeId = BYTE(type);
  f.name = DuplicateFileName(name.GetString(), size_t(name.GetLength()));
  source.AddTypeFolder(f.parent);
  if (!source.GetFile(f.parent)) f.parent = LOST_FOLDER_INDEX;
  const DWORD index = source.AddFile(f, TRUE);
  if (!index) MemFree(f.name);
  return index;
}

PartInfo MakeVideoFileSource(const CString& devicePath) {
  PartInfo s;
  s.Reset();
  s.label = s.caption = GetLangText(u"VideoFile");
  s.fsCode = FS_FOUNDFILES;
  s.devicePath = devicePath;
  s.AddStandardFolders();
  s.fileTable.nextIndex = FIRST_FOUND_FILE_INDEX;
  return s;
}

bool AddRebuiltVideo(PartInfo& source, FileInfo& file, DWORD type) {
  source.AddTypeFolder(type);
  if (!source.GetFile(type)) file.parent = LOST_FOLDER_INDEX;
  if (source.AddFile(file, TRUE)) return true;
  FreeFileInfo(&file);
  return false;
}

void AddCarvedFiles(PartInfo& source, const SectorInfoVector& records) {
  for (const SectorInfo& r : records)
    // A carved file of no bytes holds nothing to recover.
    if (r.kind < FIRST_NON_FILE_KIND && r.state != VALID_FAILED && r.state != VALID_GET_MORE && r.size != 0)
      AddCarvedFile(source, r.start, r.size, r.kind, r.payload);
}

void TidyTypeFolders(PartInfo& source) {
  auto shownChild = [&](const FileInfo* folder) {
    for (DWORD k = 0; k < folder->childCount; ++k) {
      const FileInfo* c = source.GetFile(folder->children[k]);
      if (c && (c->Kind() == KIND_FILE || c->Kind() == KIND_FOLDER)) return true;
    }
    return false;
  };
  for (const FileTypeRow& row : FileTypeTable) {
    if (row.typeId < FILE_TYPE_FIRST) continue;
    FileInfo* f = source.GetFile(row.typeId);
    if (!f || f->childCount != 0) continue;
    MemFree(f->name);
    f->name = nullptr;
    f->index = 0;
  }
  for (const FileCategory& cat : FileCategoryTable) {
    if (cat.id == 0) continue;
    FileInfo* f = source.GetFile(cat.id);
    if (f && (f->childCount == 0 || !shownChild(f))) f->SetKind(KIND_DELETED_FOLDER);
  }
}

void MatchIndxFiles(PartInfo& found) {
  std::vector<FileInfo> files;
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    files.swap(IndxFileList);
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const FileInfo& a, const FileInfo& b) { return a.typeId < b.typeId; });
  std::vector<FileInfo> matched;
  // The carved files of one type by size (the first of a size wins), built once per type: a scan
  // of a large volume finds entries and carved files by the hundred thousand.
  std::unordered_map<UINT64, UINT64> bySize;
  DWORD mappedType = 0;
  for (FileInfo& f : files) {
    bool hit = false;
    if (f.typeId != 0 && f.typeId < found.NextIndex()) {
      if (f.typeId != mappedType) {
        mappedType = f.typeId;
        bySize.clear();
        if (const FileInfo* folder = found.GetFile(FoundTypeFolder(f.typeId)))
          for (DWORD k = 0; k < folder->childCount; ++k)
            if (const FileInfo* c = found.GetFile(folder->children[k]); c && c->IsFile())
              bySize.emplace(c->size, c->firstLba);
      }
      if (auto it = bySize.find(f.size); it != bySize.end()) {
        f.firstLba = it->second;
        hit = true;
      }
    }
    if (hit)
      matched.push_back(f);
    else
      FreeFileInfo(&f);
  }
  std::lock_guard<std::mutex> g(FsScanListsLock);
  // Files the index pass added meanwhile stay as well.
  for (FileInfo& f : IndxFileList) matched.push_back(f);
  IndxFileList.swap(matched);
}

void MakeFindFileSource(const CString& devicePath, SectorInfoVector& records, std::vector<PartInfo>& out) {
  PartInfo s;
  s.Reset();
  s.label = s.caption = GetLangText(u"FindFile");
  s.fsCode = FS_FOUNDFILES;
  s.devicePath = devicePath;
  s.AddStandardFolders();
  s.fileTable.nextIndex = FIRST_FOUND_FILE_INDEX;
  DropNestedCarvedFiles(records);
  // A fresh listing: the movie shown last while scanning is listed here too.
  LastCarvedSector = ~UINT64(0);
  AddCarvedFiles(s, records);
  TidyTypeFolders(s);
  MatchIndxFiles(s);
  out.push_back(s);
}

bool CanSaveScanDataTo(const CString& saveFolder, const PartInfo& source) {
  // A saved scan written onto the device being recovered could overwrite the very data the
  // user is after, whatever the volume's size or letter.
  return !saveFolder.IsEmpty() && CheckTargetNotOnSource(saveFolder, source) == TARGET_OK;
}

bool CanSaveScanData() { return CanSaveScanDataTo(GetProgramStateDir(), CurrentJobSource()); }

void SetSaveScanDataFn(SaveScanDataFn fn) { SaveScanDataHook = fn ? fn : &SaveScanData; }
BOOL SaveScanDataNow() { return SaveScanDataHook.load()(); }

namespace {

// False only when the user asked for a save and it failed.
bool AskToSaveScanData(ScanRun& run, bool whole) {
  // A resumed scan counts the time of the scan it resumed: it is offered as the same scan run
  // in one go would be.
  if (GetWholeScanSeconds() < SAVE_OFFER_MIN_SECONDS || !CanSaveScanData()) return true;
  // A medium lost for good is never recognised by a save of its scan: nothing to offer.
  if (MediumReplaced(CurrentJobSource().devicePath)) return true;
  const int64_t ran = int64_t(time(nullptr)) - ScanStartTime.load() - int64_t(PausedSeconds.load());
  if (ran >= SCAN_MINUTE_REPORT_SECONDS)
    ReportText(22, TRUE, FormatText(u"Scan minute: %u", DWORD(ran / 60)));
  // Blocks whose read failed or that were never analysed are read again on resume.
  UINT64 handled = 0;
  ScanBlockMapT& map = run.blockMap;
  for (UINT64 b = 0; b < map.size; ++b) {
    BYTE v = map.Get(b);
    if (v == BLOCK_QUEUED) map.Set(b, BLOCK_UNREAD);
    if (v == BLOCK_HANDLED) ++handled;
  }
  if (handled * SECTORS_PER_BLOCK < SAVE_OFFER_MIN_SECTORS) return true;
  // A whole scan is saved to open its results again; a stopped one to go on where it stopped.
  const CString question = GetLangText(whole ? u"IfSaveWholeScan" : u"IfSaveScanData");
  if (!ShowMessageDlg(question, GetLangText(u"Yes"), GetLangText(u"No"))) return true;
  // Every save says where it went.
  if (SaveScanDataNow()) {
    ShowMessageDlg(ScanSavedText(), CString(), CString());
    return true;
  }
  ShowMessageDlg(ScanSaveFailedText(u"SaveScanDataFailed"), CString(), CString());
  return false;
}

}  // namespace

void OfferToSaveScanData(ScanRun& run, bool whole) {
  // A failed save of the finished scan keeps the save it resumed: it is all the user still has.
  const bool savedOrDeclined = AskToSaveScanData(run, whole);
  EndScanRunSaves(whole && savedOrDeclined);
}
