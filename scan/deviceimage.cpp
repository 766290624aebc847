#include "scan/deviceimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include "core/config.h"
#include "core/pathutil.h"
#include "core/timetext.h"
#include "platform/msgdlg.h"
#include "scan/candidate.h"
#include "scan/deepscan.h"
#include "scan/recoverwrite.h"
#include "sources/device.h"
#include "sources/unreadlist.h"

CString CloneTargetDir;

namespace {

CString SizeOfSectors(UINT64 sectors) { return GetSizeText(sectors * 512); }

CString ErrorText(int err) {
  return CString::FromUtf8(std::error_code(err, std::generic_category()).message());
}

// Writes all of data at offset. Seeking and writing through the checked writer keeps its
// short-write and EINTR handling (and its test seam) for the image too.
bool WriteAt(int fd, const void* data, size_t count, UINT64 offset) {
  if (offset > UINT64(INT64_MAX) || lseek(fd, off_t(offset), SEEK_SET) != off_t(offset)) return false;
  return WriteAllChecked(fd, data, count) != FALSE;
}

void Fail(CloneOutcome& out, DWORD result, int err, ScanState* state) {
  out.result = result;
  out.error = err;
  // Nothing more can go into the image: let the reader end as after a stop.
  state->store(SCAN_STOP);
}

// The folder, opened once, and checked through that descriptor, so the folder written into is
// the one that was checked.
int OpenTargetFolder(const CString& folder, const PartInfo& source, CloneOutcome& out, ScanState* state) {
  const int dirFd = folder.IsEmpty() ? -1 : open(folder.ToUtf8().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    Fail(out, CLONE_TARGET_UNREADABLE, errno, state);
    return -1;
  }
  const CString byFd = CString::FromUtf8("/proc/self/fd/" + std::to_string(dirFd));
  const DWORD check = CheckTargetNotOnSource(byFd, source);
  if (check != TARGET_OK) {
    close(dirFd);
    // A source that cannot be compared (its device node has gone) is refused rather than guessed.
    Fail(out, CLONE_TARGET_ON_SOURCE, 0, state);
    return -1;
  }
  return dirFd;
}

// What the image holds of a block written into it: the sectors from its first on that were
// written (all of it, or those read before the medium went), the sectors of them that did not
// read (zeros in the image), and what the block counts in the totals.
struct WrittenBlock {
  UINT64 sectors = 0;
  std::vector<SectorSpan> unread;
  UINT64 ok = 0, failed = 0;
  bool whole = false;
};
using WrittenBlocks = std::map<UINT64, WrittenBlock>;

// Counts a written block's sectors inside the source: those that read and those that did not.
void CountSectors(WrittenBlock& w, UINT64 first, const PartInfo& source) {
  const UINT64 from = std::max(first, source.firstSector);
  const UINT64 to = std::min(first + w.sectors, source.firstSector + source.sectorCount);
  w.ok = w.failed = 0;
  if (from >= to) return;
  for (const SectorSpan& s : w.unread) {
    const UINT64 a = std::max(s.first, from), b = std::min(s.first + s.count, to);
    if (a < b) w.failed += b - a;
  }
  w.ok = (to - from) - w.failed;
}

// Where the image of the whole source ends: the reader takes whole blocks on the block grid.
UINT64 CloneWholeImageEnd(const PartInfo& source) {
  const UINT64 end = source.firstSector + source.sectorCount;
  return (end + SCAN_BLOCK_SECTORS - 1) / SCAN_BLOCK_SECTORS * SCAN_BLOCK_SECTORS * 512;
}

// Takes blocks until reading is over or the job stops; FALSE when a write failed. end: the
// furthest byte written. Of a block that failed because the medium had gone only what was read
// before it went is written, so the image ends with the last sector read.
BOOL WriteBlocks(ScanRun& run, ScanState* state, int fd, const PartInfo& source, CloneProgress& record,
                 WrittenBlocks& written, UINT64* end, int* err, UINT64* failedAt) {
  while (state->load() != SCAN_STOP) {
    ReadBlock block;
    const int slot = TakeReadBlock(run, &block);
    if (slot < 0) {
      if (ReadRingDrained(run)) break;
      continue;
    }
    const bool lost = block.sourceLost && block.result == BLOCK_READ_FAILED;
    const UINT64 sectors =
        lost ? std::min<UINT64>(block.readBeforeLoss, SCAN_BLOCK_SECTORS) : SCAN_BLOCK_SECTORS;
    if (sectors == 0) {
      GiveBackReadBlock(run, slot, block);
      continue;
    }
    // The sectors that did not read are zeros in the image, whatever part of one a failed read
    // left in the block.
    for (const SectorSpan& u : block.unread) {
      const UINT64 from = std::max(u.first, block.firstSector),
                   to = std::min(u.first + u.count, block.firstSector + sectors);
      if (from < to) std::memset(block.data + (from - block.firstSector) * 512, 0, size_t(to - from) * 512);
    }
    const UINT64 offset = block.firstSector * 512;
    const bool wrote = WriteAt(fd, block.data, size_t(sectors) * 512, offset);
    *err = errno;
    GiveBackReadBlock(run, slot, block);
    if (!wrote) {
      *failedAt = offset;
      return FALSE;
    }
    // Counted once written, so the totals say what the image holds; a block with unreadable
    // sectors is not counted as imaged whole. A block read again (after a reconnect) is counted
    // once, as it was read last.
    if (auto was = written.find(block.firstSector); was != written.end()) {
      if (was->second.whole)
        --record.okBlocks;
      else
        --record.failedBlocks;
      record.okSectors -= was->second.ok;
      record.failedSectors -= was->second.failed;
    }
    // A failed block that names no sector (nothing left to read again) is zeros throughout.
    if (!lost && block.result != BLOCK_READ_WHOLE && block.unread.empty())
      AddSectorSpan(block.unread, block.firstSector, SCAN_BLOCK_SECTORS);
    WrittenBlock w;
    w.sectors = sectors;
    w.unread = std::move(block.unread);
    w.whole = !lost && w.unread.empty();
    CountSectors(w, block.firstSector, source);
    if (w.whole)
      ++record.okBlocks;
    else
      ++record.failedBlocks;
    record.okSectors += w.ok;
    record.failedSectors += w.failed;
    written[block.firstSector] = std::move(w);
    *end = std::max(*end, offset + sectors * 512);
    PublishProgress(&record);
  }
  return TRUE;
}

// The sectors of the source inside the image (up to end bytes) that it holds no data for: the
// unreadable sectors of the blocks written, and what was never written between them.
std::vector<SectorSpan> UnreadSpans(const WrittenBlocks& written, const PartInfo& source, UINT64 end) {
  std::vector<SectorSpan> spans;
  const UINT64 sourceEnd = std::min(source.firstSector + source.sectorCount, end / 512);
  auto addHole = [&](UINT64 from, UINT64 to) {
    from = std::max(from, source.firstSector);
    to = std::min(to, sourceEnd);
    if (from < to) AddSectorSpan(spans, from, to - from);
  };
  for (UINT64 b = source.firstSector / SCAN_BLOCK_SECTORS * SCAN_BLOCK_SECTORS; b * 512 < end;
       b += SCAN_BLOCK_SECTORS) {
    auto it = written.find(b);
    if (it == written.end()) {
      addHole(b, b + SCAN_BLOCK_SECTORS);
      continue;
    }
    for (const SectorSpan& s : it->second.unread) AddSectorSpan(spans, s.first, s.count);
    addHole(b + it->second.sectors, b + SCAN_BLOCK_SECTORS);
  }
  return spans;
}

// Writes the list of unread sectors beside the image ("<image>.unread"), naming the image it
// belongs to, or removes a list of that name left from an earlier image when there is nothing to
// list. FALSE (errno set) when it could not be written.
BOOL WriteUnreadList(int dirFd, const std::string& imageName, const std::vector<SectorSpan>& spans,
                     UINT64 imageBytes, const ImageTrailer* trailer) {
  const std::string name = imageName + IMAGE_UNREAD_SUFFIX;
  if (spans.empty()) {
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirFd, name.c_str(), 0);
    return TRUE;
  }
  const int fd =
      openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, CLONE_IMAGE_MODE);
  if (fd < 0) return FALSE;
  // Without a trailer the list is tied to the image by its content: its length alone would
  // make it the list of any later image of that name and length.
  std::string content;
  if (!trailer) {
    int err = 0;
    const int imageFd = openat(dirFd, imageName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (auto image = imageFd < 0 ? nullptr : MakeDescriptorByteSource(imageFd, &err))
      content = ImageContentDigest(*image, imageBytes);
  }
  const std::string text = FormatUnreadList(spans, imageBytes, trailer, content);
  bool ok = WriteAllChecked(fd, text.data(), text.size()) != FALSE && fsync(fd) == 0;
  const int err = errno;
  if (close(fd) != 0 && ok) return FALSE;
  errno = err;
  return ok ? TRUE : FALSE;
}

}  // namespace

