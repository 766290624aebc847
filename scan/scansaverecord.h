// Stored form of the found-structure records and of the index-record files in a saved scan:
// each record's 18-byte head, then a payload whose layout depends on its kind.
//
//   kinds 0-176            u8 present flag; when 1, the 280-byte FileDetail
//   200 (ftyp)             the size once more, u64 (the reader takes this copy)
//   201 (moov), state 4    56-byte MoovInfo and its sample tables
//   202 (mdat), state 4    16-byte MdatInfo
//   203-206, state 4       the sample tables
//   207, 208 (MTS)         the 68-byte fragment record
//   221-223, 226, 227, 230 the 512-byte sector copy
//   224 (file record)      45-byte head, the name (2 x its u16 length at 24), the run list (its
//                          u16 length at 26)
//   225 (index record)     the u32 parent number
//   229 (FAT directory)    28 bytes
//   231 (exFAT entries)    352 bytes
//   any other kind         nothing
#pragma once

#include <cstddef>
#include <vector>

#include "platform/wintypes.h"
#include "scan/scansavestream.h"
#include "scan/sectorinfo.h"
#include "sources/fileinfo.h"

constexpr size_t STORED_RECORD_HEAD_BYTES = 18;
constexpr size_t STORED_FILE_RECORD_HIT_BYTES = 45;
// A stored index-record file name is at most 260 characters; a longer one is stored without.
constexpr DWORD STORED_FILE_NAME_MAX_BYTES = 520;

// Appends the stored record to out.
void AppendSectorInfoRecord(std::vector<BYTE>& out, const SectorInfo& record);
// Reads one stored record. False when the file ends inside it or it holds what no scan makes
// (a fragment record out of its ranges); record is then left empty.
bool ReadSectorInfoRecord(ScanSaveStream& stream, SectorInfo& record);

// Appends the 67-byte FileInfo, the u32 name byte length L and L bytes of UTF-16LE name.
void AppendStoredFileInfo(std::vector<BYTE>& out, const FileInfo& file);
// Reads one stored FileInfo; its name (if any) is a new guarded block the record owns. False
// when the file ends inside it or its name length is above 520 bytes.
bool ReadStoredFileInfo(ScanSaveStream& stream, FileInfo& file);
