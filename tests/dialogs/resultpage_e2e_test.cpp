// The result page over a real deep scan: a FAT32 image made by mkfs.fat and mtools is scanned
// with the panel's state word, the page follows the scan to its results, files are checked in
// the folder tree and the detail list, Recover runs through the options, progress and finished
// dialogs, and the recovered files must equal the originals byte for byte.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "core/config.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/progressdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "scan/recoverjob.h"
#include "scan/scantestutil.h"
#include "sources/storetestutil.h"
#include "support/tempdir.h"
#include "support/tools.h"
#include "ui/uifonts.h"

namespace fs = std::filesystem;

namespace {

std::string Sha256(const fs::path& p) {
  return testsupport::ShellOutput("sha256sum '" + p.string() + "'").substr(0, 64);
}

// The configuration this build packed (texts and skin pictures), so the screenshots show the
// program as the user sees it; the store's test configuration when it is not there.
void LoadProgramConfig() {
  ResetSoftCfgForTest();
  CfgSources sources = GetDefaultCfgSources();
  sources.baseDatPath = CString::FromUtf8(std::string(VANTOMIR_BINARY_DIR) + "/Base.dat");
  sources.archivePath = CString::FromUtf8(std::string(VANTOMIR_BINARY_DIR) + "/Recovery.dat");
  SetCfgSources(sources);
  CString error;
  if (!InitSoftCfg(error)) storetest::LoadConfig();
  InitUiFonts();
}

fs::path ShotDir() {
  const fs::path d = fs::path(VANTOMIR_BINARY_DIR) / "screenshots";
  fs::create_directories(d);
  return d;
}

void Shot(QWidget* w, const char* name) {
  w->grab().save(QString::fromStdString((ShotDir() / name).string()));
}

void Pump(int ms = 20) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <class Pred>
bool PumpUntil(Pred p, int ms = 120000) {
  QElapsedTimer t;
  t.start();
  while (!p()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void Click(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF local(at), global(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

// Stands in for the main window: it hosts the page and turns the scan's messages into layouts.
class CHostDlg : public CDialog {
 public:
  CHostDlg() : CDialog(nullptr, nullptr) {}
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (page) {
      if (msg == WM_SHOW_RESULTS_PROGRESS) page->SetLayout(RESULT_LAYOUT_PROGRESS_TOP);
      if (msg == WM_LOCK_RESULT_VIEWS) page->EnableViews(FALSE);
      if (msg == WM_SHOW_RESULTS) {
        page->EnableViews(TRUE);
        page->SetLayout(RESULT_LAYOUT_RESULTS);
      }
      layoutsSeen.push_back(page->GetLayout());
    }
    return CDialog::WindowProc(msg, wParam, lParam);
  }
  CFdrexDlg* page = nullptr;
  std::vector<int> layoutsSeen;
};

std::string g_target;
BOOL ScriptedFolder(CString& path, const CString&) {
  path = CString::FromUtf8(g_target);
  return TRUE;
}

std::vector<std::string> g_messages;
BOOL RecordMessage(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text.ToUtf8());
  return FALSE;
}

struct Original {
  std::string path;  // inside the volume
  std::string sha;
};

class ResultPageE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    LoadProgramConfig();
    ResetTypeTablesForTest();
    InitTypeNameTable();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
    RecoveryMode = MODE_DEEP;
    dir_ = temp_.path();
    fs::create_directories(dir_ / "out");
    g_target = (dir_ / "out").string();
    oldFolder_ = SetSelectFolderHook(&ScriptedFolder);
    oldMessage_ = SetMessageDlgHook(&RecordMessage);
    InstallProgressDlg();
    InstallRecoverJobHooks();
  }
  void TearDown() override {
    SetSelectFolderHook(oldFolder_);
    SetMessageDlgHook(oldMessage_);
    SetRecoverJobHooks(RecoverJobHooks());
    ScanMainWindow = nullptr;
    TheFileStore().SetMainWindow(nullptr);
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    ResetCfgSources();
  }

  // A FAT32 volume with two folders, a file at the root and a deleted file.
  std::string MakeImage() {
    const std::string img = (dir_ / "vol.img").string();
    EXPECT_TRUE(testsupport::MakeFatImage(img, "256M", "-F 32 -g 255/63 -s 1 -n RESULTS"));
    EXPECT_TRUE(testsupport::FatMkdir(img, {"docs", "pics"}));
    std::mt19937 rng(7);
    const std::vector<std::pair<std::string, size_t>> files = {{"docs/report.txt", 5000},
                                                               {"docs/notes.txt", 1300},
                                                               {"pics/holiday.dat", 70000},
                                                               {"readme.txt", 800},
                                                               {"gone.txt", 4100}};
    for (const auto& [name, size] : files) {
      const fs::path local = dir_ / "src";
      std::ofstream out(local, std::ios::binary);
      for (size_t i = 0; i < size; ++i) out.put(char('a' + rng() % 26));
      out.close();
      EXPECT_TRUE(testsupport::FatCopy(img, {local.string()}, name));
      originals_.push_back({name, Sha256(local)});
    }
    EXPECT_TRUE(testsupport::FatDelete(img, "gone.txt"));
    return img;
  }

  // The file recovered under out/ whose path ends with name; empty when none.
  fs::path Recovered(const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "out")) {
      const std::string p = e.path().string();
      if (e.is_regular_file() && p.size() > name.size() &&
          p.compare(p.size() - name.size(), name.size(), name) == 0 && p[p.size() - name.size() - 1] == '/')
        return e.path();
    }
    return {};
  }

  HTREEITEM ChildNamed(CExplorerTreeCtrl& tree, HTREEITEM parent, const char* prefix) {
    for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
      if (tree.GetItemText(c).ToUtf8().rfind(prefix, 0) == 0) return c;
    return nullptr;
  }

  testsupport::TempDir temp_{"resultpage"};
  fs::path dir_;
  std::vector<Original> originals_;
  SelectFolderHook oldFolder_ = nullptr;
  MessageDlgHook oldMessage_ = nullptr;
};

}  // namespace

