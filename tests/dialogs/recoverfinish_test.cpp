// The recovery-finished dialog as the recovery commands run it: after a large recovery it shows
// the configured support lines and links.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "core/cfgtable.h"
#include "core/config.h"
#include "core/updatecheck.h"
#include "dialogs/recoverfinishdlg.h"
#include "scan/recoverjob.h"

TEST(RecoverFinishTest, ALargeRecoveryShowsTheConfiguredSupportLines) {
  // Cleared before and after so the links loaded here do not reach other tests.
  ResetUpdateCheckForTest();
  // The flag is saved here and restored at the end.
  const BOOL loaded = SoftCfgLoaded;
  SoftCfgLoaded = TRUE;
  SetCfgValue(SoftCfgTable, u"Default-link1:", u"Need more help?");
  SetCfgValue(SoftCfgTable, u"Default-link2:", u"Read the guide*https://example.org/guide");
  SetCfgValue(SoftCfgTable, u"Default-link3:", u"Not a web page*file:///etc/passwd");
  LoadUpdateLinks();
  // As expected here, an https link keeps its target, a file: link keeps only its text, and a line
  // without a link has an empty target.
  const std::vector<NoticeLink> want = {
      {u"Need more help?", u""}, {u"Read the guide", u"https://example.org/guide"}, {u"Not a web page", u""}};
  EXPECT_EQ(FinishNotices(), want);

  const RecoverTotalsRecord saved = RecoverTotals;
  // 100 MiB and 40 files is large enough for the dialog to show its notices.
  RecoverTotals.totalBytes = 100ull << 20;
  RecoverTotals.totalFiles = 40;
  bool seen = false;
  // Runs inside the modal loop of RunRecoverFinishDlg, checks the notice controls, then closes the
  // dialog.
  QTimer::singleShot(0, [&] {
    auto* dlg = dynamic_cast<CSupportSoftDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    seen = true;
    CWnd* text = dlg->GetDlgItem(1061);
    CWnd* link = dlg->GetDlgItem(1054);
    ASSERT_TRUE(text && link);
    EXPECT_TRUE(text->IsWindowVisible());
    EXPECT_EQ(text->GetWindowText(), CString(u"Need more help?"));
    EXPECT_TRUE(link->IsWindowVisible());
    EXPECT_EQ(link->GetWindowText(), CString(u"Read the guide"));
    dlg->EndDialog(IDCANCEL);
  });
  RunRecoverFinishDlg(u"40 files", nullptr);
  EXPECT_TRUE(seen);
  // Totals and links are put back so later dialogs are not laid out with them.
  RecoverTotals = saved;
  for (const char16_t* key : {u"Default-link1:", u"Default-link2:", u"Default-link3:"})
    SetCfgValue(SoftCfgTable, key, u"");
  SoftCfgLoaded = loaded;
  ResetUpdateCheckForTest();
}
