#include "scan/scansavemedium.h"

#include <cstring>
#include <string>

#include "parsefilesystem/parsentfs.h"
#include "platform/byteorder.h"
#include "scan/scansave.h"
#include "sources/typecatalogue.h"

namespace {

constexpr DWORD kPrintEntryBytes = 16, kSampleBytes = 24;
constexpr UINT64 kFileRecordNumberAt = 44;  // u32 in an MFT record header (NTFS 3.1)

bool WriteText(ScanSaveStream& s, const std::string& text) {
  return s.WriteU32(DWORD(text.size())) && s.Write(text.data(), text.size());
}

std::string Cut(const std::string& text) { return text.substr(0, SCAN_SAVE_IDENTITY_TEXT_MAX); }

DWORD IdentityBytes(const DeviceIdentity& id) {
  return DWORD(8 + 1 + 4 + Cut(id.serial).size() + 4 + Cut(id.byIdName).size());
}

bool ReadText(ScanSaveStream& s, DWORD& left, std::string& out) {
  DWORD n = 0;
  if (left < 4 || !s.ReadU32(n) || n > SCAN_SAVE_IDENTITY_TEXT_MAX || n > left - 4) return false;
  out.assign(n, '\0');
  left -= 4 + n;
  return s.Read(out.data(), n);
}

bool ReadIdentity(ScanSaveStream& s, DWORD bytes, DeviceIdentity& id, DWORD* used) {
  DWORD left = bytes;
  BYTE image = 0;
  if (left < 9 || !s.ReadU64(id.lengthBytes) || !s.Read(&image, 1)) return false;
  left -= 9;
  id.imageFile = image != 0;
  const bool ok = ReadText(s, left, id.serial) && ReadText(s, left, id.byIdName);
  *used = bytes - left;
  return ok;
}

bool ReadPrint(ScanSaveStream& s, DWORD bytes, KeptMedium& kept, DWORD* used) {
  DWORD left = bytes, count = 0;
  auto take = [&](DWORD n) {
    if (left < n) return false;
    left -= n;
    return true;
  };
  *used = 0;
  if (!take(4) || !s.ReadU32(count) || count > MEDIUM_PRINT_MAX_SECTORS || !take(count * kPrintEntryBytes))
    return false;
  kept.print.resize(count);
  for (SectorPrint& p : kept.print)
    if (!s.ReadU64(p.sector) || !s.ReadU64(p.hash)) return false;
  if (!take(12) || !s.ReadU64(kept.totalSectors) || !s.ReadU32(count) || count > MEDIUM_DATA_SAMPLES_MAX ||
      !take(count * kSampleBytes))
    return false;
  kept.samples.resize(count);
  for (DataSample& d : kept.samples)
    if (!s.ReadU64(d.blockFirst) || !s.ReadU32(d.blockSectors) || !s.ReadU32(d.offset) || !s.ReadU64(d.hash))
      return false;
  *used = bytes - left;
  return true;
}

bool IsSectorCopyKind(DWORD kind) {
  return kind == KEY_MBR || kind == KEY_EBR || kind == KEY_NTFS_DBR || kind == KEY_FAT16_DBR ||
         kind == KEY_FAT32_DBR || kind == KEY_EXFAT_DBR;
}

// A structure the save holds, read again at its place. What no longer reads proves nothing.
bool StructureMatches(DeviceHandle& h, const SectorInfo& r) {
  BYTE sector[512];
  const PrintRead read = ReadPrintSector(h, r.start, sector);
  if (read == PrintRead::Gone) return false;
  if (read != PrintRead::Read) return true;
  if (IsSectorCopyKind(r.kind)) {
    const SectorCopy* copy = r.Payload<SectorCopy>();
    return !copy || SectorPrintHash(sector) == SectorPrintHash(copy->data());
  }
  const FileRecordHit* hit = r.Payload<FileRecordHit>();
  return !hit ||
         (std::memcmp(sector, "FILE", 4) == 0 && Le32(sector + kFileRecordNumberAt) == hit->recordNumber);
}

}  // namespace

