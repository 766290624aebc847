// The summaries of found FAT directory sectors and FAT32 tables that the deep scan files and the
// FAT rebuild reads back, and the set-up of the headless tools' end of scan.
#pragma once

#include "platform/wintypes.h"
#include "scan/foundpayloads.h"

// Summarises a sector the recogniser took for a FAT directory sector; false when it holds no 8.3
// entry, names an impossible first cluster, repeats a cluster, or has a misplaced volume label.
bool ParseFatDirSectorHit(FatDirHitInfo& out, const BYTE* sector);
// A FAT32 table candidate over the bytes from its first sector: VALID_OK with the table's length
// in bytes (where its second copy starts), VALID_GET_MORE, or VALID_FAILED.
DWORD ValidFat32Table(const BYTE* data, size_t length, UINT64* tableBytes);

// For the headless tools: the type tables and the configuration values a program without
// Recovery.dat lacks (parse file systems, show all types).
void PrepareHeadlessEndOfScan();
