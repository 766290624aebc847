// Whether the data a FAT file's extents guess (a broken live chain read on over free clusters, a
// deleted file read on from its first cluster) is the file's: its type's structure must hold.
#pragma once

#include "parsefilesystem/runlist.h"
#include "parsefilesystem/scanfindings.h"
#include "sources/device.h"

// What the guessed part of the extents is worth. A bridged stretch is refused where one of its
// clusters starts with a header the deep scan carves. Then a file of a type with a check whose
// first bytes begin that type is held to its structure: refused only on evidence, a structure
// that breaks or does not reach its end inside the file's size, or a header at a cluster after
// the break past what the structure accounts for. What follows the structure's end inside the
// size is the file's own. A type without a check, or a file whose first bytes are not of its
// type, is not checked (None). A file longer than the carving window has its structure checked
// as far as the window holds it. On Refused, *cutAt (when given) gets where the file's own
// bytes end, at a cluster bound: where the structure tells the break (an MP3's frames, a JPEG's restart
// markers), else where the guess starts.
GuessCheck CheckGuessedData(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size,
                            UINT64* cutAt = nullptr);
// Where a deleted file's guess (read on from its first cluster) meets a cluster that starts with
// another file's header, as a byte of the file: the clusters from there on are that file's. 0 when
// none does, or nothing of the extents is a deleted file's guess.
UINT64 DeletedGuessHeaderAt(DeviceHandle& device, const RunExtentList& extents, UINT64 size);
// Cuts the extents where their guess starts, or at `cutAt` when that lies further on: the file
// ends at its break (chainBroken).
void CutAtGuess(RunExtentList& extents, UINT64 cutAt = 0);
