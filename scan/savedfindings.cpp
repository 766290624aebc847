/*
 * Takes, stores, reads back and checks short hashes of the sectors at found records, so a saved
 * scan can tell whether a medium is still the one it scanned. PickFindings chooses a spread of
 * records by start sector, and TakeFindingPrints hashes up to FINDING_PRINT_SECTORS sectors at
 * each. WriteFindingPrints and ReadFindingPrints carry the prints in one tagged record of the save
 * stream, and CheckFindingPrints hashes them again. FindingsAgree instead reads each record's
 * first sector again and compares it with its type or payload.
 */
#include "scan/savedfindings.h"

#include <algorithm>
#include <cstring>

#include "parsefilesystem/parsentfs.h"
#include "platform/byteorder.h"
#include "scan/foundpayloads.h"
#include "scan/signature.h"
#include "sources/mediumprint.h"
#include "sources/typecatalogue.h"

namespace {

// Bytes per print in the stream: an 8-byte sector, a 4-byte count and an 8-byte hash.
constexpr DWORD kFindingPrintBytes = 20;
constexpr UINT64 kFileRecordNumberAt = 44;  // u32 in an MFT record header (NTFS 3.1)

// Kinds whose payload is a copy of one whole sector, compared by hash in FindingMatches.
bool IsSectorCopyKind(DWORD kind) {
  return kind == KEY_MBR || kind == KEY_EBR || kind == KEY_NTFS_DBR || kind == KEY_FAT16_DBR ||
         kind == KEY_FAT32_DBR || kind == KEY_EXFAT_DBR;
}

// Carved files always qualify; other kinds only with a payload that FindingMatches can compare
// against.
bool IsCheckable(const SectorInfo& r) {
  if (r.kind < FIRST_NON_FILE_KIND) return true;
  return r.payload && (IsSectorCopyKind(r.kind) || r.kind == KEY_FILE_RECORD);
}

// The hash of count sectors from first; false when one of them does not read (*gone: the medium
// went away).
bool HashSectors(DeviceHandle& h, UINT64 first, DWORD count, UINT64* hash, bool* gone) {
  BYTE sector[512];
  // Each sector's hash is folded in turn, so the same sectors in another order give another hash.
  UINT64 all = 0xCBF29CE484222325ull;
  for (DWORD i = 0; i < count; ++i) {
    const PrintRead read = ReadPrintSector(h, first + i, sector);
    *gone = read == PrintRead::Gone;
    // *gone is set on every read, so after a failed read it tells whether that read found the
    // medium gone.
    if (read != PrintRead::Read) return false;
    all = (all ^ SectorPrintHash(sector)) * 0x100000001B3ull;
  }
  *hash = all;
  return true;
}

// A record read again at its place. What no longer reads proves nothing.
bool FindingMatches(DeviceHandle& h, const SectorInfo& r) {
  BYTE sector[512];
  const PrintRead read = ReadPrintSector(h, r.start, sector);
  if (read == PrintRead::Gone) return false;
  // A sector that fails to read without the medium being gone counts as a match.
  if (read != PrintRead::Read) return true;
  if (r.kind < FIRST_NON_FILE_KIND) {
    // A carved file begins with its type's signature; the validator may have named it more
    // closely, so any type will do.
    DWORD type = FILE_TYPE_NONE;
    SignatureMatchState state;
    return MatchFileSignature(sector, &type, r.start, state);
  }
  if (IsSectorCopyKind(r.kind)) {
    const SectorCopy* copy = r.Payload<SectorCopy>();
    // Without a payload copy there is nothing to compare, so the record matches.
    return !copy || SectorPrintHash(sector) == SectorPrintHash(copy->data());
  }
  const FileRecordHit* hit = r.Payload<FileRecordHit>();
  // An MFT record must begin with "FILE" and carry the same record number at byte 44.
  return !hit ||
         (std::memcmp(sector, "FILE", 4) == 0 && Le32(sector + kFileRecordNumberAt) == hit->recordNumber);
}

}  // namespace

