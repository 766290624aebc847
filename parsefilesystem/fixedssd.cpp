// The recycle-bin job over the volumes of one fixed disk.
#include "parsefilesystem/fixedssd.h"

#include "core/trace.h"
#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/parttable.h"
#include "sources/deletedsplit.h"
#include "sources/device.h"
#include "sources/filestore.h"
#include "sources/sourcelists.h"

DWORD ParseFixedSsdVolumes(ScanState* state, ScanFindings* findings) {
  JobThreadGuard job(u"ParseFixedSsdVolumes");
  // Each job parses afresh: walked sectors of an earlier parse must not hide a volume's files.
  ResetParsedFatLbas();
  ResetParsedExfatLbas();
  ResetNtfsScanLists();
  ResetAnalysisCounts();

  PartInfoVector parts, disks;
  CopyPartList(parts);
  CopyDiskList(disks);
  DWORD diskNumber = 0;
  for (const PartInfo& d : disks)
    if (!d.isUsb && !d.trimEnabled) {
      diskNumber = d.diskNumber;
      break;
    }
  DWORD added = 0;
  bool storeReset = false;
  for (PartInfo& part : parts) {
    if (state && state->load() == SCAN_STOP) break;
    if (part.diskNumber != diskNumber || part.isUsb || part.volumePath.IsEmpty()) continue;
    // The job's own mode chooses the read unit; the program's mode stays the user's.
    BeginSourceJob(part, MODE_RECYCLE_VIEW);
    const bool parsed = ParsePartFileSys(state, part, IndexEntries::Skip, findings) != FALSE;
    // What the parse listed goes to the store, or is dropped with a parse that failed.
    const AnalysisHandOver handOver;
    if (!parsed) continue;
    part.hasDriveLetter = 1;
    std::vector<PartInfo> sources;
    SplitDeletedFiles(part, MODE_DELETED, sources);
    FileStore& store = TheFileStore();
    if (!storeReset) {
      store.Reset(state, FALSE, part.devicePath);
      storeReset = true;
    }
    for (PartInfo& source : sources) {
      if (store.AddPartSource(state, source, TRUE) == 0) continue;
      if (++added == 1 && store.SourceCount() > 4) store.Broadcast(nullptr, WM_STORE_SOURCESREADY, 4, 0);
    }
  }
  if (state) state->store(SCAN_FINISHED);
  return added;
}
