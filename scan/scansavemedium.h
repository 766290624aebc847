// The medium a saved scan was made of, kept in its data file, and the one check that a medium
// present now is that one before the saved scan is resumed, browsed, moved onto it, replaced or
// deleted, and before a paused scan reads on.
//
// Kept as tagged records after the scan time (scan/scansave.h): "MFND" the findings' prints
// (scan/savedfindings.h), "MDIA" the identity (u64 length, u8 image file, u32 n and n bytes of
// serial, u32 n and n bytes of by-id name, UTF-8), "MPRT" the print and the data samples (u32
// count of u64 sector and u64 hash; u64 medium sectors; u32 count of u64 block, u32 block
// sectors, u32 offset, u64 hash), and last "MOFF" (u64 offset of the first medium record), so
// that the check finds them from the file's end without reading the scan. A later record of a
// kind replaces an earlier one: a saved scan moved to another device gets that device's "MDIA"
// and "MOFF" appended. Identity and print count only when the records read whole, up to their
// "MOFF" at the file's end; the findings' prints whenever "MFND" reads whole.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "scan/savedfindings.h"
#include "scan/scansavestream.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "sources/partinfo.h"

constexpr char SCAN_SAVE_IDENTITY_TAG[] = "MDIA";
constexpr char SCAN_SAVE_PRINT_TAG[] = "MPRT";
constexpr char SCAN_SAVE_MEDIUM_AT_TAG[] = "MOFF";
constexpr DWORD SCAN_SAVE_MEDIUM_AT_BYTES = 16;  // the whole "MOFF" record
constexpr DWORD SCAN_SAVE_IDENTITY_TEXT_MAX = 4096;

struct SavedMedium {
  bool hasIdentity = false;
  bool hasPrint = false;
  // A medium record cut short or unreadable, or none ends the file: identity and print are not
  // taken, the findings alone tell the medium.
  bool damaged = false;
  KeptMedium kept;  // identity valid with hasIdentity, print and samples with hasPrint
  bool hasFindings = false;
  std::vector<FindingPrint> findings;
  std::vector<UINT64> done;  // the blocks the save marks done, in order
};

// The medium records: the findings' prints and the kept medium (null: none is known), each when
// there is one, and the record that points back at `at` after them.
bool WriteMediumRecords(ScanSaveStream& s, UINT64 at, const std::vector<FindingPrint>& findings,
                        const KeptMedium* kept);
// Appends a medium's identity and the record that points back at firstAt.
bool WriteIdentityRecord(ScanSaveStream& s, const DeviceIdentity& identity);
bool WriteMediumAt(ScanSaveStream& s, UINT64 firstAt);
// A tagged record's body of bytes, when it is a medium record: read into medium (a damaged one
// marks it damaged), *used set to the bytes taken. False for other tags (nothing read).
bool ReadMediumRecord(ScanSaveStream& s, const BYTE tag[4], DWORD bytes, SavedMedium& medium, DWORD* used);
// An image file of this program is read as ending before its trailer; a build that read the
// trailer as data saved a scan of the whole file, its map one block longer (the trailer's, which
// holds no data). Such a save of h's image file is made that of the image as it is read now: its
// kept length and map, and its print and samples of the trailer sector, which must match the
// trailer. FALSE (nothing changed) when h is no such image or the save is not of its whole length.
bool FitSaveToImageRead(const DeviceHandle& h, SavedMedium& medium, UINT64& mapBlocks);
// The sectors of the image file at path as it is read now, for a save that recorded sectors of
// it: one fewer when the file is that long and ends with this program's trailer (a save made
// when the trailer was read as data), else sectors.
UINT64 ImageSectorsForSave(const CString& path, UINT64 sectors);

enum class SavedMediumCheck {
  Same,
  Other,      // a medium is there, and it is not the one saved
  Absent,     // no medium there, or (with identity) no device of the save's identity
  NotOpened,  // the device could not be opened: the scan itself tells why
  Unchecked,  // the save keeps nothing that ties it to a medium's content
  BadSave,
};
// Whether h reads the saved medium; every road that takes a save, moves, replaces or deletes it,
// and the look at a paused scan's medium, asks this one rule. No medium, or with withIdentity
// another device by its serial or by-id name, is absent. Anything the save places past h's end
// (findings, print, samples) is of a longer medium and is not read. The device size of mapBlocks
// scan blocks, the kept print and data samples (identity too with withIdentity) when the records
// read whole, the findings' prints, else `findings` picked from its records, must all agree.
// Only content proves the medium: the findings' prints read again and equal, or data samples read
// again and equal; samples of blocks that were blank must still be blank, and a save proved by
// nothing else has sectors spread over its blank blocks marked done read again. A save that
// proves nothing (cut, damaged, too old, a scan that had read nothing) is Unchecked, whatever
// identity it names: identity is not content.
// A block blank when saved proves nothing about the medium now: pictures put in since can lie
// between any sectors read. So a save proved by blankness alone is Same only with every block it
// marks done in readAgain, to be read whole again by the resumed scan (they held nothing, so
// nothing found is lost); a save proved by content leaves readAgain empty.
SavedMediumCheck MatchSavedMedium(DeviceHandle& h, const SavedMedium& medium,
                                  const SectorInfoVector& findings, UINT64 mapBlocks, bool withIdentity,
                                  std::vector<UINT64>* readAgain = nullptr);
// MatchSavedMedium for the saved scan at dataPath and the device of source, opened for it.
// withIdentity: the same device too (a resume); without, only its content (a move onto another
// device).
SavedMediumCheck CheckSavedScanMedium(const CString& dataPath, const PartInfo& source, bool withIdentity);
// A save that cannot be used on any medium: it proves none (cut, damaged, too old), or it does
// not read whole.
bool SavedScanUnusable(SavedMediumCheck check);
// What the user is told when the save at dataPath is not used on the device named device, on every
// road that takes a save (Same: nothing). An unusable save is one text, naming the save as the
// list of saved scans does and the device.
CString SavedScanRefusalText(SavedMediumCheck check, const CString& dataPath, const CString& device);
