/*
 * Reads the $LogFile bytes of a volume and splits its "RCRD" pages into copies of log records.
 * SplitLogPages walks whole 4096-byte pages and puts back each page's update sequence on a copy,
 * using the raw bytes when it does not check. It scans each page with ScanRcrdRecords, and joins a
 * record that runs past a page's end with the next page. Where a record does not start at a
 * header, scanning steps 8 bytes at a time until CheckLogRecordChain sees two linked headers.
 * Records come out sorted by LSN with repeats dropped; ReadLogFileData fills a buffer of the log's
 * size extent by extent.
 */
#include "parsefilesystem/logfile.h"

#include <algorithm>
#include <cstring>

#include "parsefilesystem/parsentfs.h"

namespace {

// Carried bytes start at offset 64 or later, so they are at most 4032 bytes; the header, carry and
// page body then fill at most 8128 of the 8256 bytes.
constexpr size_t kJoinedBytes = 2 * LOG_PAGE_BYTES + LOG_PAGE_HEADER;  // zero tail: header reads stay inside
constexpr size_t kMinRecord = 88;

// A null state never stops a scan.
bool Stopped(const ScanState* state) { return state && state->load() == SCAN_STOP; }

// Only records whose redo code is listed here are copied out; the rest are stepped over.
bool UsefulOperation(WORD redo) {
  switch (redo) {
    case 2:
    case 3:
    case 7:
    case 8:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 21:
    case 22:
      return true;
    default:
      return false;
  }
}

// The page's update sequence put back on a copy; false when it does not check.
bool FixPage(const BYTE* in, BYTE* out) {
  if (std::memcmp(in, "RCRD", 4) != 0) return false;
  const size_t usa = Le16(in + 4);
  if (usa >= 512 || Le16(in + 6) != 9) return false;
  // Each of the eight 512-byte sectors must end in the update number; the array holds that number
  // plus eight saved values, hence a count of 9.
  const WORD usn = Le16(in + usa);
  for (size_t k = 1; k <= 8; ++k)
    if (Le16(in + k * 512 - 2) != usn) return false;
  std::memcpy(out, in, LOG_PAGE_BYTES);
  for (size_t k = 1; k <= 8; ++k) std::memcpy(out + k * 512 - 2, in + usa + 2 * k, 2);
  return true;
}

// Bytes from a header at x to where the next one is expected.
UINT64 ChainStep(const BYTE* p) {
  const UINT64 redoOff = Le16(p + 52), redoLen = Le16(p + 54), undoOff = Le16(p + 56), undoLen = Le16(p + 58);
  // Steps are rounded down to multiples of 8. With redo data ending where undo data starts,
  // redoLen 24 and undoLen 16 give (40+95)&~7 = 128.
  return redoOff + redoLen == undoOff ? (undoLen + redoLen + 95) & ~UINT64(7)
                                      : (undoOff + undoLen + 55) & ~UINT64(7);
}

// Two headers in a row from x, the second naming the first as its previous record (or none).
bool CheckLogRecordChain(const BYTE* buffer, size_t length, size_t x) {
  UINT64 previous = 0;
  for (int n = 0; n < 2; ++n) {
    // The x > length test keeps length - x from wrapping; 60 bytes cover every field read here.
    if (x > length || length - x < 60 || !IsLogRecordHeader(buffer + x)) return false;
    const UINT64 back = Le64(buffer + x + 8);
    // A zero back-link, or the first header, skips the link test.
    if (previous != 0 && back != 0 && back != previous) return false;
    previous = Le64(buffer + x);
    x += size_t(ChainStep(buffer + x));
  }
  return true;
}

// The records of one page (or a page joined with the record carried from the one before it).
void ScanRcrdRecords(UINT64 page, const BYTE* buffer, size_t length, size_t carry, const BYTE* header,
                     std::vector<LogRecordCopy>& out) {
  const UINT64 lastLsn = Le64(header + 8), lastEndLsn = Le64(header + 32);
  size_t x = LOG_PAGE_HEADER;
  bool first = true;
  while (x + kMinRecord < length) {
    if (!IsLogRecordHeader(buffer + x)) {
      for (;; x += 8) {
        // Resyncing gives up once fewer than 264 bytes remain past x.
        if (x + 264 >= length) return;
        if (CheckLogRecordChain(buffer, length, x)) break;
      }
      first = false;
    }
    const UINT64 size = LOG_RECORD_HEADER + UINT64(Le32(buffer + x + 24));
    // A record that would end past the buffer goes on in the next page or is garbage.
    if (size > length - x) return;
    LogRecordCopy r;
    r.lsn = Le64(buffer + x);
    r.position =
        (page % (UINT64(1) << 24)) * LOG_PAGE_BYTES + x - carry - (first && carry ? LOG_PAGE_HEADER : 0);
    if (UsefulOperation(Le16(buffer + x + 48))) {
      r.bytes.assign(buffer + x, buffer + x + size);
      out.push_back(std::move(r));
    }
    // When the LSN at offset 8 is larger than the one at offset 32, the scan ends at the record
    // holding the latter; the record after it is left to the carry.
    if (lastLsn > lastEndLsn && Le64(buffer + x) == lastEndLsn) return;
    x += size_t(size);
    first = false;
  }
}

}  // namespace

