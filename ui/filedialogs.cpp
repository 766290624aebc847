#include "ui/filedialogs.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QShortcut>
#include <QToolButton>
#include <functional>
#include <utility>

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

// Runs the gate whenever the watched button comes on.
class EnableGate : public QObject {
 public:
  EnableGate(QObject* parent, std::function<void()> gate) : QObject(parent), m_gate(std::move(gate)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::EnabledChange)
      QMetaObject::invokeMethod(
          this, [this] { m_gate(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, e);
  }

 private:
  std::function<void()> m_gate;
};

// The nearest folder of the path that exists, or the home folder.
QString StartFolder(const CString& path) {
  QString dir = ToQString(path);
  while (!dir.isEmpty() && !QFileInfo(dir).isDir()) {
    const QString up = QFileInfo(dir).path();
    if (up == dir || up == QStringLiteral(".")) return QDir::homePath();
    dir = up;
  }
  return dir.isEmpty() ? QDir::homePath() : dir;
}

// Making a folder is the only change the chooser may make: deleting and renaming what it lists
// (a source's files among them) stay off, and a new folder only where mayWriteIn allows.
void AllowNewFoldersOnly(QFileDialog& dlg, FolderWriteCheck mayWriteIn) {
  QList<QKeySequence> deleteKeys = QKeySequence::keyBindings(QKeySequence::Delete);
  deleteKeys.append(QKeySequence(Qt::Key_Delete));
  for (QShortcut* s : dlg.findChildren<QShortcut*>())
    if (deleteKeys.contains(s->key())) s->setEnabled(false);
  for (const char* name : {"qt_delete_action", "qt_rename_action"})
    if (auto* action = dlg.findChild<QAction*>(QLatin1String(name))) action->setVisible(false);
  for (QAbstractItemView* view : dlg.findChildren<QAbstractItemView*>())
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);  // the new folder's name is still asked for
  auto* button = dlg.findChild<QToolButton*>(QStringLiteral("newFolderButton"));
  if (!button || !mayWriteIn) return;
  // The dialog enables the button itself whenever it enters a folder it may write to: the gate
  // runs after it, on every folder change and every time the button comes on.
  auto gate = [&dlg, button, mayWriteIn] {
    if (button->isEnabled() && !mayWriteIn(FromQString(dlg.directory().absolutePath())))
      button->setEnabled(false);
  };
  if (auto* model = dlg.findChild<QFileSystemModel*>())
    QObject::connect(model, &QFileSystemModel::rootPathChanged, button, gate, Qt::QueuedConnection);
  QObject::connect(&dlg, &QFileDialog::directoryEntered, button, gate, Qt::QueuedConnection);
  button->installEventFilter(new EnableGate(button, gate));
  QMetaObject::invokeMethod(button, gate, Qt::QueuedConnection);
}

BOOL RunTargetFolderBrowser(CString& path, const CString& title, FolderWriteCheck mayWriteIn) {
  QFileDialog dlg(DialogParent(), ToQString(title), StartFolder(path));
  // Our own widgets, so that what the chooser may change stays in our hands.
  dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly, true);
  AllowNewFoldersOnly(dlg, mayWriteIn);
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
  SetSelectTargetFolderHook(RunTargetFolderBrowser);
  SetSelectOpenFileHook(RunOpenFile);
}
