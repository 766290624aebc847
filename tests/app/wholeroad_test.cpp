// The whole road as a user walks it, in the real program object on an offscreen screen: the mode
// menu, the device page, a disk-image file chosen by its location button, the scan, the result
// page, checking, the recovery options, progress and finished dialogs, the close question, and
// the recovered files compared with the ones put on the image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/devctrl.h"
#include "ckctrl/explorerlist.h"
#include "core/config.h"
#include "core/trace.h"
#include "dialogs/deepscansetdlg.h"
#include "dialogs/devseldlg.h"
#include "dialogs/fdrdlg.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/progressdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "platform/shell.h"
#include "scan/deepscanjob.h"
#include "scan/recoverjob.h"
#include "sources/device.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

std::string g_image, g_target;
int g_openAsked = 0;

BOOL ScriptedImage(CString& path, const CString&) {
  ++g_openAsked;
  path = CString::FromUtf8(g_image);
  return TRUE;
}

BOOL ScriptedFolder(CString& path, const CString&) {
  path = CString::FromUtf8(g_target);
  return TRUE;
}

// Notes each result layout the page shows: every layout switch shows or hides the scan panel
// or the selection text, so their show and hide events see each one.
class LayoutRecorder : public QObject {
 public:
  explicit LayoutRecorder(CFdrexDlg& page) : m_page(page) {
    for (QWidget* w : {static_cast<QWidget*>(&page), static_cast<QWidget*>(&page.m_dlgScanProgress),
                       static_cast<QWidget*>(&page.m_txtSelection)})
      w->installEventFilter(this);
  }
  void Note() {
    if (m_page.isVisible() && (seen.empty() || seen.back() != m_page.GetLayout()))
      seen.push_back(m_page.GetLayout());
  }
  std::vector<int> seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    const QEvent::Type t = e->type();
    if (t == QEvent::Show || t == QEvent::Hide || t == QEvent::ShowToParent || t == QEvent::HideToParent)
      Note();
    return QObject::eventFilter(watched, e);
  }

 private:
  CFdrexDlg& m_page;
};

// A file put on the image: its path inside the volume and its bytes.
struct Original {
  std::string path;
  fs::path local;
};

class WholeRoad : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mformat", "mcopy", "mmd", "mdel", "ffmpeg", "mkfs.fat"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    g_openAsked = 0;
    g_target = m_dir / "target";
    fs::create_directories(g_target);
  }

  // One FAT32 partition at sector 2048: a text file at the root, a JPEG and a PNG in a folder
  // and a folder below it, and a deleted file. Every file has a fixed modified time.
  void MakeImage() {
    g_image = m_dir / "disk.img";
    const std::string volume = testsupport::MakePartitionedFatImage(g_image, "64M");
    ASSERT_FALSE(volume.empty());
    const fs::path src = m_dir / "src";
    fs::create_directories(src / "pics" / "deep");
    std::mt19937 rng(11);
    std::string text;
    for (int i = 0; i < 6000; ++i) text += char(i % 61 == 60 ? '\n' : 'a' + rng() % 26);
    WriteText(src / "readme.txt", text);
    WriteText(src / "gone.txt", text.substr(0, 2500));
    ASSERT_TRUE(testsupport::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=320x240", "-frames:v", "1", src / "pics" / "photo.jpg"}));
    ASSERT_TRUE(
        testsupport::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64",
                              "-frames:v", "1", src / "pics" / "deep" / "pattern.png"}));
    m_files = {{"readme.txt", src / "readme.txt"},
               {"pics/photo.jpg", src / "pics" / "photo.jpg"},
               {"pics/deep/pattern.png", src / "pics" / "deep" / "pattern.png"}};
    // Even seconds: FAT keeps modified times to two seconds.
    for (const char* f : {"readme.txt", "gone.txt", "pics/photo.jpg", "pics/deep/pattern.png"})
      ASSERT_TRUE(testsupport::RunTool({"touch", "-d", "2024-05-17 10:20:30", src / f}));
    ASSERT_TRUE(testsupport::FatMkdir(volume, {"pics", "pics/deep"}));
    ASSERT_TRUE(testsupport::FatCopy(volume, {src / "readme.txt", src / "gone.txt"}, "", true));
    ASSERT_TRUE(testsupport::FatCopy(volume, {src / "pics" / "photo.jpg"}, "pics", true));
    ASSERT_TRUE(testsupport::FatCopy(volume, {src / "pics" / "deep" / "pattern.png"}, "pics/deep", true));
    ASSERT_TRUE(testsupport::FatDelete(volume, "gone.txt"));
  }

  // "<sector>.<ext>": the sector of the image where the file's bytes begin, in lower-case hex.
  std::string CarvedName(const Original& o, const char* ext) {
    const std::vector<uint8_t> image = testsupport::ReadAll(g_image), file = testsupport::ReadAll(o.local);
    for (size_t at = 0; file.size() >= 512 && at + 512 <= image.size(); at += 512)
      if (std::equal(file.begin(), file.begin() + 512, image.begin() + long(at))) {
        char name[32];
        std::snprintf(name, sizeof name, "%zx.%s", at / 512, ext);
        return name;
      }
    return "(not on the image)";
  }

  std::vector<Original> m_files;
};