bool IsLogRecordHeader(const BYTE* p) {
  const WORD redo = Le16(p + 48), undo = Le16(p + 50), redoOff = Le16(p + 52), redoLen = Le16(p + 54),
             undoOff = Le16(p + 56);
  // This header shape counts only when both 64-bit fields at offsets 8 and 16 are zero.
  if (redo == 1 && undo == 0 && redoOff == 0) return Le64(p + 8) == 0 && Le64(p + 16) == 0;
  if (redo >= 256 || undo >= 256 || redoOff != 40) return false;
  // Undo data starts at 40 or right after the redo data rounded to 8 bytes; a redoLen of 20 gives
  // 64.
  return undoOff == 40 || undoOff == ((redoLen + 7) & ~7) + 40;
}

std::vector<LogRecordCopy> SplitLogPages(const BYTE* log, size_t size, const ScanState* state) {
  std::vector<LogRecordCopy> out;
  std::vector<BYTE> page(LOG_PAGE_BYTES), carried, joined(kJoinedBytes);
  for (UINT64 p = 0; (p + 1) * LOG_PAGE_BYTES <= size; ++p) {
    if (Stopped(state)) break;
    const BYTE* raw = log + p * LOG_PAGE_BYTES;
    // A page that is not "RCRD" drops any carried record.
    if (std::memcmp(raw, "RCRD", 4) != 0) {
      carried.clear();
      continue;
    }
    if (!FixPage(raw, page.data())) std::memcpy(page.data(), raw, LOG_PAGE_BYTES);
    if (!carried.empty()) {
      std::fill(joined.begin(), joined.end(), 0);
      std::memcpy(joined.data(), page.data(), LOG_PAGE_HEADER);
      std::memcpy(joined.data() + LOG_PAGE_HEADER, carried.data(), carried.size());
      std::memcpy(joined.data() + LOG_PAGE_HEADER + carried.size(), page.data() + LOG_PAGE_HEADER,
                  LOG_PAGE_BYTES - LOG_PAGE_HEADER);
      ScanRcrdRecords(p, joined.data(), LOG_PAGE_BYTES + carried.size(), carried.size(), page.data(), out);
      carried.clear();
    } else {
      ScanRcrdRecords(p, page.data(), LOG_PAGE_BYTES, 0, page.data(), out);
    }
    // The page's last record goes on in the next page: carry its start.
    const UINT64 lastLsn = Le64(page.data() + 8);
    const size_t next = Le16(page.data() + 24);
    // Bytes are carried only when the header's offset at 24 lies inside the page body and holds
    // the page's last LSN.
    if (lastLsn > Le64(page.data() + 32) && next >= LOG_PAGE_HEADER && next < LOG_PAGE_BYTES &&
        Le64(page.data() + next) == lastLsn)
      carried.assign(page.begin() + next, page.end());
  }
  for (LogRecordCopy& r : out)
    if (r.lsn > LOG_LSN_CAP) r.lsn = 0;
  std::stable_sort(out.begin(), out.end(),
                   [](const LogRecordCopy& a, const LogRecordCopy& b) { return a.lsn < b.lsn; });
  std::vector<LogRecordCopy> kept;
  UINT64 previous = 0;
  for (LogRecordCopy& r : out) {
    if (r.lsn == previous) continue;
    previous = r.lsn;
    kept.push_back(std::move(r));
  }
  return kept;
}

bool ReadLogFileData(ScanState* state, PartInfo& part, std::vector<BYTE>& out) {
  out.clear();
  if (part.NextIndex() <= 2) return false;
  const FileInfo* log = part.GetFile(2, TRUE);
  // Record 2 must be the visible "$LogFile", sized within the limits.
  if (!log || log->index != 2 || (log->flags & FILE_HIDDEN) || !log->name ||
      std::u16string_view(log->name) != u"$LogFile" || log->size < LOG_MIN_BYTES || log->size > LOG_MAX_BYTES)
    return false;
  FileInfo copy;
  copy.CopyFrom(log);
  copy.index = 2;
  RunExtentList runs;
  const bool resolved = GetNtfsFileExtents(part, copy, runs) && !runs.empty();
  const UINT64 size = log->size;
  FreeFileInfo(&copy);
  if (!resolved) return false;
  DeviceHandle device;
  if (!OpenDevice(part, device)) return false;
  // The buffer starts zero-filled, so unread or sparse ranges stay zeros.
  out.assign(size_t(size), 0);
  UINT64 done = 0;
  // Nothing past the volume is its log: what the runs name beyond it stays zeros.
  ClipExtentsToVolume(part, runs);
  bool ok = true;
  for (const RunExtent& run : runs) {
    if (done >= size || Stopped(state)) break;
    const UINT64 bytes = std::min(run.sectorCount * SECTOR_BYTES, size - done);
    if (!IsSparseExtent(run)) {
      // Read in 4 MiB pieces: one unreadable piece leaves zeros, not a failed log.
      for (UINT64 at = 0; at < bytes; at += UINT64(MFT_PIECE_SECTORS) * SECTOR_BYTES) {
        const UINT64 piece = std::min<UINT64>(UINT64(MFT_PIECE_SECTORS) * SECTOR_BYTES, bytes - at);
        // The buffer is rounded up to whole sectors, and only the piece's bytes are copied out.
        std::vector<BYTE> buffer(size_t((piece + SECTOR_BYTES - 1) / SECTOR_BYTES * SECTOR_BYTES));
        if (ReadSectors(device, buffer.data(), run.firstSector + at / SECTOR_BYTES,
                        DWORD(buffer.size() / SECTOR_BYTES)))
          std::memcpy(out.data() + done + at, buffer.data(), size_t(piece));
      }
    }
    // Sparse runs still advance the output position.
    done += bytes;
  }
  CloseDevice(device);
  // A stop request clears the output, and the call returns false.
  if (Stopped(state)) ok = false;
  if (!ok) out.clear();
  return ok;
}
