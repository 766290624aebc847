// The result page of the real program after a scan of a disk image that holds two copies of one
// FAT32 volume: the two roots tell where each starts; maximised, the tree takes its share of
// the width and shows every root caption whole; the tree and the thumbnails show where the
// keyboard is, and Space ticks a tree item as it does a thumbnail; the recovery options open
// over the main window and grow in place on Advanced. On the device page, a cut entry tells its
// whole text in a tooltip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <functional>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/devitems.h"
#include "core/timetext.h"
#include "core/trace.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/saveparamdlg.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

// Where the two copies of the volume start on the image, in sectors.
constexpr uint64_t kVolumeSectors = 81920;  // 40 MiB
constexpr uint64_t kFirstStart = 2048, kSecondStart = kFirstStart + kVolumeSectors;

class ResultViews : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mmd"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    MakeImage();
  }

  // One FAT32 volume with a folder of 13 files and a file at its root, copied to both partitions.
  void MakeImage() {
    const std::string volume = m_dir / "vol.img";
    ASSERT_TRUE(
        testsupport::MakeFatImage(volume, std::to_string(kVolumeSectors * 512), "-F 32 -s 1 -n TWINVOL"));
    ASSERT_TRUE(testsupport::FatMkdir(volume, {"holiday pictures"}));
    std::vector<std::string> files;
    for (int i = 0; i < 13; ++i) {
      files.push_back(m_dir / ("note" + std::to_string(i) + ".txt"));
      WriteText(files.back(), std::string(1000 + i, char('a' + i)));
    }
    ASSERT_TRUE(testsupport::FatCopy(volume, files, "holiday pictures"));
    WriteText(m_dir / "readme.txt", std::string(2500, 'r'));
    ASSERT_TRUE(testsupport::FatCopy(volume, {m_dir / "readme.txt"}, ""));
    g_scriptedImage = m_dir / "disk.img";
    const uint64_t sectors = kSecondStart + kVolumeSectors + 2048;
    ASSERT_TRUE(testsupport::RunTool({"truncate", "-s", std::to_string(sectors * 512), g_scriptedImage}));
    const std::string table = "label: dos\nstart=" + std::to_string(kFirstStart) +
                              ", size=" + std::to_string(kVolumeSectors) +
                              ", type=c\nstart=" + std::to_string(kSecondStart) +
                              ", size=" + std::to_string(kVolumeSectors) + ", type=c\n";
    ASSERT_TRUE(testsupport::Shell("printf '" + table + "' | sfdisk -q '" + g_scriptedImage + "'"));
    for (uint64_t start : {kFirstStart, kSecondStart})
      ASSERT_TRUE(testsupport::Shell("dd if='" + volume + "' of='" + g_scriptedImage +
                                     "' bs=512 seek=" + std::to_string(start) + " conv=notrunc status=none"));
  }
};

CFdrexDlg& Page() { return MainDlg()->m_dlgResult; }
CFdrDlg& PathPane() { return Page().Pane(0); }

std::vector<HTREEITEM> RootsNamed(CExplorerTreeCtrl& tree, const char16_t* label) {
  std::vector<HTREEITEM> out;
  for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r))
    if (tree.GetItemText(r).Find(label) == 0) out.push_back(r);
  return out;
}

std::string RootTexts(CExplorerTreeCtrl& tree) {
  std::string out;
  for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r))
    out += "\n  " + tree.GetItemText(r).ToUtf8();
  return out;
}

// The picture of a widget with and without the keyboard focus, in the area given.
bool FocusChangesPicture(QWidget* view, QWidget* paintArea, const QRect& area) {
  view->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  const QImage focused = paintArea->grab(area).toImage();
  MainDlg()->m_dlgResult.m_btnBack.setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  const QImage unfocused = paintArea->grab(area).toImage();
  view->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  return focused != unfocused;
}

