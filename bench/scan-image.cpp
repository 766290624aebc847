// Runs a scan of an image file or a block device without a display, in the recovery mode asked
// for, prints what it found and how long it took, and can write what it found. The questions
// the scan asks go to the default message box, which writes them to standard error and
// answers no. A test and benchmark tool.
//
// Exit status: 0 when the scan finished and every file was written, 1 when the scan or any file
// failed (or the image lacks the list of the sectors it holds no data for), 2 for a wrong command
// line or a missing configuration. A scan that finished with parts it could not read (folder
// sectors, volumes, file records) still writes what it found, and fails.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/scanshared.h"
#include "core/softreg.h"
#include "core/trace.h"
#include "parsefilesystem/fatbootlayout.h"
#include "scan/deepscan.h"
#include "scan/deviceimage.h"
#include "scan/parserscancalls.h"
#include "scan/recoverjob.h"
#include "scan/scaninstall.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "sources/filestore.h"

namespace {

constexpr const char* kUsage =
    "usage: scan-image SOURCE [--mode MODE] [--recover DIR [--read-errors CHOICE]]\n"
    "  SOURCE          an image file or a block device (read only)\n"
    "  --mode deep     deep scan: file systems, lost partitions, carved files (default)\n"
    "  --mode video-mp4 | video-mov | video-mts\n"
    "                  video recovery: fragmented MP4 / MOV rebuilt from their sample tables,\n"
    "                  MTS fragments joined\n"
    "  --mode image DIR\n"
    "                  device image: writes Disk.img (the source and a trailer) into DIR\n"
    "  --recover DIR   writes every file the scan found into DIR (made, when missing, once the scan\n"
    "                  has found files to write) and names each file not written, not confirmed\n"
    "                  stored by the target, or kept damaged; also after a scan that could not read\n"
    "                  everything, never from a source that was lost\n"
    "  --read-errors skip | keep | zeros\n"
    "                  a file with sectors that cannot be read, as the recovery options say:\n"
    "                  skip   leave the file out (nothing of it is saved)\n"
    "                  keep   keep the part read before the error, named \"NAME (damaged).EXT\"\n"
    "                         (the default, as in the recovery options)\n"
    "                  zeros  the whole file, unreadable parts as zeros, named \"NAME (damaged).EXT\"\n"
    "exit status: 0 all done, 1 the scan or a file failed (a lost source, a source nothing of which\n"
    "could be read, an image of this program that holds no data for sectors it has no list of, a\n"
    "volume or entries that could not be read, a volume found and not listed, a file damaged, left\n"
    "out or not confirmed stored by the target),\n"
    "2 wrong arguments or no configuration\n";

struct Options {
  std::string source;
  int mode = MODE_DEEP;
  int videoKind = VIDEOSCAN_NONE;
  std::string imageDir;
  std::string recoverDir;
  DWORD readErrorMode = READERR_DEFAULT;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  static const std::map<std::string, std::pair<int, int>> modes = {
      {"deep", {MODE_DEEP, VIDEOSCAN_NONE}},      {"video-mp4", {MODE_VIDEO, VIDEOSCAN_MP4}},
      {"video-mov", {MODE_VIDEO, VIDEOSCAN_MOV}}, {"video-mts", {MODE_VIDEO, VIDEOSCAN_MTS}},
      {"image", {MODE_CLONE, VIDEOSCAN_NONE}},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mode" && i + 1 < argc) {
      auto it = modes.find(argv[++i]);
      if (it == modes.end()) return false;
      o.mode = it->second.first;
      o.videoKind = it->second.second;
      if (o.mode == MODE_CLONE) {
        if (i + 1 >= argc) return false;
        o.imageDir = argv[++i];
      }
    } else if (a == "--recover" && i + 1 < argc) {
      o.recoverDir = argv[++i];
    } else if (a == "--read-errors" && i + 1 < argc) {
      static const std::map<std::string, DWORD> choices = {
          {"skip", READERR_CLEAR}, {"keep", READERR_KEEP}, {"zeros", READERR_IGNORE}};
      auto it = choices.find(argv[++i]);
      if (it == choices.end()) return false;
      o.readErrorMode = it->second;
    } else if (!a.empty() && a[0] != '-' && o.source.empty()) {
      o.source = a;
    } else {
      return false;
    }
  }
  return !o.source.empty() && (o.mode != MODE_CLONE || o.recoverDir.empty());
}

