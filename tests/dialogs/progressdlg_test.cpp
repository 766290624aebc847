// The progress dialog: what each record kind shows, and the dialog following a fake job.
#include "dialogs/progressdlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <thread>

#include "ckctrl/testskin.h"
#include "core/config.h"
#include "core/scanshared.h"
#include "core/uihooks.h"
#include "parsefilesystem/enumerate.h"

namespace {

// Writes fields at the offsets the job writers use.
struct RecordBuilder {
  // Zero-initialised, so every field that At or Text does not write reads as zero; cases such as
  // "scan load, no total" rely on that.
  ProgressRecord r{};
  explicit RecordBuilder(DWORD kind) { r.kind = kind; }
  template <typename T>
  RecordBuilder& At(size_t offset, T v) {
    // Copies the value's bytes at a raw byte offset, so a field of any type lands where the record
    // layout puts it without regard to alignment.
    std::memcpy(reinterpret_cast<BYTE*>(&r) + offset, &v, sizeof v);
    return *this;
  }
  RecordBuilder& Text(size_t offset, const char16_t* s) {
    // Writes UTF-16 units two bytes apart up to the terminator but not the terminator itself,
    // which the zeroed record supplies.
    for (size_t i = 0; s[i]; ++i) At<char16_t>(offset + 2 * i, s[i]);
    return *this;
  }
};

}  // namespace

TEST(ProgressRenderTest, RecordsShowByKind) {
  AddLangLine(u"ScanRange:Range");
  AddLangLine(u"FindFileNum:Files");
  AddLangLine(u"NumberOfFiles:Count");
  // Set after the lines are added so the renderer takes its labels from this table.
  LangTableLoaded = TRUE;
  struct Case {
    const char* name;
    ProgressRecord record;
    bool shown, bar;
    int barPos;
  };
  // A barPos of -1 marks no position. A deep-scan total of 1000, or a copy under 1 MiB, gets none,
  // and a done count past the total stops at 100. For example, 3000 of 4096 gives 50, which
  // matches whole megabytes of 512-byte sectors (1 of 2).
  const Case cases[] = {
      {"deep scan, small total", RecordBuilder(2).At<UINT64>(8, 1000).At<UINT64>(16, 500).r, true, true, -1},
      {"deep scan", RecordBuilder(2).At<UINT64>(8, 4096).At<UINT64>(16, 3000).r, true, true, 50},
      {"deep scan, done past total", RecordBuilder(2).At<UINT64>(8, 8192).At<UINT64>(16, 9000).r, true, true,
       100},
      {"copy under 1 MiB", RecordBuilder(3).At<UINT64>(16, 1000).At<UINT64>(24, 10).r, true, true, -1},
      {"copy", RecordBuilder(3).At<UINT64>(16, 4 << 20).At<UINT64>(24, 1 << 20).r, true, true, 25},
      {"scan load, no total", RecordBuilder(7).At<DWORD>(8, 5).r, true, true, -1},
      {"scan save", RecordBuilder(8).At<DWORD>(8, 3).At<DWORD>(12, 4).r, true, true, 75},
      {"counts", RecordBuilder(1).At<DWORD>(8, 9).r, true, false, -1},
      {"texts", RecordBuilder(11).r, true, false, -1},
      {"unknown kind", RecordBuilder(12).r, false, true, -1},
  };
  for (const Case& c : cases) {
    ProgressView v = RenderProgress(c.record);
    EXPECT_EQ(v.shown, c.shown) << c.name;
    EXPECT_EQ(v.withBar, c.bar) << c.name;
    EXPECT_EQ(v.barPos, c.barPos) << c.name;
  }
  // The DWORD at 24 is the file count, shown as "Files: 7" beside the range.
  ProgressView scan =
      RenderProgress(RecordBuilder(2).At<UINT64>(8, 8192).At<UINT64>(16, 9000).At<DWORD>(24, 7).r);
  EXPECT_EQ(scan.rows[0], u"Range: 4(MB)/4(MB)     Files: 7     ");
  EXPECT_EQ(scan.titleKey, u"WaitScanData");
  ProgressView copy =
      RenderProgress(RecordBuilder(3).At<DWORD>(8, 10).At<DWORD>(12, 4).Text(48, u"photo.jpg").r);
  EXPECT_EQ(copy.rows[0], u"photo.jpg");
  EXPECT_EQ(copy.rows[2], u"Count:  4 / 10");
  // The volume just listed is named by its node; its drive letter means nothing here.
  AddLangLine(u"CurrPart:Device");
  ProgressView parts = RenderProgress(RecordBuilder(5)
                                          .At<DWORD>(8, 2)
                                          .At<char16_t>(12, u'C')
                                          .Text(offsetof(ProgressEnumRecord, deviceNode), u"/dev/sdb1")
                                          .r);
  EXPECT_EQ(parts.titleKey, u"WaitGetPartInfo");
  EXPECT_EQ(parts.rows[1], u"Device:  /dev/sdb1");
  // The texts at 136 and 392 fill rows 1 and 2, while the title and the first row keep what they
  // had.
  ProgressView texts = RenderProgress(RecordBuilder(11).Text(8, u"T").Text(136, u"one").Text(392, u"two").r);
  EXPECT_FALSE(texts.setTitle);
  EXPECT_FALSE(texts.setRow[0]);
  EXPECT_EQ(texts.rows[1], u"one");
  EXPECT_EQ(texts.rows[2], u"two");
}

