/*
 * Tests the configuration loader. It covers splitting UTF-16 text into lines and <p> paragraphs,
 * the rules for version-configuration and language lines, lookups and the loaded flags that gate
 * them, and reading text as a number. It also covers INI reading and a full load from Base.dat
 * plus a scrambled zip archive checked against its size and MD5 digest. Each load test writes its
 * files to a temporary folder through cfgtest::InstallConfig, which also points the loader at
 * them. The fixture resets the tables before and after every test and restores the default
 * sources, so no values carry over from one test to the next.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cfgfixture.h"
#include "core/inifile.h"
#include "core/skinimage.h"
#include "platform/byteorder.h"

namespace {

using namespace cfgtest;

std::string U8(const CString& s) { return s.ToUtf8(); }
CString W(const std::string& s) { return CString::FromUtf8(s); }

// Every test starts from empty tables and ends with the default sources again.
class CfgTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSoftCfgForTest(); }
  void TearDown() override {
    ResetSoftCfgForTest();
    ResetCfgSources();
  }
  // Tables as after a successful load of Base.dat with this version.
  static void PretendLoaded(const char16_t* version) {
    // Soft and language lookups return empty until their loaded flags are set, so tests that fill
    // the tables by hand set the flags here; Version selects which version-prefixed lines win.
    SetCfgValue(BaseCfgTable, u"Version:", version);
    SoftCfgLoaded = TRUE;
    LangTableLoaded = TRUE;
  }
};

// Round-trips the text through Utf16Member and Le16, so SplitTextLines sees the units a file would
// give, starting with the byte-order mark it skips; the return value is dropped, so empty input
// just yields no lines.
std::vector<std::string> Lines(const std::string& utf8) {
  const std::string bytes = Utf16Member(utf8);
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = char16_t(Le16(reinterpret_cast<const BYTE*>(bytes.data()) + 2 * i));
  std::vector<CString> lines;
  SplitTextLines(units.data(), DWORD(units.size()), lines);
  std::vector<std::string> out;
  for (const CString& l : lines) out.push_back(U8(l));
  return out;
}

TEST(SplitTextLines, LineAndCommentRules) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V lines;
  } rows[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc", {"a\nb\rc"}},  // only CR LF ends a line
      {"\r\n\r\nx\r\n\r\n", {"x"}},
      {"// whole line\r\nkept", {"kept"}},
      {" // after a blank", {" "}},  // the blank before the comment stays
      {"Default-HelpSoft:page//a // note", {"Default-HelpSoft:page//a "}},
      {"url:http://x\t// tab comment", {"url:http://x\t"}},
      {"a//b//c", {"a//b//c"}},
      {"x ///y", {"x "}},
      {"", {}},
  };
  // A comment begins at // only at a line start or after a blank or tab, and that blank stays:
  // "page//a // note" keeps "page//a ", while "a//b//c" stays whole. Empty lines are dropped, and
  // only CR LF splits.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Lines(row.text), row.lines);
  }
  std::vector<CString> lines;
  const char16_t bomOnly[] = {0xFEFF};
  // A text that is only the byte-order mark, or that has no units at all, gives no line and false.
  EXPECT_FALSE(SplitTextLines(bomOnly, 1, lines));
  EXPECT_FALSE(SplitTextLines(bomOnly, 0, lines));
}

TEST(SplitTextLines, OverlongLineIsCutToTheLimit) {
  // The 2000 characters are cut to CFG_LINE_MAX_CHARS and the rest of that line is dropped; the
  // next line still starts after the CR LF.
  const std::vector<std::string> lines = Lines(std::string(2000, 'x') + "\r\nnext");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), size_t(CFG_LINE_MAX_CHARS));
  EXPECT_EQ(lines[1], "next");
}

TEST(SplitParagraphs, TakesThePartsBetweenMarks) {
  std::vector<CString> parts;
  // Only text between <p> and </p> is kept, blanks and CR LF included; text outside the marks and
  // the unclosed last part are dropped.
  SplitParagraphs(u"x<p>Default-Web:a</p>y<p> two\r\nlines </p><p>unclosed", parts);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], u"Default-Web:a");
  EXPECT_EQ(parts[1], u" two\r\nlines ");
}

TEST_F(CfgTest, ConfigurationLineRules) {
  PretendLoaded(u"Pro");
  std::vector<CString> keys;
  // A line counts only if it starts with Default- or the version name, followed by a key from this
  // list spelled exactly; AddVerCfgLine checks one key per call, so the lambda tries them all.
  InitSoftCfgKeys(keys);
  auto add = [&](const char16_t* line) {
    for (const CString& key : keys)
      if (AddVerCfgLine(line, u"Pro", key)) return true;
    return false;
  };
  EXPECT_TRUE(add(u"Default-Splash:1"));
  EXPECT_FALSE(add(u"default-Splash:0"));  // prefix letter case counts
  EXPECT_FALSE(add(u" Default-Splash:0"));
  EXPECT_FALSE(add(u"Default-splash:0"));  // the key as spelled in the list
  EXPECT_FALSE(add(u"Web:x"));
  EXPECT_FALSE(add(u"Default-Unknown:x"));
  // Lookups ignore letter case and take the key with or without its colon.
  for (const char16_t* key : {u"Splash", u"splash", u"SPLASH:", u"Splash:"}) EXPECT_EQ(GetSoftCfg(key), u"1");
  EXPECT_EQ(GetSoftCfg(u"Web"), u"");

  // The version's own value wins over the default, whichever line came first.
  EXPECT_TRUE(add(u"Pro-Web:B"));
  // Blanks and tabs around the value are trimmed, so this stores A.
  EXPECT_TRUE(add(u"Default-Web: \tA\t "));
  EXPECT_EQ(GetSoftCfg(u"Web"), u"B");
  // No Home- line exists, so the default A comes back; the choice is made at lookup time, not when
  // the lines are added.
  SetCfgValue(BaseCfgTable, u"Version:", u"Home");
  EXPECT_EQ(GetSoftCfg(u"Web"), u"A");
}

TEST(SoftCfgKeyList, KeysEndInColonAndNoneIsAPrefixOfAnother) {
  std::vector<CString> keys;
  InitSoftCfgKeys(keys);
  // There are 61 keys, and since none is a prefix of another, a line can match at most one key.
  EXPECT_EQ(keys.size(), 61u);
  EXPECT_EQ(keys.front(), u"QQ:");
  EXPECT_EQ(keys.back(), u"ReportServer:");
  for (const CString& a : keys) {
    ASSERT_EQ(a[a.GetLength() - 1], u':');
    for (const CString& b : keys) {
      if (&a != &b) {
        // rfind at position 0 tests whether b starts with a.
        EXPECT_NE(b.Str().rfind(a.Str(), 0), 0u) << U8(a) << " / " << U8(b);
      }
    }
  }
}

TEST_F(CfgTest, LanguageLineRules) {
  LangTableLoaded = TRUE;
  // The key is everything before the first colon, blank included, and the value is everything
  // after it, trimmed. A later duplicate replaces the earlier one, and lines with an empty key or
  // no colon are dropped, which leaves four entries.
  for (const char16_t* line : {u"Exit :Quit", u"Title:a:b", u"Dup:first", u"Dup:second", u":nokey",
                               u"no colon", u"Pad: \t spaced \t"})
    AddLangLine(line);
  EXPECT_EQ(GetLangText(u"Exit"), u"");  // the blank belongs to the key
  EXPECT_EQ(GetLangText(u"exit "), u"Quit");
  EXPECT_EQ(GetLangText(u"title"), u"a:b");
  EXPECT_EQ(GetLangText(u"DUP:"), u"second");
  EXPECT_EQ(GetLangText(u"Pad"), u"spaced");
  EXPECT_EQ(LangTable.GetCount(), 4);
  // An empty key finds nothing.
  EXPECT_EQ(GetLangText(u""), u"");
}

TEST_F(CfgTest, LookupsBeforeLoadingAreEmpty) {
  SetCfgValue(SoftCfgTable, u"Default-Key:", u"5");
  SetCfgValue(LangTable, u"OK:", u"Fine");
  SetCfgValue(BaseCfgTable, u"Brand:", u"Acme");
  // Values already in the tables stay hidden while the loaded flags are unset, and the key number
  // reads as 0.
  EXPECT_EQ(GetSoftCfg(u"Key"), u"");
  EXPECT_EQ(GetLangText(u"OK"), u"");
  EXPECT_EQ(GetBaseCfg(u"brand"), u"Acme");  // Base.dat values need no flag
  EXPECT_EQ(GetSoftKeyNum(), 0);
}

TEST_F(CfgTest, KeyNumberFollowsTextToIntegerRules) {
  PretendLoaded(u"Pro");
  // Leading blanks are skipped and a sign is accepted; digits are read up to the first other
  // character. Text with no leading digits gives 0, and overflow clamps to the int range.
  const std::pair<const char16_t*, int> rows[] = {
      {u"42", 42},
      {u"  7x", 7},
      {u"-12", -12},
      {u"+3", 3},
      {u"x9", 0},
      {u"99999999999", 2147483647},
      {u"-99999999999", -2147483647 - 1},
  };
  for (const auto& [text, number] : rows) {
    SetCfgValue(SoftCfgTable, u"Default-Key:", text);
    EXPECT_EQ(GetSoftKeyNum(), number) << U8(text);
  }
}

TEST(IniFile, ReadsLikeTheProfileFunctions) {
  const std::u16string text =
      u"; comment\r\n[Other]\r\nBrand=Wrong\r\n[ setting ]\r\n  BRAND = \"Acme Ltd\" \r\nEmpty=\r\n"
      u"Version='Pro'\r\n#Owner=hidden\r\n";
  CString value;
  // Section and key names match regardless of letter case and surrounding blanks, and a quoted
  // value loses its quotes.
  EXPECT_TRUE(FindIniString(text, u"Setting", u"brand", value));
  EXPECT_EQ(value, u"Acme Ltd");
  EXPECT_TRUE(FindIniString(text, u"SETTING", u"Version", value));
  EXPECT_EQ(value, u"Pro");
  // An empty value counts as not found.
  EXPECT_FALSE(FindIniString(text, u"Setting", u"Empty", value));
  EXPECT_FALSE(FindIniString(text, u"Setting", u"Owner", value));
  EXPECT_FALSE(FindIniString(text, u"Missing", u"Brand", value));
  // A miss leaves value empty rather than holding an earlier result.
  EXPECT_TRUE(value.IsEmpty());
  // Cut to the limit, never inside a surrogate pair.
  std::u16string longValue = u"[S]\nK=" + std::u16string(INI_VALUE_MAX_CHARS - 1, u'a') + u"\U0001F600";
  EXPECT_TRUE(FindIniString(longValue, u"S", u"K", value));
  EXPECT_EQ(value.GetLength(), INI_VALUE_MAX_CHARS - 1);
}

TEST(IniFile, ReadsUtf16AndUtf8Files) {
  TempDir dir;
  // The same section is written as UTF-16LE with CR LF and as UTF-8 with a byte-order mark and LF
  // endings; both read back the same accented text.
  WriteAll(dir / "u16.ini", Utf16Member("[Setting]\r\nBrand=Ünïcode\r\n"));
  WriteAll(dir / "u8.ini", "\xEF\xBB\xBF[Setting]\nBrand=Ünïcode\n");
  for (const char* name : {"u16.ini", "u8.ini"}) {
    CString value;
    EXPECT_TRUE(ReadIniString(W(dir / name), u"Setting", u"Brand", value)) << name;
    EXPECT_EQ(U8(value), "Ünïcode");
  }
  CString value;
  // A missing file gives false.
  EXPECT_FALSE(ReadIniString(W(dir / "missing.ini"), u"Setting", u"Brand", value));
}

TEST_F(CfgTest, LoadsGoodConfiguration) {
  TempDir dir;
  InstallConfig(dir, kBaseDat, GoodMembers());
  CString error = u"untouched";
  // Success leaves error as it was.
  ASSERT_TRUE(InitSoftCfg(error));
  EXPECT_EQ(error, u"untouched");
  EXPECT_EQ(GetBaseCfg(u"Brand"), u"Acme");
  EXPECT_EQ(GetBaseCfg(u"LANGUAGE"), u"EN");
  // Version is Pro, so Pro-Web wins over Default-Web.
  EXPECT_EQ(GetSoftCfg(u"Web"), u"https://pro.example.invalid/");
  EXPECT_EQ(GetSoftCfg(u"Splash"), u"1");
  EXPECT_EQ(GetSoftKeyNum(), 7);
  EXPECT_EQ(GetLangText(u"surequit"), u"Really quit?");
  SetSoftDetailCode(u"ab12");
  // The detail text joins Owner, the code and Version in capitals with dashes: Shop, ab12 and Pro
  // give SHOP-AB12-PRO.
  EXPECT_EQ(GetSoftDetailText(), u"SHOP-AB12-PRO");
  SetSoftDetailCode(u"");
}

TEST_F(CfgTest, ArchiveFailuresGiveTheirErrorTexts) {
  const std::string missingLine = Utf16Member("");  // the byte-order mark only
  const struct {
    const char* what;
    Members members;
    const char16_t* error;
  } rows[] = {
      {"no VerCfg.txt in the brand folder",
       {{"Other/VerCfg.txt", GoodMembers()[0].second}, GoodMembers()[1]},
       u"GetSoftCfgFromFile err 4"},
      {"VerCfg.txt without a line",
       {{"Acme/VerCfg.txt", missingLine}, GoodMembers()[1]},
       u"GetSoftCfgFromFile err 4"},
      {"no language file",
       {GoodMembers()[0], {"Lang/CN.txt", GoodMembers()[1].second}},
       u"GetSoftCfgFromFile err 5"},
      {"language file with comments only",
       {GoodMembers()[0], {"Lang/EN.txt", Utf16Member("// nothing\r\n")}},
       u"GetSoftCfgFromFile err 5"},
  };
  // Error 4 covers both a missing VerCfg.txt in the brand folder and one with no line; error 5
  // covers both a missing language file and one with comments only.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ResetSoftCfgForTest();
    TempDir dir;
    InstallConfig(dir, kBaseDat, row.members);
    CString error;
    EXPECT_FALSE(InitSoftCfg(error));
    EXPECT_EQ(error, row.error);
  }
}

TEST_F(CfgTest, ArchiveMustHaveTheExpectedSizeAndDigest) {
  TempDir dir;
  InstallConfig(dir, kBaseDat, GoodMembers());
  CString error;
  // Same size, one byte changed: the digest differs.
  std::string image = ReadString(dir / "Recovery.dat");
  // Flipping one bit in the middle keeps the size, so only the digest check can catch it.
  image[image.size() / 2] ^= 0x01;
  WriteAll(dir / "Recovery.dat", image);
  EXPECT_FALSE(GetSoftCfgFromFile(error));
  EXPECT_EQ(error, u"GetSoftCfgFromFile err 3");

  // Longer than expected.
  image[image.size() / 2] ^= 0x01;
  WriteAll(dir / "Recovery.dat", image + "x");
  error.Empty();
  EXPECT_FALSE(GetSoftCfgFromFile(error));
  EXPECT_EQ(error, u"GetSoftCfgFromFile err 3");

  // An empty file and no file both give error 1, not the error 3 of the size check.
  for (const char* content : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    std::filesystem::remove(dir / "Recovery.dat");
    if (content) WriteAll(dir / "Recovery.dat", content);
    error.Empty();
    EXPECT_FALSE(GetSoftCfgFromFile(error));
    EXPECT_EQ(error, u"GetSoftCfgFromFile err 1");
  }
}

TEST_F(CfgTest, EmptyKeyFailsWithoutErrorText) {
  TempDir dir;
  Members members = GoodMembers();
  members[0].second = Utf16Member(CrLf({"Default-Key:", "Default-Web:x"}));
  InstallConfig(dir, kBaseDat, members);
  CString error = u"before";
  // An empty key makes loading fail, yet error keeps its old text.
  EXPECT_FALSE(InitSoftCfg(error));
  EXPECT_EQ(error, u"before");
}

TEST_F(CfgTest, BaseDatNeedsBrandVersionAndLanguage) {
  const struct {
    const char* baseDat;
    const char16_t* error;
  } rows[] = {
      {"[Setting]\r\nVersion=Pro\r\nlanguage=EN\r\n", u"ReadBaseCfg err 1"},
      {"[Setting]\r\nBrand=Acme\r\nlanguage=EN\r\n", u"ReadBaseCfg err 2"},
      {"[Setting]\r\nBrand=Acme\r\nVersion=Pro\r\nlanguage=\r\n", u"ReadBaseCfg err 3"},
      {"[Other]\r\nBrand=Acme\r\nVersion=Pro\r\nlanguage=EN\r\n", u"ReadBaseCfg err 1"},
  };
  // A missing Brand gives 1, a missing Version 2 and an empty language 3; a Brand outside
  // [Setting] counts as missing.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.baseDat);
    ResetSoftCfgForTest();
    TempDir dir;
    InstallConfig(dir, row.baseDat, GoodMembers());
    CString error;
    EXPECT_FALSE(InitSoftCfg(error));
    EXPECT_EQ(error, row.error);
  }
  // No Base.dat at all.
  TempDir dir;
  InstallConfig(dir, kBaseDat, GoodMembers());
  std::filesystem::remove(dir / "Base.dat");
  CString error;
  // With no Base.dat the read fails as if Brand were missing.
  EXPECT_FALSE(ReadBaseCfg(error));
  EXPECT_EQ(error, u"ReadBaseCfg err 1");
}

TEST_F(CfgTest, BaseDatOwnerIsOptionalAndValuesAreCut) {
  TempDir dir;
  const std::string longBrand(300, 'B');
  InstallConfig(dir, "[Setting]\r\nBrand=" + longBrand + "\r\nVersion=Pro\r\nlanguage=EN\r\n", GoodMembers());
  CString error;
  ASSERT_TRUE(ReadBaseCfg(error));
  // Values are cut to 259 characters: 300 B's come back as 259.
  EXPECT_EQ(U8(GetBaseCfg(u"Brand")), longBrand.substr(0, 259));
  EXPECT_EQ(GetBaseCfg(u"Owner"), u"");
  // Owner is optional, and without it only Brand, Version and language are stored.
  EXPECT_EQ(BaseCfgTable.GetCount(), 3);
  SetSoftDetailCode(u"0");
  // Without Owner the detail text starts with its dash: -0-PRO.
  EXPECT_EQ(GetSoftDetailText(), u"-0-PRO");
  SetSoftDetailCode(u"");
}

TEST_F(CfgTest, SkinPicturesComeFromTheVerifiedArchive) {
  TempDir dir;
  Members members = GoodMembers();
  members.push_back({"Acme/Dlg/MainDlg.bmp", "BM-main"});
  InstallConfig(dir, kBaseDat, members);
  CString error;
  ASSERT_TRUE(InitSoftCfg(error));
  // The picture is found by its path under the brand folder Acme, in any letter case.
  const SkinImage* image = GetSkinImage(u"dlg/maindlg.BMP");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->data), image->size), "BM-main");
  // The text members are not counted as pictures.
  EXPECT_EQ(GetSkinImageCount(), 1);
}

// The web-parameter merge writes the table while other threads read it.
TEST_F(CfgTest, MergeWhileReading) {
  // Four readers check that Web is always A or B, never empty or torn, while the main thread
  // merges values and adds keys.
  PretendLoaded(u"Pro");
  SetCfgValue(SoftCfgTable, u"Default-Web:", u"A");
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const CString web = GetSoftCfg(u"Web");
        if (web != u"A" && web != u"B") ++bad;
        GetSoftCfg(u"Link1");
      }
    });
  }
  std::vector<CString> keys;
  InitSoftCfgKeys(keys);
  for (int round = 0; round < 200; ++round) {
    std::vector<CString> parts;
    // Each round writes Pro-Web as A or B and both Default-Link1 and Pro-Key as the round number,
    // through the same line rules an archive uses.
    SplitParagraphs(FormatText(u"<p>Pro-Web:%s</p><p>Default-Link1:%d</p><p>Pro-Key:%d</p>",
                               round % 2 ? u"A" : u"B", round, round),
                    parts);
    for (const CString& part : parts)
      for (const CString& key : keys)
        if (AddVerCfgLine(part, u"Pro", key)) break;
    SetCfgValue(SoftCfgTable, FormatText(u"Default-Extra%d:", round), u"x");  // grows the table
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  // Round 199 is the last, so Link1 reads 199 and the key number takes Pro-Key 199.
  EXPECT_EQ(GetSoftCfg(u"Link1"), u"199");
  EXPECT_EQ(GetSoftKeyNum(), 199);
}

}  // namespace