// Whether a folder can be made there later: it is one, or the nearest existing path above it is.
bool FolderPossible(const std::string& dir) {
  std::string path = dir;
  struct stat st {};
  while (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  std::fprintf(stderr, "scan-image: %s is not a folder that can be written to\n", dir.c_str());
  return false;
}

// A folder to write into: made when missing (with its parents), refused when it is not one.
bool PrepareFolder(const std::string& dir) {
  std::string path;
  size_t at = 0;
  while (at != std::string::npos) {
    at = dir.find('/', at + 1);
    path = dir.substr(0, at);
    if (path.empty()) continue;
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) break;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "scan-image: %s is not a folder that can be written to\n", dir.c_str());
    return false;
  }
  return true;
}

// The source as the program takes it: its size from the opened device (an image file's
// length, a block device's own size), read only. *unknownUnread: what an image of this program
// says it holds no data for when no list of it says which sectors (empty: none, or listed).
bool DescribeSource(const std::string& path, PartInfo& source, CString* unknownUnread) {
  DeviceHandle h;
  const CString name = CString::FromUtf8(path.c_str());
  // A source the user may not open: read access through the system's disk service, or advice.
  CString advice;
  if (!OpenDeviceFile(name, h, TRUE) &&
      !(EnsureDeviceReadable(name, &advice, AdviceReader::Command) && OpenDeviceFile(name, h, TRUE))) {
    const int err = LastReadErrno.load();
    if (!advice.IsEmpty())
      std::fprintf(stderr, "scan-image: %s cannot be read: permission denied. %s\n", path.c_str(),
                   advice.ToUtf8().c_str());
    else
      std::fprintf(stderr, "scan-image: %s cannot be read: %s\n", path.c_str(),
                   err ? std::strerror(err) : "not an image file or a device");
    return false;
  }
  const UINT64 sectors = h.lastSector + 1;
  if (ImageUnreadState(h.handle.get(), unknownUnread) != ImageUnread::Unknown) unknownUnread->Empty();
  CloseDevice(h);
  struct stat st {};
  const bool block = stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  source.devicePath = name;
  source.sourcePath = name;
  source.caption = name;
  source.kind = block ? PART_KIND_DISK : PART_KIND_IMAGE;
  source.diskNumber = block ? 0 : IMAGE_DISK_NUMBER;
  source.firstSector = 0;
  source.sectorCount = sectors;
  source.deviceSectors = sectors;
  return true;
}

