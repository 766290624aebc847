// The result page's parts on their own: the panel's status texts and state word, the
// recovery options' folder checks, the finished dialog's layouts, the page geometry and the
// pane's splitter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <regex>

#include "core/config.h"
#include "core/timetext.h"
#include "dialogs/fdrdlg.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "dialogs/scanprogressdlg.h"
#include "parsefilesystem/analysiscounts.h"
#include "platform/msgbus.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "realskin.h"
#include "scan/deepscan.h"
#include "scan/recoverjob.h"
#include "scan/recoverwrite.h"
#include "scan/savegate.h"
#include "sources/device.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"
#include "support/tempdir.h"

namespace {

struct Rec {
  ProgressRecord r{};
  explicit Rec(DWORD kind) { r.kind = kind; }
  template <typename T>
  Rec& At(size_t offset, T v) {
    std::memcpy(reinterpret_cast<BYTE*>(&r) + offset, &v, sizeof v);
    return *this;
  }
};

}  // namespace

TEST(ScanStatusTest, RecordsShowByKind) {
  AddLangLine(u"RecoverImmediately:now");
  AddLangLine(u"RecoverWait:wait");
  AddLangLine(u"ScanRange:Range");
  AddLangLine(u"FindFileNum:Files");
  AddLangLine(u"CloneProgress:ok %s, bad %s, all %s, %u%%");
  AddLangLine(u"ScanMtsProgress:Scanned: %s of %s     MTS video fragments found: %u");
  LangTableLoaded = TRUE;
  const struct {
    const char* name;
    ProgressRecord record;
    bool mustScanEnd, shown;
    const char16_t* first;
    int bar;
  } cases[] = {
      {"scan", Rec(2).At<UINT64>(8, 8192).At<UINT64>(16, 4096).At<DWORD>(24, 3).r, false, true, u"now", 50},
      {"scan, must end", Rec(2).At<UINT64>(8, 8192).At<UINT64>(16, 4096).r, true, true, u"wait", 50},
      {"scan of 2048 sectors: no bar", Rec(2).At<UINT64>(8, 2048).At<UINT64>(16, 1000).r, false, true, u"now",
       -1},
      {"done past total", Rec(2).At<UINT64>(8, 8192).At<UINT64>(16, 9000).r, false, true, u"now", 100},
      {"scan save, no total", Rec(8).At<DWORD>(8, 5).r, false, true, nullptr, -1},
      {"scan save", Rec(8).At<DWORD>(8, 3).At<DWORD>(12, 4).r, false, true, nullptr, 75},
      {"video, no total", Rec(12).r, false, true, nullptr, -1},
      {"clone", Rec(14).At<DWORD>(8, 1).At<DWORD>(12, 1).At<DWORD>(16, 4).r, false, true, nullptr, 50},
      {"file copy is not the panel's", Rec(3).r, false, false, nullptr, -1},
  };
  for (const auto& c : cases) {
    const ScanStatusView v = RenderScanStatus(c.record, c.mustScanEnd);
    EXPECT_EQ(v.shown, c.shown) << c.name;
    EXPECT_EQ(v.barPos, c.bar) << c.name;
    if (c.first) {
      EXPECT_EQ(v.first, c.first) << c.name;
    }
  }
  const ScanStatusView scan =
      RenderScanStatus(Rec(2).At<UINT64>(8, 8192).At<UINT64>(16, 4096).At<DWORD>(24, 3).r, false);
  EXPECT_EQ(scan.second.Left(34), u"Range: 2(MB)/4(MB)     Files: 3   ");
  // While the scan lists files the count is what the tree lists, not the signature hits; the
  // MTS fragment count stays the record's.
  const ScanStatusView listed =
      RenderScanStatus(Rec(2).At<UINT64>(8, 8192).At<UINT64>(16, 4096).At<DWORD>(24, 64).r, false, 4);
  EXPECT_EQ(listed.second.Left(34), u"Range: 2(MB)/4(MB)     Files: 4   ");
  const ScanStatusView mts = RenderScanStatus(Rec(13).At<UINT64>(8, 8192).At<DWORD>(24, 64).r, false, 4);
  EXPECT_NE(mts.second.Find(u"64"), -1) << mts.second.ToUtf8();
  // A clone that has handled nothing yet succeeds at 100 %; its sizes count 8 MiB a block.
  const ScanStatusView idle = RenderScanStatus(Rec(14).At<DWORD>(16, 4).r, false);
  EXPECT_NE(idle.first.Find(u"100%"), -1) << idle.first.ToUtf8();
  const ScanStatusView one = RenderScanStatus(Rec(14).At<DWORD>(8, 128).At<DWORD>(16, 128).r, false);
  EXPECT_NE(one.first.Find(GetSizeText(128ULL * 8388608)), -1) << one.first.ToUtf8();
}

