/*
 * Exercises the per-program settings store. It covers a key built once from the configured company
 * and local name, values written and read under that key, the "RunInfo" count of unclean starts
 * and its report, the "RunNum" start counter, and the brand predicates. SetUp points the store at
 * a fresh temporary directory through an environment variable, builds the key, and routes reports
 * into g_reports. TearDown removes the sink and the configuration and rebuilds the key without
 * one. Some tests fork or spawn copies of this test binary, so that killed runs and concurrent
 * writers act on the same files.
 */
#include "core/softreg.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/fatalexit.h"
#include "core/report.h"
#include "core/softexit.h"
#include "platform/registry.h"
#include "support/tempdir.h"

// Needed to copy the whole environment into the spawned copies of this binary.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// One captured report, as handed to the sink: its type code, whether it was queued, and its text
// in UTF-8.
struct SentReport {
  DWORD type;
  BOOL queued;
  std::string text;
};
// Filled by RecordReport while SetUp's sink is installed. Tests clear it before the step whose
// reports they count.
std::vector<SentReport> g_reports;

void RecordReport(DWORD type, BOOL queued, const CString& text) {
  g_reports.push_back({type, queued, text.ToUtf8()});
}

// The configuration values the key and the brand come from.
void SetConfig(const CString& brand, const CString& company, const CString& localName) {
  ResetSoftCfgForTest();
  SetCfgValue(BaseCfgTable, u"Brand", brand);
  SetCfgValue(BaseCfgTable, u"Version", u"TestVer");
  SetCfgValue(SoftCfgTable, u"Default-Company", company);
  SetCfgValue(SoftCfgTable, u"Default-LocalName", localName);
  SoftCfgLoaded = TRUE;
}

class SoftRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test if the temporary directory has no path, before that path is exported as the
    // store's root.
    ASSERT_FALSE(m_root.empty());
    setenv("VANTOMIR_REGISTRY_ROOT", m_root.c_str(), 1);
    SetConfig(u"Morvath", u"TestCo", u"TestApp");
    // TRUE creates the key's folder on disk. With FALSE, as WithoutTheKeyNothingIsWritten shows, a
    // key not yet on disk is left unset.
    InitSoftRegKey(TRUE);
    g_reports.clear();
    // Installed last, so nothing reported during the setup above lands in g_reports.
    SetReportSink(&RecordReport);
  }
  void TearDown() override {
    SetReportSink(nullptr);
    ResetSoftCfgForTest();
    InitSoftRegKey(FALSE);  // no configuration: no key
    unsetenv("VANTOMIR_REGISTRY_ROOT");
  }
  // The stored value as it is, or "<missing>".
  static std::string Stored(const char16_t* name) {
    CString v;
    // Reads straight from the fixed key path rather than through the key the code under test
    // built, so tests see what actually reached disk. The limit of 1000 is far above the 129
    // characters the store's own reader accepts.
    return RegReadString(u"SOFTWARE\\TestCo\\TestApp", name, v, 1000) ? v.ToUtf8() : "<missing>";
  }
  // A null value stores nothing and leaves any earlier value in place. Callers that need no value
  // at all remove the file themselves.
  static void Store(const char16_t* name, const char* value) {
    if (value) {
      ASSERT_TRUE(WriteSoftRegValue(CString::FromUtf8(value), name));
    }
  }

  testsupport::TempDir m_dir{"vantomir-softreg"};
  std::string m_root = m_dir.str();
};