void PrintFindings(const Options& o, const PartInfo& source, uint32_t state, double seconds) {
  std::map<int, size_t> kinds;
  size_t total = 0;
  const ScanRun& run = CurrentDeepScanJob()->run;
  const ScanReadCounts& reads = run.readCounts;
  for (const auto& list : run.records.blocks) {
    if (!list) continue;
    for (const SectorInfo& r : *list) {
      ++kinds[r.kind];
      ++total;
    }
  }
  std::printf("image: %s (%llu sectors)\n", o.source.c_str(),
              static_cast<unsigned long long>(source.sectorCount));
  std::printf("state: %u (%s)\n", state, state == SCAN_FINISHED ? "finished" : "failed or stopped");
  std::printf("records: %zu\n", total);
  for (const auto& [kind, n] : kinds) std::printf("  kind %3d: %zu\n", kind, n);
  std::printf("video records: %zu\n", run.videos.size());
  std::printf("sources: %u\n", TheFileStore().SourceCount());
  std::printf("block reads: %u, failed: %u, unreadable sectors: %llu, unreadable folder sectors: %u\n",
              reads.blockReads.load(), reads.blockReadFails.load(),
              static_cast<unsigned long long>(reads.unreadableSectors.load()), DirSectorReadFails.load());
  std::printf("unreadable volumes: %u, unreadable file records: %u, lost FAT volumes not listed: %u\n",
              VolumesUnreadable.load(), FileRecordReadFails.load(), FatVolumesNotRebuilt.load());
  if (reads.mayLackSectors.load() != 0)
    std::printf("sectors the image may lack: %llu\n",
                static_cast<unsigned long long>(reads.mayLackSectors.load()));
  // Volumes whose boot sector their own structures corrected: what each field said, what was taken.
  FileStore& store = TheFileStore();
  for (DWORD s = 0; s < store.SourceCount(); ++s) {
    const PartInfo* part = store.SourceRecord(s);
    if (part && part->layoutCorrections && part->layoutCorrections->Changed())
      std::printf("boot sector corrected: %s at sector %llu: %s\n", SourceTitle(*part).ToUtf8().c_str(),
                  static_cast<unsigned long long>(part->firstSector),
                  part->layoutCorrections->Describe().c_str());
  }
  std::printf("source lost: %s\n", ScanSourceLost.load() ? "yes" : "no");
  const double mb = double(source.sectorCount) * 512 / 1e6;
  std::printf("time: %.3f s, %.1f MB/s\n", seconds, seconds > 0 ? mb / seconds : 0.0);
}

// What was not written: the summary lines the window shows, then every name with its reason;
// the files written but not confirmed by the target, and those kept as damaged, by name.
void PrintFailures(const RecoverJob& job) {
  const CString text = RecoverFailureText(job);
  if (!text.IsEmpty()) std::printf("%s\n", text.ToUtf8().c_str());
  for (const SaveFailure& f : job.failures) {
    if (f.reason == SaveFail::NotFlushed)
      std::printf("not confirmed: %s\n", f.path.c_str());
    else
      std::printf("not written: %s\t%s%s\n", GetLangText(SaveFailTextKey(f.reason)).ToUtf8().c_str(),
                  f.path.c_str(), f.folder ? "/" : "");
  }
  for (const std::string& path : job.damagedFiles) std::printf("damaged: %s\n", path.c_str());
}

// Files whose chain of clusters is broken on the source, kept damaged or left out: every sector
// of theirs read, so they are not among the unreadable sectors.
DWORD BrokenChains(const RecoverJob& job) {
  return job.filesChainBroken + job.failCounts[size_t(SaveFail::ChainBroken)];
}

