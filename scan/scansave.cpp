#include "scan/scansave.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/pathutil.h"
#include "core/syserror.h"
#include "core/textutil.h"
#include "core/trace.h"
#include "core/uihooks.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "platform/msgdlg.h"
#include "scan/deepscan.h"
#include "scan/deepscanjob.h"
#include "scan/foundsource.h"
#include "scan/scanrange.h"
#include "scan/scansaveindex.h"
#include "scan/scansavemedium.h"
#include "scan/scansaverecord.h"
#include "scan/scansavestream.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"

namespace {

constexpr size_t kMapPieceBytes = 1u << 20;
constexpr DWORD kReserveRecords = 1u << 16;
// How long a save waits on the scan's threads between looks at its stop word.
constexpr auto kWorkWait = std::chrono::milliseconds(50);

bool Stopped(const uint32_t* word) {
  return word && std::atomic_ref<uint32_t>(const_cast<uint32_t&>(*word)).load() == SCAN_STOP;
}
bool Stopped(const ScanState* state) { return state && state->load() == SCAN_STOP; }

// Published only while the shared record is empty, as every job does.
void Publish(DWORD kind, DWORD done, DWORD count) {
  if (PeekProgressKind() != PROGRESS_EMPTY) return;
  ScanSaveProgress p{};
  p.kind = kind;
  p.done = done;
  p.count = count;
  PublishProgress(&p);
}

// The device description as the file keeps it: at most 256 characters, so the reader's limit of
// 512 bytes always holds.
std::vector<BYTE> DeviceTextBytes(const CString& text) {
  char16_t kept[SCAN_SAVE_DEVICE_TEXT_MAX_CHARS + 1] = {};
  CopyTextToBuf(text, kept, SCAN_SAVE_DEVICE_TEXT_MAX_CHARS + 1);
  std::vector<BYTE> bytes;
  for (const char16_t* p = kept; *p; ++p) {
    bytes.push_back(BYTE(*p & 0xFF));
    bytes.push_back(BYTE(*p >> 8));
  }
  return bytes;
}

bool WriteDeviceText(ScanSaveStream& s, const CString& text) {
  const std::vector<BYTE> bytes = DeviceTextBytes(text);
  return s.Write(SCAN_SAVE_MAGIC, 4) && s.WriteU32(DWORD(bytes.size())) &&
         s.Write(bytes.data(), bytes.size());
}

// What a save writes of the scan, copied at one moment between two blocks' analysis.
struct ScanCopy {
  std::vector<BYTE> map;
  UINT64 cursor = 0, rangeStart = 0, rangeEnd = 0;
  SectorInfoVector records;
  std::vector<std::vector<BYTE>> files;  // the index-record files as stored
  SectorInfoVector videos;
  ScanSaveCount count;
};

// False when the save was stopped while the scan's threads still held the copy back, or the
// map is larger than a save holds. Paused, the blocks already read are analysed first: a block
// still waiting in the ring would be left out of the map and read again after a resume, and
// counted in the list's figure, taken later, all the same.
bool CopyScan(ScanRun& run, const ScanState& state, ScanCopy& out, const uint32_t* stopWord) {
  std::unique_lock<std::timed_mutex> work(run.workLock, std::defer_lock);
  for (;;) {
    if (work.try_lock_for(kWorkWait)) {
      if (state.load() != SCAN_PAUSED || ReadBlocksAnalysed(run)) break;
      work.unlock();
      std::this_thread::sleep_for(kWorkWait);
    }
    if (Stopped(stopWord)) return false;
  }
  out.count.done = run.countDone.load();
  out.count.scanned = ScannedPercent(run);
  const ScanBlockMapT& map = run.blockMap;
  if (map.size > SCAN_SAVE_MAX_MAP_BYTES) return false;
  out.map.resize(size_t(map.size));
  for (UINT64 b = 0; b < map.size; ++b) out.map[size_t(b)] = map.Get(b);
  out.cursor = run.cursor.load();
  out.rangeStart = run.rangeStart.load();
  out.rangeEnd = run.rangeEnd.load();
  CollectSectorInfo(run, out.records, false, nullptr);
  out.videos = run.videos;
  std::lock_guard<std::mutex> g(FsScanListsLock);
  out.files.reserve(IndxFileList.size());
  for (const FileInfo& f : IndxFileList) {
    out.files.emplace_back();
    AppendStoredFileInfo(out.files.back(), f);
  }
  return true;
}

bool WriteBlockMap(ScanSaveStream& s, const ScanCopy& copy) {
  const std::vector<BYTE>& map = copy.map;
  if (!s.WriteU32(DWORD(map.size()))) return false;
  for (size_t at = 0; at < map.size(); at += kMapPieceBytes)
    if (!s.Write(map.data() + at, std::min(kMapPieceBytes, map.size() - at))) return false;
  return s.WriteU64(copy.cursor) && s.WriteU64(copy.rangeStart) && s.WriteU64(copy.rangeEnd);
}

bool WriteRecords(ScanSaveStream& s, const SectorInfoVector& records, const uint32_t* stopWord,
                  bool progress) {
  if (records.size() > UINT32_MAX || !s.WriteU32(DWORD(records.size()))) return false;
  std::vector<BYTE> bytes;
  for (size_t i = 0; i < records.size(); ++i) {
    if (Stopped(stopWord)) return false;
    bytes.clear();
    AppendSectorInfoRecord(bytes, records[i]);
    if (!s.Write(bytes.data(), bytes.size())) return false;
    if (progress) Publish(PROGRESS_SCAN_WRITE, DWORD(i + 1), DWORD(records.size()));
  }
  return true;
}

bool WriteFileInfos(ScanSaveStream& s, const std::vector<std::vector<BYTE>>& stored,
                    const uint32_t* stopWord) {
  if (stored.size() > UINT32_MAX || !s.WriteU32(DWORD(stored.size()))) return false;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (Stopped(stopWord) || !s.Write(stored[i].data(), stored[i].size())) return false;
    Publish(PROGRESS_SCAN_WRITE, DWORD(i + 1), DWORD(stored.size()));
  }
  return true;
}

