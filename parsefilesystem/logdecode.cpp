// Log records into facts about files: which operation touched which MFT record, and what it
// says of the file's name, folder, size, times and clusters.
#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/progress.h"
#include "parsefilesystem/logfile.h"
#include "parsefilesystem/parsentfs.h"

namespace {

constexpr size_t kEntryName = 82;
constexpr size_t kProgressStep = 367;  // records between two progress lines
constexpr size_t kMinDecoded = 88;     // header and client header: records are copied to their own end
constexpr size_t kMaxDataOffset = 4096;
constexpr size_t kUsnName = 60;
constexpr size_t kUsnNameMax = 520;
constexpr WORD kStandardInfoRecordOffset = 0x38;
constexpr WORD kCreatedAt = 0x18, kModifiedAt = 0x20;
constexpr size_t kSizesBytes = 24;
constexpr size_t kMaxRunBytes = 63;

// The client data [offset, offset + length) of a record, when it lies inside it.
bool DataRange(const LogRecordCopy& r, size_t offsetAt, size_t lengthAt, const BYTE** data, size_t* length) {
  const size_t offset = LOG_RECORD_HEADER + Le16(r.bytes.data() + offsetAt),
               n = Le16(r.bytes.data() + lengthAt);
  if (n == 0 || offset > r.bytes.size() || r.bytes.size() - offset < n) return false;
  *data = r.bytes.data() + offset;
  *length = n;
  return true;
}

bool Redo(const LogRecordCopy& r, const BYTE** data, size_t* length) {
  return DataRange(r, 52, 54, data, length);
}
bool Undo(const LogRecordCopy& r, const BYTE** data, size_t* length) {
  return DataRange(r, 56, 58, data, length);
}

bool AnyNonZero(const BYTE* p, size_t n) {
  return std::any_of(p, p + n, [](BYTE b) { return b != 0; });
}

// The MFT record an operation targets, from its cluster block offset (in 512-byte blocks) and
// VCN (32-bit terms), in records of the volume's size.
DWORD TargetRecord(const LogRecordCopy& r, const LogDecodeContext& c) {
  const DWORD block = Le16(r.bytes.data() + 68), vcn = Le32(r.bytes.data() + 72);
  const DWORD recordBytes = c.recordBytes ? c.recordBytes : MFT_RECORD_BYTES;
  return DWORD(block * 512u / recordBytes + DWORD(vcn * c.clusterBytes) / recordBytes);
}

bool EntryFact(const BYTE* e, size_t length, LogFileFact& f) {
  if (length < kEntryName) return false;
  const size_t chars = e[80];
  if (chars == 0 || kEntryName + 2 * chars > length) return false;
  f.record = Le32(e);
  f.parent = Le32(e + 16);
  f.created = Le64(e + 24);
  f.modified = Le64(e + 32);
  f.size = Le64(e + 64);
  f.attributes = Le32(e + 72);
  f.nameSpace = e[81];
  for (size_t i = 0; i < chars; ++i) f.name.push_back(char16_t(Le16(e + kEntryName + 2 * i)));
  return f.record != 0 && f.record < MFT_RECORD_LIMIT;
}

bool ImageFact(const BYTE* data, size_t length, const LogRecordCopy& r, const LogDecodeContext& c,
               LogFileFact& f) {
  if (length < 56 || std::memcmp(data, "FILE", 4) != 0) return false;
  const size_t recordBytes = MftRecordSizeOr1024(c.recordBytes);
  f.image.assign(recordBytes, 0);
  std::memcpy(f.image.data(), data, std::min(length, recordBytes));
  BYTE* image = f.image.data();
  const size_t usa = Le16(image + 4);
  // An image as written to disk still has the sequence number at the end of every 512 bytes it
  // holds (a log keeps the record's used part only).
  if (MftStridesCarrySequence(image, std::min(length, recordBytes))) ApplyMftFixup(image, recordBytes);
  f.record = usa == 48 ? Le32(image + 44) : TargetRecord(r, c);
  return f.record < MFT_RECORD_LIMIT;
}

bool TimesFact(const LogRecordCopy& r, LogFileFact& f) {
  const BYTE* d = nullptr;
  size_t n = 0;
  if (Le16(r.bytes.data() + 64) != kStandardInfoRecordOffset || !Redo(r, &d, &n) || n < 16) return false;
  const WORD at = Le16(r.bytes.data() + 66);
  if (at == kCreatedAt) {
    f.created = Le64(d);
    f.modified = Le64(d + 8);
  } else if (at == kModifiedAt) {
    f.modified = Le64(d);
  } else {
    return false;
  }
  return true;
}

bool JournalFact(const LogRecordCopy& r, LogFileFact& f) {
  const BYTE* d = nullptr;
  size_t n = 0;
  if (!Redo(r, &d, &n) || n < 62) return false;
  const size_t nameBytes = Le16(d + 56);
  if (nameBytes == 0 || nameBytes > kUsnNameMax || n < nameBytes + kUsnName || Le16(d + 4) != 2) return false;
  f.record = Le32(d + 8);
  f.parent = Le32(d + 16);
  f.usn = Le64(d + 24);
  for (size_t i = 0; i < nameBytes / 2; ++i) f.name.push_back(char16_t(Le16(d + kUsnName + 2 * i)));
  return true;
}

// Redo data when it holds something, else the undo data, within [1, maxBytes] bytes.
bool RedoOrUndo(const LogRecordCopy& r, size_t minBytes, size_t maxBytes, const BYTE** d, size_t* n) {
  auto usable = [&](bool found) { return found && *n >= minBytes && *n <= maxBytes && AnyNonZero(*d, *n); };
  return usable(Redo(r, d, n)) || usable(Undo(r, d, n));
}

bool InBitmapRuns(const LogDecodeContext& c, UINT64 sector) {
  return std::any_of(c.bitmapRuns.begin(), c.bitmapRuns.end(), [&](const std::pair<UINT64, UINT64>& run) {
    return sector >= run.first && sector - run.first < run.second;
  });
}

// Operations 21 and 22: a cluster range of the volume, or one MFT record when a single bit
// changed outside the volume's $Bitmap.
bool BitmapChangeFact(const LogRecordCopy& r, const LogDecodeContext& c, bool set, LogFileFact& f) {
  const BYTE* d = nullptr;
  size_t n = 0;
  const DWORD cb = c.clusterBytes, spc = cb / SECTOR_BYTES;
  if (!Redo(r, &d, &n) || n < 8 || spc == 0) return false;
  const DWORD first = Le32(d), count = Le32(d + 4);
  const DWORD vcn = Le32(r.bytes.data() + 72), lcn = Le32(r.bytes.data() + 80);
  // 64-bit: a volume of more than 2^32 clusters must not wrap onto its start.
  const UINT64 cluster = first + UINT64(vcn) * cb * 8;
  if (count == 1 && !InBitmapRuns(c, UINT64(lcn) * cb / SECTOR_BYTES + 1)) {
    f.kind = set ? LogFileFact::kMftBitSet : LogFileFact::kMftBitCleared;
    f.record = DWORD(cluster);
    return cluster < MFT_RECORD_LIMIT;
  }
  const UINT64 sector = cluster * spc;
  f.runs = EncodeSingleRun(spc, 0, sector, UINT64(count) * cb);
  if (f.runs.empty()) return false;
  f.kind = set ? LogFileFact::kClustersSet : LogFileFact::kClustersCleared;
  f.clusterCount = count;
  f.firstLba = c.firstSector + sector;  // absolute, as every NTFS first sector
  return true;
}

// Operations on file records: deallocation, times, sizes, mapping pairs, journal records.
bool RecordFact(const LogRecordCopy& r, const LogDecodeContext& c, WORD redo, LogFileFact& f) {
  const BYTE* d = nullptr;
  size_t n = 0;
  f.record = TargetRecord(r, c);
  switch (redo) {
    case 3:
      f.kind = LogFileFact::kRecordFreed;
      return true;
    case 7:
      f.kind = LogFileFact::kTimes;
      return TimesFact(r, f);
    case 8:
      f.kind = LogFileFact::kJournal;
      return JournalFact(r, f);
    case 9:
      if (!RedoOrUndo(r, 1, kMaxRunBytes, &d, &n)) return false;
      f.kind = LogFileFact::kRunBytes;
      f.runs.assign(d, d + n);
      return true;
    case 11:
      if (!RedoOrUndo(r, kSizesBytes, kSizesBytes, &d, &n)) return false;
      f.kind = LogFileFact::kSize;
      f.size = Le64(d + 16);
      return true;
    default:
      return false;
  }
}

void ReportDepthAnalysis(size_t i, size_t count) {
  if ((count - i) % kProgressStep != 0) return;
  PostProgressText(GetLangText(u"WaitScanData"),
                   FormatText(u"%s  %d%%", GetLangText(u"DepthAnalysis").GetString(), int(i * 100 / count)));
}

bool IsRangeKind(LogFileFact::Kind k) {
  return k == LogFileFact::kClustersSet || k == LogFileFact::kClustersCleared;
}

bool IsFileKind(LogFileFact::Kind k) {
  return k == LogFileFact::kEntryAdded || k == LogFileFact::kEntryDeleted || k == LogFileFact::kSize ||
         k == LogFileFact::kRunBytes;
}

// The file a bitmap change at i belongs to: the file operation chained to it, the rename
// pattern (two entries out, one back in) naming the moved record, else none.
bool RangeOwner(const std::vector<LogFileFact>& f, size_t i, DWORD* owner) {
  bool found = false;
  if (f[i + 2].previousLsn == f[i].lsn && IsFileKind(f[i + 2].kind)) {
    *owner = f[i + 2].record, found = true;
  } else if (f[i + 3].previousLsn == f[i].lsn && IsFileKind(f[i + 3].kind)) {
    *owner = f[i + 3].record, found = true;
  } else if (IsFileKind(f[i + 1].kind)) {
    *owner = f[i + 1].record, found = true;
  }
  if (f[i + 1].kind == LogFileFact::kEntryDeleted && f[i + 2].kind == LogFileFact::kEntryDeleted &&
      f[i + 3].kind == LogFileFact::kEntryAdded && f[i + 1].record == f[i + 3].record &&
      f[i + 1].previousLsn == f[i].lsn && f[i + 2].previousLsn == f[i + 1].lsn &&
      f[i + 3].previousLsn == f[i + 2].lsn) {
    *owner = f[i + 2].record, found = true;
  }
  return found;
}

}  // namespace