namespace {

class ProgressDlgTest : public ::testing::Test {
 protected:
  // Each test gets the dialog skin and the installed dialog; TearDown clears the image lookup so
  // later tests do not draw with it.
  void SetUp() override {
    testskin::InstallDialogSkin();
    InstallProgressDlg();
  }
  void TearDown() override { SetSkinImageLookup(nullptr); }
};

}  // namespace

TEST_F(ProgressDlgTest, RowsMoveWhenTheKindGainsABar) {
  uint32_t state = SCAN_RUNNING;
  CProgressDlg dlg(&state, nullptr);
  ASSERT_TRUE(dlg.Create());
  EXPECT_TRUE(dlg.m_btnStop.isHidden());
  // PublishProgress hands one record to the dialog, and OnTimer(1) takes it at once instead of
  // waiting for the timer.
  ASSERT_TRUE(PublishProgress(RecordBuilder(1).At<DWORD>(8, 3).r));
  dlg.OnTimer(1);
  EXPECT_EQ(dlg.m_rows[0].y(), 45);
  EXPECT_TRUE(dlg.m_progress.isHidden());
  ASSERT_TRUE(PublishProgress(RecordBuilder(2).At<UINT64>(8, 4096).At<UINT64>(16, 3000).r));
  dlg.OnTimer(1);
  // A kind with a bar pushes the rows down from 45 to 70 and shows the Stop button below them.
  EXPECT_EQ(dlg.m_rows[0].y(), 70);
  EXPECT_EQ(dlg.m_rows[3].y(), 130);
  EXPECT_FALSE(dlg.m_progress.isHidden());
  EXPECT_EQ(dlg.m_progress.GetPos(), 50);
  EXPECT_FALSE(dlg.m_btnStop.isHidden());
  EXPECT_EQ(dlg.m_btnStop.geometry(), QRect(360, 150, 70, 25));
  dlg.EndDialog(IDOK);
}

TEST_F(ProgressDlgTest, FollowsAFakeJobAndClosesWhenItFinishes) {
  // The word is on the heap and shared with the job thread, so it is freed only after the join.
  auto* state = new uint32_t(SCAN_RUNNING);
  ASSERT_TRUE(ShowProgressDlg(state, nullptr));
  EXPECT_FALSE(ShowProgressDlg(state, nullptr));  // one at a time
  std::thread job([state] {
    for (int i = 1; i <= 3; ++i) {
      // Publishing fails while the previous record is still untaken, so each of the three records
      // is retried every 5 ms until the dialog picks it up.
      while (!PublishProgress(
          RecordBuilder(3).At<DWORD>(8, 3).At<DWORD>(12, DWORD(i)).At<UINT64>(16, 3 << 20).r))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stored through atomic_ref so the dialog's reads see it; a finished job makes
    // CloseProgressDlg return TRUE.
    std::atomic_ref<uint32_t>(*state).store(SCAN_FINISHED);
  });
  // Runs the dialog until it ends.
  EXPECT_TRUE(CloseProgressDlg());
  job.join();
  EXPECT_EQ(GetProgressDlg(), nullptr);
  delete state;
}

TEST_F(ProgressDlgTest, StopWritesTwoDisablesBothButtonsAndCloses) {
  auto* state = new uint32_t(SCAN_RUNNING);
  ASSERT_TRUE(ShowProgressDlg(state, nullptr));
  PublishProgress(RecordBuilder(5).At<DWORD>(8, 2).At<char16_t>(12, u'C').r);
  bool clicked = false;
  // Polls every 10 ms during the modal loop and clicks Stop once, only after the button has
  // appeared.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [&] {
    CProgressDlg* dlg = GetProgressDlg();
    if (!dlg || !dlg->IsInModalLoop() || dlg->m_btnStop.isHidden() || clicked) return;
    clicked = true;
    dlg->m_btnStop.click();
    // The click writes SCAN_STOP into the shared word.
    EXPECT_EQ(std::atomic_ref<uint32_t>(*state).load(), uint32_t(SCAN_STOP));
    EXPECT_FALSE(dlg->m_btnStop.isEnabled());
    EXPECT_FALSE(dlg->m_btnHidden246.isEnabled());
  });
  timer->start(10);
  // A stopped job makes CloseProgressDlg return FALSE.
  EXPECT_FALSE(CloseProgressDlg());
  delete timer;
  EXPECT_TRUE(clicked);
  delete state;  // the worker (none here) would own its word past the dialog
}

TEST_F(ProgressDlgTest, WorkerThreadCanRunTheDialog) {
  auto* state = new uint32_t(SCAN_RUNNING);
  std::atomic<int> result{-1};
  // The dialog is run from a thread other than the main one, while the main thread pumps events
  // until the result arrives.
  std::thread caller([&] {
    if (!ShowProgressDlg(state, nullptr)) {
      result = 0;
      return;
    }
    std::thread([state] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      std::atomic_ref<uint32_t>(*state).store(SCAN_FINISHED);
    }).detach();
    result = CloseProgressDlg();
  });
  while (result < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  caller.join();
  EXPECT_EQ(result, TRUE);
  // Gives the detached thread time to return after its store before the word is freed.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  delete state;
}
