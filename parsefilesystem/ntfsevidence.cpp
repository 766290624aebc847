/*
 * Checks for testing a guessed NTFS volume placing against the device. They tell whether a found
 * record is a given numbered, named record, and where its first data run starts. They also test
 * whether an MFT record, upper-case table, attribute-definition table or index block really lies
 * at a sector, by reading it and comparing fixed content; a failed read gives false.
 */
#include "parsefilesystem/ntfsevidence.h"

#include <cstring>

#include "parsefilesystem/runlist.h"

bool IsNtfsRecordNamed(const FileRecordHit& hit, DWORD number, std::u16string_view name) {
  return hit.recordNumber == number && hit.name == name;
}

UINT64 FirstRunCluster(const std::vector<BYTE>& runs) {
  const auto decoded = DecodeDataRuns(runs.data(), runs.size());
  // The first run's delta is its absolute cluster; a zero, negative or sparse delta returns 0,
  // which callers read as no cluster.
  if (decoded.empty() || decoded[0].first <= 0 || decoded[0].first == RUN_SPARSE_DELTA) return 0;
  return UINT64(decoded[0].first);
}

bool NtfsRecordAt(DeviceHandle& device, UINT64 sector, DWORD number, size_t recordBytes) {
  BYTE record[MFT_RECORD_MAX_BYTES];
  if (recordBytes > MFT_RECORD_MAX_BYTES) return false;
  // Offset 44 holds the record's own number.
  return ReadMftRecord(device, record, sector, recordBytes) && std::memcmp(record, "FILE", 4) == 0 &&
         Le32(record + 44) == number;
}

bool IsUpcaseSector(const BYTE* s) {
  for (DWORD i = 0; i < 0x61; ++i)
    if (Le16(s + 2 * i) != i) return false;
  return Le16(s + 2 * 0x61) == 0x41;
}

bool UpcaseAt(DeviceHandle& device, UINT64 sector) {
  BYTE s[SECTOR_BYTES];
  return ReadSectors(device, s, sector, 1) && IsUpcaseSector(s);
}

bool IndxAt(DeviceHandle& device, UINT64 sector) {
  BYTE s[SECTOR_BYTES];
  return ReadSectors(device, s, sector, 1) && std::memcmp(s, "INDX", 4) == 0;
}

bool AttrDefAt(DeviceHandle& device, UINT64 sector) {
  BYTE s[SECTOR_BYTES];
  if (!ReadSectors(device, s, sector, 1)) return false;
  static constexpr char kName[] = "$STANDARD_INFORMATION";
  // Stopping at sizeof(kName) - 1 skips the terminating NUL; each ASCII character must match one
  // little-endian UTF-16 code unit.
  for (size_t i = 0; i + 1 < sizeof(kName); ++i)
    if (Le16(s + 2 * i) != BYTE(kName[i])) return false;
  return true;
}