TEST_F(SoftRegTest, TheKeyIsFixedOnceFromSafeComponents) {
  EXPECT_EQ(GetSoftRegKey(), u"SOFTWARE\\TestCo\\TestApp");
  // The two parts of the key become nested folders under the root.
  EXPECT_TRUE(fs::is_directory(m_root + "/TestCo/TestApp"));
  // A web parameter that changes the values later cannot move the key.
  SetCfgValue(SoftCfgTable, u"Default-Company", u"Elsewhere");
  // GetSoftRegKey keeps the first key; only another InitSoftRegKey call rebuilds it.
  EXPECT_EQ(GetSoftRegKey(), u"SOFTWARE\\TestCo\\TestApp");

  struct Case {
    const char16_t* company;
    const char16_t* localName;
    const char16_t* key;
  } cases[] = {
      {u"../up", u"a/b\\c", u"SOFTWARE\\.._up\\a_b_c"},
      {u"Co\nX", u"App", u"SOFTWARE\\Co_X\\App"},
      {u"..", u"App", u""},
      {u"Co", u".", u""},
      {u"", u"App", u""},
  };
  for (const Case& c : cases) {
    SetConfig(u"Morvath", c.company, c.localName);
    InitSoftRegKey(TRUE);
    EXPECT_EQ(GetSoftRegKey(), c.key) << CString(c.company).ToUtf8();
  }
  // Nothing was made outside the store's root.
  for (const auto& entry : fs::recursive_directory_iterator(m_root))
    EXPECT_EQ(entry.path().string().rfind(m_root + "/", 0), 0u);
  // The first case's rewritten names are created as ordinary nested folders inside the root.
  EXPECT_TRUE(fs::is_directory(m_root + "/.._up/a_b_c"));
}

TEST_F(SoftRegTest, ValuesReadAsTheDesignedBufferAllows) {
  // 129 characters read back. 130 characters are written but the read fails, so the reader's limit
  // is 129. An empty value and a name never written also read as failure.
  EXPECT_TRUE(WriteSoftRegValue(CString(u'7', 129), u"ServeCode"));
  CString v;
  EXPECT_TRUE(ReadSoftRegValue(v, u"ServeCode"));
  EXPECT_EQ(v.GetLength(), 129);
  EXPECT_TRUE(WriteSoftRegValue(CString(u'7', 130), u"ServeCode"));
  EXPECT_FALSE(ReadSoftRegValue(v, u"ServeCode"));
  EXPECT_TRUE(WriteSoftRegValue(u"", u"ServeCode"));
  EXPECT_FALSE(ReadSoftRegValue(v, u"ServeCode"));
  EXPECT_FALSE(ReadSoftRegValue(v, u"JoinImproveSoft"));
}

// n=0 always stores "0". n=1 raises a single stored digit by one and caps it at "9". A missing,
// empty or multi-character value starts again at "1". For example, "2" with n=1 becomes "3", and
// "12" becomes "1".
TEST_F(SoftRegTest, SetRunInfoTable) {
  struct Case {
    const char* before;  // null: no value
    UINT n;
    const char* after;
  } cases[] = {
      {nullptr, 1, "1"}, {nullptr, 0, "0"}, {"", 1, "1"},  {"12", 1, "1"}, {"12", 0, "0"},
      {"0", 1, "1"},     {"2", 1, "3"},     {"8", 1, "9"}, {"9", 1, "9"},  {"5", 0, "0"},
  };
  for (const Case& c : cases) {
    if (c.before)
      Store(u"RunInfo", c.before);
    else
      fs::remove(m_root + "/TestCo/TestApp/registry.ini");
    SetRunInfo(c.n);
    EXPECT_EQ(Stored(u"RunInfo"), c.after) << (c.before ? c.before : "<missing>") << " n=" << c.n;
  }
}

TEST_F(SoftRegTest, RunInfoIsKeptForBrandGroupAOnly) {
  // Brands outside group A, including a lower-case spelling of one and the empty brand, never
  // write RunInfo.
  for (const char16_t* brand : {u"Ferrow", u"Halvix", u"kestrin", u""}) {
    SetConfig(brand, u"TestCo", u"TestApp");
    SetRunInfo(1);
    EXPECT_EQ(Stored(u"RunInfo"), "<missing>") << CString(brand).ToUtf8();
  }
}

