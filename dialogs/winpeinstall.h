// Installing a copy of the program onto a USB volume, to run it from a rescue system on a machine
// that no longer starts. Every plain file of the program folder (but "Uninst.exe") is copied into
// the folder named by "LocalName" on the volume, through a temporary name, synced and renamed
// over the target, and compared with its source in full.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "sources/partinfo.h"

// Copies in pieces to target + ".tmp", syncs, and renames over target (keeping the source's
// permission bits). FALSE when anything failed; no temporary file is left behind.
BOOL CopyInstallFile(const CString& source, const CString& target);
// Same length and the same bytes, compared in pieces whatever the size.
BOOL IsSameFile(const CString& first, const CString& second);
// The installation onto a mounted volume's folder: "" mount point refuses with the invalid-
// partition message; an existing installation is overwritten only after the user agreed.
BOOL InstallToBootDisk(const CString& mountPoint, const CString& programDir);
// The question, the installation onto the target volume and the result message.
void RunWinPeInstall(const PartInfo& target, const CString& programDir);
// Instruction line 0 to 4 the device page shows in this mode, in the interface language.
CString WinPeInstruction(int line);