std::vector<BYTE> EncodeSingleRun(DWORD spc, UINT64 base, UINT64 firstSector, UINT64 bytes) {
  if (spc == 0 || firstSector < base || (firstSector - base) % spc != 0 || bytes == 0) return {};
  const UINT64 lcn = (firstSector - base) / spc, clusterBytes = UINT64(spc) * SECTOR_BYTES;
  const UINT64 clusters = bytes / clusterBytes + (bytes % clusterBytes ? 1 : 0);
  const DWORD o = RunFieldSize(lcn), l = RunFieldSize(clusters), n = o + l + 1;
  if (n > 15) return {};
  std::vector<BYTE> out(n < 8 ? 8 : 16, 0);
  out[0] = BYTE(o * 16 + l);
  for (DWORD k = 0; k < l; ++k) out[1 + k] = BYTE(clusters >> (8 * k));
  for (DWORD k = 0; k < o; ++k) out[1 + l + k] = BYTE(lcn >> (8 * k));
  return out;
}

void MergeBitmapChanges(std::vector<LogRecordCopy>& records, DWORD clusterBytes) {
  const UINT64 bitsPerCluster = UINT64(clusterBytes) * 8;
  if (bitsPerCluster == 0 || records.size() < 2) return;
  std::vector<LogRecordCopy> kept;
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    LogRecordCopy &r = records[i], &s = records[i + 1];
    const BYTE *dr = nullptr, *ds = nullptr;
    size_t nr = 0, ns = 0;
    const WORD op = r.bytes.size() >= 88 ? Le16(r.bytes.data() + 48) : 0;
    bool merge = (op == 21 || op == 22) && s.bytes.size() >= 88 && Le16(s.bytes.data() + 48) == op &&
                 Redo(r, &dr, &nr) && Redo(s, &ds, &ns) && nr > 7 && ns > 7 && Le32(ds) == 0;
    if (merge) {
      const UINT64 vr = Le32(r.bytes.data() + 72), vs = Le32(s.bytes.data() + 72);
      const UINT64 end = UINT64(Le32(dr)) + Le32(dr + 4);
      merge = vr < vs && end % bitsPerCluster == 0 && end / bitsPerCluster == vs - vr;
    }
    if (!merge) {
      kept.push_back(std::move(r));
      continue;
    }
    // s now holds the whole range: it starts where r started.
    BYTE* sb = s.bytes.data();
    BYTE* d = sb + (ds - s.bytes.data());
    std::memcpy(sb + 72, r.bytes.data() + 72, 4);
    std::memcpy(sb + 80, r.bytes.data() + 80, 4);
    PutLe32(d, Le32(dr));
    PutLe32(d + 4, Le32(ds + 4) + Le32(dr + 4));
  }
  kept.push_back(std::move(records.back()));
  records.swap(kept);
}

