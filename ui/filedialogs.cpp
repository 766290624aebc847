#include "ui/filedialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include "platform/shell.h"
#include "ui/cfont.h"
#include "ui/cwnd.h"
#include "ui/mainwnd.h"

namespace {

QWidget* DialogParent() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  CWnd* main = AfxGetMainWnd();
  return main ? main->GetWidget() : nullptr;
}

BOOL RunFolderBrowser(CString& path, const CString& title) {
  QFileDialog dlg(DialogParent(), ToQString(title));
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  dlg.setOption(QFileDialog::ReadOnly, true);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return FALSE;
  path = FromQString(QDir::toNativeSeparators(dlg.selectedFiles().first()));
  return path.IsEmpty() ? FALSE : TRUE;
}

// Disk images are regular files or block-device nodes: system entries are listed too, and
// nothing is filtered by name.
BOOL RunOpenFile(CString& path, const CString& title) {
  QFileDialog dlg(DialogParent(), ToQString(title));
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setOption(QFileDialog::ReadOnly, true);
  dlg.setFilter(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return FALSE;
  path = FromQString(dlg.selectedFiles().first());
  return path.IsEmpty() ? FALSE : TRUE;
}

}  // namespace

void InstallFileDialogs() {
  SetSelectFolderHook(RunFolderBrowser);
  SetSelectOpenFileHook(RunOpenFile);
}
