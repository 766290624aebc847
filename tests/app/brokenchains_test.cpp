// Recovering, in the real program on an offscreen screen, FAT32 images whose live files have their
// chains zeroed in both tables, the clusters after their breaks other files': under each
// read-error choice no file comes back under its own name with another file's bytes, a damaged
// one holds only its own bytes before its break (then zeros, or under "keep" a guess of a type
// without a check), the box says their chains are broken (not that sectors could not be read),
// and the finished dialog's number and size count the same files.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "core/config.h"
#include "core/timetext.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/messagedlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "platform/shell.h"
#include "scan/recoverjob.h"
#include "sources/filetype.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BrokenChainsApp : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mshowfat", "zip", "python3", "convert", "ffmpeg"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    ASSERT_TRUE(testsupport::Shell("bash '" VANTOMIR_SOURCE_DIR "/tests/fixtures/make_broken_chains.sh' '" +
                                   (m_dir.path() / "fx").string() + "' > /dev/null"));
  }
  // The image of the fixture to scan and the folder of its files to compare with.
  void Use(const char* image, const char* folder) {
    g_scriptedImage = (m_dir.path() / "fx" / image).string();
    for (const auto& e : fs::directory_iterator(m_dir.path() / "fx" / folder)) m_sources.push_back(e.path());
  }
  // What a recovery into target wrote: files under their own names with other bytes, damaged ones
  // holding anything but their own bytes then zeros, and the number and size of the whole files.
  void LookAt(const fs::path& target, DWORD mode, DWORD* wholeFiles, UINT64* wholeBytes,
              DWORD* damagedFiles = nullptr, UINT64* damagedBytes = nullptr) {
    *wholeFiles = 0;
    *wholeBytes = 0;
    DWORD ignoredFiles = 0;
    UINT64 ignoredBytes = 0;
    if (!damagedFiles) damagedFiles = &ignoredFiles, damagedBytes = &ignoredBytes;
    *damagedFiles = 0;
    *damagedBytes = 0;
    const std::string list = SafeNameComponent(GetLangText(u"LsFailListName"));
    for (const auto& e : fs::recursive_directory_iterator(target)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      const bool damaged = name.find(" (damaged)") != std::string::npos;
      if (!damaged && name != list) {
        ++*wholeFiles;
        *wholeBytes += e.file_size();
      } else if (damaged) {
        ++*damagedFiles;
        *damagedBytes += e.file_size();
      }
      for (const fs::path& src : m_sources) {
        const std::string own = src.filename().string(), ext = src.extension().string();
        const std::string hurt = src.stem().string() + " (damaged)" + ext;
        if (name == own) EXPECT_EQ(Bytes(e.path()), Bytes(src)) << e.path();
        if (name != hurt) continue;
        EXPECT_NE(mode, DWORD(READERR_CLEAR)) << e.path();
        const std::string got = Bytes(e.path()), want = Bytes(src);
        ASSERT_LE(got.size(), want.size()) << e.path();
        // Under "keep" a guess of a type without a check is written whole; what lies before its
        // break (its first cluster at least) is the file's own.
        if (m_wholeGuesses && mode == READERR_KEEP) {
          EXPECT_EQ(got.substr(0, 512), want.substr(0, 512)) << e.path();
          continue;
        }
        const auto differ = std::mismatch(got.begin(), got.end(), want.begin()).first;
        EXPECT_TRUE(std::all_of(differ, got.end(), [](char c) { return c == 0; })) << e.path();
      }
    }
  }
  // Recovers everything the scan lists under each read-error choice; brokenChains files are told
  // as broken chains.
  void RecoverUnderEveryChoice(DWORD brokenChains);
  std::vector<fs::path> m_sources;
  bool m_wholeGuesses = false;  // the image has files read on over a guess of a type without a check
};

}  // namespace

// The fragmented files of many types, their chains zeroed in both tables over other files' starts.
TEST_F(BrokenChainsApp, NoFileComesBackWithAnotherFilesBytes) {
  ASSERT_FALSE(HasFatalFailure());
  Use("chains.img", "src");
  ASSERT_EQ(m_sources.size(), 7u);
  // The seven fragmented files, the deleted JPEG, and the two contiguous files read on over the
  // stretch (a guess of a type without a check).
  RecoverUnderEveryChoice(10);
}

