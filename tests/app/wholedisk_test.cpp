// A whole disk with partition nodes of its own, scanned in the real program as a user scans a USB
// disk or a card: Deep recovery, the disk on the device page, every root of the result checked,
// Recover. Every recovered file must hold its own bytes under every root that lists it, and each
// volume is listed once, under its label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/devctrl.h"
#include "ckctrl/devitems.h"
#include "ckctrl/explorerlist.h"
#include "dialogs/devseldlg.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/previewdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "sources/filestore.h"
#include "support/partitioneddisk.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

class WholeDiskRoad : public AppRunTest {
 protected:
  void SetUp() override {
    if (!testsupport::PartitionedDisk::ToolsPresent()) GTEST_SKIP() << "sfdisk, mtools or mkfs.exfat missing";
    AppRunTest::SetUp();
    ASSERT_TRUE(m_disk.Make(m_sys, m_dir.str()));
    m_target = m_dir / "target";
    fs::create_directories(m_target);
  }
  // Double-clicks the file in the detail list of the volume root that lists it.
  bool PreviewStep(const std::string& file) {
    CFdrexDlg& page = MainDlg()->m_dlgResult;
    if (!page.isVisible() || page.GetLayout() != RESULT_LAYOUT_RESULTS || QApplication::activeModalWidget())
      return false;
    page.SelectView(VIEW_BY_PATH);
    if (!page.Pane(0).m_list.isVisible()) page.m_btnListMode.click();
    CExplorerTreeCtrl& tree = page.Pane(0).m_tree;
    CExplorerListCtrl& list = page.Pane(0).m_list;
    for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
      tree.SelectItem(r);
      QApplication::processEvents();
      for (int i = 0; i < list.GetItemCount(); ++i) {
        if (list.GetItemText(i, 0).ToUtf8() != file) continue;
        RECT box;
        EXPECT_TRUE(list.GetItemRect(i, &box, LVIR_BOUNDS));
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {},
                           QPoint(box.left + 20, (box.top + box.bottom) / 2));
        return true;
      }
    }
    ADD_FAILURE() << file << " is listed under no root";
    return true;
  }
  // The preview window shows the file's own first line.
  bool PreviewShown(const std::string& file) {
    CPreviewDlg* preview = GetPreviewWindow();
    if (!preview || !preview->IsShowingContent()) return false;
    const std::string& want = m_disk.live.at(file);
    const std::string shown = preview->Page().m_edit.GetText().ToUtf8();
    EXPECT_EQ(shown.substr(0, 63), want.substr(0, 63)) << file;
    SaveShot(preview, ("wholedisk_preview_" + file).c_str());
    preview->ShowWindow(SW_HIDE);
    return true;
  }
  testsupport::PartitionedDisk m_disk;
  std::string m_target;
};

}  // namespace

TEST_F(WholeDiskRoad, DeepRecoveryOfAWholeDiskRecoversEveryFileFromItsOwnVolume) {
  const CString node = CString::FromUtf8(m_disk.disk);
  std::vector<std::string> roots;
  const auto page = [] { return &MainDlg()->m_dlgResult; };
  std::vector<ScriptStep> steps = StartDeepScanOfDisk(node, "wholedisk_01_device_page");
  const std::vector<ScriptStep> rest = {
      {"the scan runs on the result page", [] { return MainDlg()->m_dlgResult.isVisible(); }, 60000, false},
      ScanFinishedStep(),
      {"a text file of each volume previewed: its own text", [&] { return PreviewStep("NOTES.TXT"); }, 60000,
       false},
      {"its text shown", [&] { return PreviewShown("NOTES.TXT"); }, 60000, false},
      {"the other volume's", [&] { return PreviewStep("readme.txt"); }, 60000, false},
      {"its text shown", [&] { return PreviewShown("readme.txt"); }, 60000, false},
      {"every root checked, Recover",
       [&] {
         CFdrexDlg& p = *page();
         if (!p.isVisible() || p.GetLayout() != RESULT_LAYOUT_RESULTS) return false;
         p.SelectView(VIEW_BY_PATH);
         QApplication::processEvents();
         CExplorerTreeCtrl& tree = p.Pane(0).m_tree;
         for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
           roots.push_back(tree.GetItemText(r).ToUtf8());
           RECT box;
           EXPECT_TRUE(tree.GetItemRect(r, &box, FALSE));
           QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                             QPoint(box.left + CTreeCtrl::kStateX + 8, (box.top + box.bottom) / 2));
         }
         SaveShot(MainDlg(), "wholedisk_02_result_checked");
         ClickLater(&p.m_btnRecover);
         return true;
       },
       60000, false},
      {"recovery options: the target folder, OK",
       [&] {
         auto* opts = OpenModal<CSaveParamDlg>(175);
         if (!opts) return false;
         opts->m_edtFolder.SetWindowText(CString::FromUtf8(m_target));
         ClickLater(&opts->m_btnOk);
         return true;
       },
       60000, false},
      {"recovery finished, Close",
       [] {
         auto* fin = OpenModal<CSupportSoftDlg>(254);
         if (!fin) return false;
         SaveShot(fin, "wholedisk_03_recovery_finished");
         ClickLater(&fin->m_btnClose);
         return true;
       },
       60000, false},
      {"back on the result page",
       [] { return !QApplication::activeModalWidget() && LiveThreadCount.load() == 0; }, 60000, false},
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());

  // Each volume once under its label, its existing and its deleted files apart; nothing found
  // again beside them.
  for (const char* label : {"FATVOL", "EXVOL"}) {
    size_t n = 0;
    for (const std::string& r : roots) n += r.find(label) != std::string::npos;
    EXPECT_EQ(n, 2u) << label << " in " << ::testing::PrintToString(roots);
  }
  for (const std::string& r : roots)
    EXPECT_TRUE(r.find("FATVOL") != std::string::npos || r.find("EXVOL") != std::string::npos ||
                r.find(GetLangText(u"FindFile").ToUtf8()) == 0)
        << r;

  EXPECT_EQ(m_disk.RecoveryFaults(m_target), std::vector<std::string>{});
}
