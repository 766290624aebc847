// The result page over a real deep scan, shared by its tests: a FAT32 image made by mkfs.fat and
// mtools, a host window that turns the scan's messages into layouts, scripted folder and message
// hooks, and screenshot and event-pump helpers.
#pragma once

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
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"
#include "ui/uifonts.h"

namespace resulttest {

namespace fs = std::filesystem;

inline std::string Sha256(const fs::path& p) {
  return testsupport::ShellOutput("sha256sum '" + p.string() + "'").substr(0, 64);
}

// The configuration this build packed (texts and skin pictures), so the screenshots show the
// program as the user sees it; the store's test configuration when it is not there. A language
// ("CN") stands in for the one the shipped Base.dat names.
inline void LoadProgramConfig(const std::string& language = "") {
  ResetSoftCfgForTest();
  CfgSources sources = GetDefaultCfgSources();
  std::string baseDat = std::string(VANTOMIR_BINARY_DIR) + "/Base.dat";
  if (!language.empty()) {
    static testsupport::TempDir* dir = [] {
      auto* made = new testsupport::TempDir("basedat");
      testsupport::RemoveAtExit(made->path());
      return made;
    }();
    std::string text = testsupport::ReadString(baseDat);
    const size_t at = text.find("language=");
    if (at != std::string::npos) text.replace(at, text.find('\r', at) - at, "language=" + language);
    baseDat = *dir / "Base.dat";
    testsupport::WriteAll(baseDat, text);
  }
  sources.baseDatPath = CString::FromUtf8(baseDat);
  sources.archivePath = CString::FromUtf8(std::string(VANTOMIR_BINARY_DIR) + "/Recovery.dat");
  SetCfgSources(sources);
  CString error;
  if (!InitSoftCfg(error)) storetest::LoadConfig();
  InitUiFonts();
}

inline fs::path ShotDir() {
  const fs::path d = fs::path(VANTOMIR_BINARY_DIR) / "screenshots";
  fs::create_directories(d);
  return d;
}

inline void Shot(QWidget* w, const char* name) {
  w->grab().save(QString::fromStdString((ShotDir() / name).string()));
}

inline void Pump(int ms = 20) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <class Pred>
inline bool PumpUntil(Pred p, int ms = 120000) {
  QElapsedTimer t;
  t.start();
  while (!p()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void Click(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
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

inline std::string g_target;
inline BOOL ScriptedFolder(CString& path, const CString&) {
  path = CString::FromUtf8(g_target);
  return TRUE;
}

inline std::vector<std::string> g_messages;
inline BOOL RecordMessage(const CString& text, const CString&, const CString&) {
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

  // The page in its host, as the main window makes them, and the job started on img as the
  // device page starts it, showing found files while scanning.
  void StartScan(CHostDlg& host, CFdrexDlg& page, const std::string& img) {
    host.resize(940, 640);
    host.Create();
    host.show();
    page.Create();
    page.MoveWindow(0, 0, 940, 640);
    host.page = &page;
    ScanMainWindow = host.GetSafeHwnd();
    TheFileStore().SetMainWindow(host.GetSafeHwnd());
    PartInfo src = MemorySource(img, fs::file_size(img) / 512);
    src.kind = PART_KIND_IMAGE;
    src.diskNumber = IMAGE_DISK_NUMBER;
    src.sourcePath = src.devicePath;
    src.caption = u"vol.img";
    auto job = std::make_shared<DeepScanJob>();
    job->source = src;
    job->param = DefaultDeepScanParam(src, MODE_DEEP);
    job->param.options[OPT_SHOW_WHILE_SCANNING] = 1;
    job->showWhileScanning = showWhileScanning_;
    page.Panel().ShowJob(job);
    page.SetLayout(RESULT_LAYOUT_SCANNING);
    page.SelectView(VIEW_BY_PATH);
    page.ResetResultPage(TRUE);
    ScanState& word = page.Panel().State();
    EXPECT_EQ(word.load(), SCAN_RUNNING);
    ASSERT_TRUE(StartDeepScan(job));
  }

  // Whether the page reached its results with every job thread gone.
  static bool WaitForResults(CFdrexDlg& page) {
    return PumpUntil([&] { return page.GetLayout() == RESULT_LAYOUT_RESULTS && LiveThreadCount.load() == 0; },
                     20000);
  }

  // The first volume root of the pane's folder tree and its store key; null when none.
  static HTREEITEM VolumeRoot(CExplorerTreeCtrl& tree, DWORD* key) {
    for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r))
      if (tree.GetItemKey(r, key) && *key >= FIRST_PART_SOURCE) return r;
    return nullptr;
  }

  HTREEITEM ChildNamed(CExplorerTreeCtrl& tree, HTREEITEM parent, const char* prefix) {
    for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
      if (tree.GetItemText(c).ToUtf8().rfind(prefix, 0) == 0) return c;
    return nullptr;
  }

  testsupport::TempDir temp_{"resultpage"};
  fs::path dir_;
  std::vector<Original> originals_;
  // The job's classified tabs, as the device page decides them for the source.
  BOOL showWhileScanning_ = FALSE;
  SelectFolderHook oldFolder_ = nullptr;
  MessageDlgHook oldMessage_ = nullptr;
};

}  // namespace resulttest