// Index-record files read from a file, released unless handed over.
struct OwnedFiles {
  std::vector<FileInfo> files;
  ~OwnedFiles() {
    for (FileInfo& f : files) FreeFileInfo(&f);
  }
};

// What a data file holds, read whole before any of it replaces the scan's state.
struct LoadedScan {
  std::vector<BYTE> map;
  UINT64 cursor = 0, rangeStart = 0, rangeEnd = 0;
  SectorInfoVector records;
  OwnedFiles files;
  SectorInfoVector videos;
  DWORD seconds = 0;
  SavedMedium medium;
};

bool ReadHeader(ScanSaveStream& s, LoadedScan& scan) {
  BYTE magic[4];
  DWORD textBytes = 0, mapBytes = 0;
  // The fourth magic byte is the format's minor letter; any is read.
  if (!s.Read(magic, sizeof(magic)) || std::memcmp(magic, SCAN_SAVE_MAGIC, 3) != 0) return false;
  if (!s.ReadU32(textBytes) || textBytes > SCAN_SAVE_DEVICE_TEXT_MAX_BYTES || !s.Skip(textBytes))
    return false;
  if (!s.ReadU32(mapBytes) || mapBytes > SCAN_SAVE_MAX_MAP_BYTES || mapBytes > s.Remaining()) return false;
  scan.map.resize(mapBytes);
  return s.Read(scan.map.data(), mapBytes) && s.ReadU64(scan.cursor) && s.ReadU64(scan.rangeStart) &&
         s.ReadU64(scan.rangeEnd);
}

// A count of records that each take at least minBytes must fit in what is left of the file.
bool ReadCount(ScanSaveStream& s, DWORD& count, size_t minBytes) {
  return s.ReadU32(count) && UINT64(count) * minBytes <= s.Remaining();
}

bool ReadRecordList(ScanSaveStream& s, SectorInfoVector& out, const ScanState* state, bool progress) {
  DWORD count = 0;
  if (!ReadCount(s, count, STORED_RECORD_HEAD_BYTES)) return false;
  // A record takes more memory than its 18 stored bytes: room grows with what is really read.
  out.reserve(std::min<DWORD>(count, kReserveRecords));
  for (DWORD i = 0; i < count; ++i) {
    if (Stopped(state)) return false;
    SectorInfo r;
    if (!ReadSectorInfoRecord(s, r)) return false;
    out.push_back(std::move(r));
    if (progress) Publish(PROGRESS_SCAN_LOAD, i + 1, count);
  }
  return true;
}

