// The medium a saved scan was made of, kept in its data file, and the check that a medium present
// now is that one before the saved scan is resumed, browsed or moved onto it.
//
// Kept as tagged records after the scan time (scan/scansave.h): "MDIA" the identity (u64 length,
// u8 image file, u32 n and n bytes of serial, u32 n and n bytes of by-id name, UTF-8), "MPRT" the
// print and the data samples (u32 count of u64 sector and u64 hash; u64 medium sectors; u32 count
// of u64 block, u32 block sectors, u32 offset, u64 hash), and last "MOFF" (u64 offset of the
// first medium record), so that the check finds them from the file's end without reading the
// scan. A later record of a kind replaces an earlier one: a saved scan moved to another device
// gets that device's "MDIA" and "MOFF" appended. Saves without them are checked by their own
// structures read again at their places: boot sectors and MFT records.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "scan/scansavestream.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "sources/partinfo.h"

constexpr char SCAN_SAVE_IDENTITY_TAG[] = "MDIA";
constexpr char SCAN_SAVE_PRINT_TAG[] = "MPRT";
constexpr char SCAN_SAVE_MEDIUM_AT_TAG[] = "MOFF";
constexpr DWORD SCAN_SAVE_MEDIUM_AT_BYTES = 16;  // the whole "MOFF" record
constexpr DWORD SCAN_SAVE_IDENTITY_TEXT_MAX = 4096;
// Structures of an older save read again: at most this many, spread over those it holds.
constexpr size_t SAVED_STRUCTURES_CHECKED = 12;

struct SavedMedium {
  bool hasIdentity = false;
  bool hasPrint = false;
  KeptMedium kept;  // identity valid with hasIdentity, print and samples with hasPrint
};

// The medium records of the scan source as expected now; nothing when none is expected.
bool WriteMediumRecords(ScanSaveStream& s, UINT64 at);
// Appends a medium's identity and the record that points back at firstAt.
bool WriteIdentityRecord(ScanSaveStream& s, const DeviceIdentity& identity);
bool WriteMediumAt(ScanSaveStream& s, UINT64 firstAt);
// A tagged record's body of bytes, when it is a medium record: read into medium (a damaged one
// is ignored), *used set to the bytes taken. False for other tags (nothing read).
bool ReadMediumRecord(ScanSaveStream& s, const BYTE tag[4], DWORD bytes, SavedMedium& medium, DWORD* used);

// The structures of an older save that can be read again: boot-sector copies and MFT records,
// at most SAVED_STRUCTURES_CHECKED spread over them.
SectorInfoVector PickSavedStructures(const SectorInfoVector& records);

// Whether h reads the saved medium: the kept identity (withIdentity) and print when the save holds
// them, else the device size of mapBlocks scan blocks and the structures read again.
bool MatchesSavedMedium(DeviceHandle& h, const SavedMedium& medium, const SectorInfoVector& structures,
                        UINT64 mapBlocks, bool withIdentity);

enum class SavedMediumCheck { Same, Other, NotOpened, BadSave };
// Whether source now holds the medium the saved scan at dataPath was made of. withIdentity: the
// same device too (a resume); without, only its content (a move onto another device).
SavedMediumCheck CheckSavedScanMedium(const CString& dataPath, const PartInfo& source, bool withIdentity);
