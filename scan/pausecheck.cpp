#include "scan/pausecheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "scan/scansavemedium.h"
#include "scan/sectorinfo.h"
#include "sources/devicesource.h"
#include "sources/imagemarks.h"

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

// The stamp of the file at path now (unknown when it is not a regular file).
ImageStamp StampAt(const std::string& path) {
  ImageStamp stamp;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
  stamp.known = true;
  stamp.size = UINT64(st.st_size);
  stamp.modified = st.st_mtim;
  return stamp;
}

// The file at path opened to read its content; null when it cannot be.
std::shared_ptr<ByteSource> ContentOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int err = 0;
  return fd < 0 ? nullptr : MakeDescriptorByteSource(fd, &err);
}

}  // namespace

void ImageContentPrint::Begin(const DeviceHandle& h, const ImageStamp& scanned) {
  *this = ImageContentPrint();
  const ImageStamp stamp = TakeImageStamp(h);
  // A file written since the scan opened it no longer holds what the scan read: nothing to print.
  if (!stamp.known || !SameStamp(scanned, stamp)) {
    m_failed = true;
    return;
  }
  m_path = h.path.ToUtf8();
  m_stamp = stamp;
  m_digest = std::make_unique<Sha256Stream>();
}

bool ImageContentPrint::Step() {
  if (m_whole || m_failed) return false;
  const UINT64 to = std::min(m_stamp.size, m_next + IMAGE_PRINT_STEP_BYTES);
  const std::shared_ptr<ByteSource> file = ContentOf(m_path);
  if (!file || !AddImageContent(*file, m_next, to, *m_digest)) {
    m_failed = true;
    return false;
  }
  m_next = to;
  if (m_next < m_stamp.size) return true;
  // Written while it was printed: the print holds some of the new bytes and tells nothing.
  m_print = SameStamp(m_stamp, StampAt(m_path)) ? ImageContentDigestText(*m_digest) : std::string();
  m_failed = m_print.empty();
  m_whole = !m_failed;
  return false;
}

bool ImageContentPrint::Matches() const {
  if (!m_whole || StampAt(m_path).size != m_stamp.size) return false;
  const std::shared_ptr<ByteSource> file = ContentOf(m_path);
  return file && ImageContentDigest(*file, m_stamp.size) == m_print;
}

ImageStamp TakeImageStamp(const DeviceHandle& h) {
  if (!h.IsOpen() || !h.identity.imageFile) return ImageStamp();
  return StampAt(h.path.ToUtf8());
}

std::vector<FindingPrint> PrintRunFindings(ScanRun& run, DeviceHandle& h) {
  if (!h.IsOpen()) return {};
  return TakeFindingPrints(h, RunFindings(run, true));
}

bool SameMediumAfterPause(ScanRun& run, DeviceHandle& h, ImageStamp& stamp, const ImageContentPrint& content,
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
  if (check == SavedMediumCheck::Same || check == SavedMediumCheck::Unchecked) {
    const ImageStamp now = TakeImageStamp(h);
    if (SameStamp(stamp, now)) return true;
    // Written since (or cut and put back): only its whole content, as printed while paused, tells.
    if (content.Matches()) {
      stamp = now;
      return true;
    }
  }
  NoteMediumReplaced(h.path);
  LastReadErrno = ENODEV;
  LastReadError = DEVERR_NO_SUCH_DEVICE;
  ScanSourceLost = 1;
  return false;
}