// False for a damaged file; *stopped tells that a stop ended the section early.
bool ReadFileList(ScanSaveStream& s, OwnedFiles& out, const ScanState* state, bool* stopped) {
  DWORD count = 0;
  if (!ReadCount(s, count, FILEINFO_SAVED_SIZE + 4)) return false;
  for (DWORD i = 0; i < count; ++i) {
    if (Stopped(state)) {
      *stopped = true;
      return true;
    }
    FileInfo f;
    if (!ReadStoredFileInfo(s, f)) return false;
    out.files.push_back(f);
    Publish(PROGRESS_SCAN_LOAD, i + 1, count);
  }
  return true;
}

// The tagged records after the videos. A record cut short ends them: what it held is lost, the
// scan before it is whole. The medium records are whole only when their pointer ends the file.
void ReadTaggedRecords(ScanSaveStream& s, LoadedScan& scan) {
  BYTE tag[4];
  DWORD bytes = 0;
  bool pointerLast = false;
  while (s.Remaining() >= SCAN_SAVE_TAG_HEAD_BYTES && s.Read(tag, sizeof(tag)) && s.ReadU32(bytes) &&
         bytes <= s.Remaining()) {
    UINT64 seconds = 0;
    DWORD used = 0;
    if (std::memcmp(tag, SCAN_SAVE_TIME_TAG, 4) == 0 && bytes >= SCAN_SAVE_TIME_BYTES && s.ReadU64(seconds)) {
      scan.seconds = DWORD(std::min<UINT64>(seconds, UINT32_MAX));
      bytes -= SCAN_SAVE_TIME_BYTES;
    } else if (ReadMediumRecord(s, tag, bytes, scan.medium, &used)) {
      bytes -= used;
    }
    pointerLast = std::memcmp(tag, SCAN_SAVE_MEDIUM_AT_TAG, 4) == 0;
    if (!s.Skip(bytes)) break;
  }
  if (s.Remaining() != 0 || !pointerLast) scan.medium.damaged = true;
}

bool WriteScanTime(ScanSaveStream& s) {
  return s.Write(SCAN_SAVE_TIME_TAG, 4) && s.WriteU32(SCAN_SAVE_TIME_BYTES) &&
         s.WriteU64(GetWholeScanSeconds());
}

// The blocks a saved map marks done.
std::vector<UINT64> DoneBlocks(const std::vector<BYTE>& map) {
  std::vector<UINT64> done;
  for (size_t b = 0; b < map.size(); ++b)
    if (map[b] == BLOCK_HANDLED) done.push_back(b);
  return done;
}

// Blocks the save marks done that its medium did not prove: the resumed scan reads them whole,
// and samples them anew in place of what was kept of them.
void ReadBlocksAgain(LoadedScan& scan, const std::vector<UINT64>& blocks) {
  for (const UINT64 b : blocks)
    if (b < scan.map.size()) scan.map[size_t(b)] = BLOCK_UNREAD;
  std::erase_if(scan.medium.kept.samples, [&](const DataSample& d) {
    return std::binary_search(blocks.begin(), blocks.end(), d.blockFirst / SECTORS_PER_BLOCK);
  });
}