TEST_F(SoftRegTest, AStartAfterTwoUncleanEndsIsReportedBehindTheStartReport) {
  CString os;
  GetOsVersionText(os);
  Store(u"RunInfo", "2");
  // Raises the stored 2 to 3, the first count that CheckLastRunInfo reports.
  SetRunInfo(1);
  ASSERT_TRUE(CheckLastRunInfo());
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].type, 1u);
  EXPECT_TRUE(g_reports[0].queued);
  // Three spaces separate the count, the OS text and the end of the message.
  EXPECT_EQ(g_reports[0].text, "Last run failed 3   " + os.ToUtf8() + "   ");

  g_reports.clear();
  // Stored without a start raising them, values of 2 or less, a multi-character value and an empty
  // one all report nothing.
  for (const char* value : {"2", "12", "0", ""}) {
    Store(u"RunInfo", value);
    EXPECT_FALSE(CheckLastRunInfo()) << value;
  }
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(SoftRegTest, RunNumAdvancesOneCharacterPerStart) {
  // The first call on an empty store writes "1" and returns 1; each further call adds one.
  EXPECT_EQ(GetRunNum(), 1u);
  EXPECT_EQ(Stored(u"RunNum"), "1");
  EXPECT_EQ(GetRunNum(), 2u);
  EXPECT_EQ(Stored(u"RunNum"), "2");

  struct Case {
    const char* before;
    DWORD result;
    const char* after;
  } cases[] = {{"", 1, "1"}, {"}", 78, "~"}, {"~", 79, "~"}, {"5ab", 6, "6ab"}};
  for (const Case& c : cases) {
    Store(u"RunNum", c.before);
    EXPECT_EQ(GetRunNum(), c.result) << c.before;
    EXPECT_EQ(Stored(u"RunNum"), c.after) << c.before;
  }
}

TEST_F(SoftRegTest, DetailCodeIsLettersAndDigitsOrZero) {
  // Nothing stored gives "0". An empty value, or one with any character outside ASCII letters and
  // digits, such as a hyphen, a space or é, also gives "0".
  EXPECT_EQ(GetDetailCode(), u"0");
  struct Case {
    const char* stored;
    const char16_t* code;
  } cases[] = {{"AB12cd", u"AB12cd"},
               {"AB-12", u"0"},
               {"AB 12", u"0"},
               {"", u"0"},
               {"\xC3\xA9"
                "1",
                u"0"}};
  for (const Case& c : cases) {
    Store(u"Detail", c.stored);
    EXPECT_EQ(GetDetailCode(), c.code) << c.stored;
  }
}

TEST_F(SoftRegTest, WithoutTheKeyNothingIsWritten) {
  // A key for a program whose folder does not exist, built with FALSE, so nothing is created.
  // GetRunNum keeps returning 1, writes fail, no report is made, and no folder appears.
  SetConfig(u"Morvath", u"OtherCo", u"NotInstalled");
  InitSoftRegKey(FALSE);
  EXPECT_EQ(GetRunNum(), 1u);
  EXPECT_EQ(GetRunNum(), 1u);
  SetRunInfo(1);
  EXPECT_FALSE(WriteSoftRegValue(u"123", u"ServeCode"));
  EXPECT_FALSE(CheckLastRunInfo());
  EXPECT_FALSE(fs::exists(m_root + "/OtherCo"));
}

