// The recovery jobs reach the dialogs above them through these hooks.
#include "dialogs/fdrexdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "scan/recoverjob.h"

namespace {

BOOL PauseScan() {
  CScanProgressDlg* panel = GetScanPanel();
  return panel ? panel->PauseJob() : FALSE;
}

void ResumeScan() {
  if (CScanProgressDlg* panel = GetScanPanel()) panel->ResumeJob();
}

DWORD PanelScanState() {
  CScanProgressDlg* panel = GetScanPanel();
  return panel ? panel->State().load() : DWORD(SCAN_STOP);
}

}  // namespace

void InstallRecoverJobHooks() {
  RecoverJobHooks hooks;
  hooks.saveParamDlg = &RunSaveParamDlg;
  hooks.pauseScan = &PauseScan;
  hooks.resumeScan = &ResumeScan;
  hooks.finishedDlg = &RunRecoverFinishDlg;
  hooks.scanState = &PanelScanState;
  SetRecoverJobHooks(hooks);
}
