// What the storage enumeration (parsefilesystem/enumerate.h) found: the machine's disks and its
// volumes, ranges and found partitions, kept in two process-wide lists that each enumeration
// replaces as a whole, the notes it made of them, and the source lists built from them.
#pragma once

#include <map>
#include <string>

#include "platform/cstring.h"
#include "sources/device.h"
#include "sources/linuxblock.h"
#include "sources/partinfo.h"

// All partitions, then all disks, with offered set for the list mode:
// 1 and 4 volumes; 2 ranges, found partitions and the disks; 3 USB partitions and USB disks;
// else everything, disks included. A disk that cannot be read is offered in every mode (3: when
// on USB), so the user sees it and why, rather than nothing.
void BuildSourceList(PartInfoVector& list, int mode);
BOOL CopyPartList(PartInfoVector& list);
BOOL CopyDiskList(PartInfoVector& list);
// The listed volume ("/dev/sdb1") of the disk devicePath that starts at startSector; "" when
// none was listed there.
CString ListedVolumeAt(const CString& devicePath, UINT64 startSector);
// Replaces both lists at once (the enumeration's last step; tests).
void SetSourceLists(PartInfoVector disks, PartInfoVector parts);
// A listed volume read again once the system lent access to it: fresh takes the place of the
// record with its volume path, and the refusal noted for its device is forgotten.
void ReplaceListedVolume(const PartInfo& fresh);
// A listed device the system lent access to since the enumeration: its refusal is forgotten.
void ForgetDeviceAccessError(const CString& devicePath);
// The listed volumes a scan of source covers: the volume of its letter when it is a volume, else
// the volumes of its disk that start inside its range.
BOOL ListDiskPartitions(const PartInfo& source, PartInfoVector& list);

// Notes of an enumeration that PartInfo has no field for, by device path.
struct EnumNotes {
  std::map<std::u16string, CString> mountPoints;
  std::map<std::u16string, int> accessErrors;  // errno of the refused open
};
// Replaces the notes of the last enumeration as a whole.
void SetEnumNotes(EnumNotes notes);
// Linux has no drive letters: the mount point of a listed volume ("" when not mounted), and why
// a listed disk cannot be read (errno of the refused open, 0 when it can; the note is "" then),
// as the last enumeration found them.
CString GetVolumeMountPoint(const CString& volumePath);
int GetDeviceAccessError(const CString& devicePath);
CString GetDeviceAccessNote(const CString& devicePath);

// File-system name as the volume layer reports it, from libblkid's type and version:
// "NTFS", "FAT" (FAT16), "FAT32", "FAT12", "exFAT", or the type as it is.
CString VolumeFsName(const FsProbe& probe);
// "Label (place fsName)"; a label of 32 characters or more is left out.
CString VolumeCaption(const PartInfo& volume, const CString& place);
