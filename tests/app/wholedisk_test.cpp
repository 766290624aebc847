// A whole disk with partition nodes of its own, scanned in the real program as a user scans a USB
// disk or a card: Deep recovery, the disk on the device page, every root of the result checked,
// Recover. Every recovered file must hold its own bytes under every root that lists it, and each
// volume is listed once, under its label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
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
#include "sources/sourcelists.h"
#include "support/fakeudisks.h"
#include "support/partitioneddisk.h"
#include "support/refuseopen.h"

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
  // The device page lists the disk and both its volumes read: no refusal, their file systems
  // and free space known.
  std::vector<std::string> DeviceListFaults() {
    std::vector<std::string> faults;
    const CString disk = CString::FromUtf8(m_disk.disk);
    if (!GetDeviceAccessNote(disk).IsEmpty()) faults.push_back("the disk is noted unreadable");
    for (const CCtrlBase* item : MainDlg()->m_dlgDevSel.m_wndDev.Root().ShownItems())
      if (const auto* d = dynamic_cast<const CCtrlDiskInfo*>(item); d && item->Key().path == disk)
        if (!d->Note().IsEmpty()) faults.push_back("the disk item says " + d->Note().ToUtf8());
    for (const char* name : {"sdb1", "sdb2"}) {
      const CString path = CString::FromUtf8(m_sys.Node(name));
      bool read = false;
      for (const PartInfo& p : MainDlg()->m_dlgDevSel.GetSources())
        read = read || (p.kind == PART_KIND_VOLUME && p.devicePath == path && p.fsCode != FS_NONE &&
                        !p.freeUnknown && p.freeSectors > 0 && p.freeSectors < p.sectorCount);
      if (!read) faults.push_back(std::string(name) + " is not listed read");
    }
    return faults;
  }
  // Deep recovery of the whole disk in the real window, every root checked, recovered into the
  // target folder. What went wrong, empty when each volume is listed once under its label, its
  // existing and deleted files apart, and every file came back whole at its path.
  std::vector<std::string> RoadFaults(const std::string& shots) {
    const CString node = CString::FromUtf8(m_disk.disk);
    std::vector<std::string> roots, faults;
    const auto page = [] { return &MainDlg()->m_dlgResult; };
    const std::string shot1 = shots + "_01_device_page", shot2 = shots + "_02_result_checked",
                      shot3 = shots + "_03_recovery_finished";
    std::vector<ScriptStep> steps = StartDeepScanOfDisk(node, shot1.c_str());
    const std::vector<ScriptStep> rest = {
        {"the scan runs on the result page", [] { return MainDlg()->m_dlgResult.isVisible(); }, 60000, false},
        {"the device page lists the disk read",
         [&] {
           for (const std::string& f : DeviceListFaults()) faults.push_back(f);
           SaveShot(&MainDlg()->m_dlgDevSel, (shots + "_01b_device_page_read").c_str());
           return true;
         },
         60000, false},
        ScanFinishedStep(),
        {"a text file of each volume previewed: its own text", [&] { return PreviewStep("NOTES.TXT"); },
         60000, false},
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
           SaveShot(MainDlg(), shot2.c_str());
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
         [&] {
           auto* fin = OpenModal<CSupportSoftDlg>(254);
           if (!fin) return false;
           SaveShot(fin, shot3.c_str());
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
    if (!script.Finished()) faults.push_back("the run did not finish");

    // Each volume once under its label, its existing and its deleted files apart; nothing found
    // again beside them.
    for (const char* label : {"FATVOL", "EXVOL"}) {
      size_t n = 0;
      for (const std::string& r : roots) n += r.find(label) != std::string::npos;
      if (n != 2) faults.push_back(std::string(label) + " in " + ::testing::PrintToString(roots));
    }
    for (const std::string& r : roots)
      if (r.find("FATVOL") == std::string::npos && r.find("EXVOL") == std::string::npos &&
          r.find(GetLangText(u"FindFile").ToUtf8()) != 0)
        faults.push_back("a root of its own: " + r);
    for (const std::string& f : m_disk.RecoveryFaults(m_target)) faults.push_back(f);
    return faults;
  }
  testsupport::PartitionedDisk m_disk;
  std::string m_target;
};

}  // namespace

TEST_F(WholeDiskRoad, DeepRecoveryOfAWholeDiskRecoversEveryFileFromItsOwnVolume) {
  EXPECT_EQ(RoadFaults("wholedisk"), std::vector<std::string>{});
}

// The same disk for a user whom the system lends it through its disk service: the disk node and
// the partition nodes refuse every open for reading sectors, and a stand-in disk service lends the
// whole disk when the scan asks. The first scan gives root's tree, and the device page shows the
// disk and its volumes read. The child that scans is really refused the nodes.
class LentWholeDiskRoad : public WholeDiskRoad {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root: the refusal stands for a device policy that binds even root";
    if (!testsupport::FakeUDisks::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
    WholeDiskRoad::SetUp();
    ASSERT_TRUE(m_udisks.StartBus());
  }
  testsupport::FakeUDisks m_udisks;
};

TEST_F(LentWholeDiskRoad, FirstScanOfTheLentDiskListsEveryVolumeAsRootsDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs its own bus (set up again in it) and ends it before it leaves.
  auto run = [&] {
    std::vector<std::string> faults;
    if (!testsupport::RefuseDirectOpens()) faults.push_back("no refusal");
    if (!m_udisks.StartService("sdb", m_disk.disk)) faults.push_back("no disk service");
    if (faults.empty()) faults = RoadFaults("wholedisk_lent");
    m_udisks.StopService();
    // One question: the whole disk, once; its partitions are read through it.
    if (m_udisks.modes != std::vector<std::string>{"r"})
      faults.push_back("lent " + ::testing::PrintToString(m_udisks.modes));
    if (::testing::Test::HasFailure()) faults.push_back("a step failed");
    for (const std::string& f : faults) std::fprintf(stderr, "%s\n", f.c_str());
    m_udisks.Shutdown();
    std::_Exit(faults.empty() ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
