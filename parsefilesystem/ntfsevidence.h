// What a found MFT record says about where its volume lies, checked against the device: the
// tables and records that must sit where a guessed placing puts them.
#pragma once

#include <string_view>
#include <vector>

#include "parsefilesystem/parsentfs.h"
#include "sources/device.h"

bool IsNtfsRecordNamed(const FileRecordHit& hit, DWORD number, std::u16string_view name);
// The cluster the run list's first run starts at; 0 for none or a sparse first run.
UINT64 FirstRunCluster(const std::vector<BYTE>& runs);
// An MFT record of recordBytes with this number lies at the sector.
bool NtfsRecordAt(DeviceHandle& device, UINT64 sector, DWORD number, size_t recordBytes = MFT_RECORD_BYTES);
// The first sector of the upper-case table: code units below 'a' map to themselves, 'a' to 'A'.
bool IsUpcaseSector(const BYTE* sector);
bool UpcaseAt(DeviceHandle& device, UINT64 sector);
// The attribute-definition table starts with the name "$STANDARD_INFORMATION".
bool AttrDefAt(DeviceHandle& device, UINT64 sector);
// A folder's index block starts with "INDX".
bool IndxAt(DeviceHandle& device, UINT64 sector);