// The parsers' counts of what they listed reach the panel each in its own place: three files, two
// folders, one deleted file and no deleted folder read as such, not shifted one counter along.
TEST(ScanStatusTest, TheParsersCountsShowInTheirPlaces) {
  for (const char16_t* line : {u"WaitParseData:reading", u"FindFileNum:Files", u"DirFind:Folders",
                               u"FindDelFile:Deleted files", u"FindDelDir:Deleted folders"})
    AddLangLine(line);
  LangTableLoaded = TRUE;
  ClearProgress();
  ResetAnalysisCounts();
  FileInfo entry{};
  for (WORD kind : {KIND_FILE, KIND_FILE, KIND_FOLDER, KIND_FOLDER, KIND_DELETED_FILE, KIND_FILE}) {
    ClearProgress();  // each count finds the shared record free, so the last one is published
    entry.SetKind(kind);
    CountListedEntry(entry);
  }
  ProgressRecord taken{};
  ASSERT_TRUE(TakeProgress(&taken));
  const ScanStatusView v = RenderScanStatus(taken, false);
  EXPECT_EQ(v.first, u"reading");
  // Files found are every file, deleted or not, as the scan's line counts them.
  EXPECT_EQ(v.second.ToUtf8(), "Files: 4   Folders: 2       Deleted files: 1   Deleted folders: 0");

  // On the panel the line follows what the parsers listed, also while the scan is paused and no
  // newer copy of the counts is taken: it never stays at an older count than the tree's.
  AddLangLine(u"ScanPausedRecover:paused");
  CScanProgressDlg panel(nullptr);
  panel.Create();
  panel.ResetPanel();
  ClearProgress();
  ASSERT_TRUE(PublishProgress(&taken));
  panel.OnTimer(1);
  EXPECT_EQ(panel.m_txtSecond.GetText().ToUtf8(), v.second.ToUtf8());
  ASSERT_TRUE(panel.PauseJob());
  entry.SetKind(KIND_FILE);
  for (int i = 0; i < 7; ++i) CountListedEntry(entry);
  panel.OnTimer(1);
  EXPECT_EQ(panel.m_txtSecond.GetText().ToUtf8(),
            "Files: 11   Folders: 2       Deleted files: 1   Deleted folders: 0");
  EXPECT_EQ(panel.m_txtFirst.GetText().ToUtf8(), "paused");
  ClearProgress();
  ResetAnalysisCounts();
}

// While the scan lists its results, "Files found" counts one thing whatever line shows it: the
// files the tree lists, deleted ones too, with those the parsers listed that it does not hold
// yet. A volume going to the tree is not counted twice meanwhile, and a volume parsed mid-scan
// moves the figure on from the tree's.
TEST(ScanStatusTest, FilesFoundCountTheTreeAndWhatTheParsersListedForIt) {
  storetest::LoadConfig();
  for (const char16_t* line :
       {u"WaitParseData:reading", u"FindFileNum:Files", u"DirFind:Folders", u"FindDelFile:Deleted files",
        u"FindDelDir:Deleted folders", u"ScanRange:Range"})
    AddLangLine(line);
  LangTableLoaded = TRUE;
  DeepScanParam param = DefaultDeepScanParam(PartInfo(), MODE_DEEP);
  param.options[OPT_SHOW_WHILE_SCANNING] = 1;
  SetStoredDeepScanParam(param);
  FileStore& store = TheFileStore();
  store.Reset(nullptr, FALSE);
  ClearProgress();
  ResetAnalysisCounts();
  CScanProgressDlg panel(nullptr);
  panel.Create();
  panel.ResetPanel();
  auto list = [](std::initializer_list<WORD> kinds) {
    FileInfo entry{};
    for (WORD kind : kinds) {
      ClearProgress();  // the last count is published
      entry.SetKind(kind);
      CountListedEntry(entry);
    }
  };
  auto figure = [&panel] {
    panel.OnTimer(1);
    const std::string line = panel.m_txtSecond.GetText().ToUtf8();
    std::smatch m;
    return std::regex_search(line, m, std::regex("Files: ([0-9]+)")) ? std::stol(m[1]) : -1L;
  };

  // The volumes at the start: two files and three deleted ones listed, none in the tree yet.
  list({KIND_FILE, KIND_DELETED_FILE, KIND_FOLDER, KIND_DELETED_FILE, KIND_FILE, KIND_DELETED_FILE});
  EXPECT_EQ(figure(), 5);
  {
    const AnalysisHandOver handOver;
    PartInfo p;
    p.fsCode = FS_FAT32;
    p.AddStandardFolders();
    for (DWORD i = 0; i < 5; ++i)
      storetest::Add(p, 10 + i, ROOT_FOLDER_INDEX, i < 2 ? KIND_FILE : KIND_DELETED_FILE, u"f", 100);
    p.LinkFolders(FALSE);
    ASSERT_GT(store.AddPartSource(nullptr, p, FALSE), 0u);
    EXPECT_EQ(store.ListedFileCount(), 5u);
    EXPECT_EQ(figure(), 5) << "the volume going to the tree is counted twice";
  }
  // The scan's own line: the same figure, not its signature hits.
  ClearProgress();
  ASSERT_TRUE(PublishProgress(&Rec(2).At<UINT64>(8, 8192).At<UINT64>(16, 4096).At<DWORD>(24, 40).r));
  EXPECT_EQ(figure(), 5);
  // A lost volume met mid-scan: its parse goes on from there.
  list({KIND_FILE, KIND_DELETED_FILE});
  EXPECT_EQ(figure(), 7);
  EXPECT_EQ(panel.m_txtFirst.GetText().ToUtf8(), "reading");

  store.Reset(nullptr, FALSE);
  ClearProgress();
  ResetAnalysisCounts();
  ForgetStoredDeepScanParam();
}

