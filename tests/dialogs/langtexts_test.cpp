// Texts the dialogs look up by keys kept in tables and switches: in every shipped language each
// one is there, so no line, title, list entry or message comes out empty.
#include <gtest/gtest.h>

#include <cstring>

#include "ckctrl/ctrldev.h"
#include "core/config.h"
#include "core/progress.h"
#include "core/scanshared.h"
#include "dialogs/bitmenudlg.h"
#include "dialogs/deepscanparam.h"
#include "dialogs/devimageparamdlg.h"
#include "dialogs/jobstart.h"
#include "dialogs/scanprogressdlg.h"
#include "dialogs/scansavelist.h"
#include "dialogs/videodevseldlg.h"
#include "dialogs/winpeinstall.h"
#include "support/langfiles.h"

namespace {

// The language file's texts as the program's table, and nothing else.
void UseLanguage(const std::string& lang) {
  // Clears the previous language's configuration first so no text from it lingers, then adds each
  // of the language file's texts in the "key:text" form that AddLangLine takes.
  ResetSoftCfgForTest();
  for (const auto& [key, text] : langfiles::Load(lang)) AddLangLine(CString(key + u":" + text));
  // Marks the table as loaded once it is filled, as the message box tests do after adding their
  // own lines.
  LangTableLoaded = TRUE;
}

// A zeroed record that differs only in its kind, so each status panel's text depends on the kind
// alone.
ProgressRecord Record(DWORD kind) {
  ProgressRecord r{};
  r.kind = kind;
  return r;
}

TEST(LanguageTexts, EveryTableTextIsInEveryLanguage) {
  // The video maker keys are checked once for all languages: langfiles::Missing must report none
  // absent.
  std::vector<std::u16string> makers(kVideoMakerKeys.begin(), kVideoMakerKeys.end());
  EXPECT_EQ(langfiles::Missing(makers), std::vector<std::string>{});
  for (const std::string& lang : langfiles::kLanguages) {
    SCOPED_TRACE(lang);
    UseLanguage(lang);
    std::vector<std::pair<std::string, CString>> texts;
    // The save-mode numbers listed here are the ones given names, each asked for with 0 as its
    // second argument.
    for (DWORD mode : {1, 2, 3, 4, 5, 6, 9, 11})
      texts.emplace_back("mode name " + std::to_string(mode), ScanSaveModeName(mode, 0));
    for (ImageParamCheck c : {ImageParamCheck::NoFolder, ImageParamCheck::BadFolder,
                              ImageParamCheck::OnSource, ImageParamCheck::NoSpace})
      texts.emplace_back("image check " + std::to_string(int(c)), ImageParamMessage(c));
    texts.emplace_back("whole image", ImageSizeChoices()[0]);
    for (ParamRangeError e :
         {ParamRangeError::ScanStart, ParamRangeError::ScanSize, ParamRangeError::PriorityStart,
          ParamRangeError::PrioritySize, ParamRangeError::OutsideSource})
      texts.emplace_back("range error " + std::to_string(int(e)), ParamRangeErrorText(e));
    for (int line = 0; line < 5; ++line)
      texts.emplace_back("install line " + std::to_string(line), WinPeInstruction(line));
    // Only the clone and boot-disk modes are asked for a selection prompt.
    for (int mode : {MODE_CLONE, MODE_WINPE})
      texts.emplace_back("prompt " + std::to_string(mode), SelectionPrompt(mode, 0));
    for (DWORD kind : {PROGRESS_VIDEO, PROGRESS_VIDEO_FRAGMENTS, PROGRESS_CLONE}) {
      // Only the panel's first text is collected; it must be filled for each of the three progress
      // kinds.
      const ScanStatusView v = RenderScanStatus(Record(kind), false);
      texts.emplace_back("panel " + std::to_string(kind), v.first);
    }
    // The folder comes as raw bytes: "/mnt" in two-byte little-endian units, 4 characters × 2 = 8
    // bytes, which is the length passed below.
    const char path[] = "/\0m\0n\0t\0";
    texts.emplace_back("last image folder", LastImageFolderHint(reinterpret_cast<const BYTE*>(path), 8));
    // Every collected text must be non-empty; its label names the one that failed.
    for (const auto& [what, text] : texts) EXPECT_FALSE(text.IsEmpty()) << what;
    // Only the folder hint is checked for content, and it is the last entry pushed; it must hold
    // the folder it was given.
    EXPECT_NE(texts.back().second.Find(u"/mnt"), -1) << "the text has its place for the folder";
  }
  // Reset again after the last language so its table does not carry into later tests.
  ResetSoftCfgForTest();
}

}  // namespace
