// The shipped configuration archive, and the program's start-up when it cannot be loaded.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "cfgfixture.h"
#include "core/config.h"
#include "recoverydat.h"

namespace {

using namespace cfgtest;

// The build and source trees, taken from compile-time definitions.
const std::string kBinaryDir = VANTOMIR_BINARY_DIR;
const std::string kSourceDir = VANTOMIR_SOURCE_DIR;

// exitCode stays -1 when the program did not exit normally, for example when a signal killed it.
struct RunResult {
  int exitCode = -1;
  std::string output;  // standard output and error
};

// Runs the program copied into dir, from there, with the given environment prefix.
RunResult RunProgram(const TempDir& dir, const std::string& env = "LC_ALL=C LANG=C") {
  // The program runs from its own folder with a C locale unless the caller's prefix replaces it.
  // It uses an offscreen Qt platform so no display is needed, has tracing on, and keeps its store
  // inside the folder. env -u LC_MESSAGES drops that variable so it cannot override the language a
  // test picks. Output goes to out.txt because std::system returns only the status.
  const std::string command = "cd '" + dir.path().string() + "' && env -u LC_MESSAGES " + env +
                              " QT_QPA_PLATFORM=offscreen VANTOMIR_TRACE=1 VANTOMIR_REGISTRY_ROOT='" +
                              dir.path().string() + "/registry' ./vantomir > out.txt 2>&1";
  const int status = std::system(command.c_str());
  RunResult result;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.output = ReadString(dir / "out.txt");
  return result;
}

// A program folder: the program, the shipped Recovery.dat and the given Base.dat.
void MakeProgramFolder(const TempDir& dir, const std::string& baseDat) {
  namespace fs = std::filesystem;
  // copy_file fails when the target exists, so each call needs a fresh directory.
  fs::copy_file(kBinaryDir + "/vantomir", dir / "vantomir");
  fs::copy_file(kBinaryDir + "/Recovery.dat", dir / "Recovery.dat");
  WriteAll(dir / "Base.dat", baseDat);
}

// The Base.dat in the source tree, read once when the tests start.
const std::string kShippedBaseDat = ReadString(kSourceDir + "/res/Base.dat");

class ShippedCfgTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSoftCfgForTest(); }
  void TearDown() override {
    ResetSoftCfgForTest();
    // Restores the default sources replaced in LoadShipped, so later tests read the normal files.
    ResetCfgSources();
  }

  // Loads the shipped archive with the compiled-in expectations and the given language.
  static bool LoadShipped(const TempDir& dir, const std::string& language, CString& error) {
    WriteAll(dir / "Base.dat", "[Setting]\r\nBrand=Kestrin\r\nVersion=Standard\r\nlanguage=" + language +
                                   "\r\nOwner=Vantomir\r\n");
    CfgSources sources = GetDefaultCfgSources();
    sources.baseDatPath = CString::FromUtf8(dir / "Base.dat");
    sources.archivePath = CString::FromUtf8(kBinaryDir + "/Recovery.dat");
    // A retry time of zero keeps the load from waiting on Base.dat.
    sources.baseDatRetryMs = 0;
    SetCfgSources(sources);
    return InitSoftCfg(error);
  }
};

TEST(RecoveryDat, PackingIsReproducible) {
  TempDir dir;
  // Repacks the staged configuration with the same tool and argument. Both the archive and the
  // header must come out byte-identical to the build's, and the shipped archive must match the
  // size and MD5 recorded in the generated header.
  const std::string command = "'" + kBinaryDir + "/tools/packcfg' '" + kBinaryDir + "/cfgstage' '" +
                              dir / "Recovery.dat" + "' '" + dir / "recoverydat.h" + "' 0x5A3C";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadString(dir / "Recovery.dat"), ReadString(kBinaryDir + "/Recovery.dat"));
  EXPECT_EQ(ReadString(dir / "recoverydat.h"), ReadString(kBinaryDir + "/generated/recoverydat.h"));
  const std::string shipped = ReadString(kBinaryDir + "/Recovery.dat");
  EXPECT_EQ(shipped.size(), RECOVERY_DAT_SIZE);
  EXPECT_EQ(Md5Text(shipped), RECOVERY_DAT_MD5);
}

