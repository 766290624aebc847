// MP4 and MOV reassembly: after a video scan, the sample offsets each moov atom declares are
// matched against the sample hits found on the device; a matched movie gets its ftyp and mdat,
// and the device runs that make up the file are listed in a found-files source of its own.
#pragma once

#include <functional>
#include <vector>

#include "core/progress.h"
#include "core/scanshared.h"
#include "core/timetext.h"
#include "parsefilesystem/runlist.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "scan/mp4cuts.h"
#include "scan/sectorinfo.h"
#include "scan/videorecords.h"
#include "sources/partinfo.h"

constexpr DWORD VIDEO_FILE_TYPE = FT_MOV;            // rebuilt videos are filed as MOV
constexpr DWORD MATCH_ANCHOR_FAILURES = 50;          // failed anchor searches in a row that end a match
constexpr DWORD MATCH_ANCHOR_STEP = 3;               // samples skipped after a failed anchor search
constexpr DWORD MATCH_RUN_SAMPLES = 3;               // samples after the anchor that must be hits too
constexpr DWORD MATCH_EXTEND_MISSES = 15;            // samples without a hit that end an extension
constexpr DWORD MATCH_FIRST_SAMPLE_MAX = 50;         // the first matched sample lies at most here
constexpr UINT64 MATCH_MDAT_SIZE_SLACK = 0x1000000;  // mdat bytes past the last sample's offset
constexpr UINT64 MATCH_MDAT_BEFORE_MAX = 0x100000;   // variant 16: an mdat this close before
constexpr UINT64 MATCH_MDAT_GAP_MAX = 0x10000;       // free or skip atoms between a front moov and mdat
constexpr DWORD VIDEO_HEADER_SECTORS = 8;            // the first cluster kept with a moov-last file
constexpr size_t CUT_WINDOW_SAMPLES = 16;            // samples each side of a break whose units are read

// The kind-12 progress record of the matching.
struct VideoMatchProgress {
  DWORD kind;  // PROGRESS_VIDEO
  DWORD reserved;
  DWORD index;  // the moov being matched, from 0
  DWORD count;  // moov records
  BYTE rest[PROGRESS_RECORD_SIZE - 16];
};
static_assert(sizeof(VideoMatchProgress) == PROGRESS_RECORD_SIZE);

// The video records of the scan by kind: valid moovs, every ftyp and mdat, the valid kind-203
// hits and every kind-204..206 hit record.
struct VideoRecordLists {
  SectorInfoVector ftyps, moovs, mdats, hits203, hits204, hits205, hits206;
};
void SplitVideoInfo(const SectorInfoVector& videos, VideoRecordLists& out);
// Device byte positions of every hit of the records, sorted, without duplicates; the records are
// emptied. True when out is not empty.
bool CollectSampleHits(SectorInfoVector& records, std::vector<UINT64>& out);
// The file offsets of the movie's samples, 64-bit again (a table keeps the low 32 bits; a drop
// of more than 2 GiB from one sample to the next is a carry).
std::vector<UINT64> MoovSampleOffsets(const MoovInfo& info);

// Matching: M the samples' file offsets, H sorted hit positions, R their device positions.
bool MatchMoovToHits(const std::vector<UINT64>& M, const std::vector<UINT64>& H, std::vector<UINT64>& R);
bool MatchSamples(const std::vector<UINT64>& M, const std::vector<UINT64>& H, std::vector<UINT64>& R);
bool FindSampleRun(const std::vector<UINT64>& M, size_t index, const std::vector<UINT64>& H, size_t* hit);
bool ExtrapolateSampleEnds(const std::vector<UINT64>& M, std::vector<UINT64>& R);
// Removes the positions of R from H (H keeps its order).
void RemoveUsedHits(std::vector<UINT64>& H, std::vector<UINT64> R);
// Ascending by the file offset of each movie's last sample.
void SortMoovsByLastSample(SectorInfoVector& moovs);
// The ftyp and mdat records of the movie whose first sample is at file offset m0, device byte r0.
bool FindMoovMdat(const SectorInfoVector& ftyps, const SectorInfoVector& mdats, const SectorInfo& moov,
                  UINT64 m0, UINT64 r0, size_t* ftypIndex, size_t* mdatIndex);
// The file's device runs in file order; false when the match gives no consistent runs. Where
// the data moves, the units are read through `read` to find the cut (mp4cuts.h); without it the
// break is put right after the start of the last sample before it.
// freeEnd, where given, tells where the free clusters from a device byte on end (a deleted
// video on a volume whose table is known): a fragment of it ends there (FragmentCut::oldEnd).
using FreeStretchEnd = std::function<UINT64(UINT64 devicePosition)>;
bool BuildVideoRuns(const SectorInfo& ftyp, const SectorInfo& moov, const SectorInfo& mdat,
                    const std::vector<UINT64>& M, const std::vector<UINT64>& R, RunExtentList& runs,
                    const DeviceByteReader& read = {}, const FreeStretchEnd& freeEnd = {});
// The file's length: ftyp, moov and mdat atoms.
UINT64 VideoFileLength(const SectorInfo& ftyp, const SectorInfo& moov, const SectorInfo& mdat);
// Cuts the runs down to the sectors of the first `bytes` bytes; false when none is left.
bool TrimRuns(RunExtentList& runs, UINT64 bytes);
// A found file of type FT_MOV reading its data through its own runs, named with extension ext.
void MakeVideoFileInfo(FileInfo& file, const RunExtentList& runs, const MoovInfo& info, UINT64 length,
                       const CString& ext, bool partial = false);
// "2021-03-04_0506_2A.mp4": the movie's creation time and the low 16 bits of its first sector;
// "0x1A2B00.mp4", the whole first sector, when the movie names no time (created 0). A partial
// video (written only as far as its data was found) gets "_" and the word for partial
// (language key VdPartial) before its extension.
CString MakeVideoFileName(PackedTime created, UINT64 firstSector, const CString& ext, bool partial = false);
// "mp4" when the configuration value "LocalName" holds "MP4" after its first character, else "mov".
CString GetVideoFileExt();
// The extension of the ftyp's major brand: mov for QuickTime, 3gp, 3g2, m4v, m4a, else mp4;
// GetVideoFileExt() for a brand that is not text.
CString VideoBrandExt(const BYTE brand[4]);
// VideoBrandExt of the ftyp at the start of ftypSector; GetVideoFileExt() when it cannot be read.
CString ReadVideoFileExt(const DeviceByteReader& read, UINT64 ftypSector);

// Rebuilds the videos into source; the number of files added. The cuts between fragments are
// read from scanned; the FAT volumes among volumes (those the scan found) tell, with the scanned
// volume's own, which clusters live files own.
DWORD MatchMoovSamples(const SectorInfoVector& videos, const PartInfo& scanned, PartInfo& source,
                       const std::vector<PartInfo>& volumes);
// The end-of-scan step of a scan of scanned: a "VideoFile" source appended to sources when any
// video was rebuilt.
int ReassembleMp4Videos(const SectorInfoVector& videos, const PartInfo& scanned,
                        std::vector<PartInfo>& sources);