TEST_F(ResultPageE2e, ScanBrowseCheckAndRecover) {
  const std::string img = MakeImage();
  CHostDlg host;
  host.resize(940, 640);
  host.Create();
  host.show();
  CFdrexDlg page(&host);
  page.Create();
  page.MoveWindow(0, 0, 940, 640);
  host.page = &page;
  ScanMainWindow = host.GetSafeHwnd();
  TheFileStore().SetMainWindow(host.GetSafeHwnd());

  // Job start as the device page does it.
  PartInfo src = MemorySource(img, fs::file_size(img) / 512);
  src.kind = PART_KIND_IMAGE;
  src.diskNumber = IMAGE_DISK_NUMBER;
  src.sourcePath = src.devicePath;
  src.caption = u"vol.img";
  SetScanSource(src);
  // Found files are shown while the scan runs, as the program's default settings have it.
  DeepScanParam param = DefaultDeepScanParam(src, MODE_DEEP);
  param.options[OPT_SHOW_WHILE_SCANNING] = 1;
  SetStoredDeepScanParam(param);
  page.SetLayout(RESULT_LAYOUT_SCANNING);
  page.SelectView(VIEW_BY_PATH);
  page.ResetResultPage(TRUE);
  ScanState& word = page.Panel().State();
  EXPECT_EQ(word.load(), SCAN_RUNNING);
  ASSERT_TRUE(StartDeepScan(&word));

  // During the scan: once the panel shows the scan's status, pause it for a picture.
  const bool sawStatus =
      PumpUntil([&] { return !page.Panel().m_txtSecond.GetText().IsEmpty() || LiveThreadCount.load() == 0; });
  EXPECT_TRUE(sawStatus);
  if (page.Panel().PauseJob()) {
    EXPECT_EQ(word.load(), SCAN_PAUSED);
    EXPECT_FALSE(page.Panel().PauseJob());  // only a running job pauses
    Pump(300);
    Shot(&host, "result-during-scan.png");
    page.Panel().ResumeJob();
  }
  ASSERT_TRUE(PumpUntil(
      [&] { return page.GetLayout() == RESULT_LAYOUT_RESULTS && LiveThreadCount.load() == 0; }, 20000))
      << "layout " << page.GetLayout() << ", job threads " << LiveThreadCount.load() << ", word "
      << word.load() << ", status " << page.Panel().m_txtSecond.GetText().ToUtf8();
  EXPECT_EQ(word.load(), SCAN_FINISHED);
  // The results were shown below the panel while scanning, then alone.
  ASSERT_FALSE(host.layoutsSeen.empty());
  EXPECT_EQ(host.layoutsSeen.front(), RESULT_LAYOUT_PROGRESS_TOP);
  EXPECT_EQ(host.layoutsSeen.back(), RESULT_LAYOUT_RESULTS);
  EXPECT_FALSE(page.Panel().PauseJob());  // a finished job stays finished
  EXPECT_EQ(word.load(), SCAN_FINISHED);
  EXPECT_TRUE(page.Pane(0).m_tree.IsWindowEnabled());

  // Browse: the volume's root, then its folders.
  CExplorerTreeCtrl& tree = page.Pane(0).m_tree;
  CExplorerListCtrl& list = page.Pane(0).m_list;
  HTREEITEM volume = nullptr;
  DWORD volumeKey = 0;
  for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
    DWORD key;
    if (!volume && tree.GetItemKey(r, &key) && key >= FIRST_PART_SOURCE) volume = r, volumeKey = key;
  }
  ASSERT_NE(volume, nullptr) << "no volume root in the folder tree; sources " << TheFileStore().SourceCount()
                             << ", roots " << tree.GetCount();
  tree.Expand(volume, TVE_EXPAND);
  HTREEITEM docs = ChildNamed(tree, volume, "DOCS");
  if (!docs) docs = ChildNamed(tree, volume, "docs");
  HTREEITEM pics = ChildNamed(tree, volume, "PICS");
  if (!pics) pics = ChildNamed(tree, volume, "pics");
  std::string captions;
  for (HTREEITEM c = tree.GetChildItem(volume); c; c = tree.GetNextSiblingItem(c))
    captions += tree.GetItemText(c).ToUtf8() + "|";
  ASSERT_NE(docs, nullptr) << tree.GetItemText(volume).ToUtf8() << ": " << captions;
  ASSERT_NE(pics, nullptr);

  // Selecting docs shows it in the list, sorted by name.
  tree.SelectItem(docs);
  Pump();
  EXPECT_EQ(list.GetShownKey(), volumeKey);
  EXPECT_EQ(list.GetShownFolder(), DWORD(tree.GetItemData(docs)));
  ASSERT_EQ(list.GetItemCount(), 2) << "view " << TheFileStore().CurrentView() << " sel "
                                    << (tree.GetSelectedItem() == docs) << " shown " << list.GetShownKey()
                                    << "/" << list.GetShownFolder() << " data " << tree.GetItemData(docs);
  EXPECT_EQ(list.GetSortColumn(), 0);
  EXPECT_EQ(list.GetItemText(0, 0), u"notes.txt");
  EXPECT_EQ(list.GetItemText(1, 0), u"report.txt");
  EXPECT_EQ(list.GetItemText(1, 1), FoundSizeText(5000));
  list.SortItems(1);  // by size; the same column again turns the order round
  EXPECT_EQ(list.GetItemText(0, 0), u"notes.txt");
  list.SortItems(1);
  EXPECT_EQ(list.GetItemText(0, 0), u"report.txt");

  // Check report.txt by its picture in the list, and the whole pics folder in the tree.
  RECT box;
  ASSERT_TRUE(list.GetCheckBoxRect(0, &box));
  Click(list.viewport(), QPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2));
  Pump();
  EXPECT_TRUE(list.GetCheck(0));
  EXPECT_FALSE(list.GetCheck(1));
  RECT item;
  ASSERT_TRUE(tree.GetItemRect(pics, &item, FALSE));
  Click(tree.viewport(), QPoint(item.left + CTreeCtrl::kStateX + 8, (item.top + item.bottom) / 2));
  Pump();
  EXPECT_EQ(tree.GetItemState(pics, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  EXPECT_EQ(tree.GetItemState(docs, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(3));
  EXPECT_EQ(tree.GetItemState(volume, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(3));
  EXPECT_EQ(page.GetCheckedCount(), 2u);
  EXPECT_EQ(page.GetCheckedBytes(), 75000u);
  EXPECT_NE(page.m_txtSelection.GetText().Find(u"2 files"), -1) << page.m_txtSelection.GetText().ToUtf8();
  Pump(100);
  Shot(&host, "result-after-scan.png");

  // Recover: the options dialog, then the progress and the finished dialogs, all scripted.
  bool sawOptions = false, sawFinished = false;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* opts = dynamic_cast<CSaveParamDlg*>(modal); opts && !sawOptions) {
      sawOptions = true;
      EXPECT_EQ(opts->m_nFiles, 2u);
      opts->SendMessage(WM_COMMAND, 1029);  // the folder browser answers the target
      EXPECT_EQ(opts->m_edtFolder.GetText().ToUtf8(), g_target);
      Shot(opts, "recovery-options.png");
      opts->SendMessage(WM_COMMAND, IDOK);
    } else if (auto* fin = dynamic_cast<CSupportSoftDlg*>(modal); fin && !sawFinished) {
      sawFinished = true;
      EXPECT_EQ(fin->Layout().width, 300);
      Shot(fin, "recovery-finished.png");
      fin->SendMessage(WM_COMMAND, IDCANCEL);
    }
  });
  driver.start(50);
  page.SendMessage(WM_COMMAND, 1011);
  driver.stop();
  EXPECT_TRUE(sawOptions);
  EXPECT_TRUE(sawFinished);

  std::map<std::string, std::string> want;
  for (const Original& o : originals_) want[o.path] = o.sha;
  for (const char* name : {"report.txt", "holiday.dat"}) {
    const fs::path got = Recovered(name);
    ASSERT_FALSE(got.empty()) << name << " was not recovered";
    const std::string key = std::string(name) == "report.txt" ? "docs/report.txt" : "pics/holiday.dat";
    EXPECT_EQ(Sha256(got), want[key]) << name;
  }
  for (const char* name : {"notes.txt", "readme.txt"}) EXPECT_TRUE(Recovered(name).empty()) << name;
  host.page = nullptr;
}
