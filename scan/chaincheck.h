// Whether a file whose broken FAT chain was read on over free clusters holds its type's
// structure.
#pragma once

#include "parsefilesystem/runlist.h"
#include "sources/device.h"

// TRUE unless the extents were bridged (RunExtentList::bridgedFrom) and the file's type has a
// validator that refuses what they hold: its structure fails, ends short or runs past the file.
// A file longer than the carving window is checked as far as the window holds it.
bool BridgedDataHolds(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size);
