// Opening a folder with the desktop's handler: a handler that is missing, or one that starts and
// then reports it has nothing to show folders with, is told to the caller.
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/sync.h"
#include "support/tempdir.h"

namespace {

// PATH pointed at a folder of fake openers for the test's length.
class FakeOpeners : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    m_oldPath = path ? path : "";
    setenv("PATH", bin.str().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }
  void Opener(const char* name, const char* body) {
    const std::string file = bin.str() + "/" + name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
  }
  testsupport::TempDir bin{"openers"}, folder{"shown"};
  std::string m_oldPath;
};

}  // namespace

TEST_F(FakeOpeners, NoHandlerOrAFailingOneIsReported) {
  const CString target = CString::FromUtf8(folder.str());
  // Nothing on PATH: refused at once, the caller tells.
  EXPECT_FALSE(ShellOpenFolder(target, [] {}));
  // xdg-open without a program for folders ends with status 3: told from the reaping thread.
  Opener("xdg-open", "exit 3");
  CEvent failed(false, true);
  EXPECT_TRUE(ShellOpenFolder(target, [&failed] { failed.SetEvent(); }));
  EXPECT_TRUE(failed.Wait());
  // Only folders are opened this way.
  EXPECT_FALSE(ShellOpenFolder(CString::FromUtf8(folder.str() + "/missing"), [] {}));
  EXPECT_FALSE(ShellOpenFolder(CString(), [] {}));
}