DWORD CloneTotalBlocks(UINT64 sectors, UINT64 firstSector) {
  const UINT64 firstBlock = firstSector / SCAN_BLOCK_SECTORS;
  const UINT64 endBlock = (firstSector + sectors + SCAN_BLOCK_SECTORS - 1) / SCAN_BLOCK_SECTORS;
  return DWORD(std::clamp<UINT64>(endBlock - firstBlock, 1, 0xFFFFFFFFu));
}

DWORD CloneSuccessRate(const CloneProgress& record) {
  const UINT64 counted = record.okSectors + record.failedSectors;
  return counted == 0 ? 100 : DWORD(record.okSectors * 100 / counted);
}

CString CloneTrailerText(const CloneProgress& record, const UINT64* lostAtSector,
                         const UINT64* writeFailedAt) {
  const CString sizes = FormatText(
      u"%s   All: %s   OK: %s   Failed: %s     ", CString::FromUtf8(IMAGE_TRAILER_MAGIC).GetString(),
      SizeOfSectors(record.totalSectors).GetString(), SizeOfSectors(record.okSectors).GetString(),
      SizeOfSectors(record.failedSectors).GetString());
  // After a lost medium or a failed write no rate is given, as the end message gives none.
  if (lostAtSector)
    return sizes +
           FormatText(u"Not complete: medium lost at %s", GetSizeText(*lostAtSector * 512).GetString());
  if (writeFailedAt)
    return sizes + FormatText(u"Not complete: writing failed at %s", GetSizeText(*writeFailedAt).GetString());
  return sizes + FormatText(u"Success Rate: %u%%", CloneSuccessRate(record));
}