// Replaces the scan's map, position, index-record files, records and scan seconds, and adds the
// videos.
bool CommitLoadedScan(DeepScanJob& job, LoadedScan& scan) {
  const PartInfo& part = job.source;
  ScanRun& run = job.run;
  // The map follows the device the scan runs on, which a re-attached scan may not match; a block
  // the saved scan had only picked was never analysed and is read again.
  const UINT64 blocks = part.deviceSectors ? (part.deviceSectors + SECTORS_PER_BLOCK - 1) / SECTORS_PER_BLOCK
                                           : UINT64(scan.map.size());
  run.blockMap.Free();
  run.blockMap.Allocate(blocks);
  for (UINT64 b = 0; b < blocks && b < scan.map.size(); ++b)
    run.blockMap.Set(b, scan.map[b] == BLOCK_HANDLED ? BYTE(BLOCK_HANDLED) : BYTE(BLOCK_UNREAD));
  run.cursor = scan.cursor;
  run.rangeStart = scan.rangeStart;
  run.rangeEnd = std::min<UINT64>(scan.rangeEnd, blocks * SECTORS_PER_BLOCK);
  run.sourceEnd = 0;
  ResumedScanSeconds = scan.seconds;
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    IndxFileList.swap(scan.files.files);  // the old list is released with scan
  }
  AppendVideoRecords(run, scan.videos);
  // A block's records must come together to be filed as its list.
  std::stable_sort(scan.records.begin(), scan.records.end(), [](const SectorInfo& a, const SectorInfo& b) {
    return (a.start >> BLOCK_SHIFT) < (b.start >> BLOCK_SHIFT);
  });
  return FileSortedRecords(run, &job.state, scan.records);
}

}  // namespace

