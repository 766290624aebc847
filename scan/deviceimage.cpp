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

CString CloneTargetDir;

namespace {

CString SizeOfBlocks(DWORD blocks) { return GetSizeText(UINT64(blocks) * CLONE_SLOT_BYTES); }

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

// The blocks written into the image, by first sector, with the sectors of each that did not
// read (zeros in the image).
using WrittenBlocks = std::map<UINT64, std::vector<SectorSpan>>;

// Takes blocks until reading is over or the job stops; FALSE when a write failed. end: the
// furthest byte written. A block that failed because the medium had gone holds nothing read:
// it is not written, so the image ends with the last block read.
BOOL WriteBlocks(ScanRun& run, ScanState* state, int fd, CloneProgress& record, WrittenBlocks& written,
                 UINT64* end, int* err) {
  while (state->load() != SCAN_STOP) {
    ReadBlock block;
    const int slot = TakeReadBlock(run, &block);
    if (slot < 0) {
      if (ReadRingDrained(run)) break;
      continue;
    }
    if (block.sourceLost && block.result == BLOCK_READ_FAILED) {
      GiveBackReadBlock(run, slot, block);
      continue;
    }
    const UINT64 offset = block.firstSector * 512;
    const bool wrote = WriteAt(fd, block.data, SCAN_BLOCK_BYTES, offset);
    *err = errno;
    GiveBackReadBlock(run, slot, block);
    if (!wrote) return FALSE;
    // Counted once written, so the totals say what the image holds; a block with unreadable
    // sectors is not counted as imaged whole. A block read again (after a reconnect) is counted
    // once, as it was read last.
    if (auto was = written.find(block.firstSector); was != written.end()) {
      if (was->second.empty())
        --record.okBlocks;
      else
        --record.failedBlocks;
    }
    // A failed block that names no sector (nothing left to read again) is zeros throughout.
    if (block.result != BLOCK_READ_WHOLE && block.unread.empty())
      AddSectorSpan(block.unread, block.firstSector, SCAN_BLOCK_SECTORS);
    if (block.unread.empty())
      ++record.okBlocks;
    else
      ++record.failedBlocks;
    written[block.firstSector] = std::move(block.unread);
    *end = std::max(*end, offset + SCAN_BLOCK_BYTES);
    PublishProgress(&record);
  }
  return TRUE;
}

// The sectors of the source inside the image (up to end bytes) that it holds no data for: the
// unreadable sectors of the blocks written, and the blocks never written between them.
std::vector<SectorSpan> UnreadSpans(const WrittenBlocks& written, const PartInfo& source, UINT64 end) {
  std::vector<SectorSpan> spans;
  const UINT64 sourceEnd = source.firstSector + source.sectorCount;
  for (UINT64 b = source.firstSector / SCAN_BLOCK_SECTORS * SCAN_BLOCK_SECTORS; b * 512 < end;
       b += SCAN_BLOCK_SECTORS) {
    auto it = written.find(b);
    if (it != written.end()) {
      for (const SectorSpan& s : it->second) AddSectorSpan(spans, s.first, s.count);
      continue;
    }
    const UINT64 from = std::max(b, source.firstSector), to = std::min(b + SCAN_BLOCK_SECTORS, sourceEnd);
    if (from < to) AddSectorSpan(spans, from, to - from);
  }
  return spans;
}

// Writes the list of unread sectors beside the image ("<image>.unread"), or removes a list of
// that name left from an earlier image when there is nothing to list: a scan of the image reads
// the list as the image's own. FALSE (errno set) when it could not be written.
BOOL WriteUnreadList(int dirFd, const std::string& imageName, const std::vector<SectorSpan>& spans) {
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
  const std::string text = FormatUnreadList(spans);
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
  const UINT64 counted = UINT64(record.okBlocks) + record.failedBlocks;
  return counted == 0 ? 100 : DWORD(UINT64(record.okBlocks) * 100 / counted);
}

CString CloneTrailerText(const CloneProgress& record, const UINT64* lostAtSector) {
  const CString sizes = FormatText(
      u"%s   All: %s   OK: %s   Failed: %s     ", CString::FromUtf8(IMAGE_TRAILER_MAGIC).GetString(),
      SizeOfBlocks(record.totalBlocks).GetString(), SizeOfBlocks(record.okBlocks).GetString(),
      SizeOfBlocks(record.failedBlocks).GetString());
  // After a lost medium no rate is given, as the end message gives none.
  if (lostAtSector)
    return sizes +
           FormatText(u"Not complete: medium lost at %s", GetSizeText(*lostAtSector * 512).GetString());
  return sizes + FormatText(u"Success Rate: %u%%", CloneSuccessRate(record));
}

BOOL WriteCloneTrailer(int fd, const CloneProgress& record, UINT64 offset, const UINT64* lostAtSector) {
  BYTE trailer[CLONE_TRAILER_BYTES] = {};
  const std::string text = CloneTrailerText(record, lostAtSector).ToUtf8();
  std::memcpy(trailer, text.data(), std::min(text.size(), CLONE_TRAILER_BYTES - 1));
  return WriteAt(fd, trailer, sizeof(trailer), offset) ? TRUE : FALSE;
}

BOOL GetCloneProgressText(const CloneProgress& record, CString& summary, CString& rate, DWORD* percent) {
  const UINT64 done = UINT64(record.okBlocks) + record.failedBlocks;
  const UINT64 total = record.totalBlocks;
  if (percent) *percent = total ? DWORD(done * 100 / total) : 0;
  summary.Format(GetLangText(u"CloneSummary"), SizeOfBlocks(record.totalBlocks).GetString(),
                 SizeOfBlocks(record.okBlocks).GetString(), SizeOfBlocks(record.failedBlocks).GetString(),
                 CloneSuccessRate(record));
  GetScanRateText(rate, done * CLONE_SLOT_SECTORS, total * CLONE_SLOT_SECTORS, CurrentBlockReads());
  return TRUE;
}

CloneOutcome WriteDiskImage(ScanRun& run, ScanState* state, const PartInfo& source) {
  CloneOutcome out;
  CloneProgress& record = out.record;
  std::memset(&record, 0, sizeof(record));
  record.kind = PROGRESS_CLONE;
  record.totalBlocks = CloneTotalBlocks(source.sectorCount, source.firstSector);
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

  UINT64 end = 0;
  int err = 0;
  WrittenBlocks written;
  bool ok = WriteBlocks(run, state, fd, record, written, &end, &err) != FALSE;
  // Reading is over (or the job stopped): whether the medium went, for the trailer and the end
  // message alike.
  const UINT64 lostAt = run.readCounts.lostAtSector.load();
  out.sourceLost = ScanSourceLost.load() != 0;
  out.lostAtSector = lostAt == ScanReadCounts::NO_LOST_SECTOR ? 0 : lostAt;
  // Blocks may come out of order (priority ranges, probe blocks): the trailer goes after the
  // furthest one, never over image data.
  if (ok && !WriteCloneTrailer(fd, record, end, out.sourceLost ? &out.lostAtSector : nullptr)) {
    ok = false;
    err = errno;
  }
  // Even an image whose writing failed gets its list: its zeros are no data either.
  const std::vector<SectorSpan> unread = UnreadSpans(written, source, end);
  if (!WriteUnreadList(dirFd, used, unread) && ok) {
    ok = false;
    err = errno;
  }
  if (!unread.empty()) out.unreadListPath = out.imagePath + IMAGE_UNREAD_SUFFIX;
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
      GetLangText(u"CloneSummaryShort"), SizeOfBlocks(out.record.totalBlocks).GetString(),
      SizeOfBlocks(out.record.okBlocks).GetString(), SizeOfBlocks(out.record.failedBlocks).GetString());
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
           u"\n" + shortSummary + UnreadableLine(out) + u"\n" + pathLine;
  }
  CString text = GetLangText(stopped ? u"CloneStop" : u"CloneFinish") + u"\n";
  text += summary + UnreadableLine(out) + u"\n";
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