BOOL WriteCloneTrailer(int fd, const CloneProgress& record, UINT64 offset, UINT64 mark,
                       const std::vector<SectorSpan>& unread, const UINT64* lostAtSector,
                       const UINT64* writeFailedAt) {
  BYTE trailer[CLONE_TRAILER_BYTES] = {};
  const std::string text = CloneTrailerText(record, lostAtSector, writeFailedAt).ToUtf8() +
                           ImageTrailerImageLine(offset, mark) + ImageTrailerUnreadLine(unread);
  std::memcpy(trailer, text.data(), std::min(text.size(), CLONE_TRAILER_BYTES - 1));
  return WriteAt(fd, trailer, sizeof(trailer), offset) ? TRUE : FALSE;
}

BOOL GetCloneProgressText(const CloneProgress& record, CString& summary, CString& rate, DWORD* percent) {
  const UINT64 done = record.okSectors + record.failedSectors;
  const UINT64 total = record.totalSectors;
  if (percent) *percent = total ? DWORD(std::min<UINT64>(done, total) * 100 / total) : 0;
  summary.Format(GetLangText(u"CloneSummary"), SizeOfSectors(record.totalSectors).GetString(),
                 SizeOfSectors(record.okSectors).GetString(), SizeOfSectors(record.failedSectors).GetString(),
                 CloneSuccessRate(record));
  GetScanRateText(rate, done, total, CurrentBlockReads());
  return TRUE;
}