// The tooltip a widget shows for a point, as a resting pointer asks for it.
QString TipAt(QWidget* w, QPoint at) {
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
  QApplication::sendEvent(w, &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

}  // namespace

TEST_F(ResultViews, SameLabelRootsMaximisedTreeFocusFramesSpaceAndOptionsInPlace) {
  ASSERT_FALSE(HasFatalFailure());
  int treeBefore = 0;
  int pageBefore = 0;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan finished",
       [] {
         return Page().isVisible() && MainDlg()->ScanStateWord().load() == SCAN_FINISHED &&
                Page().GetLayout() == RESULT_LAYOUT_RESULTS && LiveThreadCount.load() == 0;
       },
       180000, false},
      {"the two copies' roots differ and each says where it starts",
       [] {
         Page().SelectView(VIEW_BY_PATH);
         Page().m_btnListMode.click();
         QApplication::processEvents();
         CExplorerTreeCtrl& tree = PathPane().m_tree;
         const std::vector<HTREEITEM> twins = RootsNamed(tree, u"TWINVOL");
         EXPECT_EQ(twins.size(), 2u) << RootTexts(tree);
         if (twins.size() != 2) return true;
         const CString first = tree.GetItemText(twins[0]), second = tree.GetItemText(twins[1]);
         EXPECT_NE(first, second) << RootTexts(tree);
         // In the wording the found volumes use: "<place> at <start>".
         const CString image = CString::FromUtf8(fs::path(g_scriptedImage).filename().string());
         for (uint64_t start : {kFirstStart, kSecondStart}) {
           CString at;
           at.Format(GetLangText(u"DlVolumeAt").GetString(), image.GetString(),
                     GetSizeText(start * 512).GetString());
           EXPECT_TRUE(first.Find(at) >= 0 || second.Find(at) >= 0)
               << at.ToUtf8() << " in" << RootTexts(tree);
         }
         SaveShot(MainDlg(), "same_label_volumes");
         return true;
       },
       60000, false},
      {"maximise",
       [&treeBefore, &pageBefore] {
         treeBefore = PathPane().m_tree.width();
         pageBefore = Page().width();
         MainDlg()->showMaximized();
         return true;
       },
       60000, false},
      {"maximised: the tree takes its share and every root caption shows whole",
       [&treeBefore, &pageBefore] {
         // A window manager maximises in its own time; a small screen may hold no more than the
         // normal size.
         const QScreen* screen = MainDlg()->screen();
         const int room = screen ? screen->availableGeometry().width() : 0;
         if (!MainDlg()->isMaximized() || MainDlg()->frameGeometry().width() < room) return false;
         CExplorerTreeCtrl& tree = PathPane().m_tree;
         if (Page().width() > pageBefore) EXPECT_GT(tree.width(), treeBefore);
         const QFontMetrics metrics(tree.font());
         // A screen as wide as a common laptop's holds them whole; a narrower one cuts them and
         // their tooltips tell them.
         if (Page().width() >= 1300)
           for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
             const CString caption = tree.GetItemText(r);
             const int right = CTreeCtrl::kTextX + metrics.horizontalAdvance(ToQString(caption)) + 6;
             RECT item{};
             EXPECT_TRUE(tree.GetItemRect(r, &item, FALSE));
             EXPECT_LE(item.left + right, tree.viewport()->width()) << "cut: " << caption.ToUtf8();
           }
         SaveShot(MainDlg(), "resultpage_maximised_whole_roots");
         MainDlg()->showNormal();
         return true;
       },
       60000, false},
      {"back to the normal size",
       [&pageBefore] { return !MainDlg()->isMaximized() && Page().width() == pageBefore; }, 60000, false},
      {"the tree shows the focus on its current item; Space ticks it and ticks it off",
       [] {
         if (!EnsureActiveWindow()) return false;
         CExplorerTreeCtrl& tree = PathPane().m_tree;
         const std::vector<HTREEITEM> twins = RootsNamed(tree, u"TWINVOL");
         if (twins.empty()) return true;
         tree.SelectItem(twins[0]);
         QApplication::processEvents();
         RECT r{};
         EXPECT_TRUE(tree.GetItemRect(twins[0], &r, FALSE));
         const QRect row(r.left, r.top, r.right - r.left, r.bottom - r.top);
         EXPECT_TRUE(FocusChangesPicture(&tree, tree.viewport(), row)) << "no focus frame on the tree";
         EXPECT_EQ(Focused(), &tree) << FocusName();
         SaveShot(MainDlg(), "resultpage_tree_focus");
         const UINT before = tree.GetItemState(twins[0], TVIS_STATEIMAGEMASK);
         Press(Qt::Key_Space);
         QApplication::processEvents();
         EXPECT_EQ(tree.GetItemState(twins[0], TVIS_STATEIMAGEMASK), UINT(INDEXTOSTATEIMAGEMASK(2)));
         EXPECT_GT(Page().GetCheckedCount(), 0u);
         Press(Qt::Key_Space);
         QApplication::processEvents();
         EXPECT_EQ(tree.GetItemState(twins[0], TVIS_STATEIMAGEMASK), before);
         EXPECT_EQ(Page().GetCheckedCount(), 0u);
         Press(Qt::Key_Space);  // checked again, for the recovery below
         return true;
       },
       60000, false},
      {"the thumbnails show the focus; a cut caption tells its whole text",
       [] {
         CFdrDlg& pane = PathPane();
         Page().m_btnThumbMode.click();
         QApplication::processEvents();
         CPicListCtrl& thumbs = pane.m_thumbs;
         EXPECT_TRUE(thumbs.isVisible());
         // The keyboard arrives from the tree by Tab.
         pane.m_tree.setFocus(Qt::TabFocusReason);
         Press(Qt::Key_Tab);
         EXPECT_EQ(Focused(), &thumbs) << FocusName();
         const QRect firstCell(0, 0, PIC_CELL_W, PIC_CELL_H);
         EXPECT_TRUE(FocusChangesPicture(&thumbs, thumbs.viewport(), firstCell))
             << "no focus frame on a thumbnail";
         SaveShot(MainDlg(), "resultpage_thumbnail_focus");
         bool sawCut = false;
         for (int i = 0; i < thumbs.GetItemCount(); ++i) {
           const CString caption = thumbs.GetItemText(i);
           if (caption.Find(u"holiday pictures") != 0) continue;
           sawCut = true;
           const int columns = PicGridColumns(thumbs.viewport()->width());
           const QRect cell = PicCellRect(i, columns, 0);
           const QPoint onCaption(cell.left() + PIC_CAPTION_X + 10, cell.top() + PIC_BOX + 10);
           EXPECT_EQ(TipAt(thumbs.viewport(), onCaption), ToQString(caption));
         }
         EXPECT_TRUE(sawCut) << "no folder thumbnail";
         Page().m_btnListMode.click();
         QApplication::processEvents();
         // Off the middle of the screen, so that "over the main window" is not "over the screen".
         MainDlg()->move(20, 30);
         return true;
       },
       60000, false},
      {"moved; Recover",
       [] {
         if (MainDlg()->geometry().topLeft() != QPoint(20, 30)) return false;
         ClickLater(&Page().m_btnRecover);
         return true;
       },
       60000, false},
      {"the recovery options open over the main window; Advanced grows them in place",
       [] {
         CSaveParamDlg* opts = nullptr;
         for (QWidget* w : QApplication::topLevelWidgets())
           if (auto* d = dynamic_cast<CSaveParamDlg*>(w); d && d->IsInModalLoop() && d->isVisible()) opts = d;
         if (!opts) return false;
         const QRect main = MainDlg()->frameGeometry();
         const QRect before = opts->frameGeometry();
         EXPECT_LE(std::abs(before.center().x() - main.center().x()), 2) << "over the main window";
         EXPECT_LE(std::abs(before.center().y() - main.center().y()), 2) << "over the main window";
         const QRect screen = MainDlg()->screen()->geometry();
         opts->m_btnAdvanced.click();
         QApplication::processEvents();
         const QRect after = opts->frameGeometry();
         EXPECT_EQ(after.height(), before.height() + SAVEPARAM_ADVANCED_PX);
         // In place where the screen has room below; else moved up just enough to stay on it.
         if (screen.contains(before.adjusted(0, 0, 0, SAVEPARAM_ADVANCED_PX)))
           EXPECT_EQ(after.topLeft(), before.topLeft()) << "grown in place";
         else
           EXPECT_EQ(after.bottom(), screen.bottom()) << "moved up onto the screen";
         EXPECT_TRUE(screen.contains(after)) << "on the main window's screen";
         SaveShot(opts, "options_after_advanced");
         ClickLater(&opts->m_btnCancel);
         return true;
       },
       60000, false},
      {"close the main window",
       [] {
         if (QApplication::activeModalWidget()) return false;
         ClickLater(&MainDlg()->m_btnClose);
         return true;
       },
       60000, false},
      ExitAtQuestionStep("the plain question, Exit", u"SureQuit"),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}

