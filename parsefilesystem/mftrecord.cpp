// One NTFS MFT record into a FileInfo, and a found record into its scan payload.
#include <algorithm>
#include <ctime>

#include "core/memory.h"
#include "parsefilesystem/ntfscompression.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/filetype.h"

namespace {
constexpr DWORD TAG_NTFS_EXTRA = 3104;
constexpr size_t ATTR_MIN_BYTES = 71;  // the walk stops when fewer remain before the record's end

BYTE* CopyBytes(const BYTE* from, size_t n) {
  auto* p = static_cast<BYTE*>(MemAlloc(DWORD(n), TAG_NTFS_EXTRA));
  std::memcpy(p, from, n);
  return p;
}

void SetExtra(FileInfo& out, const BYTE* from, size_t n) {
  MemFree(out.extra);
  out.extra = n ? CopyBytes(from, n) : nullptr;
  out.extraLength = DWORD(n);
}

// The name of a $FILE_NAME value at v, or false when it does not lie inside [0, end).
bool ReadFileName(const BYTE* record, size_t v, size_t end, DWORD* parent, BYTE* ns, const BYTE** name,
                  size_t* chars) {
  if (!InBuffer(v, 66, end)) return false;
  const size_t n = record[v + 64];
  if (!InBuffer(v + 66, n * 2, end)) return false;
  *parent = Le32(record + v);
  *ns = record[v + 65];
  *name = record + v + 66;
  *chars = n;
  return true;
}

char16_t* NameFromDisk(const BYTE* p, size_t chars) {
  auto* name = static_cast<char16_t*>(MemAlloc(DWORD((chars + 1) * 2), TAG_NTFS_EXTRA));
  // A NUL inside the name would cut off the rest of it.
  for (size_t i = 0; i < chars; ++i) name[i] = Le16(p + 2 * i) ? char16_t(Le16(p + 2 * i)) : u'_';
  return name;
}
}  // namespace

PackedTime NtfsTimeToPacked(UINT64 fileTime) {
  constexpr UINT64 kTicks = 10000000ull, kEpochDelta = 11644473600ull;
  if (fileTime == 0) return 0;
  const UINT64 seconds = fileTime / kTicks;
  if (seconds < kEpochDelta) return 0;
  const time_t t = time_t(seconds - kEpochDelta);
  struct tm local;
  if (!localtime_r(&t, &local)) return 0;
  // Dates the packed form cannot hold are "no time" rather than wrapped.
  if (local.tm_year + 1900 < 1980 || local.tm_year + 1900 > 2043) return 0;
  return MakePackedTime(DWORD(local.tm_year + 1900), DWORD(local.tm_mon + 1), DWORD(local.tm_mday),
                        DWORD(local.tm_hour), DWORD(local.tm_min), DWORD(local.tm_sec));
}

size_t FindAttribute(const BYTE* record, DWORD type, size_t from, size_t recordBytes) {
  size_t pos = Le16(record + 20);
  while (InBuffer(pos, 16, recordBytes)) {
    const DWORD t = Le32(record + pos);
    if (t == 0 || t == 0xFFFFFFFF) return 0;
    const DWORD length = Le32(record + pos + 4);
    if (t == type && pos >= from) return pos;
    if (length == 0 || length > recordBytes) return 0;
    pos += length;
  }
  return 0;
}

BOOL SetFileInfoData(const BYTE* a, size_t bytesLeft, FileInfo& out) {
  if (bytesLeft < 24 || bytesLeft >= MFT_RECORD_MAX_BYTES) return FALSE;
  if (a[8] == 0) {
    out.flags |= FILE_RESIDENT;
    const DWORD valueLength = Le32(a + 16);
    const WORD valueOffset = Le16(a + 20);
    out.size = (valueLength > bytesLeft || valueOffset >= bytesLeft) ? 0 : valueLength;
    return TRUE;
  }
  if (bytesLeft < 64) return FALSE;
  out.size = Le64(a + 48);
  if (NtfsAttributeCompressed(a)) out.flags |= FILE_COMPRESSED;
  // Sizes that cannot be true of each other (a resident value read as sizes, say): the runs are
  // not the file's, and the file stays listed with nothing to read.
  if (!NtfsDataSizesAgree(Le64(a + 40), out.size, Le64(a + 56))) return TRUE;
  const size_t r = Le16(a + 32);
  if (r >= bytesLeft) return FALSE;
  const size_t length = Le32(a + 4);
  if (length <= r || length - r > bytesLeft - r) return TRUE;
  if (!NtfsRunsCoverVcns(a, a + r, length - r)) return TRUE;
  SetExtra(out, a + r, length - r);
  return TRUE;
}

