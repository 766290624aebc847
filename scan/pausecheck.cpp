#include "scan/pausecheck.h"

#include <errno.h>
#include <sys/stat.h>

#include <mutex>

#include "scan/scansavemedium.h"
#include "scan/sectorinfo.h"

namespace {

// What the scan has found so far, a spread of it, and (done) the blocks it has done; the analysis
// files records between its blocks.
SectorInfoVector RunFindings(ScanRun& run, bool hashable, std::vector<UINT64>* done = nullptr) {
  SectorInfoVector records;
  {
    std::lock_guard<std::timed_mutex> work(run.workLock);
    CollectSectorInfo(run, records, false, nullptr);
    for (UINT64 b = 0; done && b < run.blockMap.size; ++b)
      if (run.blockMap.Get(b) == BLOCK_HANDLED) done->push_back(b);
  }
  return PickFindings(records, hashable ? SAVED_FINDINGS_MAX : SAVED_FINDINGS_CHECKED, hashable);
}

bool SameStamp(const ImageStamp& was, const ImageStamp& now) {
  return was.known == now.known && was.size == now.size && was.modified.tv_sec == now.modified.tv_sec &&
         was.modified.tv_nsec == now.modified.tv_nsec;
}

}  // namespace

ImageStamp TakeImageStamp(const DeviceHandle& h) {
  ImageStamp stamp;
  struct stat st {};
  if (!h.IsOpen() || !h.identity.imageFile || ::stat(h.path.ToUtf8().c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return stamp;
  stamp.known = true;
  stamp.size = UINT64(st.st_size);
  stamp.modified = st.st_mtim;
  return stamp;
}

std::vector<FindingPrint> PrintRunFindings(ScanRun& run, DeviceHandle& h) {
  if (!h.IsOpen()) return {};
  return TakeFindingPrints(h, RunFindings(run, true));
}

bool SameMediumAfterPause(ScanRun& run, DeviceHandle& h, const ImageStamp& stamp,
                          const std::vector<FindingPrint>& atPause, const ExpectedMediumRef& scanned) {
  if (!MediumUnchanged(h)) {
    // The image file is read through the handle opened at the scan's start: bytes of a file of its
    // length that no longer read as they did were written over in place (whatever time it shows),
    // and no file put back at its path brings them back. A file cut short may still be written
    // back whole, as a device's medium may be put back: the user is asked.
    if (h.identity.imageFile && h.handle && h.handle->Identity().lengthBytes == h.identity.lengthBytes)
      NoteMediumReplaced(h.path);
    return false;
  }
  // Checked as a save of the scan so far would be.
  SavedMedium medium;
  medium.hasFindings = !atPause.empty();
  medium.findings = atPause;
  medium.hasIdentity = medium.hasPrint = CopyKeptMedium(scanned, &medium.kept);
  const SectorInfoVector findings = RunFindings(run, false, &medium.done);
  const SavedMediumCheck check = MatchSavedMedium(h, medium, findings, 0, true);
  // A scan that has read nothing that proves its medium yet (or only sectors that no longer
  // read) loses nothing by reading on: its handle stayed open, and its identity and print agree.
  if (SameStamp(stamp, TakeImageStamp(h)) &&
      (check == SavedMediumCheck::Same || check == SavedMediumCheck::Unchecked))
    return true;
  NoteMediumReplaced(h.path);
  LastReadErrno = ENODEV;
  LastReadError = DEVERR_NO_SUCH_DEVICE;
  ScanSourceLost = 1;
  return false;
}
