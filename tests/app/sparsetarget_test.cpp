// A sparse file of 1 GiB on a 16 MiB NTFS volume (the smallest image the program opens is 8 MiB), ticked and
// recovered into a folder with 64 MiB free: the options take the folder (the file needs a few KiB there, its
// hole stays a hole) and the file comes back whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "support/files.h"
#include "support/tools.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

constexpr size_t kFar = size_t(1) << 30;
constexpr UINT64 kFree = UINT64(64) << 20;

// Whether the folder's file system keeps holes: a file grown by truncation takes no blocks.
bool KeepsHoles(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  testsupport::WriteAll(probe, std::string_view());
  fs::resize_file(probe, 16 << 20);
  struct stat st;
  const bool keeps = stat(probe.c_str(), &st) == 0 && st.st_blocks * 512 < (1 << 20);
  fs::remove(probe);
  return keeps;
}

class SparseTarget : public AppRunTest {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs is not installed";
    AppRunTest::SetUp();
    // Elsewhere the recovery would write the gibibyte of hole.
    if (!KeepsHoles(m_dir.path())) GTEST_SKIP() << "the test folder's file system keeps no holes";
    g_scriptedImage = m_dir / "far.img";
    ASSERT_TRUE(testsupport::Shell("truncate -s 16M " + g_scriptedImage +
                                   " && mkntfs -Q -F -q -c 4096 -L Far " + g_scriptedImage +
                                   " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(g_scriptedImage.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderCreate(b, "big.txt"), 0);
    ASSERT_EQ(NtfsBuilderWriteAt(b, "big.txt", 0, m_head.data(), m_head.size()), 0);
    ASSERT_EQ(NtfsBuilderWriteAt(b, "big.txt", int64_t(kFar), m_tail.data(), m_tail.size()), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
  }
  const std::string m_head = std::string(6000, 'h'), m_tail = std::string(1120, 't');
};

CFdrexDlg& Page() { return MainDlg()->m_dlgResult; }

}  // namespace

TEST_F(SparseTarget, AGibibyteOfHoleFitsWhereItsDataFits) {
  ASSERT_FALSE(HasFatalFailure());
  const fs::path out = m_dir.path() / "out";
  std::vector<fs::path> written;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      RecoverAllAfterScanStep(),
      {"options: a target with 64 MiB free, OK",
       [&] {
         auto* opts = OpenModal<CSaveParamDlg>(175);
         if (!opts) return false;
         EXPECT_GT(Page().GetCheckedBytes(), UINT64(kFar)) << "the status line tells the files' sizes";
         opts->m_checks.freeBytes = [](const CString&) { return kFree; };
         opts->m_edtFolder.SetWindowText(CString::FromUtf8(out.string()));
         ClickLater(&opts->m_btnOk);
         return true;
       }},
      {"recovered",
       [&] {
         auto* fin = OpenModal<CSupportSoftDlg>(254);
         if (!fin) return false;
         SaveShot(fin, "sparsetarget_recovered");
         for (const auto& e : fs::recursive_directory_iterator(out))
           if (e.is_regular_file() && e.path().filename() == "big.txt") written.push_back(e.path());
         ClickLater(&fin->m_btnClose);
         return true;
       },
       120000, false},
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  ASSERT_EQ(written.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat(written[0].c_str(), &st), 0);
  EXPECT_EQ(UINT64(st.st_size), kFar + m_tail.size());
  EXPECT_LT(UINT64(st.st_blocks) * 512, kFree);
  std::string head(m_head.size(), '\0');
  std::ifstream(written[0], std::ios::binary).read(head.data(), std::streamsize(head.size()));
  EXPECT_EQ(head, m_head);
}

#endif  // VANTOMIR_HAVE_NTFS3G
