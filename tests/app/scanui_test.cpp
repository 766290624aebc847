// The real program on an offscreen screen: the found-files tree during a scan and after a
// resume, and the recovery options' target folder (made in the chooser, or typed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/ctrldev.h"
#include "ckctrl/devctrl.h"
#include "ckctrl/explorerlist.h"
#include "ckctrl/piclist.h"
#include "core/progress.h"
#include "core/scanshared.h"
#include "core/trace.h"
#include "dialogs/devseldlg.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/previewdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "dialogs/scansavedlg.h"
#include "platform/shell.h"
#include "scan/deepscanjob.h"
#include "scan/recoverjob.h"
#include "scan/scansaveindex.h"
#include "support/files.h"
#include "support/loopdevice.h"
#include "support/tools.h"
#include "ui/cdc.h"
#include "ui/uifonts.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

// The number after the label in a text ("Files found: 64" -> 64); -1 when it is not there.
long CountAfter(const CString& text, const CString& label) {
  const int at = text.Find(label);
  if (at < 0) return -1;
  const std::string rest = text.Mid(at + label.GetLength()).ToUtf8();
  std::smatch m;
  if (!std::regex_search(rest, m, std::regex("^[: ]*([0-9]+)"))) return -1;
  return std::stol(m[1]);
}

// The count of files in a root's caption: "Found files  (4 files)" -> 4.
long RootCount(const CString& caption) {
  std::smatch m;
  const std::string text = caption.ToUtf8();
  if (!std::regex_search(text, m, std::regex("\\(([0-9]+) "))) return -1;
  return std::stol(m[1]);
}

// The files the path tree lists: the sum of its roots' counts.
long TreeTotal(CExplorerTreeCtrl& tree) {
  long total = 0;
  for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r))
    total += std::max(0L, RootCount(tree.GetItemText(r)));
  return total;
}

long PanelCount(CFdrexDlg& page) {
  return CountAfter(page.Panel().m_txtSecond.GetText(), GetLangText(u"FindFileNum"));
}

class ScanUi : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "ffmpeg"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
  }

  // A raw image (no file system) with JPEG pictures spread over it: only carving finds them,
  // block after block.
  void MakeRawImage(int pictures, UINT64 size = UINT64(1536) << 20) {
    g_scriptedImage = m_dir / "raw.img";
    fs::remove(g_scriptedImage);
    PlantPictures(g_scriptedImage, pictures, size, size);
  }

  // A small JPEG picture, a frame of its own for each i; empty when ffmpeg failed.
  std::string MakePicture(int i) {
    const fs::path jpg = m_dir / ("p" + std::to_string(i) + ".jpg");
    const bool made = testsupport::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=160x120:rate=1", "-ss", std::to_string(i),
                                            "-frames:v", "1", jpg});
    EXPECT_TRUE(made);
    return made ? jpg.string() : std::string();
  }

  // A whole disk as large as a user's (sparse: only what is planted is written), through its
  // device node; returns the node.
  std::string MakeLargeDisk(const char* name, const char* dev) {
    m_sys.Disk({name, std::string("pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/host8/target8:0:0/8:0:0:0/block"),
                "Generic", "Disk", dev, kLargeDisk / 512});
    return m_sys.Node(name);
  }
  static constexpr UINT64 kLargeDisk = UINT64(96) << 30;

  // Writes JPEG pictures (frames from firstPicture on) evenly over the first `spread` bytes of the
  // file at path (made when missing), which then holds at least size bytes.
  void PlantPictures(const std::string& path, int pictures, UINT64 spread, UINT64 size,
                     int firstPicture = 0) {
    { std::ofstream make(path, std::ios::binary | std::ios::app); }
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    for (int i = 0; i < pictures; ++i) {
      const std::vector<uint8_t> bytes = testsupport::ReadAll(MakePicture(firstPicture + i));
      out.seekp(std::streamoff(spread / UINT64(pictures) * UINT64(i) + 4096));
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    out.close();
    if (fs::file_size(path) < size) fs::resize_file(path, size);
  }

  // The first steps of every run here: deep recovery, the image file as the source.
  static std::vector<ScriptStep> StartScan() { return StartDeepScanOfImage(&AnswerScriptedImage); }
};

CFdrexDlg& Page() { return MainDlg()->m_dlgResult; }

// Waits for two refreshes in a row with the same panel count; then the tree must list as many.
// Returns true once compared.
class CatchUp {
 public:
  bool Compared() {
    CFdrexDlg& page = Page();
    if (page.FoundFilesRefreshes() == m_refresh) return false;
    m_refresh = page.FoundFilesRefreshes();
    const long panel = PanelCount(page);
    if (panel != m_panel) {
      m_panel = panel;
      m_stable = 0;
      return false;
    }
    if (++m_stable < 2) return false;
    EXPECT_EQ(TreeTotal(page.Pane(0).m_tree), panel) << "the tree stays behind the panel";
    return true;
  }
  long Panel() const { return m_panel; }

 private:
  unsigned m_refresh = 0;
  long m_panel = -2;
  int m_stable = 0;
};

TEST_F(ScanUi, TreeFollowsThePanelDuringTheScan) {
  MakeRawImage(24);
  ASSERT_FALSE(HasFatalFailure());
  CatchUp catchUp;
  std::vector<ScriptStep> steps = StartScan();
  steps.push_back({"files found: pause",
                   [] {
                     if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING)
                       return false;
                     if (PanelCount(Page()) <= 0) return false;
                     Page().Panel().m_btnPause.click();
                     return true;
                   },
                   120000, false});
  steps.push_back({"paused: the tree catches up with the panel",
                   [&] {
                     if (!catchUp.Compared()) return false;
                     EXPECT_GT(catchUp.Panel(), 0);
                     // Each file counted once: the found-files root holds what its folders hold.
                     CExplorerTreeCtrl& tree = Page().Pane(0).m_tree;
                     HTREEITEM root = tree.GetRootItem();
                     long inFolders = 0;
                     for (HTREEITEM c = root ? tree.GetChildItem(root) : nullptr; c;
                          c = tree.GetNextSiblingItem(c))
                       inFolders += std::max(0L, RootCount(tree.GetItemText(c)));
                     EXPECT_EQ(root ? RootCount(tree.GetItemText(root)) : -1, inFolders);
                     SaveShot(MainDlg(), "scanui_tree_paused");
                     Page().Panel().m_btnPause.click();
                     return true;
                   },
                   60000, false});
  steps.push_back(ScanFinishedStep());
  steps.push_back(CloseStep());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}

