// Installing the program onto a volume's folder: what is copied and what is not, the question
// before overwriting, copies that are synced, renamed into place and compared in full.
#include "dialogs/winpeinstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/cfgtable.h"
#include "core/config.h"
#include "platform/msgdlg.h"

namespace {

namespace fs = std::filesystem;

// Every message text the installer shows, in order, so a test can count the questions and check
// their wording.
std::vector<CString> g_messages;
BOOL g_answer = TRUE;
// Installed as the message-dialog hook: it records the text and answers with g_answer, so FALSE
// declines the overwrite question.
BOOL Record(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text);
  return g_answer;
}

// The whole file as bytes; a missing file fails to open and reads as an empty string.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs from sharing or deleting each other's folders.
    root = fs::temp_directory_path() / ("install-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "prog");
    fs::create_directories(root / "stick");
    // 10008 bytes with mode 0755, so the content and the owner execute bit can be checked after
    // the copy.
    std::ofstream(root / "prog" / "vantomir") << "program " << std::string(10000, 'p');
    fs::permissions(root / "prog" / "vantomir", fs::perms(0755));
    std::ofstream(root / "prog" / "Base.dat") << "base";
    // Two names that differ only in case: only "Uninst.exe" is expected to be left out, so the
    // exclusion must match case exactly.
    std::ofstream(root / "prog" / "Uninst.exe") << "uninstaller";
    std::ofstream(root / "prog" / "uninst.exe") << "other case";
    fs::create_directories(root / "prog" / "ScanSave");  // folders are not copied
    SetCfgValue(SoftCfgTable, u"Default-LocalName:", u"Recovery");
    SoftCfgLoaded = TRUE;
    // The %s takes the folder name, so the question reads "Recovery is there already".
    AddLangLine(u"InstallAgain:%s is there already");
    AddLangLine(u"InstallBadPart:no such partition");
    LangTableLoaded = TRUE;
    g_messages.clear();
    g_answer = TRUE;
    // The previous hook is kept so that TearDown puts it back.
    old = SetMessageDlgHook(Record);
  }
  void TearDown() override {
    SetMessageDlgHook(old);
    fs::remove_all(root);
  }
  BOOL Run() {
    return InstallToBootDisk(CString::FromUtf8((root / "stick").string()),
                             CString::FromUtf8((root / "prog").string()));
  }
  fs::path root;
  MessageDlgHook old = nullptr;
};

TEST_F(Install, CopiesEveryFileButTheUninstallerAndAsksBeforeOverwriting) {
  ASSERT_TRUE(Run());
  const fs::path dst = root / "stick" / "Recovery";
  EXPECT_EQ(Read(dst / "vantomir"), Read(root / "prog" / "vantomir"));
  EXPECT_EQ(Read(dst / "Base.dat"), "base");
  EXPECT_FALSE(fs::exists(dst / "Uninst.exe"));
  EXPECT_TRUE(fs::exists(dst / "uninst.exe"));
  EXPECT_FALSE(fs::exists(dst / "ScanSave"));
  EXPECT_EQ(fs::status(dst / "vantomir").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Copies are written under a .tmp name and renamed, so none may be left behind.
  for (const auto& e : fs::directory_iterator(dst)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  EXPECT_TRUE(g_messages.empty());

  // A changed source makes the earlier installation differ, which brings the question; declining
  // keeps the old Base.dat and returns FALSE.
  std::ofstream(root / "prog" / "Base.dat") << "newer base";
  g_answer = FALSE;
  EXPECT_FALSE(Run());
  ASSERT_EQ(g_messages.size(), 1u) << "an earlier installation is found";
  EXPECT_EQ(g_messages[0], u"Recovery is there already");
  EXPECT_EQ(Read(dst / "Base.dat"), "base");
  g_answer = TRUE;
  EXPECT_TRUE(Run());
  EXPECT_EQ(Read(dst / "Base.dat"), "newer base");
}

TEST_F(Install, NoMountPointAndComparisonsWithoutACap) {
  // An empty mount point fails with the partition message and copies nothing.
  EXPECT_FALSE(InstallToBootDisk(CString(), CString::FromUtf8((root / "prog").string())));
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], u"no such partition");
  // Same length, other bytes: different, however large the files are.
  const fs::path a = root / "a.bin", b = root / "b.bin";
  std::ofstream(a).close();
  std::ofstream(b).close();
  // 129u << 20 is 135266304 bytes of zeros; only b's last byte differs, so the comparison must
  // reach the very end.
  fs::resize_file(a, (129u << 20));
  fs::resize_file(b, (129u << 20));
  {
    std::fstream f(b, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((129 << 20) - 1);
    f.put('x');
  }
  EXPECT_FALSE(IsSameFile(CString::FromUtf8(a.string()), CString::FromUtf8(b.string())));
  // Copying b over a makes them equal and removes a.bin.tmp; a missing source fails.
  EXPECT_TRUE(CopyInstallFile(CString::FromUtf8(b.string()), CString::FromUtf8(a.string())));
  EXPECT_TRUE(IsSameFile(CString::FromUtf8(a.string()), CString::FromUtf8(b.string())));
  EXPECT_FALSE(fs::exists(root / "a.bin.tmp"));
  EXPECT_FALSE(
      CopyInstallFile(CString::FromUtf8((root / "missing").string()), CString::FromUtf8(a.string())));
}

}  // namespace