void CollectIndxLbas(const PartInfo& part, const BYTE* a, size_t bytesLeft) {
  if (bytesLeft < 64 || a[8] == 0) return;
  const size_t r = Le16(a + 32);
  const size_t length = Le32(a + 4);
  if (r >= MFT_RECORD_MAX_BYTES || length <= r || length > bytesLeft) return;
  const size_t n = length - r;
  if (n < 3 || n > MFT_RECORD_MAX_BYTES) return;
  RunExtentList runs;
  if (!ResolveRunLbas(part, a + r, n, runs)) return;
  const DWORD spc = PartClusterSectors(part);
  std::lock_guard<std::mutex> lock(FsScanListsLock);
  for (const RunExtent& e : runs) {
    if (e.clusterDelta == RUN_SPARSE_DELTA || e.clusterCount >= 16) continue;
    for (UINT64 k = 0; k < e.clusterCount; ++k) IndxLbaList.push_back(e.firstSector + k * spc);
  }
}

BOOL ParseFileRecord(const PartInfo& part, const BYTE* record, size_t recordBytes, FileInfo& out,
                     std::vector<BYTE>* baseRuns, ExtensionName* baseName) {
  if (!record || recordBytes < 56 || std::memcmp(record, "FILE", 4) != 0) return FALSE;
  const size_t end = recordBytes < MFT_RECORD_MAX_BYTES ? recordBytes : MFT_RECORD_MAX_BYTES;
  const DWORD number = Le32(record + 44);
  const size_t firstAttr = Le16(record + 20);
  if (number >= MFT_RECORD_LIMIT || firstAttr < 1 || firstAttr > 511) return FALSE;

  FreeFileInfo(&out);
  out = FileInfo();
  out.index = number;
  const WORD recFlags = Le16(record + 22) & 3;
  out.SetKind(WORD(((recFlags & 1) ? 0x08 : 0) | ((recFlags & 2) ? 0x10 : 0)));

  bool named = false, extension = false, dataTaken = false;
  // An extension record's names belong to its base (hard links that did not fit there).
  const bool hasBase = (Le64(record + 32) & 0xFFFFFFFFFFFFull) != 0;
  size_t pos = firstAttr;
  while (pos < end && end - pos >= ATTR_MIN_BYTES) {
    const BYTE* a = record + pos;
    const DWORD type = Le32(a);
    if (type == 0 || type == 0xFFFFFFFF) break;
    const DWORD length = Le32(a + 4);
    if (length == 0) break;
    const size_t bytesLeft = end - pos;
    const size_t value = pos + Le16(a + 20);  // resident attributes only
    if (type == 0x10) {
      if (a[8] != 0 || !InBuffer(value, 16, end)) break;
      out.created = NtfsTimeToPacked(Le64(record + value));
      out.modified = NtfsTimeToPacked(Le64(record + value + 8));
    } else if (type == 0x20 && out.IsFile()) {
      if (InBuffer(value, 26, end)) {
        const size_t r = end - value;
        const size_t e = Le16(record + value + 4);
        if (Le64(record + value + 8) != 0) {
          // Non-resident list: its header starts at value, its run list at +64.
          if (e >= 72 && e <= r) {
            SetExtra(out, record + value + 64, e - 64);
            out.flags |= FILE_ATTRLIST | FILE_ATTRLIST_RUNS;
          }
        } else if (Le16(a + 20) + e < length && e <= r) {
          const size_t rest = length - Le16(a + 20) - e;
          if (rest <= r - e) {
            SetExtra(out, record + value + e, rest);
            out.flags = WORD((out.flags | FILE_ATTRLIST) & ~FILE_ATTRLIST_RUNS);
          }
        }
      }
    } else if (type == 0x30) {
      DWORD parent;
      BYTE ns;
      const BYTE* name;
      size_t chars;
      // The name is read only inside its own attribute.
      const size_t attrEnd = std::min(end, pos + length);
      if (a[8] != 0 || !ReadFileName(record, value, attrEnd, &parent, &ns, &name, &chars)) break;
      // A Win32 (1) or combined (3) name wins; a POSIX one (0) only while there is none.
      const bool preferred = ns == 1 || ns == 3;
      if (hasBase) {
        // A name moved out of its base record (the base keeps only its attribute list): told to
        // the caller for a base that has no name of its own, never a file of its own here.
        if (baseName && (preferred || (ns == 0 && baseName->name.empty()))) {
          baseName->name.clear();
          for (size_t i = 0; i < chars; ++i) baseName->name.push_back(char16_t(Le16(name + 2 * i)));
          baseName->parent = parent;
          baseName->base = Le32(record + 32);
        }
      } else if (preferred || (ns == 0 && !named)) {
        MemFree(out.name);
        out.name = NameFromDisk(name, chars);
        out.parent = parent;
        named = true;
      }
    } else if (type == 0x80) {
      // An extension record's unnamed $DATA, wherever it stands (a name may come first).
      if ((pos == firstAttr || (hasBase && a[9] == 0)) && !named && !dataTaken) {
        FileInfo probe;
        if (SetFileInfoData(a, bytesLeft, probe)) {
          extension = true;
          out.flags |= FILE_HIDDEN | (probe.flags & (FILE_RESIDENT | FILE_COMPRESSED));
          out.size = probe.size;
          SetExtra(out, probe.extra, probe.extraLength);
          out.parent = Le32(record + 32);
          dataTaken = true;
        }
        FreeFileInfo(&probe);
      } else if ((named || (!hasBase && (out.flags & FILE_ATTRLIST))) && !dataTaken) {
        // A base with an attribute list may have its name in an extension record.
        FileInfo probe;
        if (SetFileInfoData(a, bytesLeft, probe)) {
          dataTaken = true;
          out.size = probe.size;
          out.flags |= probe.flags & (FILE_RESIDENT | FILE_COMPRESSED);
          // An attribute list keeps the extra buffer; the base record's own runs go aside.
          if (out.flags & FILE_ATTRLIST) {
            if (baseRuns && probe.extra) baseRuns->assign(probe.extra, probe.extra + probe.extraLength);
          } else {
            SetExtra(out, probe.extra, probe.extraLength);
          }
        }
        FreeFileInfo(&probe);
      }
    } else if (type == 0xA0) {
      CollectIndxLbas(part, a, bytesLeft);
    }
    pos += length;
  }

  if (named && (out.index == 0 || out.index == 4) && out.name[0] == u'$') out.index = 3;
  if (named || extension) return TRUE;
  // A base record whose names all moved to extension records: named from them by the caller.
  if (!hasBase && (out.flags & FILE_ATTRLIST)) return TRUE;
  FreeFileInfo(&out);
  return FALSE;
}