// The captions of a result view's rows as last drawn (the thumbnails' or the detail list's): what
// the user reads, whatever the view would say now.
class DrawnRows : public QObject {
 public:
  DrawnRows(QAbstractScrollArea& view, std::function<CString(int)> caption, std::function<QRect(int)> rect)
      : m_viewport(view.viewport()), m_caption(caption), m_rect(rect) {
    m_viewport->installEventFilter(this);
  }
  // The program may have closed with its views first.
  ~DrawnRows() override {
    if (m_viewport) m_viewport->removeEventFilter(this);
  }
  // Whether every folder under the tree's first root was last drawn with the tree's caption.
  bool AsTree() {
    CExplorerTreeCtrl& tree = Page().Pane(0).m_tree;
    HTREEITEM root = tree.GetRootItem();
    int folders = 0;
    for (HTREEITEM c = root ? tree.GetChildItem(root) : nullptr; c;
         c = tree.GetNextSiblingItem(c), ++folders) {
      const std::string caption = tree.GetItemText(c).ToUtf8();
      if (m_rows[caption.substr(0, caption.find(' '))] != caption) return false;
    }
    return folders > 0;
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Paint) return false;
    // Only the rows inside the painted region are drawn again.
    const QRegion painted = static_cast<QPaintEvent*>(e)->region();
    for (int i = 0; i < Page().Pane(0).m_list.GetItemCount(); ++i) {
      if (!painted.intersects(m_rect(i))) continue;
      const std::string caption = m_caption(i).ToUtf8();
      m_rows[caption.substr(0, caption.find(' '))] = caption;
    }
    return false;
  }

 private:
  QPointer<QWidget> m_viewport;
  std::function<CString(int)> m_caption;
  std::function<QRect(int)> m_rect;
  std::map<std::string, std::string> m_rows;  // a folder's name -> its caption as drawn
};

// The found-files root's files as its tree caption counts them.
long FoundRootCount() {
  CExplorerTreeCtrl& tree = Page().Pane(0).m_tree;
  HTREEITEM root = tree.GetRootItem();
  return root ? RootCount(tree.GetItemText(root)) : -1;
}

// A scan whose carved files keep coming while the view shows the found-files root: the counts of
// its folders, as the thumbnails and then the detail list draw them, follow the tree's, running
// and paused.
TEST_F(ScanUi, TheViewsFolderCountsFollowTheTreeDuringTheScan) {
  // The pictures in the first 1.5 GiB of 96: the scan reads on long after they are all found.
  MakeRawImage(24, UINT64(1536) << 20);
  fs::resize_file(g_scriptedImage, kLargeDisk);
  ASSERT_FALSE(HasFatalFailure());
  CatchUp catchUp;
  std::unique_ptr<DrawnRows> drawn;
  std::vector<ScriptStep> steps = StartScan();
  steps.push_back({"files found: the thumbnails show the found-files root",
                   [&] {
                     if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
                         PanelCount(Page()) <= 0)
                       return false;
                     CPicListCtrl& thumbs = Page().Pane(0).m_thumbs;
                     if (!thumbs.isVisible() || thumbs.GetItemCount() == 0) return false;
                     drawn = std::make_unique<DrawnRows>(
                         thumbs, [&thumbs](int i) { return thumbs.GetItemText(i); },
                         [&thumbs](int i) {
                           return PicCellRect(i, PicGridColumns(thumbs.viewport()->width()),
                                              thumbs.verticalScrollBar()->value());
                         });
                     thumbs.viewport()->update();
                     return true;
                   },
                   120000, false});
  steps.push_back({"more files found: the thumbnails draw the tree's counts; the detail list",
                   [&] {
                     if (MainDlg()->ScanStateWord().load() != SCAN_RUNNING) return false;
                     if (FoundRootCount() < 8 || !drawn->AsTree()) return false;
                     SaveShot(MainDlg(), "scanui_thumb_counts_running");
                     CExplorerListCtrl& list = Page().Pane(0).m_list;
                     drawn = std::make_unique<DrawnRows>(
                         list, [&list](int i) { return list.GetItemText(i, 0); },
                         [&list](int i) {
                           RECT r{};
                           list.GetItemRect(i, &r, LVIR_BOUNDS);
                           return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
                         });
                     Page().m_btnListMode.click();
                     return true;
                   },
                   120000, false});
  steps.push_back({"yet more files found: the list draws the tree's counts; pause",
                   [&] {
                     if (MainDlg()->ScanStateWord().load() != SCAN_RUNNING) return false;
                     if (FoundRootCount() < 16 || !drawn->AsTree()) return false;
                     Page().Panel().m_btnPause.click();
                     return true;
                   },
                   120000, false});
  steps.push_back({"paused, caught up: the list draws the tree's counts",
                   [&] {
                     if (!catchUp.Compared() || !drawn->AsTree()) return false;
                     EXPECT_EQ(MainDlg()->ScanStateWord().load(), SCAN_PAUSED);
                     SaveShot(MainDlg(), "scanui_list_counts_paused");
                     drawn.reset();
                     return true;
                   },
                   60000, false});
  steps.push_back(CloseStep());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}

// A step of the scan told by its text (the folder tree rebuilt): the panel names the step and keeps
// the count of files found beside it; the scan's next count brings its own lines back.
TEST_F(ScanUi, APanelTellingAStepKeepsTheCountOfFilesFound) {
  MakeRawImage(8, UINT64(512) << 20);
  fs::resize_file(g_scriptedImage, kLargeDisk);
  ASSERT_FALSE(HasFatalFailure());
  CatchUp catchUp;
  std::vector<ScriptStep> steps = StartScan();
  steps.push_back({"files found: pause",
                   [] {
                     if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
                         PanelCount(Page()) <= 0)
                       return false;
                     Page().Panel().m_btnPause.click();
                     return true;
                   },
                   120000, false});
  steps.push_back({"paused, caught up: Continue, and the folder tree is rebuilt at once",
                   [&] {
                     if (!catchUp.Compared()) return false;
                     CScanProgressDlg& panel = Page().Panel();
                     // The step's text is read at the panel's next tick, before the scan's next
                     // count can take its place; when that count came first, paused and tried again.
                     panel.m_btnPause.click();
                     PostProgressText(GetLangText(u"WaitScanData"), GetLangText(u"RebuildDir"), CString());
                     panel.OnTimer(1);
                     if (panel.m_txtFirst.GetText() != GetLangText(u"RebuildDir")) {
                       panel.m_btnPause.click();
                       catchUp = CatchUp();
                       return false;
                     }
                     EXPECT_EQ(PanelCount(Page()), catchUp.Panel()) << panel.m_txtSecond.GetText().ToUtf8();
                     SaveShot(MainDlg(), "scanui_panel_step_keeps_count");
                     return true;
                   },
                   60000, false});
  steps.push_back({"the scan's own lines again",
                   [] {
                     CScanProgressDlg& panel = Page().Panel();
                     if (panel.m_txtFirst.GetText() == GetLangText(u"RebuildDir")) return false;
                     EXPECT_GT(PanelCount(Page()), 0) << panel.m_txtSecond.GetText().ToUtf8();
                     return true;
                   },
                   60000, false});
  steps.push_back(CloseStep());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}