bool DecodeLogRecord(const LogRecordCopy& r, const LogDecodeContext& c, LogFileFact& f) {
  const BYTE* p = r.bytes.data();
  if (r.bytes.size() < kMinDecoded || r.bytes.size() < LOG_RECORD_HEADER + UINT64(Le32(p + 24)) ||
      Le16(p + 52) > kMaxDataOffset || Le16(p + 56) > kMaxDataOffset)
    return false;
  f.lsn = r.lsn;
  f.previousLsn = Le64(p + 8) > LOG_LSN_CAP ? 0 : Le64(p + 8);
  f.attributeOffset = Le16(p + 66);
  const WORD redo = Le16(p + 48);
  const BYTE* data = nullptr;
  size_t length = 0;
  switch (redo) {
    case 2:
      f.kind = LogFileFact::kRecordImage;
      return Redo(r, &data, &length) && ImageFact(data, length, r, c, f);
    case 12:
    case 14:
      f.kind = LogFileFact::kEntryAdded;
      return Redo(r, &data, &length) && EntryFact(data, length, f);
    case 13:
    case 15:
      f.kind = LogFileFact::kEntryDeleted;  // the undo data is the entry taken out
      return Undo(r, &data, &length) && EntryFact(data, length, f);
    case 21:
    case 22:
      return BitmapChangeFact(r, c, redo == 21, f);
    default:
      return RecordFact(r, c, redo, f);
  }
}