bool WriteMediumRecords(ScanSaveStream& s, UINT64 at) {
  KeptMedium kept;
  if (!CopyScanSourceMedium(&kept)) return true;
  if (kept.print.size() > MEDIUM_PRINT_MAX_SECTORS) kept.print.resize(MEDIUM_PRINT_MAX_SECTORS);
  if (kept.samples.size() > MEDIUM_DATA_SAMPLES_MAX) kept.samples.resize(MEDIUM_DATA_SAMPLES_MAX);
  if (!WriteIdentityRecord(s, kept.identity)) return false;
  const DWORD printBytes =
      DWORD(4 + kept.print.size() * kPrintEntryBytes + 12 + kept.samples.size() * kSampleBytes);
  if (!s.Write(SCAN_SAVE_PRINT_TAG, 4) || !s.WriteU32(printBytes) || !s.WriteU32(DWORD(kept.print.size())))
    return false;
  for (const SectorPrint& p : kept.print)
    if (!s.WriteU64(p.sector) || !s.WriteU64(p.hash)) return false;
  if (!s.WriteU64(kept.totalSectors) || !s.WriteU32(DWORD(kept.samples.size()))) return false;
  for (const DataSample& d : kept.samples)
    if (!s.WriteU64(d.blockFirst) || !s.WriteU32(d.blockSectors) || !s.WriteU32(d.offset) ||
        !s.WriteU64(d.hash))
      return false;
  return WriteMediumAt(s, at);
}

bool WriteIdentityRecord(ScanSaveStream& s, const DeviceIdentity& id) {
  const BYTE image = id.imageFile ? 1 : 0;
  return s.Write(SCAN_SAVE_IDENTITY_TAG, 4) && s.WriteU32(IdentityBytes(id)) && s.WriteU64(id.lengthBytes) &&
         s.Write(&image, 1) && WriteText(s, Cut(id.serial)) && WriteText(s, Cut(id.byIdName));
}

bool WriteMediumAt(ScanSaveStream& s, UINT64 firstAt) {
  return s.Write(SCAN_SAVE_MEDIUM_AT_TAG, 4) &&
         s.WriteU32(SCAN_SAVE_MEDIUM_AT_BYTES - SCAN_SAVE_TAG_HEAD_BYTES) && s.WriteU64(firstAt);
}

bool ReadMediumRecord(ScanSaveStream& s, const BYTE tag[4], DWORD bytes, SavedMedium& medium, DWORD* used) {
  *used = 0;
  if (std::memcmp(tag, SCAN_SAVE_IDENTITY_TAG, 4) == 0) {
    DeviceIdentity id;
    if (ReadIdentity(s, bytes, id, used)) {
      medium.kept.identity = id;
      medium.hasIdentity = true;
    }
    return true;
  }
  if (std::memcmp(tag, SCAN_SAVE_PRINT_TAG, 4) == 0) {
    KeptMedium kept;
    if (ReadPrint(s, bytes, kept, used)) {
      medium.kept.print = std::move(kept.print);
      medium.kept.totalSectors = kept.totalSectors;
      medium.kept.samples = std::move(kept.samples);
      medium.hasPrint = true;
    }
    return true;
  }
  return false;
}

SectorInfoVector PickSavedStructures(const SectorInfoVector& records) {
  SectorInfoVector all;
  for (const SectorInfo& r : records)
    if (r.payload && (IsSectorCopyKind(r.kind) || r.kind == KEY_FILE_RECORD)) all.push_back(r);
  if (all.size() <= SAVED_STRUCTURES_CHECKED) return all;
  SectorInfoVector picked;
  for (size_t i = 0; i < SAVED_STRUCTURES_CHECKED; ++i)
    picked.push_back(all[i * (all.size() - 1) / (SAVED_STRUCTURES_CHECKED - 1)]);
  return picked;
}

bool MatchesSavedMedium(DeviceHandle& h, const SavedMedium& medium, const SectorInfoVector& structures,
                        UINT64 mapBlocks, bool withIdentity) {
  if (!h.IsOpen()) return false;
  // The map covers the device the scan was made of, block for block.
  const UINT64 blocks = (h.lengthBytes / 512 + SECTORS_PER_BLOCK - 1) / SECTORS_PER_BLOCK;
  if (mapBlocks != 0 && h.lengthBytes != 0 && blocks != mapBlocks) return false;
  if (medium.hasIdentity || medium.hasPrint) {
    KeptMedium kept = medium.kept;
    if (!medium.hasIdentity) kept.identity = h.handle->Identity();
    return MatchesKeptMedium(h, kept, withIdentity && medium.hasIdentity);
  }
  for (const SectorInfo& r : structures)
    if (!StructureMatches(h, r)) return false;
  return true;
}

SavedMediumCheck CheckSavedScanMedium(const CString& dataPath, const PartInfo& source, bool withIdentity) {
  SavedMedium medium;
  SectorInfoVector structures;
  UINT64 mapBlocks = 0;
  if (!ReadScanSaveMedium(dataPath, medium, structures, mapBlocks)) return SavedMediumCheck::BadSave;
  DeviceHandle h;
  if (!OpenPresentDevice(source, h)) return SavedMediumCheck::NotOpened;
  const bool same = MatchesSavedMedium(h, medium, structures, mapBlocks, withIdentity);
  CloseDevice(h);
  return same ? SavedMediumCheck::Same : SavedMediumCheck::Other;
}