// A whole disk through its device node, as a user scans a USB disk: the pictures carved from its
// first blocks are listed, and counted on the found-files root, while the long scan of the rest
// still runs.
TEST_F(ScanUi, CarvedFilesOfAWholeDiskAreListedWhileItsScanRuns) {
  const UINT64 size = UINT64(96) << 30;  // sparse: nothing of it is written but the pictures
  m_sys.Disk({"sdc", "pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/host8/target8:0:0/8:0:0:0/block", "Generic",
              "Disk", "8:32", size / 512});
  const CString node = CString::FromUtf8(m_sys.Node("sdc"));
  PlantPictures(m_sys.Node("sdc"), 8, UINT64(512) << 20, size);
  ASSERT_FALSE(HasFatalFailure());
  CatchUp catchUp;
  std::vector<ScriptStep> steps = StartDeepScanOfDisk(node);
  const std::vector<ScriptStep> rest = {
      {"files found: pause",
       [] {
         if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING) return false;
         if (PanelCount(Page()) <= 0) return false;
         Page().Panel().m_btnPause.click();
         return true;
       },
       120000, false},
      {"paused far from the end: the found-files root lists what the panel counts",
       [&] {
         if (!catchUp.Compared()) return false;
         EXPECT_GT(catchUp.Panel(), 0);
         EXPECT_EQ(MainDlg()->ScanStateWord().load(), SCAN_PAUSED)
             << "the scan ended before its files were listed";
         SaveShot(MainDlg(), "scanui_disk_carved_while_scanning");
         return true;
       },
       60000, false},
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// A card pulled while its scan is paused, its reader gone from the system with no word of it
// (the list of disks is not told): Back to the device page lists the disks there are now, not the
// card as it was.
TEST_F(ScanUi, TheDevicePageAfterALostMediumListsTheDisksThereAreNow) {
  const UINT64 size = UINT64(512) << 20;
  m_sys.Disk({"sdc", "pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/host8/target8:0:0/8:0:0:0/block", "Generic",
              "Card", "8:32", size / 512});
  const std::string node = m_sys.Node("sdc");
  PlantPictures(node, 4, size, size);
  ASSERT_FALSE(HasFatalFailure());
  const auto listed = [&node] {
    for (const CCtrlBase* item : MainDlg()->m_dlgDevSel.m_wndDev.Root().ShownItems())
      if (item->GetKind() == DEV_ITEM_DISK && item->Key().path == CString::FromUtf8(node)) return true;
    return false;
  };
  std::vector<ScriptStep> steps = StartDeepScanOfDisk(CString::FromUtf8(node));
  const std::vector<ScriptStep> rest = {
      {"the scan reads: paused",
       [] {
         if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
             Page().Panel().Job()->run.readCounts.blockReads.load() < 2)
           return false;
         EXPECT_TRUE(Page().Panel().PauseJob());
         return true;
       },
       120000, false},
      {"paused: the card pulled and its reader gone; Continue",
       [this, &node] {
         if (MainDlg()->ScanStateWord().load() != SCAN_PAUSED) return false;
         fs::resize_file(node, 0);
         fs::remove(m_sys.root + "/sys/block/sdc");
         EXPECT_TRUE(Page().Panel().ResumeJob());
         return true;
       },
       60000, false},
      {"the question: Cancel",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         ClickLater(&box->m_btnSecond);
         return true;
       },
       120000, true},
      {"the panel says the source is lost: Back, and leave the paused scan",
       [] {
         if (QApplication::activeModalWidget() ||
             Page().Panel().m_txtFirst.GetText() != GetLangText(u"ScanSourceLostLine"))
           return false;
         WhenBoxOpens([](CMessageDlg* box) { ClickLater(&box->m_btnFirst); });
         ClickLater(&Page().m_btnBack);
         return true;
       },
       120000, false},
      {"the device page no longer lists the card",
       [&] {
         CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
         if (!dev.isVisible() || QApplication::activeModalWidget() || LiveThreadCount.load() != 0)
           return false;
         EXPECT_FALSE(listed());
         SaveShot(MainDlg(), "scanui_device_page_after_lost_card");
         return true;
       },
       60000, false},
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// The count on the found-files root of the path tree; -1 while it has none.
long FoundFilesCount(CExplorerTreeCtrl& tree) {
  const CString name = GetLangText(u"FindFile");
  for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r))
    if (tree.GetItemText(r).Left(name.GetLength()) == name) return RootCount(tree.GetItemText(r));
  return -1;
}

// A disk whose FAT32 volume at its start holds pictures: the pictures carved from it are on the
// found-files root while the scan of the rest still reads, as they are once it has ended.
TEST_F(ScanUi, CarvedFilesInsideAVolumeAreListedWhileTheScanRuns) {
  constexpr long kPictures = 6;
  const std::string node = MakeLargeDisk("sdd", "8:48");
  const std::string volume = testsupport::MakePartitionedFatImage(node, "256M");
  ASSERT_FALSE(volume.empty());
  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i) pictures.push_back(MakePicture(i));
  ASSERT_TRUE(testsupport::FatCopy(volume, pictures, ""));
  fs::resize_file(node, kLargeDisk);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<ScriptStep> steps = StartDeepScanOfDisk(CString::FromUtf8(node));
  steps.push_back({"the found-files root lists the volume's pictures while the scan reads",
                   [&] {
                     if (!Page().isVisible()) return false;
                     const long found = FoundFilesCount(Page().Pane(0).m_tree);
                     const bool reading = !CurrentReaderFinished();
                     if (found < kPictures && reading) return false;
                     EXPECT_TRUE(reading) << "listed only once reading had ended (" << found << " files)";
                     Page().Panel().m_btnPause.click();
                     SaveShot(MainDlg(), "scanui_volume_carved_while_scanning");
                     return true;
                   },
                   120000, false});
  steps.push_back(CloseStep());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// The scan was long enough (a slow machine, or a resumed hour) for the end of the stopped scan to
// offer a save of its own: declined, the save just made is kept. True while that box is up.
bool DeclineLateSaveOffer() {
  static CMessageDlg* answered = nullptr;
  CMessageDlg* box = OpenBox();
  if (!box || box->Text() != GetLangText(u"IfSaveScanData")) return false;
  if (box != answered) ClickLater(&box->m_btnSecond);
  answered = box;
  return true;
}

// The message box's text once the format's words after its %s are there.
bool SaysOtherMedium(const CString& text) {
  const CString format = GetLangText(u"SavedScanOtherMedium");
  return text.Find(format.Mid(format.Find(u"%s") + 2)) > 0;
}

// Change device's answer: not moved, because the device holds another medium.
bool SaysNotMovedOtherMedium(const CString& text) {
  const CString format = GetLangText(u"FixScanSaveNotMoved"), why = GetLangText(u"FixWhyOtherMedium");
  return text.Left(format.Find(u"%s")) == format.Left(format.Find(u"%s")) &&
         text.Right(why.GetLength()) == why;
}

// The files below a folder, as their bytes.
std::vector<std::vector<uint8_t>> FilesIn(const fs::path& folder) {
  std::vector<std::vector<uint8_t>> files;
  if (fs::exists(folder))
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) files.push_back(testsupport::ReadAll(e.path()));
  return files;
}

