// NTFS run lists: decoding mapping pairs into extents with absolute sectors, and the two extent
// records the program passes around (RunExtent decoded, RunPair compact in a FileInfo).
#pragma once

#include <utility>
#include <vector>

#include "parsefilesystem/clusterowners.h"
#include "parsefilesystem/fsdefs.h"
#include "sources/device.h"
#include "sources/fileinfo.h"
#include "sources/partinfo.h"

// A sparse run has no clusters; its extent is placed from sector 2^48 on, which reads as zeros.
constexpr INT64 RUN_SPARSE_DELTA = INT64(1) << 48;
constexpr UINT64 RUN_SPARSE_FIRST_SECTOR = UINT64(1) << 48;  // no device holds a sector this far

struct RunExtent {
  INT64 clusterDelta = 0;  // relative to the previous run; RUN_SPARSE_DELTA for a sparse run
  UINT64 clusterCount = 0;
  UINT64 firstSector = 0;  // absolute on the device
  UINT64 sectorCount = 0;
};
static_assert(sizeof(RunExtent) == 32);
// A file's extents in file order, and how they hold its data.
struct RunExtentList : std::vector<RunExtent> {
  using std::vector<RunExtent>::vector;
  // 512-byte sectors of one compression unit when the extents hold NTFS compression units
  // (ntfscompression.h); 0 when they hold the data as it is.
  UINT64 unitSectors = 0;
  // FAT: the byte from which a live chain is a guess (0: its table gives it all): read on past a
  // break in both copies of the table, over the free clusters after it or the file's own rest,
  // or followed through tables that do not confirm it; the data is the file's only if its
  // structure holds.
  UINT64 bridgedFrom = 0;
  // FAT: the byte from which a deleted file's data was read on contiguously from its first
  // cluster, stepping over clusters in use (0: none); a guess only its type's check confirms.
  UINT64 guessedFrom = 0;
  // FAT: 512-byte sectors of a cluster, the steps in which a guessed stretch is looked at.
  UINT64 clusterSectors = 0;
  // FAT: a live chain broke before the file's size, and the extents end there.
  bool chainBroken = false;
  // FAT and exFAT: a deleted file's clusters from byte heldFrom on are another file's (heldBy):
  // the extents end there, none at all where its first cluster is taken.
  ClusterHolder heldBy = ClusterHolder::Nobody;
  UINT64 heldFrom = 0;
};

// 16 bytes, little-endian, as stored in a FileInfo's extra buffer (FILE_RUNPAIRS) and mftRuns.
struct RunPair {
  UINT64 first = 0;
  UINT64 count = 0;
};
constexpr DWORD RUNPAIR_BYTES = 16;

// (cluster delta, cluster count) per run, in order. A field that would run past length ends the
// list; at most MFT_RUN_LIMIT runs are taken.
std::vector<std::pair<INT64, UINT64>> DecodeDataRuns(const BYTE* bytes, size_t length);
// Replaces out by the decoded runs with zero sector fields; true when at least one was decoded.
BOOL MakeRunExtents(const BYTE* bytes, size_t length, RunExtentList& out);
// As MakeRunExtents, then the absolute sectors from the part's first sector and cluster size.
BOOL ResolveRunLbas(const PartInfo& part, const BYTE* bytes, size_t length, RunExtentList& out);
// 512-byte sectors per cluster of the part's boot-sector copy (its sectors-per-cluster byte in
// the sectors it declares); 0 when that byte is not a power of two.
DWORD PartClusterSectors(const PartInfo& part);
// Bytes of one MFT record as an NTFS boot sector declares them (byte 64): 1024 to
// MFT_RECORD_MAX_BYTES; 1024 for any other value.
DWORD NtfsRecordBytes(const BYTE* boot);
// Resolves the first non-resident $DATA of the MFT record at sector; dataBytes, when given,
// receives that attribute's data size. False, as for a damaged list, when its runs do not name
// exactly the clusters of its first to last VCN.
BOOL ReadFileRecordRuns(DeviceHandle& device, const PartInfo& part, UINT64 sector, RunExtentList& out,
                        UINT64* dataBytes = nullptr);
// Cuts the extents after their first sectors sectors (an allocated tail past the data size).
void ClipRunExtents(RunExtentList& runs, UINT64 sectors);
// Extents of a listed NTFS file's data (resident data: the sectors of its record).
BOOL GetNtfsFileExtents(PartInfo& part, FileInfo& file, RunExtentList& out);
// The file's own RunPair list as extents; false when it has none.
BOOL RunPairsToExtents(const FileInfo& file, RunExtentList& out);
// Replaces the file's extra buffer by RunPair elements; clears FILE_RESIDENT, sets FILE_RUNPAIRS.
void RunExtentsToRunPairs(FileInfo& file, const RunExtentList& extents);
// 512-byte sectors a volume spans: the larger of what its boot sector claims and its record's
// count, so that neither a cut partition entry nor a damaged boot field refuses good data; 0
// when neither is known.
UINT64 VolumeSpanSectors(const PartInfo& part);
// Whether an extent is a hole: a sparse run, or one placed where no device reaches (RunPair
// lists keep no cluster delta). A hole names no sectors; it reads as zeros.
bool IsSparseExtent(const RunExtent& e);
// Cuts a file's extents where they stop naming data its volume can hold: before the first stored
// extent that is not wholly inside it, and where the stored extents together name more sectors
// than the volume has. Holes name no sectors, so however long they are only the file's own size
// bounds them. Extents of compression units are cut before the unit the cut falls in. A file cut
// so is short of its size and is recovered as damaged. true when nothing was cut; nothing is cut
// for a volume of unknown size.
bool ClipExtentsToVolume(const PartInfo& part, RunExtentList& runs);
// Cuts a file's extents before the first sector they name that lies in one of taken (ascending,
// apart), as ClipExtentsToVolume cuts them; true when nothing was cut.
bool ClipExtentsOffTaken(const std::vector<SectorSpan>& taken, RunExtentList& runs);
// Whether a non-resident attribute's sizes can be true of each other: the data size within the
// allocated size, the initialized size within the data size. Records that disagree are damaged,
// and their runs are not taken for the file's data.
bool NtfsDataSizesAgree(UINT64 allocated, UINT64 dataSize, UINT64 initialized);
// Whether the run list (length bytes) of the non-resident attribute header at a (32 bytes
// readable) names exactly the clusters of the header's first to last VCN, as every writer stores
// it. A resident value read as a non-resident header, whose "VCNs" are its length and bytes,
// does not: its runs are not the file's, however long a hole they describe.
bool NtfsRunsCoverVcns(const BYTE* a, const BYTE* runs, size_t length);
// Bytes a run-list field needs for value, read back as a positive signed number.
DWORD RunFieldSize(UINT64 value);
// The update-sequence fix-up of an MFT record of recordBytes (the sequence number is not
// compared): the last two bytes of every 512-byte stride come back from the record's array.
void ApplyMftFixup(BYTE* record, size_t recordBytes = MFT_RECORD_BYTES);
// The record is as NTFS writes it to disk: its update sequence array sits at 48 and each 512-byte
// stride of its first bytes (at least one) ends in the sequence number.
bool MftStridesCarrySequence(const BYTE* record, size_t bytes);
