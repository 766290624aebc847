// A deep scan over a memory device, with a watch counting what the consumer does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/trace.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/deepscan.h"
#include "scan/endscan.h"
#include "scan/foundpayloads.h"
#include "scan/parserscancalls.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/devicesource.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"

struct ScanObserver {
  std::mutex lock;
  std::map<UINT64, int> analysed;  // block first sector -> times analysed
  std::atomic<int> endRuns{0};
  std::function<void(UINT64)> onBlock;
  std::function<void()> onEnd;  // when the analysis has ended (it may hold the end of the scan)
};
inline ScanObserver* Observer = nullptr;

// MemoryDevice::Stall(kScanReads) holds the scan's reads and lets the one-sector reads that
// check the scanned medium pass, so the read a test holds is the scan's.
constexpr size_t kScanReads = 513;

// Before a scan that parses the file systems it meets and lists every file: the store's
// configuration and types, and nothing left of an earlier test's volumes.
inline void PrepareParsingScan() {
  storetest::LoadConfig();
  InitFileTypeTable();
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
  SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
  ResetNtfsScanLists();
  testsupport::CurrentRun().knownPartStarts.clear();
}

// After such a scan: its parameters, records, store and NTFS lists let go.
inline void EndParsingScan() {
  ForgetStoredDeepScanParam();
  ReleaseAllSectorInfo();
  TheFileStore().Reset(nullptr, FALSE);
  ResetNtfsScanLists();
}

inline PartInfo MemorySource(const std::string& path, UINT64 sectors) {
  PartInfo p;
  p.devicePath = CString::FromUtf8(path);
  p.caption = u"mem";
  p.firstSector = 0;
  p.sectorCount = sectors;
  p.deviceSectors = sectors;
  p.kind = PART_KIND_DISK;
  return p;
}

inline void InstallObserver(ScanObserver& o) { Observer = &o; }

// A watch that reports every analysed block and the end of the analysis to the installed
// observer; the end of scan then builds no results.
inline DeepScanWatch ObserverWatch() {
  DeepScanWatch watch;
  watch.blockAnalysed = [](UINT64 first) {
    if (Observer->onBlock) Observer->onBlock(first);
    std::lock_guard<std::mutex> g(Observer->lock);
    ++Observer->analysed[first];
  };
  watch.analysisEnded = [](ScanState*) {
    if (Observer->onEnd) Observer->onEnd();
    ++Observer->endRuns;
    return false;
  };
  return watch;
}

// Waits until every job thread of the scan has ended; false when that takes implausibly long.
inline bool WaitScanEnd() {
  for (int i = 0; i < 24000; ++i) {
    if (LiveThreadCount.load() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

template <class Pred>
bool WaitFor(Pred p) {
  for (int i = 0; i < 24000; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A deep-scan job of src in mode with the mode's default parameters and the given watch.
inline std::shared_ptr<DeepScanJob> MakeScanJob(const PartInfo& src, int mode,
                                                const DeepScanWatch& watch = {},
                                                int videoKind = VIDEOSCAN_NONE) {
  auto job = std::make_shared<DeepScanJob>();
  job->source = src;
  job->mode = mode;
  job->videoKind = videoKind;
  job->param = DefaultDeepScanParam(src, mode);
  job->watch = watch;
  return job;
}

// Runs job to its end; false when it could not start.
inline bool RunScanJob(const std::shared_ptr<DeepScanJob>& job) {
  if (!StartDeepScan(job)) return false;
  job->Wait();
  return true;
}

// A job scanning an image file in `mode` with its parameters, the found files shown only at the
// end. Without rebuilds the end of scan lists only what the parsers read (the option that
// rebuilds partitions from the scan's findings is off). fsCode other than FS_NONE scans the image
// as a volume of that file system, its boot sector the image's first one.
inline std::shared_ptr<DeepScanJob> ImageScanJob(const std::string& img, int mode, bool rebuilds = true,
                                                 DWORD fsCode = FS_NONE, int videoKind = VIDEOSCAN_NONE) {
  PartInfo src = MemorySource(img, std::filesystem::file_size(img) / 512);
  src.kind = PART_KIND_IMAGE;
  src.diskNumber = IMAGE_DISK_NUMBER;
  src.sourcePath = src.devicePath;
  if (fsCode != FS_NONE) {
    src.fsCode = fsCode;
    std::ifstream(img, std::ios::binary)
        .read(reinterpret_cast<char*>(src.bootSector), sizeof(src.bootSector));
  }
  auto job = MakeScanJob(src, mode, {}, videoKind);
  job->param.options[OPT_SHOW_WHILE_SCANNING] = 0;
  if (!rebuilds) job->param.options[OPT_NTFS_SEARCH] = 0;
  return job;
}

// Runs job, started with the state word as it stands, to its end; the job's word is copied
// back into state. False when it could not start or did not end.
inline bool RunScanJobFrom(const std::shared_ptr<DeepScanJob>& job, ScanState& state) {
  job->state = state.load();
  const bool ran = RunScanJob(job) && WaitScanEnd();
  state = job->state.load();
  return ran;
}

// ImageScanJob run from state (see there and RunScanJobFrom).
inline bool ScanImageFile(const std::string& img, int mode, ScanState& state, bool rebuilds = true,
                          DWORD fsCode = FS_NONE, int videoKind = VIDEOSCAN_NONE) {
  return RunScanJobFrom(ImageScanJob(img, mode, rebuilds, fsCode, videoKind), state);
}

inline bool RunImageDeepScan(const std::string& img, ScanObserver& obs, ScanState& state,
                             bool rebuilds = true) {
  InstallObserver(obs);
  state = SCAN_RUNNING;
  return ScanImageFile(img, MODE_DEEP, state, rebuilds);
}

// A whole deep scan of bytes held by a memory device; the records stay in the current run until
// EndMemoryDeepScan. False when the scan could not start or did not end.
inline bool RunMemoryDeepScan(const std::string& path, const std::vector<BYTE>& bytes, UINT64 sectors,
                              ScanObserver& obs) {
  RegisterMemoryDevice(path, std::make_shared<MemoryDevice>(bytes, "serial-" + path));
  InstallObserver(obs);
  return RunScanJob(MakeScanJob(MemorySource(path, sectors), MODE_DEEP, ObserverWatch())) && WaitScanEnd();
}

inline void EndMemoryDeepScan(const std::string& path) {
  RegisterMemoryDevice(path, nullptr);
  ReleaseAllSectorInfo();
}
