// Whether the data a FAT file's extents guess (a broken live chain read on over free clusters, a
// deleted file read on from its first cluster) is the file's: its type's structure must hold.
#pragma once

#include "parsefilesystem/runlist.h"
#include "sources/device.h"

enum class GuessCheck : BYTE {
  None,     // nothing in the extents is a guess, or the file's type has no check
  Holds,    // the guess holds the type's structure: the data is the file's
  Refused,  // the structure fails, or a bridged cluster starts another file: the guess is not it
};

// What the guessed part of the extents is worth. A bridged stretch is refused where one of its
// clusters starts with a header the deep scan carves; then, as a deleted file's guess, it holds
// only where the type's validator takes what the extents hold (a type without one is taken as it
// reads): a structure that fails, ends short
// or runs past the file is refused. A file longer than the carving window is checked as far as
// the window holds it.
GuessCheck CheckGuessedData(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size);
// Cuts the extents where their guess starts: the file ends at its break (chainBroken).
void CutAtGuess(RunExtentList& extents);
