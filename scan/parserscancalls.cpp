#include "scan/parserscancalls.h"

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parttable.h"
#include "scan/scanhookset.h"
#include "sources/deletedsplit.h"

namespace {

BOOL KeyInfoKind(const BYTE* sector, DWORD* kind, UINT64 sectorNo) {
  BYTE k = 0;
  if (!GetKeyInfoKind(sector, &k, sectorNo)) return FALSE;
  *kind = k;
  return TRUE;
}

BOOL PickDeleted(PartInfo& part, PartInfo& deleted) { return PickDeletedFiles(part, deleted) ? TRUE : FALSE; }

}  // namespace

void InstallParserScanCalls() {
  ScanFsCalls calls = GetScanFsCalls();
  if (!calls.getKeyInfoKind) calls.getKeyInfoKind = KeyInfoKind;
  if (!calls.isFat32TableStart) calls.isFat32TableStart = IsFat32TableStart;
  if (!calls.findPartFromBootSector) calls.findPartFromBootSector = FindPartFromBootSector;
  if (!calls.parsePartFileSys) calls.parsePartFileSys = ParsePartFileSys;
  if (!calls.pickDeletedFiles) calls.pickDeletedFiles = PickDeleted;
  SetScanFsCalls(calls);
}