CloneOutcome WriteDiskImage(ScanRun& run, ScanState* state, const PartInfo& source) {
  CloneOutcome out;
  CloneProgress& record = out.record;
  std::memset(&record, 0, sizeof(record));
  record.kind = PROGRESS_CLONE;
  record.totalBlocks = CloneTotalBlocks(source.sectorCount, source.firstSector);
  record.totalSectors = source.sectorCount;
  PublishProgress(&record);

  const int dirFd = OpenTargetFolder(CloneTargetDir, source, out, state);
  if (dirFd < 0) return out;
  std::string used;
  // A file of that name (or a link) is never replaced: the image takes a numbered name.
  const int fd = CreateSaveFile(dirFd, Utf16ToUtf8(CLONE_IMAGE_NAME), CLONE_IMAGE_MODE, &used);
  const int createErr = errno;
  if (fd < 0) {
    close(dirFd);
    Fail(out, CLONE_CREATE_FAILED, createErr, state);
    return out;
  }
  out.imagePath = JoinPath(CloneTargetDir, CString::FromUtf8(used)).ToUtf8();
  // The trailer's room is taken before anything is read, where a whole image ends: a target that
  // fills up meanwhile still takes the trailer, and the image tells what it lacks. A file system
  // that cannot set room aside is written as before.
  const UINT64 wholeEnd = CloneWholeImageEnd(source);
  struct stat target {};
  const off_t room =
      fstat(fd, &target) == 0 && target.st_blksize > 0 ? off_t(target.st_blksize) : off_t(4096);
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(wholeEnd), room) != 0 && errno == ENOSPC) {
    // Nothing read, nothing to keep: the empty file goes.
    const int roomErr = errno;
    close(fd);
    unlinkat(dirFd, used.c_str(), 0);
    close(dirFd);
    out.imagePath.clear();
    Fail(out, CLONE_WRITE_FAILED, roomErr, state);
    return out;
  }

  UINT64 end = 0, failedAt = 0;
  int err = 0;
  WrittenBlocks written;
  bool ok = WriteBlocks(run, state, fd, source, record, written, &end, &err, &failedAt) != FALSE;
  out.dataBytes = end;
  // Reading is over (or the job stopped): whether the medium went, for the trailer and the end
  // message alike.
  const UINT64 lostAt = run.readCounts.lostAtSector.load();
  out.sourceLost = ScanSourceLost.load() != 0;
  out.lostAtSector = lostAt == ScanReadCounts::NO_LOST_SECTOR ? 0 : lostAt;
  // Blocks may come out of order (priority ranges, probe blocks): the trailer goes after the
  // furthest one, never over image data.
  // The trailer counts the sectors the image holds no data for and names their list by its
  // digest, so that without that very list the image is never read as complete.
  const std::vector<SectorSpan> unread = UnreadSpans(written, source, end);
  ImageTrailer trailer;
  trailer.dataBytes = end;
  trailer.marked = true;
  trailer.mark = NewImageMark();
  // An image that ends short of its whole size gives the room back first, and a block whose write
  // failed part of the way goes: the trailer goes right after the data.
  if (end != wholeEnd) {
    fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(wholeEnd), room);
    if (ftruncate(fd, off_t(end)) != 0 && ok) {
      ok = false;
      err = errno;
    }
  }
  // A failed write leaves what was written, which the trailer says is not the whole image.
  const bool trailerWritten =
      WriteCloneTrailer(fd, record, end, trailer.mark, unread, out.sourceLost ? &out.lostAtSector : nullptr,
                        ok ? nullptr : &failedAt);
  if (!trailerWritten) {
    const int trailerErr = errno;
    // Nothing of a trailer written part of the way stays after the data.
    [[maybe_unused]] const int cut = ftruncate(fd, off_t(end));
    if (ok) {
      ok = false;
      err = trailerErr;
    }
  }
  // Even an image whose writing failed gets its list: its zeros are no data either. The list
  // names the image by its length and mark, so that it is never read as another image's.
  struct stat st {};
  const UINT64 imageBytes =
      trailerWritten ? end + CLONE_TRAILER_BYTES : (fstat(fd, &st) == 0 ? UINT64(st.st_size) : end);
  const bool listWritten =
      WriteUnreadList(dirFd, used, unread, imageBytes, trailerWritten ? &trailer : nullptr);
  if (!listWritten && ok) {
    ok = false;
    err = errno;
  }
  if (!unread.empty() && listWritten) out.unreadListPath = out.imagePath + IMAGE_UNREAD_SUFFIX;
  // Without its trailer only its list tells which of its sectors of zeros are no data.
  out.lacksUntold = !trailerWritten && !unread.empty();
  close(dirFd);
  // Deferred write errors (a full disk under delayed allocation, NFS) show only here.
  if (ok && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    ok = false;
    err = errno;
  }
  if (close(fd) != 0 && ok && errno != EINTR) {
    ok = false;
    err = errno;
  }
  if (!ok) Fail(out, CLONE_WRITE_FAILED, err, state);
  return out;
}