// A paused scan of a card saved, and another card of the same size in its place: Continue and
// Change device refuse it and write nothing. The scanned card back, the saved scan goes on and
// its pictures are recovered byte for byte.
TEST_F(ScanUi, ASavedScanGoesOnOnlyOnTheMediumItWasMadeOf) {
  constexpr int kPictures = 16;  // 32 MiB apart: each starts a sector
  constexpr UINT64 kSize = UINT64(512) << 20;
  m_sys.Disk({"sdf", "pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host9/target9:0:0/9:0:0:0/block", "Generic",
              "Card", "8:80", kSize / 512});
  const std::string node = m_sys.Node("sdf");
  PlantPictures(node, kPictures, kSize, kSize);
  const fs::path scanned = m_dir / "scanned.img", other = m_dir / "other.img", target = m_dir / "recovered";
  fs::copy_file(node, scanned);
  PlantPictures(other.string(), 2 * kPictures, kSize, kSize);  // other pictures in its places
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < kPictures; ++i) pictures.push_back(testsupport::ReadAll(MakePicture(i)));
  ASSERT_FALSE(HasFatalFailure());
  fs::create_directories(m_dir / "ScanSave");
  SetScanSaveDirForTest(CString::FromUtf8(m_dir / "ScanSave"));
  const auto saves = [this] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir / "ScanSave")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> savedFiles;
  std::vector<ScriptStep> steps = StartDeepScanOfDisk(CString::FromUtf8(node));
  // Two pictures found: the scan has read past 16 MiB, where the other card's first own picture
  // lies, so what the save knows of the card tells the two apart.
  steps.push_back({"files found: pause",
                   [] {
                     if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
                         PanelCount(Page()) < 2)
                       return false;
                     Page().Panel().m_btnPause.click();
                     return true;
                   },
                   120000, false});
  steps.push_back({"paused: Save scan",
                   [] {
                     if (MainDlg()->ScanStateWord().load() != SCAN_PAUSED ||
                         !Page().Panel().m_btnSave.IsWindowEnabled())
                       return false;
                     ClickLater(&Page().Panel().m_btnSave);
                     return true;
                   },
                   60000, false});
  steps.push_back({"saved: OK, Back", [] {
                     CMessageDlg* box = OpenBox();
                     if (!box) return false;
                     ClickLater(&box->m_btnFirst);
                     QTimer::singleShot(50, &Page(), [] { Page().m_btnBack.click(); });
                     return true;
                   }});
  steps.push_back({"device page: another card in the scanned one's place, Saved scan",
                   [&] {
                     CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
                     if (DeclineLateSaveOffer()) return false;
                     if (!dev.isVisible() || LiveThreadCount.load() != 0 || OpenBox()) return false;
                     const CCtrlBase* button = dev.m_wndDev.Root().FindByKind(DEV_ITEM_SAVED_SCAN);
                     if (!button) return false;
                     savedFiles = saves();
                     fs::copy_file(other, node, fs::copy_options::overwrite_existing);
                     const RECT r = button->GetRect();
                     QTimer::singleShot(0, &dev.m_wndDev, [&dev, r] { ClickCentre(&dev.m_wndDev, r); });
                     return true;
                   },
                   60000, true});
  steps.push_back({"saved scans: the one saved, Continue",
                   [] {
                     auto* list = OpenModal<CScanSaveDlg>(398);
                     if (!list || OpenBox()) return false;
                     EXPECT_EQ(list->m_list.GetItemCount(), 1);
                     list->m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                     ClickLater(&list->m_btnLoad);
                     return true;
                   },
                   60000, false});
  steps.push_back({"refused: another medium, OK", [] {
                     CMessageDlg* box = OpenBox();
                     if (!box) return false;
                     EXPECT_TRUE(SaysOtherMedium(box->Text())) << box->Text().ToUtf8();
                     box->grab().save(QString::fromStdString(kBinaryDir + "/saved-scan-other-medium.png"));
                     SaveShot(box, "scanui_saved_scan_other_medium");
                     ClickLater(&box->m_btnFirst);
                     return true;
                   }});
  steps.push_back({"saved scans: Change device",
                   [] {
                     auto* list = OpenModal<CScanSaveDlg>(398);
                     if (!list || OpenBox()) return false;
                     ClickLater(&list->m_btnFix);
                     return true;
                   },
                   60000, true});
  steps.push_back(
      {"Change device: the card's disk, Change device",
       [&] {
         auto* fix = OpenModal<CFixSaveDataDlg>(415);
         if (!fix) return false;
         int row = -1;
         for (int i = 0; i < fix->m_list.GetItemCount(); ++i) {
           EXPECT_FALSE(fix->m_list.GetItemText(i, 0).IsEmpty()) << "row " << i << " has its label";
           if (fix->m_list.GetItemText(i, 2) == CString::FromUtf8(node)) row = i;
         }
         EXPECT_GE(row, 0);
         if (row < 0) return true;
         fix->m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
         fix->grab().save(QString::fromStdString(kBinaryDir + "/saved-scan-change-device.png"));
         SaveShot(fix, "scanui_change_device");
         ClickLater(&fix->m_btnFix);
         return true;
       },
       60000, false});
  steps.push_back({"move it there? OK", [] {
                     CMessageDlg* box = OpenBox();
                     if (!box || box->Text() != GetLangText(u"SureFixScanSave")) return false;
                     ClickLater(&box->m_btnFirst);
                     return true;
                   }});
  steps.push_back({"refused again, nothing written: OK", [&] {
                     CMessageDlg* box = OpenBox();
                     if (!box || box->Text() == GetLangText(u"SureFixScanSave")) return false;
                     EXPECT_TRUE(SaysNotMovedOtherMedium(box->Text())) << box->Text().ToUtf8();
                     EXPECT_EQ(saves(), savedFiles);
                     std::vector<ScanSaveEntry> entries;
                     EXPECT_TRUE(ReadScanSaveIndex(entries) && entries.size() == 1);
                     ClickLater(&box->m_btnFirst);
                     return true;
                   }});
  steps.push_back({"the scanned card back: Continue",
                   [&] {
                     auto* list = OpenModal<CScanSaveDlg>(398);
                     if (!list || OpenBox() || OpenModal<CFixSaveDataDlg>(415)) return false;
                     fs::copy_file(scanned, node, fs::copy_options::overwrite_existing);
                     list->m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                     ClickLater(&list->m_btnLoad);
                     return true;
                   },
                   60000, true});
  steps.push_back({"continue from it? Yes", [] {
                     CMessageDlg* box = OpenBox();
                     if (!box) return false;
                     EXPECT_EQ(box->Text().Find(GetLangText(u"SureLoadScanSave").Left(8)), 0)
                         << box->Text().ToUtf8();
                     ClickLater(&box->m_btnFirst);
                     return true;
                   }});
  steps.push_back({"resumed scan finished: check all, Recover",
                   [] {
                     if (CMessageDlg* box = OpenBox()) {
                       EXPECT_EQ(box->Text(), GetLangText(u"IfSaveWholeScan")) << box->Text().ToUtf8();
                       ClickLater(&box->m_btnSecond);
                       return false;
                     }
                     if (MainDlg()->ScanStateWord().load() != SCAN_FINISHED || LiveThreadCount.load() != 0 ||
                         Page().GetLayout() != RESULT_LAYOUT_RESULTS)
                       return false;
                     SaveShot(MainDlg(), "scanui_resumed_on_its_medium");
                     return CheckAllAndRecover();
                   },
                   300000, true});
  steps.push_back(RecoveryOptionsStep("options: a folder, OK", target));
  steps.push_back({"recovered: the card's pictures byte for byte",
                   [&] {
                     auto* fin = OpenModal<CSupportSoftDlg>(254);
                     if (!fin) return false;
                     const std::vector<std::vector<uint8_t>> got = FilesIn(target);
                     EXPECT_EQ(got.size(), pictures.size());
                     SaveShot(fin, "scanui_resumed_recovered");
                     for (const auto& picture : pictures)
                       EXPECT_NE(std::find(got.begin(), got.end(), picture), got.end())
                           << "a picture recovered whole";
                     for (const auto& file : got)
                       EXPECT_NE(std::find(pictures.begin(), pictures.end(), file), pictures.end())
                           << "a file of " << file.size() << " bytes that is none of the card's pictures";
                     ClickLater(&fin->m_btnClose);
                     return true;
                   },
                   120000, false});
  steps.push_back(CloseOnceNoModalStep());
  Script script(steps);
  TheApp().InitInstance();
  SetScanSaveDirForTest(CString());
  EXPECT_TRUE(script.Finished());
}