TEST_F(ResultViews, ACutDevicePageEntryTellsItsWholeTextInATooltip) {
  ASSERT_FALSE(HasFatalFailure());
  // A disk with no volume on it: listed as one unallocated range, whose line is longer than a cell.
  m_sys.Disk({"sdc", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block", "ATA", "Blank", "8:32",
              131072});
  bool sawCut = false;
  std::string entries;
  Script script({
      {"main window, deep recovery, Start",
       [] {
         if (!MainDlg() || !MainDlg()->isVisible() || !MainDlg()->m_dlgMenu.isVisible()) return false;
         MainDlg()->m_dlgMenu.ModeButton(1120)->click();
         ClickLater(&MainDlg()->m_dlgMenu.m_btnStart);
         return true;
       },
       60000, false},
      {"the device page: every cut line tells its whole text",
       [&sawCut, &entries] {
         CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
         if (!dev.isVisible() || QApplication::activeModalWidget() ||
             dev.m_wndDev.Root().ShownItems().empty())
           return false;
         dev.m_wndDev.grab();  // drawn once, as shown
         CDC measure;
         measure.SelectObject(const_cast<CFont*>(&GetDevPanelArt().font14));
         for (const CCtrlBase* item : dev.m_wndDev.Root().ShownItems()) {
           const auto* part = dynamic_cast<const CCtrlPartInfo*>(item);
           if (!part) continue;
           const CString detail = part->DetailText();
           const RECT r = part->GetRect();
           entries += "\n  " + part->Caption().ToUtf8() + " | " + detail.ToUtf8() + " (" +
                      std::to_string(measure.GetTextExtent(detail).cx) + " px in " +
                      std::to_string(r.right - r.left - 56) + ")";
           if (measure.GetTextExtent(detail).cx <= r.right - r.left - 56) continue;
           sawCut = true;
           EXPECT_EQ(TipAt(&dev.m_wndDev, QPoint(r.left + 70, r.top + 45)), ToQString(detail));
         }
         SaveShot(MainDlg(), "device_page_cut_entry");
         ClickLater(&MainDlg()->m_btnClose);
         return true;
       },
       60000, false},
      ExitAtQuestionStep("the plain question, Exit"),
  });
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(sawCut) << "no cut entry among:" << entries;
}
