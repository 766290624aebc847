// The device panel's sources: finding an item's source again, and the sources that the
// scan-location buttons make (a folder, the desktop, the recycle bin, a disk-image file, a
// saved scan). Linux has no drive letters: a folder belongs to the mounted volume whose mount
// point is the longest prefix of the folder's real path.
#pragma once

#include "ckctrl/devctrl.h"
#include "sources/partinfo.h"

constexpr UINT64 IMAGE_MIN_BYTES = 8388608;             // smaller image files are refused
constexpr UINT64 IMAGE_USB_BELOW_BYTES = 0x21C0000000;  // 135 GiB

// "<" (kind 2) or ">" (kind 3) at index 1 or later marks a range text: the text is cut before
// the mark and the number after it is the first sector. Other texts change nothing.
void ParseRangeItemText(int* kind, CString* text, UINT64* firstSector);

// The first source that an item key names: kind 1 by volume path, 2 and 3 by device path and
// first sector, 4 and 8 by device path, 7 and 10 by folder path, 9 any recycle-bin source.
// Texts compare ignoring case.
BOOL FindSourceByKey(const PartInfoVector& sources, const DevItemKey& key, PartInfo* out);
// The same for an item text as the panel shows it (partition items carry kind 1 for every
// source kind; the range marks tell ranges apart).
BOOL FindSourceByItem(const PartInfoVector& sources, int kind, const CString& text, PartInfo* out);

// The mounted volume (kind 1) whose mount point is the longest prefix of the real path; null
// when none holds it. mountPointOf gives a volume path's mount point ("" when not mounted).
using MountPointLookup = CString (*)(const CString& volumePath);
const PartInfo* FindVolumeForPath(const PartInfoVector& sources, const CString& path,
                                  MountPointLookup mountPointOf = nullptr);

// The volume that holds the path, copied to out ("AllRecycleBin": the volume holding the home
// folder, else the first volume). FALSE, after saying why in the program's box, for a path that
// is no folder, the root folder, or one that no listed volume holds.
BOOL MakeScanLocationSource(PartInfo* out, const PartInfoVector& sources, const CString& path);
// The folder browser, then a folder source (kind 7, sourcePath the folder).
BOOL ChooseScanFolder(const PartInfoVector& sources, PartInfo* out);
// The desktop folder as a kind-10 source.
BOOL MakeDesktopSource(const PartInfoVector& sources, PartInfo* out);
// The recycle-bin source (kind 9, sourcePath "AllRecycleBin").
BOOL MakeRecycleBinSource(const PartInfoVector& sources, PartInfo* out);
// An image file or block-device node as a kind-8 source, as the file is now: at least 8 MiB
// ("ImgTooSmall"), read only ("OpenImageFailed" with the system's reason when it cannot be opened).
BOOL OpenImageSource(PartInfo* out, const CString& path);

// Saved scans whose save time is exactly saveTime, in index order: the first that gives a
// source fills out (with the data file, video kind and mode of the entry in *mode).
BOOL FindSavedScanSourceIn(const PartInfoVector& sources, const CString& saveTime, PartInfo* out, int* mode);

// Replaces the first source of the same kind, or appends.
void PutLocationSource(PartInfoVector& sources, const PartInfo& source);
