// The recovery jobs reach the dialogs above them through these hooks.
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "scan/recoverjob.h"

void InstallRecoverJobHooks() {
  RecoverJobHooks hooks;
  hooks.saveParamDlg = &RunSaveParamDlg;
  hooks.finishedDlg = &RunRecoverFinishDlg;
  SetRecoverJobHooks(hooks);
}