// Two cards alike in size and layout, only their pictures' bytes differ, read through a read-only
// loop device: a paused scan of the first saved, then the second card's bytes at the same backing
// file and node. Continue and Change device each refuse the save and leave it as it was; the
// device page does not offer it, and scans the twin as a new card.
TEST_F(ScanUi, ATwinCardAtTheSameLoopDeviceIsRefusedByEveryRoad) {
  constexpr int kPictures = 16;
  constexpr UINT64 kSize = UINT64(512) << 20;
  const fs::path backing = m_dir / "card.img", twin = m_dir / "twin.img";
  PlantPictures(backing.string(), kPictures, kSize, kSize);
  PlantPictures(twin.string(), kPictures, kSize, kSize, 100);  // other pictures in the same places
  // Alike in layout: the same bytes end every 8 MiB block of both, where the scan samples a block.
  for (const fs::path& card : {backing, twin}) {
    std::fstream out(card, std::ios::in | std::ios::out | std::ios::binary);
    const std::string mark(100, 'Z');
    for (UINT64 end = UINT64(8) << 20; end <= kSize; end += UINT64(8) << 20) {
      out.seekp(std::streamoff(end - 512));
      out.write(mark.data(), std::streamsize(mark.size()));
    }
  }
  testsupport::LoopDevice loop(backing.string(), true, 512);
  if (loop.node.empty()) GTEST_SKIP() << "no loop device can be made here";
  struct stat st {};
  ASSERT_EQ(stat(loop.node.c_str(), &st), 0);
  m_sys.Disk({"sdg", "pci0000:00/0000:00:14.0/usb3/3-3/3-3:1.0/host10/target10:0:0/10:0:0:0/block", "Generic",
              "Card", std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)),
              kSize / 512, false, false});
  const std::string node = m_sys.Node("sdg");
  fs::create_symlink(loop.node, node);
  ASSERT_FALSE(HasFatalFailure());
  fs::create_directories(m_dir / "ScanSave");
  SetScanSaveDirForTest(CString::FromUtf8(m_dir / "ScanSave"));
  // The save's folder as names and bytes.
  const auto saves = [this] {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const auto& e : fs::directory_iterator(m_dir / "ScanSave"))
      files.emplace_back(e.path().filename(), testsupport::ReadAll(e.path()));
    std::sort(files.begin(), files.end());
    return files;
  };
  decltype(saves()) savedFiles;
  const auto putTwin = [&] {
    const std::vector<uint8_t> bytes = testsupport::ReadAll(twin);
    std::fstream out(backing, std::ios::in | std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    testsupport::Shell("blockdev --flushbufs '" + loop.node + "'");
  };
  const auto refused = [&](const char* road, bool move) {
    CMessageDlg* box = OpenBox();
    if (!box) return false;
    EXPECT_TRUE(move ? SaysNotMovedOtherMedium(box->Text()) : SaysOtherMedium(box->Text()))
        << road << ": " << box->Text().ToUtf8();
    EXPECT_TRUE(saves() == savedFiles) << road << ": the save as it was";
    ClickLater(&box->m_btnFirst);
    return true;
  };
  std::vector<ScriptStep> steps = StartDeepScanOfDisk(CString::FromUtf8(node));
  steps.push_back({"files found: pause",
                   [] {
                     if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
                         PanelCount(Page()) < 2)
                       return false;
                     Page().Panel().m_btnPause.click();
                     return true;
                   },
                   120000, false});
  steps.push_back({"paused: Save scan",
                   [] {
                     if (MainDlg()->ScanStateWord().load() != SCAN_PAUSED ||
                         !Page().Panel().m_btnSave.IsWindowEnabled())
                       return false;
                     ClickLater(&Page().Panel().m_btnSave);
                     return true;
                   },
                   60000, false});
  steps.push_back({"saved: OK, Back", [] {
                     CMessageDlg* box = OpenBox();
                     if (!box) return false;
                     ClickLater(&box->m_btnFirst);
                     QTimer::singleShot(50, &Page(), [] { Page().m_btnBack.click(); });
                     return true;
                   }});
  steps.push_back({"device page: the twin's bytes at the card's file, Saved scan",
                   [&] {
                     CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
                     if (DeclineLateSaveOffer()) return false;
                     if (!dev.isVisible() || LiveThreadCount.load() != 0 || OpenBox()) return false;
                     const CCtrlBase* button = dev.m_wndDev.Root().FindByKind(DEV_ITEM_SAVED_SCAN);
                     if (!button) return false;
                     savedFiles = saves();
                     EXPECT_EQ(savedFiles.size(), 2u) << "the index and the data file";
                     putTwin();
                     const RECT r = button->GetRect();
                     QTimer::singleShot(0, &dev.m_wndDev, [&dev, r] { ClickCentre(&dev.m_wndDev, r); });
                     return true;
                   },
                   60000, true});
  steps.push_back({"saved scans: Continue",
                   [] {
                     auto* list = OpenModal<CScanSaveDlg>(398);
                     if (!list || OpenBox()) return false;
                     list->m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                     ClickLater(&list->m_btnLoad);
                     return true;
                   },
                   60000, false});
  steps.push_back({"Continue refused", [&] { return refused("Continue", false); }});
  steps.push_back({"saved scans: Change device",
                   [] {
                     auto* list = OpenModal<CScanSaveDlg>(398);
                     if (!list || OpenBox()) return false;
                     ClickLater(&list->m_btnFix);
                     return true;
                   },
                   60000, true});
  steps.push_back({"Change device: the card's disk",
                   [&] {
                     auto* fix = OpenModal<CFixSaveDataDlg>(415);
                     if (!fix) return false;
                     for (int i = 0; i < fix->m_list.GetItemCount(); ++i)
                       if (fix->m_list.GetItemText(i, 2) == CString::FromUtf8(node)) {
                         fix->m_list.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED,
                                                  LVIS_SELECTED | LVIS_FOCUSED);
                         ClickLater(&fix->m_btnFix);
                         return true;
                       }
                     ADD_FAILURE() << "the card is not offered";
                     fix->EndDialog(IDCANCEL);
                     return true;
                   },
                   60000, false});
  steps.push_back({"move it there? OK", [] {
                     CMessageDlg* box = OpenBox();
                     if (!box || box->Text() != GetLangText(u"SureFixScanSave")) return false;
                     ClickLater(&box->m_btnFirst);
                     return true;
                   }});
  steps.push_back({"Change device refused", [&] {
                     if (OpenBox() && OpenBox()->Text() == GetLangText(u"SureFixScanSave")) return false;
                     return refused("Change device", true);
                   }});
  steps.push_back({"saved scans: closed",
                   [] {
                     auto* list = OpenModal<CScanSaveDlg>(398);
                     if (!list || OpenBox() || OpenModal<CFixSaveDataDlg>(415)) return false;
                     list->EndDialog(IDCANCEL);
                     return true;
                   },
                   60000, true});
  // No question of the save (a message box fails the next step): the twin is scanned at once.
  steps.push_back(StartDeepScanOfDisk(CString::FromUtf8(node))[1]);
  steps.push_back({"the twin scanned as a new card: pause, close",
                   [&] {
                     if (OpenBox() || !Page().isVisible() ||
                         MainDlg()->ScanStateWord().load() != SCAN_RUNNING)
                       return false;
                     Page().Panel().m_btnPause.click();
                     EXPECT_TRUE(saves() == savedFiles) << "the save as it was";
                     return true;
                   },
                   120000, false});
  steps.push_back(CloseStep());
  Script script(steps);
  TheApp().InitInstance();
  SetScanSaveDirForTest(CString());
  EXPECT_TRUE(script.Finished());
}

