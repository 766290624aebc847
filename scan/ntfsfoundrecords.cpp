/*
 * Converts the scan's sector records into the lists the NTFS rebuild reads: file-record hits with
 * a payload keep their shared parsed hit, directory-entry hits carry their payloadValue, other
 * kinds are skipped.
 */
#include "scan/ntfsfoundrecords.h"

std::vector<NtfsFoundRecord> ToNtfsFoundRecords(const SectorInfoVector& records) {
  std::vector<NtfsFoundRecord> out;
  for (const SectorInfo& r : records) {
    if (r.kind != KEY_FILE_RECORD || !r.payload) continue;
    out.push_back({r.start, std::static_pointer_cast<const FileRecordHit>(r.payload)});
  }
  return out;
}

std::vector<NtfsFoundIndx> ToNtfsFoundIndx(const SectorInfoVector& records) {
  std::vector<NtfsFoundIndx> out;
  for (const SectorInfo& r : records)
    if (r.kind == KEY_DIR_ENTRY) out.push_back({r.start, r.payloadValue});
  return out;
}
