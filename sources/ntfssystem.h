// The NTFS metadata files of a volume's root ($MFT, $LogFile, $Bitmap, ...) kept apart from the
// user's files: they are listed in a folder of their own, which a check of the whole volume
// leaves alone (the user can still check it by hand).
#pragma once

#include "sources/partinfo.h"

// Whether a root entry's name is one of the NTFS metadata files.
bool IsNtfsSystemName(const char16_t* name);

// Moves the metadata files found under the root into a new "System files" folder (marked
// FILE_SYSTEM_GROUP). Call before the folders are linked. Returns the folder's index, 0 when
// the root has no such file.
DWORD GroupNtfsSystemFiles(PartInfo& part);
