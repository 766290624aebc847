// Save progress on the scan-status panel against a real deep scan: a save begun while the reader
// reads holds the end of the scan back until it is done (the end frees what a save reads), and
// Save pressed while the end of the scan runs is refused, saying why, without saving anything.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <optional>

#include "core/config.h"
#include "core/uihooks.h"
#include "dialogs/scanprogressdlg.h"
#include "platform/msgdlg.h"
#include "scan/foundsource.h"
#include "scan/savegate.h"
#include "scan/scantestutil.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"

namespace {

using namespace std::chrono_literals;

std::vector<CString> g_messages;
BOOL RecordMessage(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text);
  return FALSE;
}
std::function<BOOL()> g_save;
BOOL ScriptedSave() { return g_save(); }
std::atomic<int> g_endDiskScans{0};

class ScanPanelSave : public testing::Test {
 protected:
  void SetUp() override {
    storetest::LoadConfig();
    g_messages.clear();
    g_endDiskScans = 0;
    SetMessageDlgHook(&RecordMessage);
    SetSaveScanDataFn(&ScriptedSave);
    m_hooks = GetUpperLayerHooks();
    UpperLayerHooks counting = m_hooks;
    // The end of the scan empties the preview queue when it frees the scan's tables.
    counting.clearPreviewQueue = [] { ++g_endDiskScans; };
    SetUpperLayerHooks(counting);
    InstallObserver(m_obs);
    ScanMainWindow = nullptr;
    m_device = std::make_shared<MemoryDevice>(std::vector<uint8_t>(SECTORS_PER_BLOCK * 512), "panel-save");
    RegisterMemoryDevice(kPath, m_device);
    m_job = MakeScanJob(MemorySource(kPath, SECTORS_PER_BLOCK), MODE_DEEP, ObserverWatch());
  }
  void TearDown() override {
    m_release = true;
    m_device->ReleaseStall();
    WaitScanEnd();
    SetSaveScanDataFn(nullptr);
    SetMessageDlgHook(nullptr);
    SetUpperLayerHooks(m_hooks);
    RegisterMemoryDevice(kPath, nullptr);
    ReleaseAllSectorInfo();
  }

  static constexpr const char* kPath = "mem:panel-save";
  std::shared_ptr<MemoryDevice> m_device;
  ScanObserver m_obs;
  UpperLayerHooks m_hooks;
  std::atomic<bool> m_release{false};  // lets the held end of the scan go on
  std::shared_ptr<DeepScanJob> m_job;
};

TEST_F(ScanPanelSave, SaveAndTheEndOfTheScanNeverOverlap) {
  CScanProgressDlg panel(nullptr);
  panel.Create();
  panel.ShowJob(m_job);
  panel.ResetPanel();
  EXPECT_FALSE(panel.m_btnSave.IsWindowEnabled()) << "no save before the scan's setup opens them";
  std::atomic<bool> inEnd{false};
  m_obs.onEnd = [&] {
    inEnd = true;
    WaitFor([&] { return m_release.load(); });
  };
  m_device->Stall(kScanReads);
  ASSERT_TRUE(StartDeepScan(m_job));
  ASSERT_TRUE(WaitFor([&] { return m_device->StalledReads() >= 1; }));
  panel.OnTimer(1);  // the panel's tick offers Save now
  ASSERT_TRUE(panel.m_btnSave.IsWindowEnabled());

  // Save pressed while the last block is read; reading ends while the save runs.
  int saves = 0;
  g_save = [&] {
    ++saves;
    EXPECT_EQ(panel.State().load(), SCAN_PAUSED);
    m_device->ReleaseStall();
    EXPECT_TRUE(WaitFor([] { return testsupport::CurrentRun().readerFinished.load() == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(g_endDiskScans.load(), 0) << "the end of the scan freed the tables the save reads";
    return TRUE;
  };
  panel.m_btnSave.click();
  QApplication::processEvents();
  EXPECT_EQ(saves, 1);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages.back(), GetLangText(u"SaveScanOK"));
  EXPECT_EQ(panel.State().load(), SCAN_RUNNING);

  // The end of the scan goes on once the save is done. Save is offered no more, and a press
  // that arrives all the same saves nothing.
  ASSERT_TRUE(WaitFor([&] { return inEnd.load(); }));
  EXPECT_EQ(g_endDiskScans.load(), 1);
  panel.OnTimer(1);
  EXPECT_FALSE(panel.m_btnSave.IsWindowEnabled());
  panel.SendMessage(WM_COMMAND, 1106);
  EXPECT_EQ(saves, 1);
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages.back(), GetLangText(u"SaveScanErrEnded"));
  m_release = true;
  ASSERT_TRUE(WaitScanEnd());
}

// The exit question's road: a hold keeps the end of the scan back while the user is asked, so a
// scan that read to its end meanwhile is still saved; a save that fails leaves it paused, saves
// open, and a later save goes through.
TEST_F(ScanPanelSave, AScanReadToItsEndWhileHeldIsSavedAndAFailedSaveLeavesItPaused) {
  CScanProgressDlg panel(nullptr);
  panel.Create();
  panel.ShowJob(m_job);
  panel.ResetPanel();
  m_device->Stall(kScanReads);
  ASSERT_TRUE(StartDeepScan(m_job));
  ASSERT_TRUE(WaitFor([&] { return m_device->StalledReads() >= 1; }));
  std::optional<ProgressSaveHold> hold;
  hold.emplace();
  ASSERT_TRUE(hold->Held());
  m_device->ReleaseStall();
  ASSERT_TRUE(WaitFor([] { return testsupport::CurrentRun().readerFinished.load() == 1; }));

  int saves = 0;
  bool succeed = false;
  g_save = [&] {
    ++saves;
    EXPECT_EQ(panel.State().load(), SCAN_PAUSED);
    return succeed ? TRUE : FALSE;
  };
  EXPECT_FALSE(panel.SaveProgress());
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(panel.State().load(), SCAN_PAUSED);
  hold.reset();
  EXPECT_TRUE(panel.CanSaveProgress());
  EXPECT_EQ(g_endDiskScans.load(), 0) << "the end of the scan freed what a save reads";
  succeed = true;
  EXPECT_TRUE(panel.SaveProgress());
  EXPECT_EQ(saves, 2);
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages.back(), GetLangText(u"SaveScanOK"));
  // Paused as it was before that save; its end waits until it goes on.
  EXPECT_EQ(panel.State().load(), SCAN_PAUSED);
  EXPECT_EQ(g_endDiskScans.load(), 0);
  panel.ResumeJob();
  m_release = true;
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(g_endDiskScans.load(), 1);
}

}  // namespace