// The catalogue row of Windows bitmaps.
DWORD BmpTypeRow() {
  for (DWORD row = FILE_TYPE_FIRST; row <= FILE_TYPE_LAST && row < FileTypeTable.size(); ++row)
    if (FileTypeTable[row].extList.Find(u"bmp") >= 0) return row;
  return 0;
}

// A folder's caption is its name, then its count of files: "pics     (2 files)".
HTREEITEM ChildNamed(CExplorerTreeCtrl& tree, HTREEITEM parent, const std::string& name) {
  for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c)) {
    const std::string text = tree.GetItemText(c).ToUtf8();
    if (text.rfind(name, 0) == 0 && (text.size() == name.size() || text[name.size()] == ' ')) return c;
  }
  return nullptr;
}

std::string ChildNames(CExplorerTreeCtrl& tree, HTREEITEM parent) {
  std::string out;
  for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
    out += tree.GetItemText(c).ToUtf8() + "|";
  return out;
}

// The list's rows as "name size" lines.
std::map<std::string, std::string> ListRows(CExplorerListCtrl& list) {
  std::map<std::string, std::string> rows;
  for (int i = 0; i < list.GetItemCount(); ++i)
    rows[list.GetItemText(i, 0).ToUtf8()] = list.GetItemText(i, 1).ToUtf8();
  return rows;
}

}  // namespace

