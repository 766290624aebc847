// What a scan found, read again on a medium: the check that a medium still holds a scan's findings
// where they were found. Two cards of one size, label and layout share their fixed sectors and
// boot sectors; only the bytes of their files tell them apart, and those lie where the findings
// are: carved files' first sectors, boot sectors, MFT records, folder sectors.
//
// A save keeps the hashes of a spread of them as the tagged record "MFND" (u32 count of u64
// sector, u32 sectors, u64 hash), taken from the medium when it is saved; they alone prove the
// medium. What a save's records hold tells only another medium: a boot-sector copy or an MFT
// record that differs, a carved file's first sector that no longer starts a known type. Twin
// cards share their boot sectors, and any picture starts a known type.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wintypes.h"
#include "scan/scansavestream.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"

constexpr char SCAN_SAVE_FINDINGS_TAG[] = "MFND";
// Findings hashed in a save, spread over all it found.
constexpr size_t SAVED_FINDINGS_MAX = 64;
// Sectors hashed from each finding's first: a picture's first sector can be the same in two
// pictures of one camera; what follows is its own.
constexpr DWORD FINDING_PRINT_SECTORS = 8;
// Findings of a save without hashes read again, spread over those its records can show.
constexpr size_t SAVED_FINDINGS_CHECKED = 24;

struct FindingPrint {
  UINT64 sector = 0;
  DWORD sectors = 0;
  UINT64 hash = 0;
};

// The records worth reading again, at most `most` spread over them, by their first sectors:
// hashable (any finding), or checkable by what the record holds (boot-sector copies, MFT records
// and carved files).
SectorInfoVector PickFindings(const SectorInfoVector& records, size_t most, bool hashable);
// The findings' prints read through h now; none from a medium the system has mounted writable
// (its files move) or from sectors that do not read.
std::vector<FindingPrint> TakeFindingPrints(DeviceHandle& h, const SectorInfoVector& findings);
bool WriteFindingPrints(ScanSaveStream& s, const std::vector<FindingPrint>& prints);
// The record's body of bytes; false when it is damaged (*used: the bytes taken).
bool ReadFindingPrints(ScanSaveStream& s, DWORD bytes, std::vector<FindingPrint>& out, DWORD* used);

// What h holds of the findings read again. A sector that no longer reads proves nothing; a medium
// gone, other bytes, or a finding past h's end (not read) disagree. A medium in a writable mount
// is not asked.
struct FindingsAgreement {
  bool agrees = true;
  size_t proven = 0;  // prints read again and equal
};
FindingsAgreement CheckFindingPrints(DeviceHandle& h, const std::vector<FindingPrint>& prints);
// The records themselves read again: they can only disagree, never prove.
bool FindingsAgree(DeviceHandle& h, const SectorInfoVector& findings);
