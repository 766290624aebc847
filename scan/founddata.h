// Reading the data of a listed or found file: its sector extents by file system, then the
// sectors through the device layer in pieces of at most 8192 sectors (4 MiB).
#pragma once

#include "parsefilesystem/runlist.h"
#include "sources/device.h"
#include "sources/fileinfo.h"
#include "sources/partinfo.h"

constexpr DWORD READ_PIECE_SECTORS = 8192;       // one 4 MiB piece
constexpr UINT64 READ_FILE_DATA_MAX = 67108864;  // one ReadFileData call: 64 MiB
constexpr DWORD MFT_RECORD_SIZE = 1024;

// The file's data as device-sector extents, by the source's file system. Emptied first; TRUE
// when it holds at least one extent. Extents that would start at sector 0 (a run list that
// names no sector) are refused rather than read from the device's first sector.
// outside, when given, tells whether extents were left out because they lie in sectors another
// volume holds now (takenSectors): in another partition, not damaged.
BOOL GetFileDataRuns(PartInfo& source, DWORD index, RunExtentList& out, bool* outside = nullptr);
// As GetFileDataRuns for a file of the store (a source id, or a view id with a node index).
// Takes the store's lock for the lookup only. sourceId, when given, receives the store source
// the file belongs to, whose device the extents are read from.
BOOL GetFileExtents(DWORD id, DWORD index, RunExtentList& out, DWORD* sourceId = nullptr,
                    bool* outside = nullptr);
// The bytes a file takes on a target that keeps holes, told from its record alone (no read):
// for data with holes its stored runs, a compressed file's stored units whole; its size for
// every other file and where the runs are not at hand (resident data, an attribute list).
UINT64 FileTargetBytes(const PartInfo& source, const FileInfo& file);
// exFAT clusters to merged extents: first sector = source first sector + heap offset +
// (c - 2) x sectors per cluster, in 64 bits. FALSE for a cluster below 2 or a bad shift.
BOOL ExfatClustersToExtents(const PartInfo& source, const std::vector<DWORD>& clusters, RunExtentList& out);

// Copies up to limit bytes of the resident $DATA value of the MFT record at recordSector,
// from offset on. 0 on any failure.
UINT64 ReadResidentData(DeviceHandle& device, BYTE* dst, UINT64 recordSector, UINT64 offset, DWORD limit);
// Reads count bytes of the extents from byte offset on into dst (count bytes long). A failed
// read ends the call with the bytes delivered so far and marks the handle given up.
UINT64 ReadRunData(DeviceHandle& device, const RunExtentList& extents, UINT64 offset, BYTE* dst,
                   UINT64 count);
// Resident or extents; 0 for a null destination or a count above 64 MiB.
UINT64 ReadFileData(DeviceHandle& device, const FileInfo& file, const RunExtentList& extents, UINT64 offset,
                    BYTE* dst, UINT64 count);
// The first count bytes of a file of the store, read from its volume's device (opened and
// closed here, without the reconnect prompt). 0 when any step fails.
UINT64 ReadFoundFileData(DWORD id, DWORD index, BYTE* dst, UINT64 count);
// Whether another file holds a deleted file's clusters now (a live one, or an entry made later),
// from byte *ownBytes of it on: at 0 nothing of it is its own, and a recovery refuses it.
bool FoundFileHeld(DWORD id, DWORD index, UINT64* ownBytes);

// The recycle-bin rebuild's reader: the first size bytes of a file of a partition being
// parsed, read from that partition's device.
DWORD ReadPartitionFileHead(const PartInfo& partition, const FileInfo& file, BYTE* buffer, DWORD size);
// Installs ReadPartitionFileHead as the store's recycle-bin file reader.
void InstallFoundDataReaders();