SectorInfoVector PickFindings(const SectorInfoVector& records, size_t most, bool hashable) {
  SectorInfoVector all;
  for (const SectorInfo& r : records)
    if (hashable || IsCheckable(r)) all.push_back(r);
  // The stable sort keeps the first of several records with the same start first, and unique keeps
  // that one.
  std::stable_sort(all.begin(), all.end(),
                   [](const SectorInfo& a, const SectorInfo& b) { return a.start < b.start; });
  all.erase(std::unique(all.begin(), all.end(),
                        [](const SectorInfo& a, const SectorInfo& b) { return a.start == b.start; }),
            all.end());
  // When all fit, or most is below 2, every deduplicated record is returned.
  if (all.size() <= most || most < 2) return all;
  SectorInfoVector picked;
  for (size_t i = 0; i < most; ++i) picked.push_back(all[SpreadPick(i, all.size(), most)]);
  return picked;
}

std::vector<FindingPrint> TakeFindingPrints(DeviceHandle& h, const SectorInfoVector& findings) {
  std::vector<FindingPrint> prints;
  // No prints are taken while the device is in a writable mount.
  if (!h.IsOpen() || h.handle->InWritableMount()) return prints;
  const UINT64 sectors = h.lengthBytes / 512;
  for (const SectorInfo& r : findings) {
    if (r.start >= sectors) continue;
    FindingPrint p;
    p.sector = r.start;
    // Clamped to the medium's end: a record at the last sector gets a one-sector print.
    p.sectors = DWORD(std::min<UINT64>(FINDING_PRINT_SECTORS, sectors - r.start));
    bool gone = false;
    if (HashSectors(h, p.sector, p.sectors, &p.hash, &gone)) prints.push_back(p);
    // Once the medium is gone no more reads are tried; the prints already taken are kept.
    if (gone) break;
  }
  return prints;
}

bool WriteFindingPrints(ScanSaveStream& s, const std::vector<FindingPrint>& prints) {
  // With no prints, no record is written at all.
  if (prints.empty()) return true;
  // The length counts the 4-byte count and 20 bytes per print: three prints give 64.
  if (!s.Write(SCAN_SAVE_FINDINGS_TAG, 4) || !s.WriteU32(DWORD(4 + prints.size() * kFindingPrintBytes)) ||
      !s.WriteU32(DWORD(prints.size())))
    return false;
  for (const FindingPrint& p : prints)
    if (!s.WriteU64(p.sector) || !s.WriteU32(p.sectors) || !s.WriteU64(p.hash)) return false;
  return true;
}

bool ReadFindingPrints(ScanSaveStream& s, DWORD bytes, std::vector<FindingPrint>& out, DWORD* used) {
  DWORD count = 0;
  *used = 0;
  // Whole, or nothing: a count that does not fill the record exactly is damage.
  if (bytes < 4 || !s.ReadU32(count) || count > SAVED_FINDINGS_MAX || bytes - 4 != count * kFindingPrintBytes)
    return false;
  *used = 4;
  std::vector<FindingPrint> prints(count);
  for (FindingPrint& p : prints) {
    if (!s.ReadU64(p.sector) || !s.ReadU32(p.sectors) || !s.ReadU64(p.hash) || p.sectors == 0 ||
        p.sectors > FINDING_PRINT_SECTORS)
      return false;
    *used += kFindingPrintBytes;
  }
  // out changes only when every print was read and passed the range checks.
  out = std::move(prints);
  return true;
}

FindingsAgreement CheckFindingPrints(DeviceHandle& h, const std::vector<FindingPrint>& prints) {
  FindingsAgreement out;
  if (!h.IsOpen()) return {false, 0};
  if (h.handle->InWritableMount()) return out;
  // Past the end they were read on a longer medium: nothing is read there.
  const UINT64 sectors = h.lengthBytes / 512;
  // Any print past the end means a shorter medium: disagreement before anything is read.
  for (const FindingPrint& p : prints)
    if (p.sector >= sectors || p.sectors > sectors - p.sector) return {false, 0};
  for (const FindingPrint& p : prints) {
    UINT64 hash = 0;
    bool gone = false;
    const bool read = HashSectors(h, p.sector, p.sectors, &hash, &gone);
    // A print that does not read neither proves nor disproves; only matching reads count in
    // proven.
    if (gone || (read && hash != p.hash)) return {false, 0};
    if (read) ++out.proven;
  }
  return out;
}

bool FindingsAgree(DeviceHandle& h, const SectorInfoVector& findings) {
  if (!h.IsOpen()) return false;
  // A writable mount counts as agreeing, without any read.
  if (h.handle->InWritableMount()) return true;
  for (const SectorInfo& r : findings)
    if (r.start >= h.lengthBytes / 512) return false;  // not read: of a longer medium
  for (const SectorInfo& r : findings)
    if (!FindingMatches(h, r)) return false;
  return true;
}
