// The dispatcher from a partition to its file-system parser.
#include "core/config.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/parttable.h"

// Returns FALSE when the ParseFileSys setting is not "1" or no parser handles the file-system
// code; otherwise returns the parser's result. Only the NTFS parser receives the index entries.
BOOL ParsePartFileSys(ScanState* state, PartInfo& part, IndexEntries indexEntries, ScanFindings* findings) {
  if (GetSoftCfg(u"ParseFileSys") != u"1") return FALSE;
  switch (part.fsCode) {
    case FS_NTFS:
      return ParseNtfs(state, part, indexEntries, findings);
    case FS_FAT16:
    case FS_FAT32:
      return ParseFat(state, part, findings);
    case FS_EXFAT:
      return ParseExfat(state, part, findings);
    default:
      return FALSE;
  }
}