// The lines the message box lays its text out in.
int TextLines(CMessageDlg& box) {
  CFont desc;
  CreateUiFont(u"Desc", desc);
  CDC dc;
  dc.SelectObject(&desc);
  RECT r = box.Layout().text;
  return dc.DrawText(box.Text(), &r, DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL | DT_CALCRECT) /
         dc.GetTextHeight();
}

// A paused scan is shown and said as paused, on the panel and in the exit question, which names
// the scan's source and mode; Back's question while it runs stands on one line.
TEST_F(ScanUi, APausedScanIsShownAndSaid) {
  const std::string node = MakeLargeDisk("sde", "8:64");
  std::vector<ScriptStep> steps = StartDeepScanOfDisk(CString::FromUtf8(node));
  const std::vector<ScriptStep> rest = {
      {"reading: Back",
       [] {
         if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
             !Page().Panel().CanSaveProgress())
           return false;
         ClickLater(&Page().m_btnBack);
         return true;
       },
       60000, false},
      {"Back's question on one line: Yes, scanning goes on",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(), GetLangText(u"WaitScanMinute"));
         EXPECT_EQ(TextLines(*box), 1);
         SaveShot(box, "scanui_back_question");
         ClickLater(&box->m_btnFirst);
         return true;
       }},
      {"still scanning: Pause",
       [] {
         if (OpenBox() || QApplication::activeModalWidget()) return false;
         EXPECT_EQ(MainDlg()->ScanStateWord().load(), SCAN_RUNNING);
         Page().Panel().m_btnPause.click();
         return true;
       },
       60000, true},  // the box may still be closing
      {"paused: the panel says so, and so does the exit question",
       [] {
         CScanProgressDlg& panel = Page().Panel();
         if (panel.m_txtFirst.GetText() != GetLangText(u"ScanPausedRecover")) return false;
         EXPECT_EQ(panel.m_btnPause.GetWindowText(), GetLangText(u"ContinueScan"));
         SaveShot(MainDlg(), "scanui_paused");
         EXPECT_TRUE(EnsureActiveWindow());
         PressLater(Qt::Key_Escape);
         return true;
       },
       60000, false},
      {"the exit question names the paused scan: Cancel",
       [&node] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         const CString text = box->Text();
         EXPECT_EQ(text, FormatText(GetLangText(u"SureQuitScanPaused"),
                                    SourceDisplayName(Page().Panel().JobSource()).GetString(),
                                    GetLangText(u"ModeNameDeep").GetString()));
         EXPECT_NE(text.Find(CString::FromUtf8(fs::path(node).filename().string())), -1) << text.ToUtf8();
         EXPECT_NE(text.Find(GetLangText(u"ModeNameDeep")), -1) << text.ToUtf8();
         SaveShot(box, "scanui_exit_question_paused");
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      {"still paused",
       [] {
         if (OpenBox() || QApplication::activeModalWidget()) return false;
         EXPECT_EQ(MainDlg()->ScanStateWord().load(), SCAN_PAUSED);
         return true;
       }},
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// The source and index of the file of that name among the volumes the scan found.
std::pair<DWORD, DWORD> FoundFileNamed(const char16_t* name) {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s) {
    const PartInfo* part = store.SourceRecord(s);
    for (DWORD i = ROOT_FOLDER_INDEX + 1; part && i < part->NextIndex(); ++i)
      if (const FileInfo* f = store.GetFile(s, i); f && f->name && CString(f->name) == name) return {s, i};
  }
  return {0, 0};
}

