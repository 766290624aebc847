// Signature matcher: which file type (or content-found file-system structure) starts at a
// sector, from the sector's first bytes.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// The one piece of state: the last sector taken for exFAT directory entries, so that a run of
// consecutive directory sectors gives one hit at its first sector. Each user keeps its own.
struct SignatureMatchState {
  UINT64 lastExfatDirSector = ~UINT64(0);
};
// Sets *type to FILE_TYPE_NONE and then to the type of the first row of the format table
// (formattable.h) whose test matches; false when nothing matched.
bool MatchFileSignature(const BYTE* sector, DWORD* type, UINT64 sectorNo, SignatureMatchState& state);
// The same tests run one after another in their designed order, without the dispatch on the
// first byte. The differential test holds the two equal.
bool MatchFileSignaturePlain(const BYTE* sector, DWORD* type, UINT64 sectorNo, SignatureMatchState& state);
