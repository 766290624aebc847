// The rules of the job start, as pure functions over their inputs: the size check, the mode
// fix-up, showing files while scanning, the locked-volume test, the source-list selector and
// fitting the main window to the sources.
#pragma once

#include "platform/wintypes.h"
#include "sources/partinfo.h"

constexpr UINT64 DEV_SECTORS_LIMIT = (UINT64(1) << 49) + (UINT64(1) << 30);

// A plausible size: device and source sectors non-zero, the device below 2^49 + 2^30 sectors.
bool DevSizeAcceptable(const PartInfo& source);

// The mode a job on this source runs in: deleted files and the recycle bin need a volume whose
// boot-sector copy is usable NTFS, FAT or exFAT, else the deep scan; an image file is scanned
// deep unless the mode is video.
int FixJobMode(const PartInfo& source, int mode);

// Whether found files are shown while scanning, from the source size and the free memory
// (memoryKnown false: the call failed and the files are shown).
BOOL ComputeShowWhileScanning(UINT64 sectorCount, bool memoryKnown, DWORD availMiB);

// A volume locked by BitLocker: "-FVE-FS-" at byte 3 of its first sector.
bool IsBitLockerBootSector(const BYTE* sector512);

// The source-list selector of the enumeration for the page's mode.
int SourceListSelector(int mode, bool showUsbDev);

// The video container chosen in the video-source dialog: 1 MP4, 2 MTS, any other MOV.
int VideoKindForChoice(int choice);

// What fitting the main window to the sources does.
enum class FitAction { None, Enlarge, Maximise };
// Rows needed by the offered sources (volumes; ranges; disks) at the window's width.
int SourceRows(const PartInfoVector& sources, int windowWidth);
FitAction FitForRows(int rows, int windowHeight);

// The third hint line of the device-image variant: "ClonePath.txt" (UTF-16LE, no byte-order
// mark) of 3 to 518 bytes holding an absolute path; empty otherwise.
CString LastImageFolderHint(const BYTE* bytes, size_t size);
