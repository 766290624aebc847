#include "scan/parserscancalls.h"

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parttable.h"
#include "scan/endscan.h"
#include "scan/scanhookset.h"
#include "sources/deletedsplit.h"
#include "sources/filetype.h"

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

void PrepareHeadlessEndOfScan() {
  if (!SoftCfgLoaded.load()) {
    SoftCfgLoaded = TRUE;
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
  }
  InitTypeNameTable();
  InstallParserScanCalls();
  InstallEndOfScan();
}
