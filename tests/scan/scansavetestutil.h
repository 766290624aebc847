// A private ScanSave folder per test, and a message box that answers as told.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/msgdlg.h"
#include "scan/scansaveindex.h"
#include "support/files.h"

namespace scansavetest {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Holds the text of every message the hook was shown, in order.
inline std::vector<CString> Asked;
// The value the hook returns for every question.
inline BOOL Answer = FALSE;
inline BOOL RecordAndAnswer(const CString& text, const CString&, const CString&) {
  Asked.push_back(text);
  return Answer;
}

// The ScanSave folder is <root>/ScanSave and is not made in advance.
class ScanSaveFolder : public testing::Test {
 protected:
  // mkdtemp gives each test its own root. Only the path of the ScanSave folder inside it is set,
  // and the folder itself is not made.
  void SetUp() override {
    char tmpl[] = "/tmp/scansaveXXXXXX";
    root = mkdtemp(tmpl);
    dir = root / "ScanSave";
    SetScanSaveDirForTest(CString::FromUtf8(dir.string()));
    Asked.clear();
    Answer = FALSE;
    // Routes message boxes to RecordAndAnswer, so no dialog appears and each question is recorded.
    SetMessageDlgHook(RecordAndAnswer);
  }
  void TearDown() override {
    SetMessageDlgHook(nullptr);
    SetScanSaveDirForTest(CString());
    std::error_code ec;
    // Write access on root is restored before removal, and errors are ignored so cleanup goes as
    // far as it can.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code turns a missing folder into an empty list. Names are sorted so the result can
    // be compared directly.
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root, dir;
};

}  // namespace scansavetest
