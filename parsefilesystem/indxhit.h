// Index blocks ("INDX") the deep scan finds: their entries, and entries left in their slack by
// deletions, become files known by name for the end of the scan (IndxFileList).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/wintypes.h"

constexpr size_t INDX_BLOCK_BYTES = 4096;

// Checks the update sequence of the 4096-byte index block at in and writes it fixed up to out;
// false when it is not a whole index block.
bool FixupIndxBlock(const BYTE* in, BYTE* out);
// Adds the named file entries of a fixed-up index block to IndxFileList; false only when the
// block does not start with "INDX".
bool ParseIndxHit(const BYTE* block);
// The records (low 32 bits of the references) the live named entries of a fixed-up index block
// refer to, in the block's order.
std::vector<DWORD> IndxEntryRecords(const BYTE* block);