// The preview of a picture and of a text, as the user opens them from the results: the file's
// information under the content, the text the file's own, one hint towards Recover.
TEST_F(ScanUi, PreviewKeepsTheInformationOutOfTheContent) {
  g_scriptedImage = m_dir / "disk.img";
  const std::string volume = testsupport::MakePartitionedFatImage(g_scriptedImage, "64M");
  ASSERT_FALSE(volume.empty());
  const fs::path photo = m_dir / "photo.jpg", notes = m_dir / "notes.txt";
  ASSERT_TRUE(testsupport::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=640x480", "-frames:v", "1", photo}));
  testsupport::WriteAll(notes, "Shopping list\n- coffee\n- bread\n- apples\n");
  ASSERT_TRUE(testsupport::FatCopy(volume, {photo, notes}, "", true));
  const auto showPreview = [](const char16_t* name) {
    const auto [source, index] = FoundFileNamed(name);
    EXPECT_NE(source, 0u) << CString(name).ToUtf8();
    return source != 0 && ShowFilePreview(source, index);
  };
  const auto shown = [] { return GetPreviewWindow() && GetPreviewWindow()->IsShowingContent(); };
  std::vector<ScriptStep> steps = StartScan();
  steps.push_back({"scan finished: preview the picture",
                   [&] {
                     if (MainDlg()->ScanStateWord().load() != SCAN_FINISHED || LiveThreadCount.load() != 0 ||
                         Page().GetLayout() != RESULT_LAYOUT_RESULTS)
                       return false;
                     EXPECT_TRUE(showPreview(u"photo.jpg"));
                     return true;
                   },
                   120000, false});
  steps.push_back({"the picture with its information under it",
                   [&] {
                     if (!shown()) return false;
                     CPreviewChildDlg& page = GetPreviewWindow()->Page();
                     EXPECT_TRUE(page.m_picWnd.isVisible());
                     EXPECT_TRUE(page.m_picWnd.Caption().IsEmpty());
                     EXPECT_GE(page.m_stInfo.geometry().top(), page.m_picWnd.geometry().bottom());
                     EXPECT_NE(page.m_stInfo.GetText().Find(u"photo.jpg"), -1);
                     EXPECT_EQ(page.m_stHint.GetText(), GetLangText(u"ClickRightRecoverButton"));
                     EXPECT_GT(page.m_btnRecover.geometry().left(), page.m_stHint.geometry().right());
                     SaveShot(GetPreviewWindow(), "scanui_preview_jpeg");
                     EXPECT_TRUE(showPreview(u"notes.txt"));
                     return true;
                   },
                   60000, false});
  steps.push_back({"the text as the file holds it",
                   [&] {
                     if (!shown()) return false;
                     CPreviewChildDlg& page = GetPreviewWindow()->Page();
                     EXPECT_TRUE(page.m_edit.isVisible());
                     EXPECT_EQ(page.m_edit.GetText().Left(13), CString(u"Shopping list"));
                     EXPECT_NE(page.m_stInfo.GetText().Find(u"notes.txt"), -1);
                     SaveShot(GetPreviewWindow(), "scanui_preview_text");
                     GetPreviewWindow()->ShowWindow(SW_HIDE);
                     return true;
                   },
                   60000, false});
  steps.push_back(CloseStep());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}

// The saved-scan list answers with the only saved scan.
BOOL PickTheSavedScan(const PartInfoVector&, CString* saveTime) {
  std::vector<ScanSaveEntry> entries;
  if (!ReadScanSaveIndex(entries) || entries.size() != 1) return FALSE;
  *saveTime = ScanSaveText(entries[0].saveTime);
  return TRUE;
}

// A scan paused and saved, left, and resumed from its saved state: the files it had found are
// listed at once, before the resumed scan reads anything more, and its elapsed time goes on from
// the saved scan's.
TEST_F(ScanUi, ResumedScanListsTheSavedFilesAtOnce) {
  MakeRawImage(24);
  ASSERT_FALSE(HasFatalFailure());
  fs::create_directories(m_dir / "ScanSave");
  SetScanSaveDirForTest(CString::FromUtf8(m_dir / "ScanSave"));
  CatchUp before;
  long listedBefore = 0;
  std::vector<unsigned> refreshes;
  std::vector<ScriptStep> steps = StartScan();
  steps.push_back({"files found: pause",
                   [] {
                     if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
                         PanelCount(Page()) <= 0)
                       return false;
                     Page().Panel().m_btnPause.click();
                     return true;
                   },
                   120000, false});
  steps.push_back({"paused: listed, Save scan",
                   [&] {
                     if (!before.Compared() || !Page().Panel().m_btnSave.IsWindowEnabled()) return false;
                     listedBefore = TreeTotal(Page().Pane(0).m_tree);
                     EXPECT_GT(listedBefore, 0);
                     // As if this scan had itself resumed one of an hour: the save keeps more.
                     ResumedScanSeconds = 3600;
                     ClickLater(&Page().Panel().m_btnSave);
                     return true;
                   },
                   60000, false});
  steps.push_back({"saved, and told where: OK, Back to the device page", [] {
                     CMessageDlg* box = OpenBox();
                     if (!box) return false;
                     const CString said = box->Text(), format = GetLangText(u"SaveScanOKAt");
                     const CString lead = format.Left(format.Find(u"%s"));
                     EXPECT_EQ(said.Left(lead.GetLength()), lead) << said.ToUtf8();
                     EXPECT_TRUE(fs::is_regular_file(said.Mid(lead.GetLength()).ToUtf8()))
                         << "the box names the saved file: " << said.ToUtf8();
                     ClickLater(&box->m_btnFirst);
                     QTimer::singleShot(50, &Page(), [] { Page().m_btnBack.click(); });
                     return true;
                   }});
  steps.push_back({"device page: the saved scan",
                   [] {
                     CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
                     if (DeclineLateSaveOffer()) return false;
                     if (!dev.isVisible() || LiveThreadCount.load() != 0 || OpenBox()) return false;
                     // The page lists its items once the devices are enumerated again.
                     const CCtrlBase* button = dev.m_wndDev.Root().FindByKind(DEV_ITEM_SAVED_SCAN);
                     if (!button) return false;
                     SetSavedScanChooser(&PickTheSavedScan);
                     const RECT r = button->GetRect();
                     QTimer::singleShot(0, &dev.m_wndDev, [&dev, r] {
                       QTest::mouseClick(&dev.m_wndDev, Qt::LeftButton, {},
                                         QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
                     });
                     return true;
                   },
                   60000, true});  // the saved-scan box may still be closing
  steps.push_back({"resumed: hold it at once",
                   [] {
                     if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING)
                       return false;
                     Page().Panel().m_btnPause.click();
                     return true;
                   },
                   60000, false});
  // Held before it read a block: what it lists can only be what the saved scan brought, once a
  // refresh of the tree has shown it.
  steps.push_back({"held: the saved files are listed",
                   [&] {
                     if (refreshes.empty() || refreshes.back() != Page().FoundFilesRefreshes())
                       refreshes.push_back(Page().FoundFilesRefreshes());
                     if (refreshes.size() < 3 || TreeTotal(Page().Pane(0).m_tree) < listedBefore)
                       return false;
                     SaveShot(MainDlg(), "scanui_resumed");
                     Page().Panel().m_btnPause.click();
                     return true;
                   },
                   60000, false});
  steps.push_back({"running again: the elapsed time goes on from the saved scan's",
                   [] {
                     const CString text = Page().Panel().m_txtSecond.GetText(),
                                   elapsed = GetLangText(u"ElapsedTime") + u": ";
                     if (text.Find(elapsed) < 0) return false;
                     EXPECT_GE(text.Find(elapsed + u"1 " + GetLangText(u"RfHour")), 0) << text.ToUtf8();
                     SaveShot(MainDlg(), "scanui_resumed_elapsed");
                     return true;
                   },
                   60000, false});
  // Run to its end, the resumed scan offers its save as the same scan run in one go would; the
  // save says where it went and takes the place of the one it resumed.
  CString stale;
  steps.push_back({"the resumed scan's end offers its save: Yes",
                   [&] {
                     CMessageDlg* box = OpenBox();
                     if (!box) return false;
                     EXPECT_EQ(box->Text(), GetLangText(u"IfSaveWholeScan"));
                     std::vector<ScanSaveEntry> entries;
                     EXPECT_TRUE(ReadScanSaveIndex(entries) && entries.size() == 1);
                     if (!entries.empty()) ScanSaveDataPath(entries[0], stale);
                     ClickLater(&box->m_btnFirst);
                     return true;
                   },
                   300000, true});
  steps.push_back({"told where it went: the one save listed, whole, in place of the one resumed",
                   [&] {
                     CMessageDlg* box = OpenBox();
                     if (!box || box->Text() == GetLangText(u"IfSaveWholeScan")) return false;
                     const CString said = box->Text(), format = GetLangText(u"SaveScanOKAt");
                     const CString lead = format.Left(format.Find(u"%s"));
                     EXPECT_EQ(said.Left(lead.GetLength()), lead) << said.ToUtf8();
                     const CString path = said.Mid(lead.GetLength());
                     EXPECT_TRUE(fs::is_regular_file(path.ToUtf8())) << said.ToUtf8();
                     std::vector<ScanSaveEntry> entries;
                     EXPECT_TRUE(ReadScanSaveIndex(entries));
                     EXPECT_EQ(entries.size(), 1u) << "the save of the scan it resumed is listed still";
                     CString listed;
                     if (!entries.empty()) {
                       EXPECT_TRUE(ScanSaveDataPath(entries[0], listed));
                       EXPECT_EQ(ScanSaveText(entries[0].scanned), CString(u"100%"));
                     }
                     EXPECT_EQ(listed.ToUtf8(), path.ToUtf8());
                     EXPECT_FALSE(fs::exists(stale.ToUtf8())) << "the stale save is left behind";
                     SaveShot(box, "scanui_resumed_saved_at");
                     ClickLater(&box->m_btnFirst);
                     return true;
                   },
                   120000, true});
  steps.push_back({"the box closed", [] { return !OpenBox(); }});
  steps.push_back(ScanFinishedStep());
  steps.push_back(CloseStep());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  SetSavedScanChooser(nullptr);
  SetScanSaveDirForTest(CString());
  ResumedScanSeconds = 0;
  EXPECT_TRUE(script.Finished());
}

