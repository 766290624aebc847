/*
 * Tests a registry emulation that maps SOFTWARE key names to folders under a root and keeps each
 * key's values as name=value lines in that folder's registry.ini. The root comes from
 * VANTOMIR_REGISTRY_ROOT, which the fixture points at a fresh temporary folder before each test
 * and removes afterwards. Keys must be created before values can be written. Reads act like a
 * fixed-size buffer. Updates are serialized through a lock file, so concurrent read-modify-write
 * calls lose nothing.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the temporary folder could not be made, the assertion stops the test before an empty root
    // is put into the environment.
    ASSERT_FALSE(m_root.empty());
    setenv("VANTOMIR_REGISTRY_ROOT", m_root.c_str(), 1);
  }
  void TearDown() override { unsetenv("VANTOMIR_REGISTRY_ROOT"); }

  // m_dir is declared before m_root, so it is constructed first and m_root can copy its path.
  testsupport::TempDir m_dir{"vantomir-reg"};
  std::string m_root = m_dir.str();
  const CString m_key = u"SOFTWARE\\Maker\\Program";
};

TEST_F(RegistryTest, KeyNamesMapToFoldersUnderTheRoot) {
  std::string folder;
  ASSERT_TRUE(RegKeyFolder(m_key, folder));
  // The SOFTWARE part is dropped and each remaining backslash becomes a folder separator.
  EXPECT_EQ(folder, m_root + "/Maker/Program");
  // The SOFTWARE prefix matches regardless of letter case, and non-ASCII letters and spaces pass
  // through as they are.
  ASSERT_TRUE(RegKeyFolder(u"software\\Ä b", folder));
  EXPECT_EQ(folder, m_root + "/Ä b");

  const std::u16string longPart(256, u'x');
  // Refused names include a bare or trailing-separator root, another hive, empty, "." or ".."
  // components, a slash or control character inside a component, and a component of 256 units.
  const std::u16string refused[] = {
      u"",
      u"SOFTWARE",
      u"SOFTWARE\\",
      u"SYSTEM\\A\\B",
      u"SOFTWARE\\A\\",
      u"SOFTWARE\\\\B",
      u"SOFTWARE\\..\\B",
      u"SOFTWARE\\A\\..",
      u"SOFTWARE\\A\\.",
      u"SOFTWARE\\A/..\\B",
      u"SOFTWARE\\A\nB",
      u"SOFTWARE\\" + longPart,
  };
  for (const std::u16string& key : refused) {
    EXPECT_FALSE(RegKeyFolder(CString(key), folder)) << Utf16ToUtf8(key);
    // RegCreateKey must refuse each name that RegKeyFolder refuses, so it creates no folder for
    // any of them.
    EXPECT_FALSE(RegCreateKey(CString(key))) << Utf16ToUtf8(key);
  }
}

TEST_F(RegistryTest, RootFollowsTheEnvironment) {
  // The override is cleared first, because it takes precedence over XDG_CONFIG_HOME and HOME.
  unsetenv("VANTOMIR_REGISTRY_ROOT");
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const char* oldHome = getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";

  setenv("XDG_CONFIG_HOME", "/cfg/home/", 1);
  // The trailing slash of an absolute XDG_CONFIG_HOME is dropped.
  EXPECT_EQ(RegRootFolder(), "/cfg/home");
  // A relative XDG_CONFIG_HOME is not used, so the root falls back to HOME plus "/.config".
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(RegRootFolder(), "/home/someone/.config");

  if (oldXdg)
    setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
  // The override is put back so the later tests and TearDown see the fixture's root.
  setenv("VANTOMIR_REGISTRY_ROOT", m_root.c_str(), 1);
}

// Every failing call must leave the output value alone and create nothing under the root.
TEST_F(RegistryTest, MissingKeyFailsAndCreatesNothing) {
  CString value = u"untouched";
  EXPECT_FALSE(RegKeyExists(m_key));
  EXPECT_FALSE(RegReadString(m_key, u"RunNum", value));
  EXPECT_EQ(value, u"untouched");
  EXPECT_FALSE(RegWriteString(m_key, u"RunNum", u"1"));
  EXPECT_FALSE(RegUpdateString(m_key, u"RunNum", [](BOOL, CString&) { return true; }));
  EXPECT_TRUE(fs::is_empty(m_root));

  ASSERT_TRUE(RegCreateKey(m_key));
  EXPECT_TRUE(RegKeyExists(m_key));
  EXPECT_TRUE(RegCreateKey(m_key));                      // already there
  EXPECT_FALSE(RegReadString(m_key, u"RunNum", value));  // a key without the value
  EXPECT_TRUE(RegWriteString(m_key, u"RunNum", u"1"));
  EXPECT_TRUE(RegReadString(m_key, u"RunNum", value));
  EXPECT_EQ(value, u"1");
}

TEST_F(RegistryTest, EveryUtf16ValueComesBackUnchanged) {
  ASSERT_TRUE(RegCreateKey(m_key));
  const std::u16string values[] = {
      u"plain",
      u"a=b=c",
      u"back\\slash\\",
      u"\\x41 and \\u0041",
      u"line\nbreak\r\n",
      u"tab\there",
      u"  padded  ",
      u"中文 text",
      u"\U0001F600 pair",
      std::u16string(1, char16_t(0xD800)) + u"x",
      u"x" + std::u16string(1, char16_t(0xDC00)),
      u"; not a comment",
      u"[nor a section]",
  };
  int n = 0;
  // The values include lone surrogates at the start and end, and text that looks like an INI
  // comment or section, to show the file encoding preserves every UTF-16 unit.
  for (const std::u16string& v : values) {
    CString name = FormatText(u"Value%d", n++);
    ASSERT_TRUE(RegWriteString(m_key, name, CString(v)));
  }
  // Names with '=', a newline, comment or section markers, and the empty name must be stored just
  // as safely as values.
  for (const char16_t* name : {u"odd=name\n", u";semicolon", u"#hash", u"[bracket]", u""})
    ASSERT_TRUE(RegWriteString(m_key, name, CString(u"named ") + name));
  n = 0;
  for (const std::u16string& v : values) {
    CString name = FormatText(u"Value%d", n++);
    CString read;
    // A buffer size of 1000 replaces the default limit.
    ASSERT_TRUE(RegReadString(m_key, name, read, 1000)) << Utf16ToUtf8(v);
    EXPECT_EQ(read.Str(), v) << Utf16ToUtf8(v);
  }
  for (const char16_t* name : {u"odd=name\n", u";semicolon", u"#hash", u"[bracket]", u""}) {
    CString read;
    ASSERT_TRUE(RegReadString(m_key, name, read)) << CString(name).ToUtf8();
    EXPECT_EQ(read, CString(u"named ") + name);
  }
}

TEST_F(RegistryTest, ReadsBehaveLikeTheFixedBuffer) {
  ASSERT_TRUE(RegCreateKey(m_key));
  // The default limit fits 129 units and a terminator: 130 units fail, and a size of 131 admits
  // them.
  ASSERT_TRUE(RegWriteString(m_key, u"Fits", CString(u'a', 129)));
  ASSERT_TRUE(RegWriteString(m_key, u"TooLong", CString(u'b', 130)));
  ASSERT_TRUE(RegWriteString(m_key, u"Nul", CString(std::u16string(u"ab\0cd", 5))));
  ASSERT_TRUE(RegWriteString(m_key, u"Empty", u""));
  CString v;
  EXPECT_TRUE(RegReadString(m_key, u"Fits", v));
  EXPECT_EQ(v.GetLength(), 129);
  v = u"kept";
  EXPECT_FALSE(RegReadString(m_key, u"TooLong", v));
  EXPECT_EQ(v, u"kept");
  EXPECT_TRUE(RegReadString(m_key, u"TooLong", v, 131));
  EXPECT_TRUE(RegReadString(m_key, u"Nul", v));
  // The read stops at the first embedded nul, so "ab\0cd" comes back as "ab".
  EXPECT_EQ(v, u"ab");
  EXPECT_TRUE(RegReadString(m_key, u"Empty", v));
  EXPECT_TRUE(v.IsEmpty());
}

TEST_F(RegistryTest, UpdatesKeepOtherLinesAndLeaveNoTemporaryFiles) {
  ASSERT_TRUE(RegCreateKey(m_key));
  const std::string folder = m_root + "/Maker/Program";
  testsupport::WriteAll(folder + "/registry.ini",
                        "; written by hand\nServeCode=12345\r\nrunnum=5\nnoise line\nRunNum=dup\n");
  CString v;
  ASSERT_TRUE(RegReadString(m_key, u"RUNNUM", v));  // names ignore letter case; the first wins
  EXPECT_EQ(v, u"5");

  ASSERT_TRUE(RegWriteString(m_key, u"RunNum", u"6"));
  ASSERT_TRUE(RegWriteString(m_key, u"Detail", u"AB12"));
  // The first match keeps its spelling "runnum" and takes the new value, the later "RunNum=dup"
  // line is dropped, the CRLF becomes LF, and the new name is appended at the end.
  EXPECT_EQ(testsupport::ReadString(folder + "/registry.ini"),
            "; written by hand\nServeCode=12345\nrunnum=6\nnoise line\nDetail=AB12\n");

  // A declined update writes nothing.
  EXPECT_FALSE(RegUpdateString(m_key, u"Detail", [](BOOL readOk, CString& value) {
    EXPECT_TRUE(readOk);
    EXPECT_EQ(value, u"AB12");
    value = u"changed";
    return false;
  }));
  ASSERT_TRUE(RegReadString(m_key, u"Detail", v));
  EXPECT_EQ(v, u"AB12");

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Only the data file and its lock file remain, so no temporary file survives a rewrite.
  EXPECT_EQ(names, (std::vector<std::string>{"registry.ini", "registry.ini.lock"}));
}

TEST_F(RegistryTest, AnOversizedFileIsNeverRewritten) {
  ASSERT_TRUE(RegCreateKey(m_key));
  const std::string path = m_root + "/Maker/Program/registry.ini";
  // 2 << 20 is 2 MiB, which makes the file large enough to be refused for both reading and
  // writing.
  const std::string big = "Big=" + std::string(2 << 20, 'x') + "\n";
  testsupport::WriteAll(path, big);
  CString v;
  EXPECT_FALSE(RegReadString(m_key, u"Big", v));
  EXPECT_FALSE(RegWriteString(m_key, u"RunNum", u"1"));
  EXPECT_EQ(fs::file_size(path), big.size());
}

TEST_F(RegistryTest, ConcurrentUpdatesLoseNothing) {
  ASSERT_TRUE(RegCreateKey(m_key));
  // Each of the 4 threads makes 50 increments, so the counter reaches 200 only if no update
  // overwrites another.
  constexpr int kThreads = 4, kSteps = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kSteps; ++i) {
        RegUpdateString(m_key, u"Counter", [](BOOL readOk, CString& value) {
          // The first update finds no value and starts from 0.
          int n = readOk ? std::stoi(value.ToUtf8()) : 0;
          value = FormatText(u"%d", n + 1);
          return true;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  CString v;
  ASSERT_TRUE(RegReadString(m_key, u"Counter", v));
  EXPECT_EQ(v.ToUtf8(), std::to_string(kThreads * kSteps));
}

}  // namespace