void GetScanSavePath(time_t when, CString& path, CString& saveTime) {
  unsigned year = 0, month = 0, day = 0, hour = unsigned(-1), minute = unsigned(-1), second = unsigned(-1);
  std::tm tm{};
  if (localtime_r(&when, &tm)) {
    year = unsigned(tm.tm_year + 1900);
    month = unsigned(tm.tm_mon + 1);
    day = unsigned(tm.tm_mday);
    hour = unsigned(tm.tm_hour);
    minute = unsigned(tm.tm_min);
    second = unsigned(tm.tm_sec);
  }
  path = JoinPath(GetScanSaveDir(),
                  FormatText(u"Save_%04u%02u%02u_%02u%02u%02u.dat", year, month, day, hour, minute, second));
  saveTime = FormatText(u"%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
}

void GetFreeScanSavePath(time_t when, CString& path, CString& saveTime) {
  for (DWORD i = 0; i < SCAN_SAVE_NAME_TRIES; ++i) {
    GetScanSavePath(when + time_t(i), path, saveTime);
    if (!IsPathExist(path)) break;
  }
}

namespace {

// The prints of a spread of the findings, read from the medium now. Its open is held to the
// medium the scan expects: a medium changed since gives none.
std::vector<FindingPrint> FindingPrintsNow(const DeepScanJob& job, const ScanCopy& copy) {
  DeviceHandle h;
  if (copy.records.empty() || !OpenDevice(job.source, h)) return {};
  std::vector<FindingPrint> prints =
      TakeFindingPrints(h, PickFindings(copy.records, SAVED_FINDINGS_MAX, true));
  CloseDevice(h);
  return prints;
}

bool WriteScanSaveBody(ScanSaveStream& s, const DeepScanJob& job, const ScanCopy& copy,
                       const uint32_t* stopWord) {
  if (!WriteDeviceText(s, job.source.diskName) || !WriteBlockMap(s, copy) ||
      !WriteRecords(s, copy.records, stopWord, true) || !WriteFileInfos(s, copy.files, stopWord) ||
      !WriteRecords(s, copy.videos, stopWord, false) || !WriteScanTime(s))
    return false;
  KeptMedium kept;
  const bool known = CopyKeptMedium(job.ScanMedium(), &kept);
  return WriteMediumRecords(s, s.Written(), FindingPrintsNow(job, copy), known ? &kept : nullptr) &&
         !Stopped(stopWord);
}

}  // namespace

bool WriteScanSaveFile(const CString& path, const uint32_t* stopWord, int* error, ScanSaveCount* count) {
  if (error) *error = 0;
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  if (!job || !job->run.blockMap.bytes || job->run.blockMap.size == 0) return true;
  ScanCopy copy;
  ScanSaveStream s;
  if (CopyScan(job->run, job->state, copy, stopWord) && s.Open(path, ScanSaveOpen::CreateNew) &&
      WriteScanSaveBody(s, *job, copy, stopWord) && s.Close()) {
    if (count) *count = copy.count;
    return true;
  }
  // A stop is the user's choice, not a failure of the system.
  if (error && !Stopped(stopWord)) *error = s.Error();
  return false;
}

bool ReadScanSaveFile(DeepScanJob& job, const CString& path, SavedMediumCheck* refused) {
  const ScanState* state = &job.state;
  ScanSaveStream s;
  LoadedScan scan;
  if (refused) *refused = SavedMediumCheck::BadSave;
  job.resumedMedium.reset();
  if (!s.Open(path, ScanSaveOpen::Read) || !ReadHeader(s, scan)) return false;
  if (!ReadRecordList(s, scan.records, state, true)) return false;
  bool stopped = false;
  if (!ReadFileList(s, scan.files, state, &stopped)) return false;
  // After a stop in the file list the stream is inside it: the videos cannot be found.
  if (!stopped && !ReadRecordList(s, scan.videos, nullptr, false)) return false;
  if (!stopped) ReadTaggedRecords(s, scan);
  s.Close();
  scan.medium.done = DoneBlocks(scan.map);
  // Nothing of the save joins a medium it was not made of. A source that cannot be opened now is
  // browsed from the save; its reads are held to the kept medium once it is back.
  DeviceHandle h;
  if (OpenPresentDevice(job.source, h)) {
    UINT64 mapBlocks = scan.map.size();
    // What the resumed scan keeps of its medium is the image as it is read now.
    FitSaveToImageRead(h, scan.medium, mapBlocks);
    std::vector<UINT64> readAgain;
    const SavedMediumCheck check =
        MatchSavedMedium(h, scan.medium, PickFindings(scan.records, SAVED_FINDINGS_CHECKED, false), mapBlocks,
                         true, &readAgain);
    CloseDevice(h);
    // Without the trailer's block, which holds no data.
    if (mapBlocks < scan.map.size()) scan.map.resize(size_t(mapBlocks));
    if (check != SavedMediumCheck::Same) {
      if (refused) *refused = check;
      return false;
    }
    ReadBlocksAgain(scan, readAgain);
  }
  if ((scan.medium.hasIdentity || scan.medium.hasPrint) && !scan.medium.damaged)
    job.resumedMedium = std::make_shared<const KeptMedium>(scan.medium.kept);
  return CommitLoadedScan(job, scan);
}

namespace {

// Where a data file's medium records start, from its last record; 0 when it keeps none.
UINT64 MediumRecordsAt(const CString& path) {
  ScanSaveStream s;
  BYTE tag[4];
  DWORD bytes = 0;
  UINT64 at = 0;
  if (!s.Open(path, ScanSaveOpen::Read)) return 0;
  const UINT64 size = s.Remaining();
  if (size < SCAN_SAVE_MEDIUM_AT_BYTES || !s.Skip(size - SCAN_SAVE_MEDIUM_AT_BYTES) || !s.Read(tag, 4) ||
      std::memcmp(tag, SCAN_SAVE_MEDIUM_AT_TAG, 4) != 0 || !s.ReadU32(bytes) ||
      bytes != SCAN_SAVE_MEDIUM_AT_BYTES - SCAN_SAVE_TAG_HEAD_BYTES || !s.ReadU64(at) || at >= size)
    return 0;
  return at;
}

}  // namespace

bool ReadScanSaveMedium(const CString& path, SavedMedium& medium, SectorInfoVector& findings,
                        UINT64& mapBlocks) {
  LoadedScan scan;
  // A save that keeps its medium points at it from its last record.
  const UINT64 firstAt = MediumRecordsAt(path);
  if (firstAt != 0) {
    ScanSaveStream s;
    if (!s.Open(path, ScanSaveOpen::Read) || !s.Skip(firstAt)) return false;
    ReadTaggedRecords(s, scan);
  }
  ScanSaveStream s;
  if (!s.Open(path, ScanSaveOpen::Read) || !ReadHeader(s, scan)) return false;
  mapBlocks = scan.map.size();
  scan.medium.done = DoneBlocks(scan.map);
  // Without the findings' prints the records themselves are read again on the medium.
  if (firstAt == 0 || !scan.medium.hasFindings) {
    if (!ReadRecordList(s, scan.records, nullptr, false)) return false;
    findings = PickFindings(scan.records, SAVED_FINDINGS_CHECKED, false);
    bool stopped = false;
    if (firstAt == 0 && ReadFileList(s, scan.files, nullptr, &stopped) &&
        ReadRecordList(s, scan.videos, nullptr, false))
      ReadTaggedRecords(s, scan);
  }
  medium = scan.medium;
  return true;
}

bool RetargetScanSave(const CString& source, const CString& target, const CString& deviceText,
                      const DeviceIdentity* identity) {
  ScanSaveStream in, out;
  BYTE magic[4];
  DWORD textBytes = 0;
  const UINT64 mediumAt = identity ? MediumRecordsAt(source) : 0;
  if (!in.Open(source, ScanSaveOpen::Read) || in.Remaining() < SCAN_SAVE_RETARGET_MIN_BYTES) return false;
  if (!in.Read(magic, 4) || std::memcmp(magic, SCAN_SAVE_MAGIC, 4) != 0) return false;
  if (!in.ReadU32(textBytes) || textBytes > SCAN_SAVE_DEVICE_TEXT_MAX_BYTES || !in.Skip(textBytes))
    return false;
  if (!out.Open(target, ScanSaveOpen::Replace) || !WriteDeviceText(out, deviceText)) return false;
  std::vector<BYTE> piece;
  while (in.Remaining() > 0) {
    piece.resize(size_t(std::min<UINT64>(in.Remaining(), SCAN_SAVE_BUFFER_BYTES)));
    if (!in.Read(piece.data(), piece.size()) || !out.Write(piece.data(), piece.size())) return false;
  }
  in.Close();
  // The new device's identity follows the records it replaces; they moved with the device text.
  // A save that keeps no medium is checked by its structures wherever it goes.
  if (mediumAt != 0) {
    const UINT64 movedAt = mediumAt - 8 - textBytes + 8 + DeviceTextBytes(deviceText).size();
    if (!WriteIdentityRecord(out, *identity) || !WriteMediumAt(out, movedAt)) return false;
  }
  return out.Close();
}

bool SourceStillHoldsSave(const DeepScanJob& job, const CString& path) {
  return ScanSourceLost.load() == 0 && CheckSavedScanMedium(path, job.source, true) == SavedMediumCheck::Same;
}

namespace {

// The scan run being saved: its mode, the data file of its last save ("" before the first) and
// the saved scan it resumed ("" for a fresh one).
struct ScanRunSaves {
  std::mutex lock;
  int mode = MODE_NONE;
  CString lastPath;
  CString resumedFrom;
  CString lastTime;          // the save time of lastPath as the index lists it
  UINT64 doneAtLast = 0;     // the scan's count of sectors done when lastPath was written
  bool doneAtStart = false;  // lastPath is the save resumed: its count is the run's first
  ScanSaveFailure failure;   // why the last save failed, when the system said so
};
ScanRunSaves& RunSaves() {
  static auto* saves = new ScanRunSaves();  // never destroyed: a save may end at exit
  return *saves;
}

}  // namespace

CString LastScanRunSavePath() {
  std::lock_guard<std::mutex> g(RunSaves().lock);
  return RunSaves().lastPath;
}

void BeginScanRunSaves(int mode) {
  std::lock_guard<std::mutex> g(RunSaves().lock);
  RunSaves().mode = mode;
  RunSaves().lastPath.Empty();
  RunSaves().resumedFrom.Empty();
  RunSaves().lastTime.Empty();
  RunSaves().doneAtStart = false;
}

bool LastScanRunSave(CString* saveTime, bool* progressSince) {
  std::lock_guard<std::mutex> g(RunSaves().lock);
  const ScanRunSaves& saves = RunSaves();
  if (saves.lastPath.IsEmpty() || saves.lastTime.IsEmpty()) return false;
  *saveTime = saves.lastTime;
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  const UINT64 then = saves.doneAtStart ? SectorsDoneAtStart.load() : saves.doneAtLast;
  *progressSince = job && job->run.countDone.load() > then;
  return true;
}

ScanSaveFailure LastScanSaveFailure() {
  std::lock_guard<std::mutex> g(RunSaves().lock);
  return RunSaves().failure;
}

CString ScanSavedText() {
  const CString path = LastScanRunSavePath();
  return path.IsEmpty() ? GetLangText(u"SaveScanOK")
                        : FormatText(GetLangText(u"SaveScanOKAt").GetString(), path.GetString());
}

CString ScanSaveFailedText(const char16_t* plainKey) {
  const ScanSaveFailure failure = LastScanSaveFailure();
  if (failure.error == 0 && !failure.why) return GetLangText(plainKey);
  const CString why = failure.error != 0 ? SystemErrorText(failure.error) : GetLangText(failure.why);
  return FormatText(GetLangText(u"SaveScanErrWhy").GetString(), failure.folder.GetString(), why.GetString());
}

void EndScanRunSaves(bool whole) {
  CString stale;
  {
    std::lock_guard<std::mutex> g(RunSaves().lock);
    // Still the run's last save: no save of the finished scan has replaced it.
    if (whole && !RunSaves().resumedFrom.IsEmpty() && RunSaves().lastPath == RunSaves().resumedFrom)
      stale = RunSaves().resumedFrom;
    RunSaves().resumedFrom.Empty();
  }
  if (stale.IsEmpty()) return;
  // Only once the medium the scan ran on has shown that it is the one the save was made of.
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  if (!job || !SourceStillHoldsSave(*job, stale)) return;
  std::lock_guard<std::recursive_mutex> g(ScanSaveIndexLock());
  std::vector<ScanSaveEntry> entries;
  if (!ReadScanSaveIndex(entries)) return;
  for (size_t i = 0; i < entries.size(); ++i) {
    CString path;
    // A save of a whole scan opens its results again: only one its scan has gone past goes.
    if (!ScanSaveDataPath(entries[i], path) || path != stale || ScanSaveText(entries[i].scanned) == u"100%")
      continue;
    DeleteScanSave(i);
    return;
  }
}

void SaveDiskScanDataThread(uint32_t* stateWord) {
  JobThreadGuard guard(u"SaveDiskScanDataThread");
  bool saved = false;
  CString folder = GetScanSaveDir();
  ScanSaveFailure failure{0, folder};
  // Without a block map there is no scan to save.
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  const bool scan = job && job->run.blockMap.size != 0;
  const bool folderThere = scan && (IsPathExist(folder) || CreateDirFixName(folder));
  if (!scan) failure.why = u"SaveWhyNothing";
  if (scan && !folderThere) failure.error = errno;
  if (folderThere) {
    CString path, saveTime;
    GetFreeScanSavePath(time(nullptr), path, saveTime);
    // The data file is complete before it is listed, so the index never names a half file.
    ScanSaveCount count;
    const bool written = WriteScanSaveFile(path, stateWord, &failure.error, &count);
    const UINT64 done = count.done;
    if (!written && Stopped(stateWord)) failure.why = u"SaveWhyStopped";
    if (written) {
      ScanSaveEntry entry;
      MakeScanSaveEntry(entry, path, saveTime, count.scanned);
      CString earlier, resumed;
      {
        std::lock_guard<std::mutex> g(RunSaves().lock);
        if (RunSaves().mode != MODE_NONE) entry.mode = DWORD(RunSaves().mode);
        earlier = RunSaves().lastPath;
        resumed = RunSaves().resumedFrom;
      }
      // The save the run resumed is replaced only once the medium has shown it is the one that
      // save was made of, the run's own earlier save only while its medium was not lost; else
      // both stay.
      const bool keep =
          earlier == resumed ? !SourceStillHoldsSave(*job, earlier) : ScanSourceLost.load() != 0;
      if (!earlier.IsEmpty() && keep) earlier.Empty();
      bool replaced = false;
      saved = PutScanSaveEntry(entry, earlier, &replaced);
      if (!saved) {
        failure.error = errno;
        unlink(path.ToUtf8().c_str());
      } else {
        // The run's earlier save is superseded: its entry now names this file.
        if (replaced && earlier != path) unlink(earlier.ToUtf8().c_str());
        std::lock_guard<std::mutex> g(RunSaves().lock);
        RunSaves().lastPath = path;
        RunSaves().lastTime = saveTime;
        RunSaves().doneAtLast = done;
        RunSaves().doneAtStart = false;
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(RunSaves().lock);
    RunSaves().failure = saved ? ScanSaveFailure{} : failure;
  }
  std::atomic_ref<uint32_t>(*stateWord).store(saved ? SCAN_FINISHED : SCAN_STOP);
}

BOOL SaveScanData() {
  uint32_t word = SCAN_RUNNING;
  if (!ShowProgressDlg(&word, ScanMainWindow.load())) {
    // Another job's progress window is open (or the program is closing): nothing was begun.
    std::lock_guard<std::mutex> g(RunSaves().lock);
    RunSaves().failure = ScanSaveFailure{0, GetScanSaveDir(), u"SaveWhyBusy"};
    return FALSE;
  }
  std::thread worker(SaveDiskScanDataThread, &word);
  CloseProgressDlg();
  // The dialog closes as soon as Stop is pressed; the job still cleans up after itself.
  worker.join();
  return std::atomic_ref<uint32_t>(word).load() == SCAN_FINISHED ? TRUE : FALSE;
}

SavedScanLoad LoadSavedScanForSetup(DeepScanJob& job) {
  CString path;
  // Asked on the device page already: the save chosen there, or none.
  if (job.saveAsked && job.source.savedScanPath.IsEmpty()) return SavedScanLoad::Fresh;
  if (!AskUseSaveData(job.source, job.mode, job.videoKind, path)) return SavedScanLoad::Fresh;
  SavedMediumCheck refused = SavedMediumCheck::BadSave;
  if (!path.IsEmpty() && ReadScanSaveFile(job, path, &refused)) {
    // The run goes on from that save: a save of it replaces that one.
    const CString saveTime = ScanSaveTimeOf(path);
    std::lock_guard<std::mutex> g(RunSaves().lock);
    RunSaves().lastPath = RunSaves().resumedFrom = path;
    RunSaves().lastTime = saveTime;
    RunSaves().doneAtStart = true;
    return SavedScanLoad::Loaded;
  }
  // Stopped while it loaded (Back, Stop, the program closing): the user's choice, and the save
  // is as good as it was. Told as damaged, a user would scan again for nothing.
  if (Stopped(&job.state)) return SavedScanLoad::Refused;
  // The user asked for that save: nothing else is scanned in its place.
  ShowMessageDlg(SavedScanRefusalText(refused, path.IsEmpty() ? job.source.savedScanPath : path,
                                      SourceDisplayName(job.source)),
                 CString(), CString());
  return SavedScanLoad::Refused;
}

namespace {

// Unusable saves told on the device page in this session: a Scan after that scans afresh.
std::mutex ToldLock;
std::vector<CString>& ToldUnusable() {
  static auto* told = new std::vector<CString>();
  return *told;
}

// True the first time path is told.
bool FirstTellingOf(const CString& path) {
  std::lock_guard<std::mutex> g(ToldLock);
  std::vector<CString>& told = ToldUnusable();
  if (std::find(told.begin(), told.end(), path) != told.end()) return false;
  told.push_back(path);
  return true;
}

}  // namespace

bool OfferSavedScan(DeepScanJob& job) {
  job.saveAsked = true;
  // A scan started from a chosen save was checked where it was chosen; its load checks again.
  if (!job.source.savedScanPath.IsEmpty()) return true;
  // An image copies every block: no save is used.
  CString path;
  if (job.mode == MODE_CLONE || !FindNewestScanSave(job.source, job.mode, job.videoKind, path)) return true;
  const SavedMediumCheck check = CheckSavedScanMedium(path, job.source, true);
  if (check == SavedMediumCheck::Same) {
    if (ShowMessageDlg(GetLangText(u"UseSaveData"), GetLangText(u"Yes"), GetLangText(u"No")))
      job.source.savedScanPath = path;
    return true;
  }
  // A save of another medium, or of a device not there, is not this one's: scanned afresh. One that
  // cannot be checked is told, once: the next Scan scans afresh.
  if (!SavedScanUnusable(check) || !FirstTellingOf(path)) return true;
  ShowMessageDlg(SavedScanRefusalText(check, path, SourceDisplayName(job.source)), CString(), CString());
  return false;
}