TEST_F(WholeRoad, StartScanImageBrowseCheckRecoverAndQuit) {
  MakeImage();
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<LayoutRecorder> layouts;
  CString sourceCaption;
  DWORD unticked = 0;
  bool sawSureQuit = false;
  const auto page = [] { return &MainDlg()->m_dlgResult; };

  Script script({
      {"main window with the mode menu",
       [] {
         if (!MainDlg() || !MainDlg()->isVisible() || !MainDlg()->m_dlgMenu.isVisible()) return false;
         // The program installed the desktop's choosers; the run answers them from here on.
         SetSelectOpenFileHook(&ScriptedImage);
         SetSelectFolderHook(&ScriptedFolder);
         SaveShot(MainDlg(), "road_01_main_window");
         EXPECT_EQ(MainDlg()->m_dlgMenu.SelectedMode()->id, 1120);
         return true;
       },
       60000, false},
      {"deep recovery, then Start",
       [] {
         CBitMenuDlg& menu = MainDlg()->m_dlgMenu;
         menu.ModeButton(1120)->click();
         ClickLater(&menu.m_btnStart);
         return true;
       },
       60000, false},
      {"device page, enumerated, the scan-settings box ticked",
       [&] {
         CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
         if (!dev.isVisible() || OpenModal<CDialog>(133)) return false;
         EXPECT_EQ(RecoveryMode.load(), MODE_DEEP);
         const CCtrlBase* button = dev.m_wndDev.Root().FindByKind(DEV_ITEM_IMAGE);
         EXPECT_NE(button, nullptr) << "no disk-image location button";
         if (!button) return true;
         SaveShot(MainDlg(), "road_02_device_page");
         // Scan settings asked for before the scan starts: the box says so.
         EXPECT_TRUE(dev.m_chkScanParam.isVisible());
         ClickLater(&dev.m_chkScanParam);
         return true;
       },
       60000, false},
      {"scan settings ticked, told, then the disk-image button",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(), GetLangText(u"ClickScanSetParam"));
         EXPECT_TRUE(ScanParamDlgEnabled.load());
         ClickLater(&box->m_btnFirst);
         CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
         const CCtrlBase* button = dev.m_wndDev.Root().FindByKind(DEV_ITEM_IMAGE);
         if (!button) return true;
         layouts = std::make_unique<LayoutRecorder>(*page());
         const RECT r = button->GetRect();
         QTimer::singleShot(50, &dev.m_wndDev, [&dev, r] { ClickCentre(&dev.m_wndDev, r); });
         return true;
       }},
      {"scan settings: the file-type page, one type unticked, OK",
       [&] {
         // The box of the step before may still be closing.
         auto* set = OpenModal<CDeepScanSetDlg>(264);
         if (!set || OpenBox()) return false;
         set->m_btnTabFile.click();
         QApplication::processEvents();
         CFileFormatTreeCtrl& tree = set->m_pageFile.m_tree;
         EXPECT_TRUE(tree.isVisible());
         // A type the road does not look for: its state picture in the tree, as a user clicks it.
         unticked = BmpTypeRow();
         HTREEITEM item = tree.FindItem(unticked);
         EXPECT_NE(item, nullptr) << "no bitmap type in the file-type tree";
         if (item) {
           tree.Expand(tree.GetParentItem(item), TVE_EXPAND);
           tree.SelectItem(item);
           QApplication::processEvents();
           RECT box;
           EXPECT_TRUE(tree.GetItemRect(item, &box, FALSE));
           EXPECT_TRUE(tree.IsTypeEnabled(unticked));
           QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                             QPoint(box.left + CTreeCtrl::kStateX + 8, (box.top + box.bottom) / 2));
           EXPECT_FALSE(tree.IsTypeEnabled(unticked));
         }
         SaveShot(set, "road_03a_scan_settings_file_types");
         ClickLater(&set->m_btnOk);
         return true;
       },
       60000, true},
      {"the image chosen, the scan started on the result page",
       [&] {
         if (!page()->isVisible()) return false;
         EXPECT_EQ(g_openAsked, 1);
         // The settings' OK kept the choice for the scan.
         EXPECT_EQ(FileTypeTable.at(unticked).checkState, 0u);
         const CCtrlBase* chosen = MainDlg()->m_dlgDevSel.m_wndDev.Root().FindByKind(DEV_ITEM_IMAGE);
         EXPECT_TRUE(chosen && chosen->GetText() == CString::FromUtf8(g_image));
         EXPECT_FALSE(MainDlg()->m_dlgDevSel.isVisible());
         SaveShot(&MainDlg()->m_dlgDevSel, "road_03_device_page_image_chosen");
         return true;
       },
       20000, false},
      {"the scan shows its results below the panel",
       [&] {
         layouts->Note();
         if (page()->GetLayout() != RESULT_LAYOUT_PROGRESS_TOP)
           return page()->GetLayout() == RESULT_LAYOUT_RESULTS;
         if (!page()->Pane(0).m_tree.GetRootItem()) return false;
         SaveShot(MainDlg(), "road_04_result_during_scan");
         return true;
       },
       120000, false},
      {"the scan finished: state 3, layout 3",
       [&] {
         layouts->Note();
         if (MainDlg()->ScanStateWord().load() != SCAN_FINISHED ||
             page()->GetLayout() != RESULT_LAYOUT_RESULTS || LiveThreadCount.load() != 0)
           return false;
         // The panel never jumps from mid-page while the scan runs.
         EXPECT_EQ(layouts->seen, (std::vector<int>{RESULT_LAYOUT_PROGRESS_TOP, RESULT_LAYOUT_RESULTS}));
         EXPECT_EQ(CurrentJobSource().kind, DWORD(PART_KIND_IMAGE));
         return true;
       },
       120000, false},
      {"browse the found volume, check files, Recover",
       [&] {
         CFdrexDlg& p = *page();
         p.SelectView(VIEW_BY_PATH);
         // The panes start with thumbnails: the detail list, as a user switches to it.
         p.m_btnListMode.click();
         QApplication::processEvents();
         EXPECT_TRUE(p.Pane(0).m_list.isVisible());
         CExplorerTreeCtrl& tree = p.Pane(0).m_tree;
         CExplorerListCtrl& list = p.Pane(0).m_list;
         HTREEITEM volume = nullptr;
         std::string roots;
         for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
           DWORD key = 0;
           roots += tree.GetItemText(r).ToUtf8() + "|";
           if (!volume && tree.GetItemKey(r, &key) && key >= FIRST_PART_SOURCE) volume = r;
         }
         EXPECT_NE(volume, nullptr) << "no found volume among the roots " << roots;
         if (!volume) return true;
         // The deleted file sits under the volume's deleted-files root, its first letter lost.
         bool deletedRoot = false;
         for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r))
           if (r != volume && tree.GetItemText(r).Find(u"Deleted") >= 0) {
             deletedRoot = true;
             tree.SelectItem(r);
             QApplication::processEvents();
             std::string rows;
             for (const auto& [name, size] : ListRows(list)) rows += name + " " + size + "|";
             EXPECT_NE(rows.find("one.txt " + FoundSizeText(2500).ToUtf8()), std::string::npos) << rows;
             EXPECT_EQ(list.GetItemCount(), 1) << rows;
           }
         EXPECT_TRUE(deletedRoot) << roots;
         // The carved pictures are named by the image sector they start at, in hex.
         HTREEITEM found = tree.GetRootItem();
         EXPECT_TRUE(found && tree.GetItemText(found).Find(u"Found") >= 0) << roots;
         if (found) {
           tree.Expand(found, TVE_EXPAND);
           HTREEITEM pictures = ChildNamed(tree, found, "Pictures");
           EXPECT_NE(pictures, nullptr) << ChildNames(tree, found);
           if (pictures) {
             // One folder per extension below Pictures.
             tree.Expand(pictures, TVE_EXPAND);
             std::set<std::string> names;
             for (const char* ext : {"jpg", "png"}) {
               HTREEITEM sub = ChildNamed(tree, pictures, ext);
               EXPECT_NE(sub, nullptr) << ChildNames(tree, pictures);
               if (!sub) continue;
               tree.SelectItem(sub);
               QApplication::processEvents();
               for (const auto& [name, size] : ListRows(list)) names.insert(name);
             }
             EXPECT_EQ(names,
                       (std::set<std::string>{CarvedName(m_files[1], "jpg"), CarvedName(m_files[2], "png")}));
           }
         }
         // The root names the volume by the image file, and the recovered folder carries the
         // same title.
         sourceCaption = GetLangText(u"NormalFile") + u" FAT32 (" +
                         CString::FromUtf8(fs::path(g_image).filename().string()) + u")";
         EXPECT_EQ(tree.GetItemText(volume).Find(sourceCaption + u"  ("), 0) << roots;
         tree.Expand(volume, TVE_EXPAND);
         tree.SelectItem(volume);
         QApplication::processEvents();
         HTREEITEM pics = ChildNamed(tree, volume, "pics");
         EXPECT_NE(pics, nullptr) << ChildNames(tree, volume);
         const std::map<std::string, std::string> rootRows = ListRows(list);
         EXPECT_EQ(rootRows.count("readme.txt"), 1u);
         if (rootRows.count("readme.txt")) EXPECT_EQ(rootRows.at("readme.txt"), FoundSizeText(6000).ToUtf8());
         EXPECT_EQ(rootRows.count("gone.txt"), 0u) << "a deleted file is not among the existing ones";
         if (!pics) return true;
         tree.Expand(pics, TVE_EXPAND);
         HTREEITEM deep = ChildNamed(tree, pics, "deep");
         EXPECT_NE(deep, nullptr) << ChildNames(tree, pics);
         tree.SelectItem(pics);
         QApplication::processEvents();
         const std::map<std::string, std::string> picRows = ListRows(list);
         EXPECT_EQ(picRows.count("photo.jpg"), 1u);
         if (picRows.count("photo.jpg"))
           EXPECT_EQ(picRows.at("photo.jpg"), FoundSizeText(fs::file_size(m_files[1].local)).ToUtf8());
         // Check the pics folder by its state picture in the tree, and readme.txt in the list.
         RECT item;
         EXPECT_TRUE(tree.GetItemRect(pics, &item, FALSE));
         QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                           QPoint(item.left + CTreeCtrl::kStateX + 8, (item.top + item.bottom) / 2));
         tree.SelectItem(volume);
         QApplication::processEvents();
         for (int i = 0; i < list.GetItemCount(); ++i)
           if (list.GetItemText(i, 0) == u"readme.txt") {
             RECT box;
             EXPECT_TRUE(list.GetCheckBoxRect(i, &box));
             ClickCentre(list.viewport(), box);
             QApplication::processEvents();
             EXPECT_TRUE(list.GetCheck(i));
           }
         EXPECT_EQ(p.GetCheckedCount(), 3u);
         EXPECT_NE(p.m_txtSelection.GetText().Find(u"3 files"), -1) << p.m_txtSelection.GetText().ToUtf8();
         SaveShot(MainDlg(), "road_05_result_checked");
         ClickLater(&p.m_btnRecover);
         return true;
       },
       60000, false},
      {"recovery options: the target folder, OK",
       [] {
         auto* opts = OpenModal<CSaveParamDlg>(175);
         if (!opts) return false;
         EXPECT_EQ(opts->m_nFiles, 3u);
         opts->m_edtFolder.SetWindowText(CString::FromUtf8(g_target));
         SaveShot(opts, "road_06_recovery_options");
         ClickLater(&opts->m_btnOk);
         return true;
       },
       60000, false},
      {"recovery finished, Close",
       [] {
         auto* fin = OpenModal<CSupportSoftDlg>(254);
         if (!fin) return false;
         SaveShot(fin, "road_07_recovery_finished");
         ClickLater(&fin->m_btnClose);
         return true;
       },
       60000, false},
      {"back on the result page, close the main window",
       [] {
         if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         SaveShot(MainDlg(), "road_08_result_after_recovery");
         ClickLater(&MainDlg()->m_btnClose);
         return true;
       },
       60000, false},
      {"SureQuit, Exit",
       [&sawSureQuit] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->GetTemplateId(), 377u);
         EXPECT_EQ(box->Text(), GetLangText(u"SureQuit"));
         sawSureQuit = box->Text() == GetLangText(u"SureQuit");
         SaveShot(box, "road_09_sure_quit");
         ClickLater(&box->m_btnFirst);
         return true;
       }},
  });
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  SetSelectFolderHook(nullptr);

  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(sawSureQuit);
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
  EXPECT_EQ(LiveThreadCount.load(), 0);

  // The recovered tree holds exactly the checked files, equal in bytes, names and times.
  // The save folder the configuration names inside the target, then one folder titled like the
  // source's root in the tree: none for the sources of which nothing was checked.
  CString saveDir;
  ASSERT_TRUE(GetSaveDir(CString::FromUtf8(g_target), saveDir));
  const fs::path top = fs::path(saveDir.ToUtf8()) / sourceCaption.ToUtf8();
  std::set<std::string> got;
  if (fs::exists(top))
    for (const auto& e : fs::recursive_directory_iterator(top))
      if (e.is_regular_file()) got.insert(fs::relative(e.path(), top).string());
  std::set<std::string> want;
  for (const Original& o : m_files) want.insert(o.path);
  std::string listing;
  for (const auto& e : fs::recursive_directory_iterator(g_target)) listing += "\n  " + e.path().string();
  EXPECT_EQ(got, want) << "under " << top << ":" << listing;
  std::vector<std::string> tops;
  for (const auto& e : fs::directory_iterator(saveDir.ToUtf8())) tops.push_back(e.path().filename().string());
  EXPECT_EQ(tops, std::vector<std::string>{sourceCaption.ToUtf8()}) << listing;
  for (const Original& o : m_files) {
    const fs::path r = top / o.path;
    if (!fs::exists(r)) continue;
    EXPECT_EQ(testsupport::ReadAll(r), testsupport::ReadAll(o.local)) << o.path;
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(r.c_str(), &a), 0);
    ASSERT_EQ(stat(o.local.c_str(), &b), 0);
    EXPECT_EQ(a.st_mtime, b.st_mtime) << o.path;
  }
}