// The headless recovery: into the folder, made only now that there is something to write into it.
bool RecoverInto(const std::string& dir, DWORD readErrorMode) {
  FileStore& store = TheFileStore();
  DWORD found = 0;
  for (DWORD s = FOUND_FILES_SOURCE; s < store.SourceCount(); ++s) {
    FileTotals totals;
    store.SumFiles(s, ROOT_FOLDER_INDEX, totals);
    found += totals.files;
  }
  RecoverJob job;
  job.readErrorMode = readErrorMode;
  std::printf("read errors: %s\n", GetLangText(ReadErrorModeTextKey(job.readErrorMode)).ToUtf8().c_str());
  if (found != 0 && !PrepareFolder(dir)) return false;
  const BOOL all = found == 0 || RecoverAllToFolder(CString::FromUtf8(dir.c_str()), job);
  // Damaged and unconfirmed files are counted apart from the failed: each file in one count, and
  // the files a lost source left unread in one of their own.
  const DWORD failed = job.filesFailed - job.filesDamaged - job.filesUnconfirmed;
  const DWORD counted = job.filesWritten + job.filesFailed + job.filesLeftOut;
  const DWORD notReached = job.filesChecked > counted ? job.filesChecked - counted : 0;
  std::printf(
      "recovered: written %u, damaged %u, not confirmed %u, failed %u, folders failed %u, left out %u, "
      "not reached %u of %u checked, renamed %u, bytes %llu, bytes not confirmed %llu, unreadable "
      "sectors %llu, broken chains %u, overwritten %u%s%s\n",
      job.filesWritten, job.filesDamaged, job.filesUnconfirmed, failed, job.foldersFailed, job.filesLeftOut,
      notReached, job.filesChecked, job.filesRenamed, static_cast<unsigned long long>(job.bytesWritten),
      static_cast<unsigned long long>(job.bytesUnconfirmed),
      static_cast<unsigned long long>(job.unreadableSectors), BrokenChains(job),
      job.filesOverwritten + job.failCounts[size_t(SaveFail::Overwritten)],
      job.flushFailed ? " (flush failed)" : "", job.targetRefused ? " (target refused)" : "");
  if (job.deviceFailed)
    std::printf("the source was lost during the recovery: %u of the %u files checked were not reached\n",
                notReached, job.filesChecked);
  PrintFailures(job);
  return all && job.filesFailed == 0 && job.foldersFailed == 0 && !job.flushFailed && !job.targetRefused &&
         !job.deviceFailed;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!ParseArgs(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The program's configuration and language texts: folders and files are named as the
  // program names them.
  CString errorText;
  if (!InitSoftCfg(errorText)) {
    std::fprintf(stderr, "scan-image: the configuration could not be loaded: %s\n",
                 errorText.ToUtf8().c_str());
    return 2;
  }
  InitSoftRegKey(FALSE);
  // The upward hooks, as the program installs them: recovery's deleted-FAT-file rebuild needs
  // the scan's signature matcher and found records.
  InstallEngineHooks();
  // No folder is made for a source that cannot be read.
  PartInfo source;
  CString unknownUnread;
  if (!DescribeSource(o.source, source, &unknownUnread)) return 1;
  if (!o.recoverDir.empty() && !FolderPossible(o.recoverDir)) return 1;
  if (!o.imageDir.empty() && !PrepareFolder(o.imageDir)) return 1;
  if (!o.recoverDir.empty()) PrepareHeadlessEndOfScan();
  if (o.mode == MODE_CLONE) CloneTargetDir = CString::FromUtf8(o.imageDir.c_str());
  auto scan = std::make_shared<DeepScanJob>();
  scan->source = source;
  scan->mode = o.mode;
  scan->videoKind = o.videoKind;
  scan->param = DefaultDeepScanParam(source, o.mode);
  scan->param.options[OPT_SHOW_WHILE_SCANNING] = 0;  // nothing to show results to
  const ScanState& state = scan->state;

  auto t0 = std::chrono::steady_clock::now();
  if (!StartDeepScan(scan)) {
    std::fprintf(stderr, "scan-image: the scan could not start\n");
    return 1;
  }
  scan->Wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  PrintFindings(o, source, state.load(), seconds);
  // An image that holds no data for some sectors, without the list of which: nothing read from
  // it is known to be complete.
  if (!unknownUnread.IsEmpty())
    std::printf("sectors without data, not listed: %s\n", unknownUnread.ToUtf8().c_str());
  // A source that went away, or a volume or entries that could not be listed, is a failed scan even
  // when the carved files are there: nothing was found there is not what happened.
  const bool gone = ScanSourceLost.load() != 0;
  const bool finished = state.load() == SCAN_FINISHED;
  bool ok = finished && !gone && VolumesUnreadable.load() == 0 && FatVolumesNotRebuilt.load() == 0 &&
            DirSectorReadFails.load() == 0 && FileRecordReadFails.load() == 0;
  // A source of which nothing could be read gives nothing: never an empty result passed as found.
  if (scan->run.readCounts.ReadNothing()) {
    std::printf("the source could not be read: every read of it failed\n");
    ok = false;
  }
  // An image with sectors that did not read holds zeros in their place: not a whole copy.
  if (o.mode == MODE_CLONE && scan->run.readCounts.unreadableSectors.load() != 0) ok = false;
  if (!unknownUnread.IsEmpty()) ok = false;
  // What an incomplete scan listed is still recovered (the run fails all the same); only a source
  // that is gone gives nothing more to read.
  if (finished && !gone && !o.recoverDir.empty()) ok = RecoverInto(o.recoverDir, o.readErrorMode) && ok;
  ReleaseAllSectorInfo();
  return ok ? 0 : 1;
}
