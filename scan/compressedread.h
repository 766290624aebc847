// Reading the data of an NTFS file kept in compression units (parsefilesystem/ntfscompression.h),
// one unit at a time: the preview's reads and recovery's copies. A unit that does not read or
// does not decompress is an unreadable part of the file, never its stored bytes under its name.
#pragma once

#include "scan/recoverwrite.h"

// As ReadRunData for extents with a compression unit, over a file of size bytes: count bytes from
// offset on, never past size. Ends at the first unit that does not read (the handle is marked
// given up) or does not decompress, with the bytes of the units before it.
UINT64 ReadCompressedData(DeviceHandle& device, const RunExtentList& extents, UINT64 size, UINT64 offset,
                          BYTE* dst, UINT64 count);
// As CopyFileRuns for extents with a compression unit. A unit that cannot be made is handled by
// the read-error mode as an unreadable stretch of the file: "ignore" writes it as zeros and counts
// its sectors among the job's unreadable ones, "keep" ends the file before it, "clear" leaves the
// file out.
BOOL CopyCompressedUnits(RecoverJob& job, DeviceHandle& device, CopyProgressRecord& progress, int fd,
                         const RunExtentList& extents, UINT64 size, DWORD readErrorMode, UINT64* written,
                         bool* sourceFailed);
