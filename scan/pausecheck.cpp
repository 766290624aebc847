#include "scan/pausecheck.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "scan/scansavemedium.h"
#include "scan/sectorinfo.h"
#include "sources/mediumprint.h"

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

// Hashes the pieces of the file at path from piece first on, up to bytes; false when the file
// does not read them all.
bool HashPieces(const std::string& path, UINT64 length, UINT64 first, UINT64 bytes,
                std::vector<uint64_t>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> piece(IMAGE_PRINT_PIECE_BYTES);
  bool ok = true;
  for (UINT64 at = first; ok && at < length && at < first + bytes; at += IMAGE_PRINT_PIECE_BYTES) {
    const size_t want = size_t(std::min<UINT64>(IMAGE_PRINT_PIECE_BYTES, length - at));
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, piece.data() + got, want - got, off_t(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    ok = got == want;
    if (ok) out.push_back(Fnv1a64(piece.data(), want));
  }
  ::close(fd);
  return ok;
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
  m_length = stamp.size;
  m_pieces.reserve(size_t((m_length + IMAGE_PRINT_PIECE_BYTES - 1) / IMAGE_PRINT_PIECE_BYTES));
}

bool ImageContentPrint::Step() {
  if (m_whole || m_failed) return false;
  if (!HashPieces(m_path, m_length, m_next, IMAGE_PRINT_STEP_BYTES, m_pieces)) {
    m_failed = true;
    return false;
  }
  m_next = std::min(m_length, m_next + IMAGE_PRINT_STEP_BYTES);
  m_whole = m_next == m_length;
  if (m_whole) {
    // Written while it was printed: the print holds some of the new bytes and tells nothing.
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0 || UINT64(st.st_size) != m_stamp.size ||
        st.st_mtim.tv_sec != m_stamp.modified.tv_sec || st.st_mtim.tv_nsec != m_stamp.modified.tv_nsec) {
      m_whole = false;
      m_failed = true;
    }
  }
  return !m_whole && !m_failed;
}

bool ImageContentPrint::Matches() const {
  if (!m_whole) return false;
  struct stat st {};
  if (::stat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || UINT64(st.st_size) != m_length)
    return false;
  std::vector<uint64_t> now;
  return HashPieces(m_path, m_length, 0, m_length, now) && now == m_pieces;
}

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