// The parse line's figures are one snapshot: a store that does not hold yet what the record counts
// (6 of the parse's 7,784 deleted files still on their way) never shows fewer files found than the
// deleted files beside them.
TEST(ScanStatusTest, TheParseLineNeverShowsFewerFilesThanDeletedFiles) {
  for (const char16_t* line : {u"WaitParseData:reading", u"FindFileNum:Files", u"DirFind:Folders",
                               u"FindDelFile:Deleted files", u"FindDelDir:Deleted folders"})
    AddLangLine(line);
  LangTableLoaded = TRUE;
  const auto record = Rec(1).At<DWORD>(8, 6).At<DWORD>(12, 10).At<DWORD>(16, 7784).At<DWORD>(20, 0).r;
  for (const long listed : {-1L, 7778L, 7790L, 9000L}) {
    const std::string line = RenderScanStatus(record, false, listed).second.ToUtf8();
    std::smatch files, deleted;
    ASSERT_TRUE(std::regex_search(line, files, std::regex("Files: ([0-9]+)"))) << line;
    ASSERT_TRUE(std::regex_search(line, deleted, std::regex("Deleted files: ([0-9]+)"))) << line;
    EXPECT_GE(std::stol(files[1]), std::stol(deleted[1])) << line;
    EXPECT_EQ(std::stol(files[1]), std::max(listed, 7790L)) << line;
  }
}

// The video and image lines are language texts filled with sizes and counts.
TEST(ScanStatusTest, VideoAndImageLinesFillTheLanguageTexts) {
  for (const char16_t* line :
       {u"ScanMtsWait:mts", u"ScanMtsProgress:%s of %s, %u pieces", u"VideoRebuildWait:rebuilding",
        u"VideoRebuildCount:%u of %u", u"CloneProgress:ok %s, bad %s, all %s, %u%%"})
    AddLangLine(line);
  LangTableLoaded = TRUE;
  const ScanStatusView mts =
      RenderScanStatus(Rec(13).At<UINT64>(8, 8192).At<UINT64>(16, 4096).At<DWORD>(24, 7).r, false);
  EXPECT_EQ(mts.first, u"mts");
  EXPECT_EQ(mts.second.Left(30), u"2.00(MB) of 4.00(MB), 7 pieces");
  const ScanStatusView video = RenderScanStatus(Rec(12).At<DWORD>(8, 3).At<DWORD>(12, 4).r, false);
  EXPECT_EQ(video.first, u"rebuilding");
  EXPECT_EQ(video.second, u"3 of 4");
  const ScanStatusView clone =
      RenderScanStatus(Rec(14).At<DWORD>(8, 3).At<DWORD>(12, 1).At<DWORD>(16, 8).r, false);
  EXPECT_EQ(clone.first, u"ok 24.00(MB), bad 8.00(MB), all 64.00(MB), 75%");
}

TEST(ScanPanelTest, PauseOnlyARunningJobAndStandStillWhilePaused) {
  CScanProgressDlg panel(nullptr);
  panel.Create();
  panel.ResetPanel();
  EXPECT_EQ(panel.State().load(), SCAN_RUNNING);
  EXPECT_TRUE(panel.PauseJob());
  EXPECT_EQ(panel.State().load(), SCAN_PAUSED);
  EXPECT_FALSE(panel.PauseJob());
  // While paused the timer leaves the record for others and the animation stands.
  ClearProgress();
  PublishProgress(Rec(2).At<UINT64>(8, 8192).r);
  const int frame = panel.AnimationFrame();
  panel.OnTimer(1);
  EXPECT_EQ(PeekProgressKind(), DWORD(PROGRESS_DEEP_SCAN));
  EXPECT_EQ(panel.AnimationFrame(), frame);
  // Nor does a repaint for another reason (a line's new text, the window uncovered) move it.
  panel.RedrawBackground();
  panel.grab();
  EXPECT_EQ(panel.AnimationFrame(), frame);
  EXPECT_TRUE(panel.ResumeJob());
  EXPECT_EQ(panel.State().load(), SCAN_RUNNING);
  panel.OnTimer(1);
  EXPECT_EQ(PeekProgressKind(), DWORD(PROGRESS_EMPTY));
  // Save progress only once the scan's setup opened its saves, and until the end of the scan
  // closes them (a scan paused after its reading ended is still saved whole).
  testsupport::CurrentRun().readerFinished = 0;
  EXPECT_FALSE(panel.CanSaveProgress());
  OpenProgressSaves();
  EXPECT_TRUE(panel.CanSaveProgress());
  testsupport::CurrentRun().readerFinished = 1;
  EXPECT_TRUE(panel.CanSaveProgress());
  testsupport::CurrentRun().readerFinished = 0;
  panel.State() = SCAN_FINISHED;
  EXPECT_FALSE(panel.CanSaveProgress());
  CloseProgressSaves();
  EXPECT_FALSE(panel.PauseJob());
  EXPECT_EQ(panel.State().load(), SCAN_FINISHED);
}

