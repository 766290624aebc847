// The target-folder chooser: a new folder only where the caller's check allows, and nothing it
// lists can be deleted or renamed from it.
#include "ui/filedialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "platform/shell.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

std::string g_refused;  // the folder the check refuses (stands for one on the source)

bool RefuseOne(const CString& folder) { return folder.ToUtf8() != g_refused; }

QFileDialog* OpenChooser() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dlg = qobject_cast<QFileDialog*>(w); dlg && dlg->isVisible()) return dlg;
  return nullptr;
}

// Runs f once the chooser is open and its queued checks have run, then cancels it.
void WithChooser(const std::function<void(QFileDialog&)>& f) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, f] {
    QFileDialog* dlg = OpenChooser();
    if (!dlg) return;
    timer->stop();
    timer->deleteLater();
    QApplication::processEvents();
    f(*dlg);
    dlg->reject();
  });
  timer->start(10);
}

TEST(TargetFolderChooser, NewFolderOnlyWhereTheCheckAllows) {
  testsupport::TempDir dir;
  const fs::path allowed = dir.path() / "allowed", refused = dir.path() / "refused";
  fs::create_directories(allowed);
  fs::create_directories(refused);
  g_refused = refused.string();
  const SelectFolderHook oldFolder = SetSelectFolderHook(nullptr);
  const SelectOpenFileHook oldOpen = SetSelectOpenFileHook(nullptr);
  const SelectTargetFolderHook oldTarget = SetSelectTargetFolderHook(nullptr);
  InstallFileDialogs();

  bool sawAllowed = false, sawRefused = false;
  WithChooser([&](QFileDialog& dlg) {
    auto* button = dlg.findChild<QToolButton*>("newFolderButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    // Nothing listed can be deleted or renamed from the chooser.
    for (const char* name : {"qt_delete_action", "qt_rename_action"})
      if (auto* action = dlg.findChild<QAction*>(name)) {
        EXPECT_FALSE(action->isVisible()) << name;
      }
    for (QShortcut* s : dlg.findChildren<QShortcut*>())
      if (s->key() == QKeySequence(Qt::Key_Delete)) {
        EXPECT_FALSE(s->isEnabled());
      }
    sawAllowed = true;
    // Into the refused folder: the button goes off.
    dlg.setDirectory(QString::fromStdString(refused.string()));
    QApplication::processEvents();
    EXPECT_FALSE(button->isEnabled());
    sawRefused = true;
  });
  CString path = CString::FromUtf8(allowed.string());
  EXPECT_FALSE(SelectTargetFolder(path, u"Choose", &RefuseOne));
  EXPECT_TRUE(sawAllowed && sawRefused);

  // Started in the refused folder, the button is off from the start.
  bool sawStart = false;
  WithChooser([&](QFileDialog& dlg) {
    EXPECT_FALSE(dlg.findChild<QToolButton*>("newFolderButton")->isEnabled());
    sawStart = true;
  });
  path = CString::FromUtf8((refused / "not-yet").string());
  EXPECT_FALSE(SelectTargetFolder(path, u"Choose", &RefuseOne));
  EXPECT_TRUE(sawStart);
  SetSelectTargetFolderHook(oldTarget);
  SetSelectOpenFileHook(oldOpen);
  SetSelectFolderHook(oldFolder);
}

}  // namespace