BOOL ParseFileRecordHit(FileRecordHit& hit, const BYTE* record, size_t recordBytes) {
  hit = FileRecordHit();
  hit.flags = BYTE(Le16(record + 22) & 3);
  hit.recordNumber = Le32(record + 44);
  if (std::memcmp(record, "FILE", 4) != 0) return FALSE;
  const size_t end = MftRecordSizeOr1024(recordBytes);
  hit.recordBytes = DWORD(end);
  bool haveSi = false, namesDone = false, sawName = false, dataDone = false;
  for (size_t pos = Le16(record + 20); InBuffer(pos, 24, end - 16);) {
    const BYTE* a = record + pos;
    const DWORD type = Le32(a), length = Le32(a + 4);
    if (type == 0 || type == 0xFFFFFFFF || length == 0 || length > end) break;
    const size_t value = pos + Le16(a + 20);
    if (type == 0x10 && !haveSi) {
      if (Le16(a + 20) > 512 || !InBuffer(value, 16, end)) return FALSE;
      hit.created = NtfsTimeToPacked(Le64(record + value));
      hit.modified = NtfsTimeToPacked(Le64(record + value + 8));
      haveSi = true;
    } else if (type == 0x30 && !namesDone) {
      DWORD parent;
      BYTE ns;
      const BYTE* name;
      size_t chars;
      if (!ReadFileName(record, value, std::min(end, pos + length), &parent, &ns, &name, &chars)) break;
      hit.parent = parent;
      sawName = true;
      if ((ns == 0 && hit.name.empty()) || ns == 1 || ns == 3) {
        hit.name.clear();
        for (size_t i = 0; i < chars; ++i) hit.name.push_back(char16_t(Le16(name + 2 * i)));
        // The first Win32 name is the one kept (a hard link's later names are not).
        if (ns != 0 && !hit.name.empty()) namesDone = true;
      }
    } else if (type == 0x80 && sawName && !dataDone) {
      dataDone = true;
      if (a[8] != 0) {
        if (!InBuffer(pos, 64, end)) break;
        UINT64 real = Le64(a + 48);
        hit.allocated = Le64(a + 40);
        if (real > hit.allocated && real > 0xFFFFFFFFull) real &= 0xFFFFFFFFull;
        hit.size = real;
        if (NtfsAttributeCompressed(a)) hit.flags |= FILE_RECORD_HIT_COMPRESSED;
        const size_t r = Le16(a + 32);
        if (r < length && InBuffer(pos, length, end) && length - r < end &&
            NtfsDataSizesAgree(hit.allocated, real, Le64(a + 56)) && NtfsRunsCoverVcns(a, a + r, length - r))
          hit.runs.assign(a + r, a + length);
      } else {
        hit.flags |= 4;
        const DWORD vl = Le32(a + 16);
        hit.size = (vl == 0 || vl >= end || Le16(a + 20) >= end) ? 0 : vl;
      }
    } else if (type == 0xA0) {
      hit.flags |= 8;
      // Where the folder's first index block lies: evidence of the volume's placing.
      const size_t r = Le16(a + 32);
      if (a[8] != 0 && !hit.indexCluster && InBuffer(pos, length, end) && length >= 64 && r >= 64 &&
          r < length) {
        const auto runs = DecodeDataRuns(a + r, length - r);
        if (!runs.empty() && runs[0].first > 0 && runs[0].first <= INT64(0xFFFFFFFF))
          hit.indexCluster = DWORD(runs[0].first);
      }
    }
    pos += length;
  }
  return (haveSi && !hit.name.empty()) ? TRUE : FALSE;
}