namespace {
UINT64 g_free = 0;
DWORD g_where = TARGET_OK;
bool g_exists = true;  // "/x/new"; "/" and "/x" always exist
bool g_makeOk = true;
std::vector<std::string> g_checked, g_made;
SaveDirChecks FakeChecks() {
  return {[](const CString& f) { return f == u"/" || f == u"/x" || (g_exists && f == u"/x/new"); },
          [](const CString&) { return g_free; },
          [](const CString& f, const PartInfo&) {
            g_checked.push_back(f.ToUtf8());
            return g_where;
          },
          [](const CString& f) {
            g_made.push_back(f.ToUtf8());
            return g_makeOk;
          }};
}
}  // namespace

TEST(SaveParamTest, FolderChecks) {
  using Paths = std::vector<std::string>;
  const struct {
    const char* name;
    const char16_t* folder;
    bool exists, makeOk;
    DWORD where;
    UINT64 bytes, free;
    const char16_t* refusal;
    Paths checked, made;
  } cases[] = {
      {"empty", u"", true, true, TARGET_OK, 0, 0, u"NeedSaveDir", {}, {}},
      {"on the source disk",
       u"/x/new",
       true,
       true,
       TARGET_ON_SOURCE,
       0,
       0,
       u"SaveDirInRecoverPart",
       {"/x/new"},
       {}},
      {"cannot be examined", u"/x/new", true, true, TARGET_UNREADABLE, 0, 0, u"SaveDirErr", {"/x/new"}, {}},
      {"1,000 bytes need 1,030",
       u"/x/new",
       true,
       true,
       TARGET_OK,
       1000,
       1029,
       u"SavePartSmall",
       {"/x/new"},
       {}},
      {"1,030 free is enough", u"/x/new", true, true, TARGET_OK, 1000, 1030, u"", {"/x/new"}, {}},
      {"99 bytes pass anything", u"/x/new", true, true, TARGET_OK, 99, 1, u"", {"/x/new"}, {}},
      {"free space unknown", u"/x/new", true, true, TARGET_OK, 1 << 30, 0, u"", {"/x/new"}, {}},
      // A missing folder: the folder above it is checked first, then it is made and checked.
      {"missing: made", u"/x/new", false, true, TARGET_OK, 0, 0, u"", {"/x", "/x/new"}, {"/x/new"}},
      {"missing on the source: never made",
       u"/x/new",
       false,
       true,
       TARGET_ON_SOURCE,
       0,
       0,
       u"SaveDirInRecoverPart",
       {"/x"},
       {}},
      {"missing, its place unreadable: never made",
       u"/x/new",
       false,
       true,
       TARGET_UNREADABLE,
       0,
       0,
       u"SaveDirErr",
       {"/x"},
       {}},
      {"missing and cannot be made",
       u"/x/new",
       false,
       false,
       TARGET_OK,
       0,
       0,
       u"SuiSaveDirNotMade",
       {"/x"},
       {"/x/new"}},
      {"relative path", u"x/new", false, true, TARGET_OK, 0, 0, u"SuiSaveDirNotMade", {}, {}},
  };
  for (const auto& c : cases) {
    g_exists = c.exists;
    g_makeOk = c.makeOk;
    g_where = c.where;
    g_free = c.free;
    g_checked.clear();
    g_made.clear();
    EXPECT_EQ(SaveDirRefusal(c.folder, c.bytes, PartInfo(), FakeChecks()), c.refusal) << c.name;
    EXPECT_EQ(g_checked, c.checked) << c.name;
    EXPECT_EQ(g_made, c.made) << c.name;
  }
}

// On a real disk: a typed folder the check made and then refused (too little room) goes again
// with the folders made above it; one that the check made and kept is named as made.
TEST(SaveParamTest, ARefusedFolderTheCheckMadeIsRemoved) {
  testsupport::TempDir root("saveparam");
  SaveDirChecks checks = DefaultSaveDirChecks();
  checks.targetCheck = [](const CString&, const PartInfo&) { return DWORD(TARGET_OK); };
  checks.freeBytes = [](const CString&) { return g_free; };
  const CString typed = CString::FromUtf8(root / "a/b/c");
  CString made;
  g_free = 1;
  EXPECT_EQ(SaveDirRefusal(typed, 1000, PartInfo(), checks, &made), CString(u"SavePartSmall"));
  EXPECT_FALSE(std::filesystem::exists(root / "a"));
  EXPECT_TRUE(std::filesystem::is_directory(root.path()));
  EXPECT_TRUE(made.IsEmpty());
  g_free = 0;
  EXPECT_EQ(SaveDirRefusal(typed, 1000, PartInfo(), checks, &made), CString());
  EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/c"));
  EXPECT_EQ(made, CString::FromUtf8(root / "a"));
  EXPECT_EQ(SaveDirRefusal(typed, 1000, PartInfo(), checks, &made), CString());
  EXPECT_TRUE(made.IsEmpty()) << "nothing made the second time";
}