// Membership is an exact, case-sensitive match. A lower-case spelling or a trailing space falls in
// no group, and no brand here is in two groups.
TEST_F(SoftRegTest, BrandPredicatesCompareExactly) {
  struct Case {
    const char16_t* brand;
    BOOL a, b, halvix;
  } cases[] = {
      {u"Morvath", 1, 0, 0}, {u"Ondrak", 1, 0, 0},   {u"Tolvex", 1, 0, 0}, {u"Kestrin", 1, 0, 0},
      {u"kestrin", 0, 0, 0}, {u"Kestrin ", 0, 0, 0}, {u"Ferrow", 0, 1, 0}, {u"Quillan", 0, 1, 0},
      {u"QUILLAN", 0, 0, 0}, {u"Halvix", 0, 0, 1},   {u"halvix", 0, 0, 0}, {u"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SetConfig(c.brand, u"TestCo", u"TestApp");
    EXPECT_EQ(IsBrandGroupA(), c.a) << CString(c.brand).ToUtf8();
    EXPECT_EQ(IsBrandGroupB(), c.b) << CString(c.brand).ToUtf8();
    EXPECT_EQ(IsHalvixBrand(), c.halvix) << CString(c.brand).ToUtf8();
  }
}

// Builds the expected text from uname: the release's leading number, the digits after its first
// dot, and a fixed 64 for a 64-bit build.
TEST_F(SoftRegTest, OsTextIsKernelVersionAndPointerBits) {
  utsname info{};
  ASSERT_EQ(uname(&info), 0);
  std::string release = info.release;
  size_t dot = release.find('.');
  std::string major = release.substr(0, dot);
  // The minor part stops at the first non-digit after the dot, so a release of 6.5.0-generic gives
  // "5".
  std::string minor = release.substr(dot + 1, release.find_first_not_of("0123456789", dot + 1) - dot - 1);
  CString os;
  GetOsVersionText(os);
  EXPECT_EQ(os.ToUtf8(), major + "." + minor + ".64");
}

// A run that is killed, or that ends through the fatal exit, leaves "RunInfo" raised; only the
// orderly close resets it.
TEST_F(SoftRegTest, KilledRunsAreNoticedAtTheNextStartAndOnlyACleanCloseResets) {
  // One start of the program as the main window's first tick makes it, then its end.
  auto runChild = [](void (*end)()) {
    // The child records a start as the main window does, then ends through the given function. The
    // parent returns the raw wait status. _exit keeps the child out of the test framework's own
    // exit path.
    const pid_t pid = fork();
    if (pid == 0) {
      SetRunInfo(1);
      end();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };
  for (int i = 0; i < 3; ++i) {
    // Each kill happens before any orderly close, so three children take RunInfo from missing to
    // 1, 2 and 3, and the parent's own start makes it 4.
    const int status = runChild([] { kill(getpid(), SIGKILL); });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  SetRunInfo(1);
  EXPECT_TRUE(CheckLastRunInfo());
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].text.rfind("Last run failed 4", 0), 0u) << g_reports[0].text;

  // The orderly close stores "0", so the next start finds nothing to report.
  ReportSoftExit(u"ID: 1 ", nullptr, 0);
  EXPECT_EQ(Stored(u"RunInfo"), "0");
  g_reports.clear();
  SetRunInfo(1);
  EXPECT_FALSE(CheckLastRunInfo());

  // FatalExit ends with the given code 1 but does not reset the count. The clean close left "0",
  // the parent's start made it "1", and the child's start made it "2".
  const int status = runChild([] { FatalExit(1, u"Alloc mem failed!"); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Stored(u"RunInfo"), "2") << "the fatal exit is not a clean end";
}

// One of the copies of the program in the next test.
TEST(SoftRegChild, Run) {
  // Does its steps only when the spawning test sets the step count; in a normal run it is skipped.
  const char* steps = getenv("VANTOMIR_SOFTREG_STEPS");
  if (!steps) GTEST_SKIP() << "runs only as a child of the run-number test";
  SetConfig(u"Morvath", u"TestCo", u"TestApp");
  // FALSE is enough because the parent's SetUp already created the key folder, and the store root
  // comes in through the inherited environment.
  InitSoftRegKey(FALSE);
  for (int i = atoi(steps); i > 0; --i) GetRunNum();
  // Ends the copy at once, without the framework's teardown or report output.
  _exit(0);
}

TEST_F(SoftRegTest, TwoCopiesAdvancingRunNumLoseNoStep) {
  // The first step writes "1", and each further step adds one. So 70 steps end at '0' + 70, which
  // is 'v', still below the '~' cap.
  constexpr int kSteps = 35;  // two copies: 70 steps from "1" stay below '~'
  std::vector<std::string> env;
  // The parent's environment already holds the store root set in SetUp, so both copies use this
  // test's directory.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("VANTOMIR_SOFTREG_STEPS=" + std::to_string(kSteps));
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Runs this same test binary again, filtered down to the child test.
  std::string self = fs::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=SoftRegChild.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};

  pid_t children[2];
  // Both copies are started before either is waited on, so their steps can interleave.
  for (pid_t& pid : children)
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The first step writes "1", each further one raises it by one.
  EXPECT_EQ(Stored(u"RunNum"), std::string(1, char('0' + 2 * kSteps)));
}

}  // namespace
