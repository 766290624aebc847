// Runs a deep scan of an image file without a display and prints what it found and how long it
// took. The questions the scan asks go to the default message box, which writes them to standard
// error and answers no. A test and benchmark tool.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "core/scanshared.h"
#include "core/trace.h"
#include "scan/deepscan.h"
#include "scan/parserscancalls.h"
#include "scan/recoverjob.h"
#include "scan/scaninstall.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "sources/filestore.h"

int main(int argc, char** argv) {
  const bool recover = argc == 4 && std::string(argv[2]) == "--recover";
  if (argc != 2 && !recover) {
    std::fprintf(stderr, "usage: scan-image IMAGE [--recover DIR]\n");
    return 2;
  }
  // The upward hooks, as the program installs them: recovery's deleted-FAT-file rebuild needs
  // the scan's signature matcher and found records.
  InstallEngineHooks();
  if (recover) PrepareHeadlessEndOfScan();
  struct stat st {};
  if (stat(argv[1], &st) != 0 || st.st_size < 512) {
    std::fprintf(stderr, "scan-image: cannot use %s\n", argv[1]);
    return 1;
  }
  const UINT64 sectors = UINT64(st.st_size) / 512;
  PartInfo source;
  source.devicePath = CString::FromUtf8(argv[1]);
  source.sourcePath = source.devicePath;
  source.caption = source.devicePath;
  source.kind = PART_KIND_IMAGE;
  source.diskNumber = IMAGE_DISK_NUMBER;
  source.firstSector = 0;
  source.sectorCount = sectors;
  source.deviceSectors = sectors;
  RecoveryMode = MODE_DEEP;
  VideoScanKind = VIDEOSCAN_NONE;
  SetScanSource(source);
  DeepScanParam param = DefaultDeepScanParam(source, MODE_DEEP);
  param.options[OPT_SHOW_WHILE_SCANNING] = 0;  // nothing to show results to
  SetStoredDeepScanParam(param);

  ScanState state{SCAN_RUNNING};
  auto t0 = std::chrono::steady_clock::now();
  if (!StartDeepScan(&state)) {
    std::fprintf(stderr, "scan-image: the scan could not start\n");
    return 1;
  }
  while (LiveThreadCount.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::map<int, size_t> kinds;
  size_t total = 0;
  for (const auto& list : SectorInfoTable.blocks) {
    if (!list) continue;
    for (const SectorInfo& r : *list) {
      ++kinds[r.kind];
      ++total;
    }
  }
  std::printf("image: %s (%llu sectors)\n", argv[1], static_cast<unsigned long long>(sectors));
  std::printf("state: %u\n", state.load());
  std::printf("records: %zu\n", total);
  for (const auto& [kind, n] : kinds) std::printf("  kind %3d: %zu\n", kind, n);
  std::printf("video records: %zu\n", VideoInfoList.size());
  std::printf("sources: %u\n", TheFileStore().SourceCount());
  std::printf("block reads: %u, failed: %u\n", ScanBlockReads.load(), ScanBlockReadFails.load());
  double mb = double(st.st_size) / 1e6;
  std::printf("time: %.3f s, %.1f MB/s\n", seconds, seconds > 0 ? mb / seconds : 0.0);
  if (recover) {
    RecoverJob job;
    RecoverAllToFolder(CString::FromUtf8(argv[3]), job);
    std::printf("recovered: written %u, failed %u, bytes %llu%s\n", job.filesWritten, job.filesFailed,
                static_cast<unsigned long long>(job.bytesWritten),
                job.targetRefused ? " (target refused)" : "");
  }
  ReleaseAllSectorInfo();
  return 0;
}