QFileDialog* OpenChooser() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dlg = qobject_cast<QFileDialog*>(w); dlg && dlg->isVisible()) return dlg;
  return nullptr;
}

// The recovery options' chooser makes a new folder, and a typed path that does not exist yet
// is made with its parents; the files go into each.
TEST_F(ScanUi, TargetFolderMadeInTheChooserOrTyped) {
  MakeRawImage(3, UINT64(64) << 20);
  ASSERT_FALSE(HasFatalFailure());
  int checkedFirst = 0, checkedAgain = 0;
  fs::path made;  // the folder the chooser makes
  const fs::path targets = m_dir / "targets", typed = targets / "a" / "b" / "typed";
  fs::create_directories(targets);
  std::vector<ScriptStep> steps = StartScan();
  steps.push_back({"scan finished: check all, Recover",
                   [&] {
                     if (MainDlg()->ScanStateWord().load() != SCAN_FINISHED || LiveThreadCount.load() != 0 ||
                         Page().GetLayout() != RESULT_LAYOUT_RESULTS)
                       return false;
                     return CheckAllAndRecover() && (checkedFirst = int(Page().GetCheckedCount())) > 0;
                   },
                   120000, false});
  steps.push_back({"options: the chooser",
                   [&] {
                     auto* opts = OpenModal<CSaveParamDlg>(175);
                     if (!opts) return false;
                     opts->m_edtFolder.SetWindowText(CString::FromUtf8(targets.string()));
                     ClickLater(&opts->m_btnSelDir);
                     return true;
                   },
                   60000, false});
  steps.push_back({"chooser: New Folder",
                   [&] {
                     QFileDialog* chooser = OpenChooser();
                     auto* newFolder =
                         chooser ? chooser->findChild<QToolButton*>("newFolderButton") : nullptr;
                     if (!newFolder || !newFolder->isEnabled()) return false;
                     EXPECT_EQ(fs::path(chooser->directory().absolutePath().toStdString()), targets);
                     SaveShot(chooser, "scanui_chooser_new_folder");
                     newFolder->click();
                     return true;
                   },
                   60000, true});
  steps.push_back({"chooser: the new folder is made and listed, Choose it",
                   [&] {
                     QFileDialog* chooser = OpenChooser();
                     if (!chooser) return false;
                     // Its name may still be open for editing: the name it was given is taken,
                     // and the folder is looked at once the editor has gone (a selection made
                     // while it commits is the editor's, not ours).
                     bool editing = false;
                     for (QAbstractItemView* view : chooser->findChildren<QAbstractItemView*>())
                       for (QLineEdit* e : view->findChildren<QLineEdit*>())
                         if (e->isVisible()) {
                           QTest::keyClick(e, Qt::Key_Return);
                           editing = true;
                         }
                     if (editing) return false;
                     std::vector<fs::path> folders;
                     for (const auto& entry : fs::directory_iterator(targets))
                       if (entry.is_directory()) folders.push_back(entry.path());
                     if (folders.size() != 1) return false;
                     made = folders[0];
                     // The chooser's list is filled by a thread of its own: a busy machine lists
                     // the new folder a little later.
                     const QString wanted = QString::fromStdString(made.string());
                     auto* model = chooser->findChild<QFileSystemModel*>();
                     if (!model || !model->index(wanted).isValid()) return false;
                     chooser->selectFile(wanted);
                     if (chooser->selectedFiles() != QStringList{wanted}) return false;
                     auto* box = chooser->findChild<QDialogButtonBox*>();
                     EXPECT_NE(box, nullptr);
                     // Open in the same turn: the list refreshes from its own thread, and a
                     // refresh between the choice and Open would leave the chooser on its
                     // folder instead of the new one. Open only ends the chooser's loop.
                     if (box) box->button(QDialogButtonBox::Open)->click();
                     return true;
                   },
                   60000, true});
  steps.push_back({"options: the chosen folder, OK",
                   [&] {
                     auto* opts = OpenModal<CSaveParamDlg>(175);
                     if (!opts || OpenChooser()) return false;
                     EXPECT_EQ(opts->m_edtFolder.GetText(), CString::FromUtf8(made.string()));
                     ClickLater(&opts->m_btnOk);
                     return true;
                   },
                   60000, false});
  steps.push_back({"recovered into the new folder",
                   [&] {
                     auto* fin = OpenModal<CSupportSoftDlg>(254);
                     if (!fin) return false;
                     EXPECT_EQ(testsupport::FilesBelow(made), checkedFirst);
                     ClickLater(&fin->m_btnClose);
                     return true;
                   },
                   60000, false});
  steps.push_back({"Recover again: a typed path",
                   [&] {
                     if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
                     checkedAgain = int(Page().GetCheckedCount());
                     EXPECT_GT(checkedAgain, 0);
                     ClickLater(&Page().m_btnRecover);
                     return true;
                   },
                   60000, false});
  steps.push_back(RecoveryOptionsStep("options: a path that does not exist yet, OK", typed));
  steps.push_back({"recovered into the typed folder",
                   [&] {
                     auto* fin = OpenModal<CSupportSoftDlg>(254);
                     if (!fin) return false;
                     EXPECT_TRUE(fs::is_directory(typed));
                     EXPECT_EQ(testsupport::FilesBelow(typed), checkedAgain);
                     ClickLater(&fin->m_btnClose);
                     return true;
                   },
                   60000, false});
  steps.push_back(CloseOnceNoModalStep());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}

}  // namespace