std::vector<LogFileFact> DecodeLogRecords(const std::vector<LogRecordCopy>& records,
                                          const LogDecodeContext& c) {
  std::vector<LogFileFact> out;
  for (size_t i = 0; i < records.size(); ++i) {
    ReportDepthAnalysis(i, records.size());
    LogFileFact f;
    if (DecodeLogRecord(records[i], c, f)) out.push_back(std::move(f));
  }
  AssignRangeRecordNumbers(out);
  return out;
}

void AssignRangeRecordNumbers(std::vector<LogFileFact>& f) {
  if (f.size() <= 5) return;
  for (size_t i = 1; i + 5 <= f.size(); ++i) {
    if (!IsRangeKind(f[i].kind)) continue;
    DWORD owner = 0;
    if (RangeOwner(f, i, &owner)) {
      // The owner takes this change and the chained changes before it.
      for (size_t k = i + 1; k-- > 0;) {
        if (k < i && f[k].lsn != f[k + 1].previousLsn) break;
        if (!IsRangeKind(f[k].kind)) break;
        f[k].record = owner;
      }
    } else if ((f[i - 1].kind == LogFileFact::kMftBitSet && f[i].kind == LogFileFact::kClustersSet) ||
               (f[i - 1].kind == LogFileFact::kMftBitCleared && f[i].kind == LogFileFact::kClustersCleared)) {
      f[i].record = f[i - 1].record;
    }
  }
}
