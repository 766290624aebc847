// The recovery folder field proposes the last folder: a click into it selects it whole, so a path
// typed then replaces it, and the files go to the folder typed, never to one inside the last.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "support/files.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

// Builds a 256M partitioned image holding one FAT volume, with a 20000-byte notes.txt copied into
// that volume; MakePartitionedFatImage returns an empty path on failure.
class RecoverFolder : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mformat", "mcopy"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    g_scriptedImage = m_dir / "disk.img";
    const std::string volume = testsupport::MakePartitionedFatImage(g_scriptedImage, "256M");
    ASSERT_FALSE(volume.empty());
    const std::string notes = m_dir / "notes.txt";
    testsupport::WriteAll(notes, std::string(20000, 'n'));
    ASSERT_TRUE(testsupport::FatCopy(volume, {notes}, ""));
  }
};

CFdrexDlg& Page() { return MainDlg()->m_dlgResult; }

// Waits up to 120 s for the finished dialog, then stores in *files how many files lie below folder
// and requires at least one.
ScriptStep RecoveredStep(const char* name, const fs::path& folder, int* files) {
  return {name,
          [folder, files] {
            auto* fin = OpenModal<CSupportSoftDlg>(254);
            if (!fin) return false;
            *files = testsupport::FilesBelow(folder);
            EXPECT_GT(*files, 0);
            ClickLater(&fin->m_btnClose);
            return true;
          },
          120000, false};
}

}  // namespace

TEST_F(RecoverFolder, APathTypedAfterAClickReplacesTheLastFolder) {
  // Stops when SetUp's ASSERTs have already failed.
  ASSERT_FALSE(HasFatalFailure());
  const fs::path first = m_dir / "first", second = m_dir / "second";
  int firstFiles = 0, secondFiles = 0;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      RecoverAllAfterScanStep(),
      RecoveryOptionsStep("options: the first folder, OK", first),
      RecoveredStep("recovered into the first folder", first, &firstFiles),
      {"Recover again",
       [] {
         if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         ClickLater(&Page().m_btnRecover);
         return true;
       }},
      {"options: the last folder proposed; a click at its end, a path typed, OK",
       [&] {
         auto* opts = OpenModal<CSaveParamDlg>(175);
         if (!opts) return false;
         CSkinEdit& field = opts->m_edtFolder;
         // The field must propose the first recovery's folder.
         EXPECT_EQ(field.GetText(), CString::FromUtf8(first.string()));
         // Clicks 4 px from the field's right end, at half its height.
         QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(field.width() - 4, field.height() / 2));
         // Only a whole selection lets the typed keys replace the folder; otherwise the path typed
         // would join the one shown.
         EXPECT_EQ(field.selectedText().toStdString(), field.text().toStdString())
             << "the click selects the whole folder";
         SaveShot(opts, "recoverfolder_selected_on_click");
         QTest::keyClicks(&field, QString::fromStdString(second.string()));
         EXPECT_EQ(field.GetText().ToUtf8(), second.string());
         ClickLater(&opts->m_btnOk);
         return true;
       }},
      RecoveredStep("recovered into the folder typed", second, &secondFiles),
      {"nothing went inside the first folder",
       [&] {
         if (QApplication::activeModalWidget()) return false;
         // Both recoveries wrote the same checked files, so the two counts must match.
         EXPECT_EQ(secondFiles, firstFiles);
         EXPECT_EQ(testsupport::FilesBelow(first), firstFiles);
         // The first folder's path directly followed by the second's is where a typed path
         // appended to the proposed one would lead; it must not exist.
         EXPECT_FALSE(fs::exists(first.string() + second.string()));
         return true;
       }},
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}