BOOL BuildFileInfoFromHit(BYTE kind, UINT64 startSector, const FileRecordHit& hit, const PartInfo& part,
                          FileInfo& out) {
  if (kind != KEY_FILE_RECORD || hit.name.empty()) return FALSE;
  out = FileInfo();
  out.index = hit.recordNumber;
  out.parent = hit.parent;
  out.created = hit.created;
  out.modified = hit.modified;
  out.size = hit.size;
  out.SetKind(WORD(((hit.flags & 1) ? 0x08 : 0) | ((hit.flags & 2) ? 0x10 : 0)));
  if (hit.flags & 4) out.flags |= FILE_RESIDENT;
  if (hit.flags & FILE_RECORD_HIT_COMPRESSED) out.flags |= FILE_COMPRESSED;
  out.name = DuplicateFileName(hit.name.c_str(), hit.name.size());
  out.typeId = BYTE(GetFileTypeByExt(out.name));
  if (hit.flags & 4) {
    out.firstLba = startSector;
  } else {
    RunExtentList runs;
    if (ResolveRunLbas(part, hit.runs.data(), hit.runs.size(), runs)) out.firstLba = runs[0].firstSector;
  }
  if (!hit.runs.empty()) SetExtra(out, hit.runs.data(), hit.runs.size());
  return TRUE;
}