TEST_F(ShippedCfgTest, EveryLanguageHasTheSameKeys) {
  std::set<std::string> keys[2];
  const char* languages[2] = {"EN", "CN"};
  for (int i = 0; i < 2; ++i) {
    // Reset before each language, so the second table cannot still hold keys from the first load.
    ResetSoftCfgForTest();
    TempDir dir;
    CString error;
    ASSERT_TRUE(LoadShipped(dir, languages[i], error)) << error.ToUtf8();
    for (const CfgItem& item : LangTable.GetItems()) {
      keys[i].insert(item.key.ToUtf8());
      EXPECT_FALSE(item.value.IsEmpty()) << languages[i] << ' ' << item.key.ToUtf8();
    }
  }
  EXPECT_EQ(keys[0], keys[1]);
  // Over 200 keys are also required, so two equal but nearly empty tables still fail.
  EXPECT_GT(keys[0].size(), 200u);
}

TEST_F(ShippedCfgTest, ShippedValuesAreUsable) {
  TempDir dir;
  CString error;
  ASSERT_TRUE(LoadShipped(dir, "EN", error)) << error.ToUtf8();
  EXPECT_GT(GetSoftKeyNum(), 0);
  EXPECT_EQ(GetSoftCfg(u"ParseFileSys"), u"1");
  EXPECT_EQ(GetSoftCfg(u"ClassifyFile"), u"1");
  EXPECT_EQ(GetSoftCfg(u"Company"), u"Vantomir");
  EXPECT_EQ(GetSoftCfg(u"LocalName"), u"Vantomir Data Recovery");
  EXPECT_FALSE(GetSoftCfg(u"SingleRunStr").IsEmpty());
  EXPECT_FALSE(GetSoftCfg(u"NormalName").IsEmpty());
  EXPECT_EQ(GetSoftCfg(u"WebParam"), u"");  // no update server
  EXPECT_EQ(GetLangText(u"OK"), u"OK");
  // Texts used as formats take their arguments in the documented order.
  EXPECT_EQ(FormatText(GetLangText(u"SoftRunning"), u"X"), u"X is already running.");
  EXPECT_EQ(FormatText(GetLangText(u"RelocationFileNum"), 2u, 9u),
            u"Deleted file 2 of 9: finding where its data starts");
}

TEST(Startup, DamagedConfigurationEndsWithTheFailureText) {
  const struct {
    const char* what;
    std::string baseDat;
    bool damageArchive;
    const char* error;
  } rows[] = {
      {"damaged Recovery.dat", kShippedBaseDat, true, "GetSoftCfgFromFile err 3"},
      {"Base.dat without Brand", "[Setting]\r\nVersion=Standard\r\nlanguage=EN\r\nOwner=x\r\n", false,
       "ReadBaseCfg err 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    MakeProgramFolder(dir, row.baseDat);
    if (row.damageArchive) {
      std::string image = ReadString(dir / "Recovery.dat");
      // Flips one bit of byte 100 of the copied archive.
      image[100] ^= 0x20;
      WriteAll(dir / "Recovery.dat", image);
    }
    const RunResult run = RunProgram(dir);
    // Even a failed start exits with 0; the check for "Main window" shows that start-up stopped
    // before the window.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(
        run.output.find("The program's configuration could not be read. Please install the program again."),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Get config failed! Ver: 27.1.6 Svn: 6919 OS: "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(row.error), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Main window"), std::string::npos) << run.output;
  }
}

// The program's language setting decides; the desktop's only when Base.dat names none.
TEST(Startup, FailureTextFollowsTheLanguageSetting) {
  const char* const chinese = "抱歉，获取软件配置失败，请重新安装我们软件！";
  const char* const english = "The program's configuration could not be read.";
  const struct {
    const char* language;
    const char* locale;
    const char* expected;
  } rows[] = {
      {"language=CN\r\n", "LANG=C", chinese},
      {"language=EN\r\n", "LANG=zh_CN.UTF-8", english},
      {"", "LANG=zh_CN.UTF-8", chinese},
      {"", "LANG=C", english},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.language) + row.locale);
    TempDir dir;
    MakeProgramFolder(dir, std::string("[Setting]\r\nVersion=Standard\r\n") + row.language);
    // -u LC_ALL drops the default C setting, so the row's LANG reaches the program.
    const RunResult run = RunProgram(dir, std::string("-u LC_ALL ") + row.locale);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find(row.expected), std::string::npos) << run.output;
  }
}

}  // namespace