// Chains zeroed first entry and all over deleted files' clusters (their entries reused or not),
// and middle entries zeroed over another live file's piece, their own rests intact elsewhere.
TEST_F(BrokenChainsApp, NoGuessedChainComesBackUnderItsNameWithAnotherFilesBytes) {
  ASSERT_FALSE(HasFatalFailure());
  Use("guesses.img", "guess");
  ASSERT_EQ(m_sources.size(), 12u);
  m_wholeGuesses = true;
  // All but the PNG, which its own rest lets pass its check.
  RecoverUnderEveryChoice(11);
}

void BrokenChainsApp::RecoverUnderEveryChoice(DWORD brokenChains) {
  InitFileTypeTable();
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  steps.push_back(RecoverAllAfterScanStep());
  bool first = true;
  for (const DWORD mode : {READERR_CLEAR, READERR_KEEP, READERR_IGNORE}) {
    const fs::path target = m_dir.path() / ("out" + std::to_string(mode));
    if (!first)
      steps.push_back({"Recover again", [] {
                         if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
                         ClickLater(&MainDlg()->m_dlgResult.m_btnRecover);
                         return true;
                       }});
    first = false;
    steps.push_back({"options: the read-error choice and the target, OK",
                     [target, mode] {
                       auto* opts = OpenModal<CSaveParamDlg>(175);
                       if (!opts) return false;
                       if (!opts->m_radios[3 + mode].isVisible()) opts->OnBnClickedAdvanced();
                       opts->m_radios[3 + mode].click();
                       fs::create_directories(target);
                       opts->m_edtFolder.SetWindowText(CString::FromUtf8(target.string()));
                       ClickLater(&opts->m_btnOk);
                       return true;
                     },
                     60000, false});
    if (mode != READERR_CLEAR)
      steps.push_back(
          {"the damaged files: their chains are broken, no sector unreadable", [brokenChains] {
             CMessageDlg* box = OpenBox();
             if (!box) return false;
             const CString text = box->Text();
             // Deleted files that later files took from a cluster on are told on a line of their own.
             CString want = FormatText(GetLangText(u"LsChainBrokenFiles").GetString(), brokenChains);
             if (const DWORD held = RecoverTotals.lastOverwritten)
               want +=
                   u"\n" +
                   FormatText(
                       GetLangTextForCount(held, u"LsOverwrittenFileOne", u"LsOverwrittenFiles").GetString(),
                       held);
             EXPECT_EQ(text, want) << text.ToUtf8();
             SaveShot(box, "broken_chains_damaged");
             ClickLater(&box->m_btnSecond);
             return true;
           }});
    steps.push_back({"finished: the number and size of the whole files",
                     [this, target, mode] {
                       auto* fin = OpenModal<CSupportSoftDlg>(254);
                       if (!fin) return false;
                       DWORD files = 0, damagedFiles = 0;
                       UINT64 bytes = 0, damagedBytes = 0;
                       LookAt(target, mode, &files, &bytes, &damagedFiles, &damagedBytes);
                       const CString summary = fin->m_txtSummary.GetText();
                       EXPECT_EQ(summary.Find(FormatText(GetLangText(u"RecoverTotalInfo").GetString(), files,
                                                         GetSizeText(bytes).GetString())),
                                 0)
                           << summary.ToUtf8();
                       // The damaged files it wrote are counted too, with their size.
                       const int damagedAt =
                           summary.Find(FormatText(GetLangText(u"RecoverDamagedInfo").GetString(),
                                                   damagedFiles, GetSizeText(damagedBytes).GetString()));
                       if (mode == READERR_CLEAR) {
                         EXPECT_EQ(damagedFiles, 0u);
                       } else {
                         EXPECT_GT(damagedFiles, 1u);
                         EXPECT_GT(damagedAt, 0) << summary.ToUtf8();
                         SaveShot(fin, "broken_chains_finished");
                       }
                       ClickLater(&fin->m_btnClose);
                       return true;
                     },
                     120000, mode != READERR_CLEAR});
  }
  steps.push_back(CloseOnceNoModalStep());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}
