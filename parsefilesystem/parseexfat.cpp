// exFAT parser entry points. Not built yet: exFAT partitions are not listed.
#include "parsefilesystem/parseexfat.h"

BOOL ParseExfat(ScanState*, PartInfo&) { return FALSE; }
BOOL IsExfatLabelEntry(const BYTE*) { return FALSE; }
BOOL IsExfatRootDirSector(const BYTE*) { return FALSE; }
BOOL CheckExfatEntrySets(const BYTE*, DWORD) { return FALSE; }
BOOL GetExfatFileClusters(PartInfo&, const FileInfo&, DWORD, std::vector<DWORD>&, UINT64) { return FALSE; }