TEST(SaveParamTest, PoliciesStayAtTheirStartWithoutTheAdvancedPart) {
  SetCfgValue(SoftCfgTable, u"Default-ShowSaveSet:", u"0");
  CSaveParamDlg dlg(nullptr);
  dlg.m_checks = FakeChecks();
  g_exists = true;
  g_where = TARGET_OK;
  g_free = 0;
  QTimer::singleShot(0, [&] {
    EXPECT_FALSE(dlg.m_btnAdvanced.isVisible());
    EXPECT_EQ(dlg.GetTitle(), GetLangText(u"RfRecoverOptions"));
    dlg.m_edtFolder.SetWindowText(u"/x/new");
    dlg.SendMessage(WM_COMMAND, IDOK);
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_nExistingPolicy, DWORD(EXISTING_NEW_NAME)) << "a taken name is kept, not replaced";
  EXPECT_EQ(dlg.m_nReadErrorMode, 1u);
  EXPECT_EQ(LastRecoverDir, u"/x/new");
  // The advanced part adds 195 pixels and takes them away again; expanded, its groups stand
  // between the folder and the buttons, which stay at the bottom.
  const int h = dlg.height();
  const QRect ok = dlg.m_btnOk.geometry();
  dlg.OnBnClickedAdvanced();
  EXPECT_EQ(dlg.height(), h + SAVEPARAM_ADVANCED_PX);
  EXPECT_GT(dlg.m_grpExisting.y(), dlg.m_txtWarning.geometry().bottom());
  EXPECT_GT(dlg.m_grpReadError.y(), dlg.m_grpExisting.geometry().bottom());
  EXPECT_GT(dlg.m_radios[5].y(), dlg.m_grpReadError.y());
  EXPECT_LT(dlg.m_radios[5].geometry().bottom(), dlg.m_grpReadError.geometry().bottom());
  for (const QWidget* button :
       {(QWidget*)&dlg.m_btnOk, (QWidget*)&dlg.m_btnCancel, (QWidget*)&dlg.m_btnAdvanced}) {
    EXPECT_GT(button->y(), dlg.m_grpReadError.geometry().bottom());
    EXPECT_EQ(h - ok.bottom(), dlg.height() - button->geometry().bottom()) << "as far from the bottom";
  }
  dlg.OnBnClickedAdvanced();
  EXPECT_EQ(dlg.height(), h);
  EXPECT_EQ(dlg.m_btnOk.geometry(), ok);
  EXPECT_GT(dlg.m_grpExisting.y(), h) << "out of sight again";
}

// The existing-name choice the user sees is what the job gets: replace, or a free name; "ask"
// is not offered.
TEST(SaveParamTest, ExistingNameRadiosGiveThePolicy) {
  SetCfgValue(SoftCfgTable, u"Default-ShowSaveSet:", u"1");
  g_exists = true;
  g_where = TARGET_OK;
  g_free = 0;
  const struct {
    int radio;  // index of 1022-1024
    DWORD policy;
  } cases[] = {{1, EXISTING_OVERWRITE}, {2, EXISTING_NEW_NAME}};
  for (const auto& c : cases) {
    CSaveParamDlg dlg(nullptr);
    dlg.m_checks = FakeChecks();
    QTimer::singleShot(0, [&] {
      dlg.OnBnClickedAdvanced();
      EXPECT_FALSE(dlg.m_radios[0].isVisible());
      EXPECT_TRUE(dlg.m_radios[1].isVisible() && dlg.m_radios[2].isVisible());
      EXPECT_LT(dlg.m_radios[1].geometry().bottom(), dlg.m_radios[2].geometry().top());
      EXPECT_TRUE(dlg.m_radios[2].GetCheck()) << "keeping both is the start value";
      EXPECT_FALSE(dlg.m_radios[1].GetCheck());
      EXPECT_EQ(dlg.m_radios[2].GetWindowText(), GetLangText(u"SaveNewName"));
      dlg.m_radios[c.radio].click();
      dlg.m_edtFolder.SetWindowText(u"/x/new");
      dlg.SendMessage(WM_COMMAND, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_nExistingPolicy, c.policy) << c.radio;
  }
}

// The read-error radios say what the recovery does, with the program's own texts that the
// headless tool prints too, and the one clicked is the mode the job gets.
TEST(SaveParamTest, ReadErrorRadiosGiveTheModeTheyDescribe) {
  realskin::LoadEnglish();
  realskin::Install();
  SetCfgValue(SoftCfgTable, u"Default-ShowSaveSet:", u"1");
  g_exists = true;
  g_where = TARGET_OK;
  g_free = 0;
  for (DWORD mode : {READERR_CLEAR, READERR_KEEP, READERR_IGNORE}) {
    SCOPED_TRACE(mode);
    const CString text = GetLangText(ReadErrorModeTextKey(mode));
    EXPECT_FALSE(text.IsEmpty());
    CSaveParamDlg dlg(nullptr);
    dlg.m_checks = FakeChecks();
    QTimer::singleShot(0, [&] {
      dlg.OnBnClickedAdvanced();
      EXPECT_EQ(dlg.m_radios[3 + mode].GetWindowText(), text);
      EXPECT_TRUE(dlg.m_radios[3 + READERR_DEFAULT].GetCheck());
      if (mode == READERR_DEFAULT)
        dlg.grab().save(
            QString::fromStdString(std::string(VANTOMIR_BINARY_DIR) + "/recover-options-dialog.png"));
      dlg.m_radios[3 + mode].click();
      dlg.m_edtFolder.SetWindowText(u"/x/new");
      dlg.SendMessage(WM_COMMAND, IDOK);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_nReadErrorMode, mode);
  }
}

TEST(RecoverFinishTest, LayoutBySizeOfTheRecovery) {
  const std::vector<NoticeLink> mixed = {
      {u"t1", u""}, {u"l1", u"https://a"}, {u"t2", u""}, {u"t3", u""}, {u"l2", u"https://b"}};
  const UINT64 MiB = 1 << 20;
  FinishLayout l = ComputeFinishLayout(20 * 100 * MiB, 20, mixed);  // fewer than 31 files
  EXPECT_EQ(l.width, 300);
  EXPECT_EQ(l.height, 145);
  l = ComputeFinishLayout(10 * MiB, 40, mixed);  // at most 16 MiB
  EXPECT_EQ(l.height, 145);
  l = ComputeFinishLayout(100 * MiB, 40, {});
  EXPECT_EQ(l.height, 145);
  l = ComputeFinishLayout(100 * MiB, 40, mixed);
  EXPECT_EQ(l.width, 400);
  EXPECT_EQ(l.height, 235);
  ASSERT_EQ(l.notices.size(), 5u);
  const int ids[] = {1061, 1054, 1062, 1063, 1055};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(l.notices[i].id, ids[i]);
    EXPECT_EQ(l.notices[i].rect.top, LONG(85 + 20 * i));
  }
  l = ComputeFinishLayout(100 * MiB, 40, {{u"only", u"https://c"}});
  EXPECT_EQ(l.height, 155);
  EXPECT_EQ(l.folderButton.left, (400 - 237) / 2);
  EXPECT_EQ(l.folderButton.top, 155 - 45);
}

// A summary of several lines (what was not written, and why) takes the wide form and pushes the
// notices and buttons down below its last line.
TEST(RecoverFinishTest, ASummaryOfSeveralLinesPushesTheRestDown) {
  const UINT64 MiB = 1 << 20;
  const std::vector<NoticeLink> two = {{u"t1", u""}, {u"l1", u"https://a"}};
  const FinishLayout one = ComputeFinishLayout(MiB, 3, two);
  for (const int height : {60, 120}) {
    SCOPED_TRACE(height);
    const FinishLayout l = ComputeFinishLayout(MiB, 3, two, height);
    EXPECT_EQ(l.width, FINISH_WIDE_WIDTH);
    EXPECT_EQ(l.summary.top, one.summary.top);
    EXPECT_EQ(l.summary.bottom - l.summary.top, height);
    EXPECT_EQ(l.summary.right, FINISH_WIDE_WIDTH - one.summary.left);
    EXPECT_EQ(l.height - l.summary.bottom, one.height - one.summary.bottom);
    EXPECT_GT(l.folderButton.top, l.summary.bottom);
    const FinishLayout big = ComputeFinishLayout(100 * MiB, 40, two, height);
    ASSERT_EQ(big.notices.size(), 2u);
    EXPECT_GT(big.notices[0].rect.top, big.summary.bottom);
    EXPECT_GT(big.folderButton.top, big.notices[1].rect.bottom);
  }
}

namespace {
std::vector<CString> g_finishBoxes;
BOOL RecordFinishBox(const CString& text, const CString&, const CString&) {
  g_finishBoxes.push_back(text);
  return FALSE;
}
bool g_openerStarts = false;
BOOL FakeOpener(const std::vector<std::string>&) { return g_openerStarts ? TRUE : FALSE; }
}  // namespace

// "Open the folder" with no program that shows folders says so, with the folder to go to; with
// one it stays quiet.
TEST(RecoverFinishTest, OpenFolderWithoutAFileManagerTellsWhereTheFilesAre) {
  testsupport::TempDir target("finishfolder");
  AddLangLine(u"DlNoFolderOpener:No folder program. Files are in:\\n%s");
  LangTableLoaded = TRUE;
  const CString oldDir = LastSaveDir;
  LastSaveDir = CString::FromUtf8(target.str());
  const MessageDlgHook oldBox = SetMessageDlgHook(&RecordFinishBox);
  const ShellSpawnFunc oldSpawn = SetShellSpawnFunc(&FakeOpener);
  CSupportSoftDlg dlg(nullptr);
  for (bool starts : {false, true}) {
    g_finishBoxes.clear();
    g_openerStarts = starts;
    dlg.OnBnClickedOpenFolder();
    if (starts) {
      EXPECT_TRUE(g_finishBoxes.empty());
    } else {
      ASSERT_EQ(g_finishBoxes.size(), 1u);
      EXPECT_GE(g_finishBoxes[0].Find(LastSaveDir), 0) << g_finishBoxes[0].ToUtf8();
    }
  }
  SetShellSpawnFunc(oldSpawn);
  SetMessageDlgHook(oldBox);
  LastSaveDir = oldDir;
}

TEST(ResultPageGeometryTest, TabsAndBottomRowByLayout) {
  const ResultPageGeometry g = ComputeResultGeometry(900, 600, RESULT_LAYOUT_RESULTS, 0, 5, true);
  const LONG tabX[] = {15, 515, 140, 265, 390};  // path, search, type, created, modified
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g.tabs[size_t(i)].left, tabX[i]) << i;
  EXPECT_TRUE(g.modeButtonsShown);
  EXPECT_EQ(g.paneRect.top, 35);
  EXPECT_EQ(g.paneRect.bottom, 35 + 600 - 5 - 78);
  EXPECT_EQ(g.recover.left, 900 - 96);
  EXPECT_EQ(g.back.left, 900 - 194);
  const ResultPageGeometry few = ComputeResultGeometry(900, 600, RESULT_LAYOUT_PROGRESS_TOP, 2, 67, false);
  EXPECT_EQ(few.tabs[1].left, 140);
  EXPECT_FALSE(few.tabPlaced[2]);
  EXPECT_TRUE(few.modeButtonsShown);
  const ResultPageGeometry scanning = ComputeResultGeometry(900, 600, RESULT_LAYOUT_SCANNING, 270, 5, false);
  EXPECT_FALSE(scanning.modeButtonsShown);
  EXPECT_EQ(scanning.back.left, 900 - 96);
}

TEST(ResultPaneTest, SplitterMovesOnlyWhenReleasedInside) {
  FileStore store;
  store.Reset(nullptr, FALSE);
  CFdrDlg pane(&store, VIEW_BY_PATH, nullptr);
  pane.Create();
  pane.resize(600, 400);
  pane.show();
  auto drag = [&](int fromX, int toX) {
    const QPointF from(fromX, 100), to(toX, 100);
    QMouseEvent press(QEvent::MouseButtonPress, from, pane.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, pane.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, pane.mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&pane, &press);
    QApplication::sendEvent(&pane, &move);
    QApplication::sendEvent(&pane, &release);
  };
  EXPECT_EQ(pane.GetSplitter(), PANE_SPLITTER_START);
  drag(PANE_SPLITTER_START + 7, 200);
  EXPECT_EQ(pane.GetSplitter(), 200);
  EXPECT_EQ(pane.m_tree.width(), 200);
  EXPECT_EQ(pane.m_list.x(), 210);
  drag(100, 300);  // not on the splitter: nothing moves
  EXPECT_EQ(pane.GetSplitter(), 200);
  drag(207, 4);  // outside the margin: no line is drawn, nothing moves
  EXPECT_EQ(pane.GetSplitter(), 200);
}

namespace {
std::vector<CString> g_asked;
BOOL g_answer = FALSE;
BOOL AnswerMessage(const CString& text, const CString&, const CString&) {
  g_asked.push_back(text);
  return g_answer;
}

class ViewChangeCounter : public QWidget, public CWnd {
 public:
  ViewChangeCounter() : CWnd(this) {}
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    count += msg == WM_STORE_VIEWCHANGED;
    return CWnd::WindowProc(msg, wParam, lParam);
  }
  int count = 0;
};
}  // namespace

// The page's caption names what is scanned; a whole disk has no caption of its own and is named
// by its disk and device.
TEST(ResultPageTest, CaptionNamesAWholeDisk) {
  storetest::LoadConfig();
  AddLangLine(u"RecoverDiskData:Recover disk");
  AddLangLine(u"RecoverPartData:Recover partition");
  FileStore store;
  store.Reset(nullptr, FALSE);
  CFdrexDlg page(nullptr, &store);
  page.Create();
  PartInfo disk;
  disk.kind = PART_KIND_DISK;
  disk.diskName = u"ATA Locked";
  disk.devicePath = u"/dev/sdb";
  disk.sectorCount = disk.deviceSectors = 131072;
  PartInfo volume = disk;
  volume.kind = PART_KIND_VOLUME;
  volume.caption = u"DATA (sdb1 FAT32)";
  volume.sectorCount = 2048;
  const std::pair<const PartInfo*, const char16_t*> cases[] = {
      {&disk, u"Recover disk ATA Locked (sdb)"}, {&volume, u"Recover partition DATA (sdb1 FAT32)"}};
  const int oldMode = RecoveryMode.exchange(MODE_DEEP);
  for (const auto& [source, caption] : cases) {
    testsupport::UseJobSource(*source);
    page.ResetResultPage(TRUE);
    EXPECT_EQ(page.m_txtCaption.GetText(), caption);
  }
  testsupport::UseJobSource(PartInfo());
  RecoveryMode = oldMode;
}

// A deep scan is shown before it starts and publishes anything: the page takes the caption and
// the list or thumbnail start from the job, the panel shows the job's own word and follows a
// pause made without it (a recovery job pauses the scan through scan/).
TEST(ResultPageTest, ANewScanIsShownFromItsJob) {
  storetest::LoadConfig();
  AddLangLine(u"RecoverPartData:Recover partition");
  AddLangLine(u"ContinueScan:Continue");
  AddLangLine(u"PauseScan:Pause");
  FileStore store;
  store.Reset(nullptr, FALSE);
  CFdrexDlg page(nullptr, &store);
  page.Create();
  auto job = std::make_shared<DeepScanJob>();
  job->source.kind = PART_KIND_VOLUME;
  job->source.caption = u"CARD (sdc1 exFAT)";
  job->source.devicePath = u"/dev/sdc1";
  job->source.sectorCount = 2048;
  job->source.deviceSectors = 131072;
  job->mode = MODE_VIDEO;
  job->videoKind = VIDEOSCAN_MP4;
  job->state = SCAN_STOP;
  testsupport::UseJobSource(PartInfo());
  page.Panel().ShowJob(job);
  page.ResetResultPage(TRUE);
  EXPECT_EQ(page.m_txtCaption.GetText(), u"Recover partition CARD (sdc1 exFAT)");
  EXPECT_FALSE(page.m_btnListMode.IsWindowEnabled()) << "a video scan starts in the list";
  EXPECT_EQ(&page.Panel().State(), &job->state);
  EXPECT_EQ(job->state.load(), SCAN_RUNNING);
  EXPECT_TRUE(job->Pause());
  page.Panel().OnTimer(1);
  EXPECT_EQ(page.Panel().m_btnPause.GetWindowText(), u"Continue");
  job->Resume();
  page.Panel().OnTimer(1);
  EXPECT_EQ(page.Panel().m_btnPause.GetWindowText(), u"Pause");
  // Without a job the panel shows its own word.
  page.Panel().ShowJob(nullptr);
  EXPECT_EQ(&page.Panel().State(), &page.Panel().m_ScanState);
}

TEST(ResultPageTest, SelectionCountViewsAndBack) {
  storetest::LoadConfig();
  AddLangLine(u"SelAndSave:check and save");
  AddLangLine(u"SelFileCount:%u files, %s");
  AddLangLine(u"WaitScanMinute:keep scanning?");
  FileStore store;
  store.Reset(nullptr, FALSE);
  PartInfo p;
  p.fsCode = FS_FAT32;
  p.AddStandardFolders();
  storetest::Add(p, 10, 5, KIND_FILE, u"empty.txt", 0);
  storetest::Add(p, 11, 5, KIND_FILE, u"full.txt", 4096);
  p.LinkFolders(FALSE);
  store.AddPartSource(nullptr, p, FALSE);
  // A window that counts the store's view changes.
  ViewChangeCounter counterWnd;
  HWND counter = counterWnd.GetSafeHwnd();
  store.RegisterWindow(counter);
  CFdrexDlg page(nullptr, &store);
  page.Create();
  EXPECT_EQ(counterWnd.count, 1);  // the page starts on the path view
  page.SelectView(VIEW_BY_PATH);
  EXPECT_EQ(counterWnd.count, 1);  // the same view again: nothing told
  page.SelectView(VIEW_BY_TYPE);
  EXPECT_EQ(counterWnd.count, 2);
  EXPECT_EQ(store.CurrentView(), VIEW_BY_TYPE);
  page.SelectView(VIEW_BY_PATH);

  // Checked files of no size read as nothing selected, yet Recover gets their count.
  store.ToggleCheck(nullptr, 4, 10);
  EXPECT_EQ(page.m_txtSelection.GetText(), u"check and save");
  EXPECT_EQ(page.GetCheckedCount(), 1u);
  store.ToggleCheck(nullptr, 4, 11);
  EXPECT_EQ(page.GetCheckedCount(), 2u);
  EXPECT_EQ(page.GetCheckedBytes(), 4096u);
  EXPECT_EQ(page.m_txtSelection.GetText(), CString(u"2 files, ") + GetSizeText(4096));

  // Back: a paused job stops at once; a running one asks, and "Yes" keeps it scanning.
  int backs = 0;
  page.m_onShowDevicePage = [&] { ++backs; };
  MessageDlgHook old = SetMessageDlgHook(&AnswerMessage);
  g_asked.clear();
  page.Panel().ResetPanel();
  page.Panel().PauseJob();
  page.SendMessage(WM_COMMAND, 1000);
  EXPECT_EQ(page.Panel().State().load(), SCAN_STOP);
  EXPECT_EQ(backs, 1);
  EXPECT_TRUE(g_asked.empty());
  page.Panel().ResetPanel();
  g_answer = TRUE;
  page.SendMessage(WM_COMMAND, 1000);
  EXPECT_EQ(page.Panel().State().load(), SCAN_RUNNING);
  EXPECT_EQ(backs, 1);
  g_answer = FALSE;
  page.SendMessage(WM_COMMAND, 1000);
  EXPECT_EQ(page.Panel().State().load(), SCAN_STOP);
  EXPECT_EQ(backs, 2);
  EXPECT_EQ(g_asked.size(), 2u);
  SetMessageDlgHook(old);
}