// The sectors that did not read, in sectors and bytes: the block counts of the summary and
// the trailer count a whole block as failed for one bad sector. Then where the image lists the
// sectors it holds no data for.
CString UnreadableLine(const CloneOutcome& out) {
  CString text;
  if (out.unreadableSectors != 0)
    text = u"\n" + FormatText(GetLangText(u"CloneSectorsUnreadable"),
                              CString::FromUtf8(std::to_string(out.unreadableSectors)).GetString(),
                              GetSizeText(out.unreadableSectors * 512).GetString());
  if (!out.unreadListPath.empty())
    text += u"\n" +
            FormatText(GetLangText(u"CloneUnreadListed"), CString::FromUtf8(out.unreadListPath).GetString());
  if (out.lacksUntold)
    text +=
        u"\n" + (out.unreadListPath.empty() ? GetLangText(u"CloneLacksUntold")
                                            : FormatText(GetLangText(u"CloneLacksUntoldListed"),
                                                         CString::FromUtf8(out.unreadListPath).GetString()));
  return text;
}

CString CloneEndMessage(const CloneOutcome& out, bool stopped) {
  const CString path = CString::FromUtf8(out.imagePath);
  CString summary, rate;
  GetCloneProgressText(out.record, summary, rate, nullptr);
  const CString pathLine = GetLangText(u"ClonePath") + u" " + path;
  // An image that stopped short has no success rate to speak of: what it holds is said by its
  // sizes, and nothing not written counts as imaged.
  const CString shortSummary = FormatText(
      GetLangText(u"CloneSummaryShort"), SizeOfSectors(out.record.totalSectors).GetString(),
      SizeOfSectors(out.record.okSectors).GetString(), SizeOfSectors(out.record.failedSectors).GetString());
  // An image of nothing is said to be one, whatever ended it.
  const CString nothing = out.dataBytes == 0 ? u"\n" + GetLangText(u"CloneNothingRead") : CString();
  switch (out.result) {
    case CLONE_TARGET_ON_SOURCE:
      return GetLangText(u"SaveDirInRecoverPart");
    case CLONE_TARGET_UNREADABLE:
      return GetLangText(CloneTargetDir.IsEmpty() ? u"NeedSaveDir" : u"SaveDirErr");
    case CLONE_CREATE_FAILED:
      return FormatText(GetLangText(u"CloneCreateErr"), CloneTargetDir.GetString(),
                        ErrorText(out.error).GetString());
    case CLONE_WRITE_FAILED:
      return FormatText(GetLangText(u"CloneWriteErr"), ErrorText(out.error).GetString()) + u"\n" +
             shortSummary + UnreadableLine(out) + u"\n" + pathLine;
    default:
      break;
  }
  if (out.sourceLost) {
    // The rest of the image is zeros, not the medium's data: never "finished".
    return FormatText(GetLangText(u"CloneSourceLost"), GetSizeText(out.lostAtSector * 512).GetString()) +
           nothing + u"\n" + shortSummary + UnreadableLine(out) + u"\n" +
           FormatText(GetLangText(u"CloneDataSize"),
                      CString::FromUtf8(std::to_string(out.dataBytes)).GetString()) +
           u"\n" + pathLine;
  }
  CString text = GetLangText(stopped ? u"CloneStop" : u"CloneFinish") + nothing + u"\n";
  // No sector read, none failed: there is no rate of success to give.
  const bool noneCounted = out.record.okSectors + out.record.failedSectors == 0;
  text += (noneCounted ? shortSummary : summary) + UnreadableLine(out) + u"\n";
  text += FormatText(GetLangText(u"CloneAnalyse"), GetSoftCfg(u"ProName").GetString()) + u"\n";
  return text + pathLine;
}

DWORD RoziRiduvHandThread(DeepScanJob& job) {
  ScanState* state = &job.state;
  CloneOutcome out = WriteDiskImage(job.run, state, job.source);
  EndDiskScan(job);
  out.unreadableSectors = job.run.readCounts.unreadableSectors.load();
  // Reading may have ended during a pause; the image is complete all the same. A stop given
  // meanwhile is kept.
  uint32_t s = state->load();
  while (s != SCAN_STOP && s != SCAN_FINISHED && !state->compare_exchange_weak(s, SCAN_FINISHED)) {
  }
  const bool stopped = s == SCAN_STOP;
  // The job's own totals: the shared record may already have been taken by the panel.
  ShowMessageDlg(CloneEndMessage(out, stopped), CString(), CString());
  return 0;
}
