/*
 * Tests the path, name, text, number and shell helpers. Pure functions are checked against tables
 * of inputs and expected outputs. Filesystem helpers run inside a fresh temporary folder provided
 * by the DiskFolder fixture. Randomized renames are checked by reseeding MsvcRand before building
 * the expected text and again before the call, so both draw the same digits. Shell opening runs
 * with FakeSpawn installed in place of the spawner, which logs each argv and succeeds on a chosen
 * call; one test uses the real spawner with a recording script placed first on PATH.
 */
#include "core/pathtext.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/msvcrand.h"
#include "platform/shell.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

std::string U8(const CString& s) { return s.ToUtf8(); }
CString W(const char* utf8) { return CString::FromUtf8(utf8); }

// Converts a list to UTF-8 strings so gtest can compare and print whole lists by value.
std::vector<std::string> U8All(const std::vector<CString>& texts) {
  std::vector<std::string> out;
  for (const CString& t : texts) out.push_back(U8(t));
  return out;
}

// A fresh folder under the test temp folder, removed at the end.
class DiskFolder : public ::testing::Test {
 protected:
  // With an empty dir_, Path("x") would become "/x" at the filesystem root, so the test stops here
  // instead.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  CString Dir() const { return W(dir_.c_str()); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // Writes one byte, so the file exists and is not empty.
  static void Touch(const std::string& path) { std::ofstream(path) << "x"; }

  // folder_ is declared before dir_, so member initialization order creates the folder before dir_
  // reads its path.
  testsupport::TempDir folder_{"pathtext"};
  std::string dir_ = folder_.str();
};

// ---- paths -------------------------------------------------------------------------------

TEST(Paths, JoinPath) {
  // Each row holds base, name and the expected join. A separator is added only when the base does
  // not already end in '/' or '\\'. An empty base gives the name alone, and an empty name still
  // gets the '/'.
  const char* const cases[][3] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"C:/A/", "b", "C:/A/b"}, {"C:\\A\\", "b", "C:\\A\\b"},
      {"", "b", "b"},      {"/", "b", "/b"},     {"/a", "", "/a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(JoinPath(W(c[0]), W(c[1]))), c[2]) << c[0] << " + " << c[1];
}

TEST(Paths, ExeDirIsTheTestProgramsFolder) {
  CString dir = GetExeDir();
  ASSERT_FALSE(dir.IsEmpty());
  EXPECT_EQ(dir[dir.GetLength() - 1], u'/');
  // The folder must contain the test program itself, named test_core here.
  EXPECT_TRUE(IsPathExist(JoinPath(dir, u"test_core")));
}

// A build tree or portable copy keeps everything beside the program; an installed program
// reads <prefix>/share/vantomir/ and writes under the user's state folder.
TEST(Paths, DataAndStateFoldersOfBuiltAndInstalledPrograms) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps concurrent runs apart.
  const fs::path root = fs::temp_directory_path() / ("vpaths_" + std::to_string(getpid()));
  fs::create_directories(root / "portable");
  fs::create_directories(root / "prefix/bin");
  fs::create_directories(root / "prefix/share/vantomir");
  fs::create_directories(root / "bare/bin");
  std::ofstream((root / "portable/Base.dat").string()) << "x";
  std::ofstream((root / "prefix/share/vantomir/Base.dat").string()) << "x";
  const std::string state = (root / "state").string();
  // Pointing XDG_STATE_HOME inside root makes the installed program's state folder land there; the
  // check after shows it is also created.
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  // The trailing '/' matches the form these functions return.
  auto dirOf = [&root](const char* sub) { return CString::FromUtf8((root / sub).string() + "/"); };

  EXPECT_EQ(ProgramDataDirFor(dirOf("portable")), dirOf("portable"));
  EXPECT_EQ(ProgramStateDirFor(dirOf("portable")), dirOf("portable"));
  // A bin folder whose sibling share folder holds Base.dat counts as installed.
  EXPECT_EQ(ProgramDataDirFor(dirOf("prefix/bin")), dirOf("prefix/share/vantomir"));
  EXPECT_EQ(ProgramStateDirFor(dirOf("prefix/bin")), CString::FromUtf8(state + "/vantomir/"));
  EXPECT_TRUE(fs::is_directory(state + "/vantomir"));
  // Nothing installed beside a bin folder: the program folder, as before.
  EXPECT_EQ(ProgramDataDirFor(dirOf("bare/bin")), dirOf("bare/bin"));
  // EXPECT failures do not abort, so the environment is always restored and root removed.
  unsetenv("XDG_STATE_HOME");
  fs::remove_all(root);
}

// The extension is taken after the last dot of the last path component and lower-cased. A dot
// inside a folder name does not count, "name." gives TRUE with an empty extension, and a whole
// path that is only ".jpg" gives FALSE.
TEST(Paths, GetFileExtLower) {
  struct {
    const char* path;
    BOOL ok;
    const char* ext;
  } const cases[] = {
      {"/x/Photo.JPG", TRUE, "jpg"},
      {"C:\\x\\Photo.JPG", TRUE, "jpg"},
      {"archive.tar.GZ", TRUE, "gz"},
      {"/x/.hidden", TRUE, "hidden"},
      {"name.", TRUE, ""},
      {"/x/dir.old/file", FALSE, ""},
      {"C:\\dir.old\\file", FALSE, ""},
      {".jpg", FALSE, ""},
      {"noext", FALSE, ""},
      {"a", FALSE, ""},
      {"", FALSE, ""},
  };
  for (const auto& c : cases) {
    // ext starts as "stale" so each case shows the function overwrites or clears it, including on
    // failure.
    CString ext = u"stale";
    EXPECT_EQ(GetFileExtLower(W(c.path), ext), c.ok) << c.path;
    EXPECT_EQ(U8(ext), c.ext) << c.path;
  }
  CString ext = u"stale";
  // A null path fails and still empties ext.
  EXPECT_FALSE(GetFileExtLower(nullptr, ext));
  EXPECT_TRUE(ext.IsEmpty());
}

// Both '\\' and '/' separate parts. A leading drive such as "C:" is dropped, surrounding blanks
// are trimmed, and empty parts from doubled separators are skipped. A trailing separator fails but
// keeps the parts already gathered.
TEST(Paths, SplitPathParts) {
  struct {
    const char* path;
    BOOL ok;
    std::vector<std::string> parts;
  } const cases[] = {
      {"C:\\Users\\a\\file.txt", TRUE, {"Users", "a", "file.txt"}},
      {"\\Users\\a\\file.txt", TRUE, {"Users", "a", "file.txt"}},  // as the recycle-bin index gives it
      {" \tC:\\x\\y.doc\t ", TRUE, {"x", "y.doc"}},
      {"/home/me/a:b/f.txt", TRUE, {"home", "me", "a:b", "f.txt"}},  // ':' is a name character here
      {"\\a\\\\b", TRUE, {"a", "b"}},
      {"\\dir\\c", TRUE, {"dir", "c"}},
      {"C:\\", FALSE, {}},
      {"", FALSE, {}},
      {"x", FALSE, {}},
      {"\\a\\b\\", FALSE, {"a", "b"}},  // the parts before the failure stay
  };
  for (const auto& c : cases) {
    std::vector<CString> parts;
    EXPECT_EQ(SplitPathParts(W(c.path), parts), c.ok) << c.path;
    EXPECT_EQ(U8All(parts), c.parts) << c.path;
  }
}

TEST(Paths, ReplaceColonInPath) {
  // Each ':' becomes one space, so "C: Data" turns into "C  Data" with two spaces.
  CString path = W("/media/C: Data/x:y");
  ReplaceColonInPath(path);
  EXPECT_EQ(U8(path), "/media/C  Data/x y");
}

// Expected texts mark each character that must become a random digit with '#'; the digits
// are the generator's next values after the same seed.
TEST(Paths, FixLastPathNameReplacesWhatTargetsRefuse) {
  struct {
    const char16_t* path;
    BOOL ok;
    const char16_t* expected;
  } const cases[] = {
      {u"/mnt/Caf\u00e9", TRUE, u"/mnt/Caf#"},
      {u"/mnt/\u4e2d\u6587 ok~", TRUE, u"/mnt/\u4e2d\u6587 ok~"},  // CJK ideographs and printable ASCII stay
      {u"/mnt/a\"*:\\<>?|b", TRUE, u"/mnt/a########b"},
      {u"/mnt/x\u0001\u007f\u4dff\u9fa6\u9fa5", TRUE, u"/mnt/x####\u9fa5"},
      {u"/mnt/\U0001F600", TRUE, u"/mnt/##"},        // each half of a surrogate pair
      {u"/m\u00e9/x\u00e9/", TRUE, u"/m\u00e9/x#"},  // only the last component; the trailing '/' goes
      {u"/ab\u00e9", TRUE, u"/ab#"},                 // directly under the root
      {u"abc\u00e9", FALSE, u"abc\u00e9"},           // no folder at all
      {u"/\u00e9b", FALSE, u"/\u00e9b"},             // too short
  };
  for (const auto& c : cases) {
    // Reseeding with 7 here and again before the call makes each '#' take the same digit,
    // MsvcRand() % 10, in left-to-right order.
    MsvcSrand(7);
    std::u16string expected = c.expected;
    for (char16_t& ch : expected) {
      if (ch == u'#') ch = char16_t(u'0' + MsvcRand() % 10);
    }
    MsvcSrand(7);
    CString path = c.path;
    EXPECT_EQ(FixLastPathName(path), c.ok) << U8(c.path);
    EXPECT_EQ(path.Str(), expected) << U8(c.path);
  }
}

// IsPathExist checks one exact name: '*' and '?' are taken literally, and the empty path does not
// exist.
TEST_F(DiskFolder, IsPathExistTakesTheExactName) {
  Touch(Path("file"));
  EXPECT_TRUE(IsPathExist(W(Path("file").c_str())));
  EXPECT_TRUE(IsPathExist(Dir()));
  EXPECT_TRUE(IsPathExist(Dir() + u"/"));
  EXPECT_TRUE(IsPathExist(u"/"));
  EXPECT_FALSE(IsPathExist(u""));
  EXPECT_FALSE(IsPathExist(W(Path("fil*").c_str())));  // no pattern matching
  EXPECT_FALSE(IsPathExist(W(Path("fil?").c_str())));
  EXPECT_FALSE(IsPathExist(W(Path("missing").c_str())));
}

// An existing folder succeeds with its name unchanged.
TEST_F(DiskFolder, CreateDirFixName) {
  CString existing = Dir();
  EXPECT_TRUE(CreateDirFixName(existing));
  EXPECT_EQ(existing, Dir());

  // A colon stays in the name when the filesystem accepts it.
  CString plain = JoinPath(Dir(), W("Recovered: C"));
  EXPECT_TRUE(CreateDirFixName(plain));
  EXPECT_EQ(U8(plain), Path("Recovered: C"));
  EXPECT_TRUE(fs::is_directory(Path("Recovered: C")));

  // 90 kana take 270 bytes, past the 255-byte name limit; mended to 90 digits they fit.
  CString tooLong = JoinPath(Dir(), CString(char16_t(0x3042), 90));
  EXPECT_TRUE(CreateDirFixName(tooLong));
  std::string made = U8(tooLong);
  // Expected length: the folder, one '/', then 90 digits, one per replaced character.
  ASSERT_EQ(made.size(), dir_.size() + 1 + 90);
  EXPECT_EQ(made.find_first_not_of("0123456789", dir_.size() + 1), std::string::npos);
  EXPECT_TRUE(fs::is_directory(made));

  // A missing parent fails, and the path is left exactly as given rather than renamed.
  CString noParent = JoinPath(Dir(), u"missing/child");
  EXPECT_FALSE(CreateDirFixName(noParent));
  EXPECT_EQ(U8(noParent), Path("missing/child"));
}

// A typed target folder is made with its missing parents; a file in the way, a folder that
// may not be written to and a relative path are refused.
TEST_F(DiskFolder, MakeFolderPathMakesMissingParents) {
  const CString deep = JoinPath(Dir(), u"new/inner/target");
  EXPECT_TRUE(MakeFolderPath(deep, 0755));
  EXPECT_TRUE(fs::is_directory(Path("new/inner/target")));
  // The intermediate folder new/inner carries the same 0755 permission bits as the target.
  EXPECT_EQ(fs::status(Path("new/inner")).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  EXPECT_TRUE(MakeFolderPath(deep + u"/", 0755)) << "an existing folder counts";
  Touch(Path("file"));
  // A file in the way, whether as a middle component or as the target itself, fails.
  EXPECT_FALSE(MakeFolderPath(JoinPath(Dir(), u"file/below"), 0755));
  EXPECT_FALSE(MakeFolderPath(JoinPath(Dir(), u"file"), 0755));
  // A relative path is refused and creates nothing in the working folder.
  EXPECT_FALSE(MakeFolderPath(u"relative/folder", 0755));
  EXPECT_FALSE(fs::exists("relative"));
  // Root ignores permission bits, so the locked-folder case runs only for other users.
  if (geteuid() != 0) {
    fs::create_directories(Path("locked"));
    fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(MakeFolderPath(JoinPath(Dir(), u"locked/a/b"), 0755));
    // Owner write is restored so the temporary folder can be removed afterwards.
    fs::permissions(Path("locked"), fs::perms::owner_all);
  }
}

// Folders made for a job that wrote nothing go again: the empty ones from the deepest up to the
// uppermost made, never one above it, and none that holds something.
TEST_F(DiskFolder, RemoveMadeFoldersTakesOnlyEmptyOnesInsideTheTop) {
  // Each row gives the deepest folder made, the uppermost folder made, an optional file, and the
  // folders that must remain and must be gone afterwards.
  const struct {
    const char* name;
    const char* deepest;
    const char* top;
    const char* file;  // made below the top before the removal; null for none
    std::vector<const char*> left, gone;
  } cases[] = {
      {"the whole chain", "top/a/b", "top", nullptr, {"."}, {"top"}},
      {"a trailing slash", "top/a/b/", "top/", nullptr, {"."}, {"top"}},
      {"stops at a file", "top/a/b", "top", "top/a/keep", {"top/a"}, {"top/a/b"}},
      {"only below the top", "top/a/b", "top/a", nullptr, {"top"}, {"top/a"}},
      {"deepest outside the top", "other/x", "top", nullptr, {"top", "other/x"}, {}},
      {"a name that only begins like the top", "topx/a", "top", nullptr, {"top", "topx/a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the same three trees from scratch, so no case sees what an earlier one
    // removed.
    fs::remove_all(Path("top"));
    fs::remove_all(Path("other"));
    fs::remove_all(Path("topx"));
    fs::create_directories(Path("top/a/b"));
    fs::create_directories(Path("other/x"));
    fs::create_directories(Path("topx/a"));
    if (c.file) Touch(Path(c.file));
    RemoveMadeFolders(JoinPath(Dir(), CString::FromUtf8(c.deepest)),
                      JoinPath(Dir(), CString::FromUtf8(c.top)));
    for (const char* p : c.left) EXPECT_TRUE(fs::is_directory(Path(p))) << p;
    for (const char* p : c.gone) EXPECT_FALSE(fs::exists(Path(p))) << p;
  }
}

// Only regular files are listed, including a symlink to one. Folders, a symlink to a folder and a
// FIFO are left out. Entries come in name order and are appended after what the vectors already
// hold.
TEST_F(DiskFolder, ListDirFilesListsPlainFilesOnly) {
  Touch(Path("b.txt"));
  Touch(Path("a.bin"));
  fs::create_directory(Path("sub"));
  Touch(Path("sub/inner"));
  fs::create_symlink(Path("a.bin"), Path("link"));
  fs::create_symlink(Path("sub"), Path("dirlink"));
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  // The working folder is recorded so the test can show that listing does not change it.
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);

  std::vector<CString> names{u"kept"}, paths{u"kept"};
  ListDirFiles(names, paths, Dir());
  EXPECT_EQ(U8All(names), (std::vector<std::string>{"kept", "a.bin", "b.txt", "link"}));
  EXPECT_EQ(U8All(paths), (std::vector<std::string>{"kept", Path("a.bin"), Path("b.txt"), Path("link")}));

  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);

  // A missing folder adds nothing; the four earlier entries remain.
  ListDirFiles(names, paths, JoinPath(Dir(), u"missing"));
  EXPECT_EQ(names.size(), 4u);
}

// ---- names from disk structures -----------------------------------------------------------

TEST(Names, AllocSafeFileNameReplacesReservedAndControlCharacters) {
  const char16_t text[] = u"a\"*:\\|/<>?\u0001\u001f b\u00e9\u4e2d tail";
  char16_t* name = nullptr;
  ASSERT_TRUE(AllocSafeFileName(&name, text, 17));
  EXPECT_EQ(std::u16string(name), u"a___________ b\u00e9\u4e2d ");
  MemFree(name);

  // A name from disk can hold a 0 inside the counted length: it must not end the name early.
  const char16_t withNul[] = {u'a', 0, u'b'};
  ASSERT_TRUE(AllocSafeFileName(&name, withNul, 3));
  EXPECT_EQ(std::u16string(name), u"a_b");
  MemFree(name);

  // A zero length still succeeds with an allocated, empty name.
  ASSERT_TRUE(AllocSafeFileName(&name, u"", 0));
  EXPECT_EQ(name[0], 0);
  MemFree(name);
}

// Each case is an 8-byte short name from a FAT directory entry.
TEST(Names, IsValidShortName) {
  struct {
    const char* bytes;  // 8 bytes
    BOOL ok;
  } const cases[] = {
      {"README  ", TRUE},
      {"\xE5"
       "EADME  ",
       TRUE},  // deleted entry
      {"\x81\x05"
       "ABC   ",
       TRUE},               // double-byte character: the trail byte is not checked
      {" README ", FALSE},  // leading blank
      {"READ*E  ", FALSE},
      {"A:B     ", FALSE},
      {"AB\x19"
       "     ",
       FALSE},  // control byte
      {"AB\x1A"
       "     ",
       TRUE},  // 26 and above pass, as the FAT checks expect
      {"\xE5\x05"
       "ABCDE ",
       FALSE},  // after the deleted mark the bytes are checked again
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidShortName(reinterpret_cast<const BYTE*>(c.bytes), 8), c.ok) << c.bytes;
  }
  // A double-byte lead byte in the last position passes even though no trail byte follows within
  // the 8.
  EXPECT_TRUE(IsValidShortName(reinterpret_cast<const BYTE*>("ABCDEFG\x81"), 8));  // lead byte last
}

// Each case is 3 bytes. Blanks and 0xE9 pass; '?', '|', '/', a control byte and 0xFF are refused.
TEST(Names, IsValidShortExt) {
  const std::pair<const char*, BOOL> cases[] = {
      {"TXT", TRUE},  {"   ", TRUE},     {"A  ", TRUE},     {"\xE9XE", TRUE}, {"T?T", FALSE},
      {"T|T", FALSE}, {"\x01XT", FALSE}, {"TX\xFF", FALSE}, {"TX/", FALSE},
  };
  for (const auto& [bytes, ok] : cases) {
    EXPECT_EQ(IsValidShortExt(reinterpret_cast<const BYTE*>(bytes)), ok) << bytes;
  }
}

// ---- texts --------------------------------------------------------------------------------

TEST(Texts, Conversions) {
  EXPECT_EQ(Utf8ToCString("Caf\xC3\xA9 \xE4\xB8\xAD").Str(), u"Caf\u00e9 \u4e2d");
  EXPECT_TRUE(Utf8ToCString(nullptr).IsEmpty());
  // The four-byte sequence becomes one surrogate pair, so AnsiToCString also decodes these bytes
  // as UTF-8.
  EXPECT_EQ(AnsiToCString("D:\\\xF0\x9F\x98\x80").Str(), u"D:\\\U0001F600");
  EXPECT_TRUE(AnsiToCString(nullptr).IsEmpty());
}

TEST(Texts, BufAnsiToCStringStaysInsideTheBuffer) {
  // Exactly sized on the heap, without a 0 at the end, so a read past it is caught.
  const char src[] = {'x', 'A', 'B', 'C', 'D', '\xE4', '\xB8', '\xAD', 'E'};
  // The buffer is exactly sized on the heap, so any read past n bytes lands outside the allocation
  // where a memory checker can see it.
  auto buf = std::make_unique<BYTE[]>(sizeof src);
  std::memcpy(buf.get(), src, sizeof src);
  const BYTE* b = buf.get();
  const DWORD n = sizeof src;

  // Starting at b + 1 with a 100-unit limit, reading stops at the buffer end, and the three bytes
  // E4 B8 AD become one character.
  EXPECT_EQ(BufAnsiToCString(b, n, b + 1, 100).Str(), u"ABCD\u4e2dE");
  EXPECT_EQ(BufAnsiToCString(b, n, b + 1, 2).Str(), u"AB");
  EXPECT_EQ(BufAnsiToCString(b, n, b + 8, 100).Str(), u"E");
  // A start at the end, before the buffer or null gives an empty text rather than a read outside
  // [b, b + n).
  EXPECT_TRUE(BufAnsiToCString(b, n, b + n, 100).IsEmpty());
  EXPECT_TRUE(BufAnsiToCString(b, n, b - 1, 100).IsEmpty());
  EXPECT_TRUE(BufAnsiToCString(b, n, nullptr, 100).IsEmpty());

  const BYTE withNul[] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(BufAnsiToCString(withNul, 4, withNul, 100).Str(), u"ab");
  // Cut at a character boundary, never between the halves of a surrogate pair.
  const BYTE emoji[] = {'a', 0xF0, 0x9F, 0x98, 0x80};
  // A limit of 2 units would fit 'a' and half of the pair, so only "a" is kept.
  EXPECT_EQ(BufAnsiToCString(emoji, 5, emoji, 2).Str(), u"a");
}

TEST(Texts, TrimAndSplitAtStar) {
  CString t = W(" \t a b \t ");
  TrimBlank(t);
  EXPECT_EQ(U8(t), "a b");

  // The text splits at its first '*'. A leading '*' is not a split point, and a text without '*'
  // goes wholly to the left. Empty input fails and leaves both outputs untouched.
  struct {
    const char* text;
    BOOL ok;
    const char* left;
    const char* right;
  } const cases[] = {
      {"Notice*http://x/a*b", TRUE, "Notice", "http://x/a*b"},
      {"no star", TRUE, "no star", ""},
      {"*lead", TRUE, "*lead", ""},
      {"a*", TRUE, "a", ""},
      {"", FALSE, "L", "R"},
  };
  for (const auto& c : cases) {
    CString left = u"L", right = u"R";
    EXPECT_EQ(SplitAtStar(W(c.text), left, right), c.ok) << c.text;
    EXPECT_EQ(U8(left), c.left) << c.text;
    EXPECT_EQ(U8(right), c.right) << c.text;
  }
}

// Texts from outside shown as they are: nothing in them may reorder, break or flood the view.
TEST(Texts, DisplaySafeText) {
  const struct {
    const char* what;
    std::u16string text;
    int maxChars;
    std::u16string shown;
  } cases[] = {
      {"plain", u"Call 555-0100", 200, u"Call 555-0100"},
      {"CR LF and tabs become one space", u"line one\r\nline two\t\tend\n", 200, u"line one line two end "},
      {"leading break", u"\r\nfirst", 200, u"first"},
      {"C0, DEL and C1 go",
       u"a\x01"
       u"b\x1b[31mc\x7f\x85"
       u"d\x9f",
       200, u"ab[31mcd"},
      {"bidirectional override reverses nothing", u"photo\u202Egpj.exe", 200, u"photogpj.exe"},
      {"embeddings, isolates and marks go",
       u"\u202A\u202B\u202C\u202Dx\u2066\u2067\u2068\u2069\u200E\u200F\u061Cy", 200, u"xy"},
      {"line and paragraph separators go",
       u"a\u2028"
       u"b\u2029"
       u"c",
       200, u"abc"},
      {"other scripts stay", u"\u652F\u6301 \u05E2\u05D1\u05E8\u05D9\u05EA", 200,
       u"\u652F\u6301 \u05E2\u05D1\u05E8\u05D9\u05EA"},
      {"unpaired surrogates go", std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00), u'c'}, 200,
       u"abc"},
      {"cut by characters", u"abcdef", 4, u"abcd"},
      {"a pair is one character, never split", u"ab\U0001F600cd", 3, u"ab\U0001F600"},
      {"removed characters do not count",
       u"\u202E\u202E\u202E"
       u"abc",
       3, u"abc"},
      {"empty", u"", 200, u""},
      {"a combining grapheme joiner splits nothing", u"pay\u034Fpal", 200, u"paypal"},
      {"Hangul fillers go, Hangul stays", u"\u115F\u1160\uAC00\u3164\uFFA0\uD55C", 200, u"\uAC00\uD55C"},
      {"Khmer inherent vowels go, Khmer stays", u"\u1780\u17B4\u17B5\u1781", 200, u"\u1780\u1781"},
      {"Mongolian selectors and vowel separator go", u"\u1820\u180B\u180C\u180D\u180E\u180F\u1821", 200,
       u"\u1820\u1821"},
      {"variation selectors go, the character they select stays", u"\u2764\uFE0F\u845B\uFE00", 200,
       u"\u2764\u845B"},
      {"supplementary variation selectors (surrogate pairs) go", u"\u845B\U000E0100x\U000E01EF", 200,
       u"\u845Bx"},
      {"other format characters go",
       u"\u0600"
       u"1\u06DD\u070F\U000110BD\U0001BCA0\U0001D173\U00013430z",
       200, u"1z"},
      {"an unassigned ignorable goes", u"a\uFFF0\U000E0FFFb", 200, u"ab"},
      {"a removed pair takes nothing of the cap",
       u"\U000E0100\U000E0100"
       u"abc",
       3, u"abc"},
  };
  // maxChars counts characters left after removal, and a surrogate pair counts as one.
  for (const auto& c : cases)
    EXPECT_EQ(DisplaySafeText(CString(c.text), c.maxChars).Str(), c.shown) << c.what;
  // 50 kB of text keeps its first 200 characters.
  const std::u16string flood(50000, u'x');
  EXPECT_EQ(DisplaySafeText(CString(flood), 200).Str(), std::u16string(200, u'x'));
}

// Invisible format characters inside an address would show it as another one.
TEST(Texts, DisplaySafeTextDropsInvisibleFormatCharacters) {
  const std::u16string invisible[] = {
      u"\u00AD", u"\u180E", u"\u200B", u"\u200C", u"\u200D",     u"\u2060",     u"\u2061",     u"\u2062",
      u"\u2063", u"\u2064", u"\u206A", u"\u206B", u"\u206C",     u"\u206D",     u"\u206E",     u"\u206F",
      u"\uFEFF", u"\uFFF9", u"\uFFFA", u"\uFFFB", u"\U000E0000", u"\U000E0001", u"\U000E0041", u"\U000E007F",
      u"\u034F", u"\u115F", u"\u1160", u"\u3164", u"\uFFA0",     u"\u17B4",     u"\u17B5",     u"\u180B",
      u"\u180C", u"\u180D", u"\u180F", u"\uFE00", u"\uFE0F",     u"\U000E0100", u"\U000E01EF",
  };
  for (const std::u16string& c : invisible) {
    // Each code point is inserted twice, once on each side of '@', and must vanish from both
    // places.
    const std::u16string text = u"pay" + c + u"pal@e" + c + u"x";
    EXPECT_EQ(DisplaySafeText(CString(text), 200).Str(), u"paypal@ex") << "U+" << std::hex << int(c[0]);
    // Removed, they take nothing of the cap.
    EXPECT_EQ(DisplaySafeText(CString(c + c + u"abc"), 3).Str(), u"abc") << "U+" << std::hex << int(c[0]);
  }
  // Their visible neighbours stay.
  EXPECT_EQ(DisplaySafeText(CString(u"\u00AC\u200A\u2070\U0001F600"), 200).Str(),
            u"\u00AC\u200A\u2070\U0001F600");
}

// The invisible characters are a table generated from the Unicode data (general category Cf and
// Default_Ignorable_Code_Point); where that data is installed (Debian's unicode-data), the table
// must say the same of every code point, so a newer Unicode shows as a table to regenerate.
TEST(Texts, InvisibleCodePointsAreTheUnicodeDataOnes) {
  const fs::path data = "/usr/share/unicode";
  const fs::path files[] = {data / "extracted" / "DerivedGeneralCategory.txt",
                            data / "DerivedCoreProperties.txt"};
  const std::string values[] = {"Cf", "Default_Ignorable_Code_Point"};
  if (!fs::exists(files[0]) || !fs::exists(files[1]))
    GTEST_SKIP() << "the Unicode data files are not installed";
  // One flag per code point from 0 to 0x10FFFF; the flags end up as the union of both files'
  // matching rows.
  std::vector<bool> expected(0x110000, false);
  for (int f = 0; f < 2; ++f) {
    std::ifstream in(files[f]);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
      // "0600..0605    ; Cf # ..." or "00AD          ; Default_Ignorable_Code_Point # ..."
      const size_t semi = line.find(';');
      if (line.empty() || line[0] == '#' || semi == std::string::npos) continue;
      // The value is the text between ';' and '#'. With no '#', find returns npos and substr takes
      // the rest of the line.
      std::string value = line.substr(semi + 1, line.find('#') - semi - 1);
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of(' ') + 1);
      if (value != values[f]) continue;
      // stoul reads the leading hex digits and stops at ".." or a blank, giving the range start.
      const unsigned long first = std::stoul(line, nullptr, 16);
      const size_t dots = line.find("..");
      // ".." counts as a range only when it comes before the ';'; otherwise the row is one code
      // point.
      const unsigned long last = dots < semi ? std::stoul(line.substr(dots + 2), nullptr, 16) : first;
      for (unsigned long c = first; c <= last && c < expected.size(); ++c) expected[c] = true;
      ++rows;
    }
    // A file with no matching rows would leave the flags empty and hide a changed format, so it
    // fails here.
    ASSERT_GT(rows, 0) << files[f];
  }
  int wrong = 0;
  // The loop stops after 10 mismatches to keep the output short.
  for (char32_t c = 0; c < expected.size() && wrong < 10; ++c) {
    if (IsInvisibleCodePoint(c) == expected[c]) continue;
    ADD_FAILURE() << "U+" << std::hex << std::uppercase << uint32_t(c)
                  << (expected[c] ? " missing" : " extra")
                  << ": regenerate core/invisiblechars_table.h with tools/gen-invisible-chars.py";
    ++wrong;
  }
}

// Worked example: the five blanks in "a     b" hold two non-overlapping pairs, so one pass leaves
// three blanks. With repeat, passes run until none is left: three blanks become two, then one.
// "abbb" with ab->xa goes xabb, xxab, xxxa. Replacements that would grow without end are done
// once, and an empty search changes nothing.
TEST(Texts, ReplaceAllText) {
  struct {
    const char* search;
    const char* replacement;
    const char* text;
    BOOL repeat;
    const char* expected;
  } const cases[] = {
      {"ab", "x", "abcabab", FALSE, "xcxx"},
      {"  ", " ", "a     b", FALSE, "a   b"},
      {"  ", " ", "a     b", TRUE, "a b"},  // the replacement forms the search text again
      {"a", "aa", "bab", FALSE, "baab"},    // goes on after the inserted text
      {"a", "aa", "bab", TRUE, "baab"},     // would never end: done once
      {"ab", "ab", "abab", TRUE, "abab"},
      {"ab", "xa", "abbb", TRUE, "xxxa"},  // forms the search text with what follows
      {"ab", "ba", "aab", TRUE, "aba"},
      {"", "x", "abc", TRUE, "abc"},
      {"q", "", "qaqq", FALSE, "a"},
  };
  for (const auto& c : cases) {
    CString text = W(c.text);
    ReplaceAllText(W(c.search), W(c.replacement), text, c.repeat);
    EXPECT_EQ(U8(text), c.expected) << c.search << " -> " << c.replacement << " in " << c.text;
  }
}

// IsSameTextNoCase also folds non-ASCII letters such as É and é, unlike CompareNoCaseN.
TEST(Texts, SameText) {
  EXPECT_TRUE(IsSameText(u"Abc", u"Abc"));
  EXPECT_FALSE(IsSameText(u"Abc", u"abc"));
  EXPECT_TRUE(IsSameTextNoCase(u"$Recycle.Bin", u"$RECYCLE.BIN"));
  EXPECT_TRUE(IsSameTextNoCase(u"\u00c9T\u00c9", u"\u00e9t\u00e9"));
  EXPECT_FALSE(IsSameTextNoCase(u"abc", u"abcd"));
}

// Exactly n units are compared, a 0 included. ASCII letters compare by their small forms and other
// units by value: 'B' (0x42) sorts before '_' (0x5F), but 'b' (0x62) after it, and É (0xC9) before
// é (0xE9). These cases return -1, 0 or 1.
TEST(Texts, CompareNoCaseN) {
  struct {
    const char16_t* a;
    const char16_t* b;
    DWORD n;
    int expected;
  } const cases[] = {
      {u"JPG", u"jpg", 3, 0},    {u"jpgX", u"JPGy", 3, 0},  // only count units
      {u"B", u"a", 1, 1},                                   // capital against small: by small forms
      {u"a", u"B", 1, -1},       {u"B", u"A", 1, 1},
      {u"B", u"_", 1, -1},  // other pairs by their values ('_' sits between the cases)
      {u"b", u"_", 1, 1},        {u"\u00c9", u"\u00e9", 1, -1},  // only ASCII letters ignore case
      {u"a\0b", u"a\0c", 3, -1},                                 // a 0 does not stop it
      {u"x", u"y", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareNoCaseN(c.a, c.b, c.n), c.expected) << U8(c.a) << " / " << U8(c.b);
  }
}

// A 5-unit buffer holds at most 4 units plus the 0. "abc" followed by a pair would need 5 units,
// so the whole pair is dropped. An empty source leaves the buffer as it was, and size 1 holds only
// the 0.
TEST(Texts, CopyTextToBuf) {
  char16_t buf[5];
  std::fill(std::begin(buf), std::end(buf), u'#');
  CopyTextToBuf(u"", buf, 5);
  EXPECT_EQ(buf[0], u'#');  // empty leaves it alone
  CopyTextToBuf(u"abcdefg", buf, 5);
  EXPECT_EQ(std::u16string(buf), u"abcd");
  CopyTextToBuf(u"ab", buf, 5);
  EXPECT_EQ(std::u16string(buf), u"ab");
  CopyTextToBuf(u"abc\U0001F600", buf, 5);
  EXPECT_EQ(std::u16string(buf), u"abc");  // no half of a surrogate pair
  CopyTextToBuf(u"abc", buf, 1);
  EXPECT_EQ(buf[0], 0);
}

TEST(Texts, SetAllocText) {
  char16_t* slot = nullptr;
  // Empty text fails and leaves the slot as it was: null here, and the earlier block further down.
  EXPECT_FALSE(SetAllocText(&slot, u""));
  EXPECT_EQ(slot, nullptr);
  ASSERT_TRUE(SetAllocText(&slot, u"first"));
  EXPECT_EQ(std::u16string(slot), u"first");
  // The new text is built from the slot's own text, so it must be complete before the old block is
  // replaced.
  ASSERT_TRUE(SetAllocText(&slot, CString(slot) + u" and second"));  // from its own text
  EXPECT_EQ(std::u16string(slot), u"first and second");
  char16_t* before = slot;
  EXPECT_FALSE(SetAllocText(&slot, u""));
  EXPECT_EQ(slot, before);
  MemFree(slot);
}

// ---- numbers and ranges -------------------------------------------------------------------

TEST(Numbers, CountSetBitsAndPowersOfTwo) {
  const BYTE bytes[] = {0xFF, 0x00, 0x81, 0x10};
  // 0xFF has 8 set bits, 0x81 has 2 and 0x10 has 1, which makes 11.
  EXPECT_EQ(CountSetBits(bytes, 4), 11u);
  EXPECT_EQ(CountSetBits(nullptr, 0), 0u);
  for (BYTE v : {1, 2, 4, 8, 16, 32, 64, 128}) EXPECT_TRUE(IsPowerOfTwoByte(v)) << int(v);
  for (BYTE v : {0, 3, 6, 96, 129, 255}) EXPECT_FALSE(IsPowerOfTwoByte(v)) << int(v);
}

// The values sort ascending as unsigned, so ~0 comes last. With drop TRUE, duplicates are removed
// as well.
TEST(Numbers, SortU64Vector) {
  struct {
    std::vector<UINT64> in;
    BOOL drop;
    std::vector<UINT64> out;
  } const cases[] = {
      {{5, 3, 5, 1}, TRUE, {1, 3, 5}},
      {{5, 3, 5, 1}, FALSE, {1, 3, 5, 5}},
      {{~0ULL, 0, 1ULL << 63, 7, 7, 7}, TRUE, {0, 7, 1ULL << 63, ~0ULL}},
      {{}, TRUE, {}},
  };
  for (const auto& c : cases) {
    std::vector<UINT64> v = c.in;
    SortU64Vector(v, c.drop);
    EXPECT_EQ(v, c.out);
  }
}

TEST(Numbers, SortRangeVectorAndComparators) {
  // Triples sort by first, then second, then third.
  std::vector<U64Triple> ranges = {{5, 1, 1}, {1, 9, 0}, {1, 2, 8}, {1, 2, 3}, {~0ULL, 0, 0}};
  SortRangeVector(ranges);
  const UINT64 expected[][3] = {{1, 2, 3}, {1, 2, 8}, {1, 9, 0}, {5, 1, 1}, {~0ULL, 0, 0}};
  ASSERT_EQ(ranges.size(), std::size(expected));
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].first, expected[i][0]) << i;
    EXPECT_EQ(ranges[i].second, expected[i][1]) << i;
    EXPECT_EQ(ranges[i].third, expected[i][2]) << i;
  }

  struct Range {
    UINT64 start, end;
  } r[] = {{1ULL << 40, 1}, {~0ULL, 2}, {3, 3}};  // values past 32 bits must not be cut
  qsort(r, 3, sizeof(Range), CompareU64First);
  EXPECT_EQ(r[0].start, 3u);
  EXPECT_EQ(r[1].start, 1ULL << 40);
  EXPECT_EQ(r[2].start, ~0ULL);

  // CompareU32 compares unsigned values, so 0x80000000 and 0xFFFFFFFF come after 1, where a signed
  // comparison would put them first.
  DWORD u[] = {0xFFFFFFFFu, 0, 0x80000000u, 1};
  qsort(u, 4, sizeof(DWORD), CompareU32);
  EXPECT_EQ(std::vector<DWORD>(u, u + 4), (std::vector<DWORD>{0, 1, 0x80000000u, 0xFFFFFFFFu}));
}

TEST(Numbers, GetRangeRelation) {
  // First range [100, 200]; ends count as part of a range.
  struct {
    UINT64 s2, e2;
    int relation;
  } const cases[] = {
      {10, 50, RANGE_BEFORE},        {10, 99, RANGE_BEFORE},
      {10, 100, RANGE_COVERS_START}, {100, 150, RANGE_COVERS_START},  // touching the start
      {10, 199, RANGE_COVERS_START}, {100, 200, RANGE_COVERS},        // equal ranges
      {10, 300, RANGE_COVERS},       {100, 300, RANGE_COVERS},
      {101, 199, RANGE_INSIDE},      {150, 150, RANGE_INSIDE},
      {150, 200, RANGE_COVERS_END},  {200, 200, RANGE_COVERS_END},  // touching the end
      {150, 900, RANGE_COVERS_END},  {201, 300, RANGE_AFTER},
      {300, 250, RANGE_INVERTED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetRangeRelation(100, 200, c.s2, c.e2), c.relation) << c.s2 << "-" << c.e2;
  // An inverted first range gives RANGE_INVERTED whatever the second range is.
  EXPECT_EQ(GetRangeRelation(200, 100, 0, 1000), RANGE_INVERTED);
  // The full range [0, max] with the one-point range [max, max] gives COVERS_END, so the top value
  // is handled without overflow.
  EXPECT_EQ(GetRangeRelation(0, ~0ULL, ~0ULL, ~0ULL), RANGE_COVERS_END);
  // Equal one-point ranges give COVERS; equality takes precedence over touching an end.
  EXPECT_EQ(GetRangeRelation(5, 5, 5, 5), RANGE_COVERS);
}

// ---- shell --------------------------------------------------------------------------------

struct SpawnLog {
  std::vector<std::vector<std::string>> calls;
  int succeedOnCall = 0;  // 1-based; 0 never
};
// A global, because FakeSpawn is a plain function pointer with no context argument.
SpawnLog* g_spawnLog = nullptr;

BOOL FakeSpawn(const std::vector<std::string>& argv) {
  g_spawnLog->calls.push_back(argv);
  // Only the call whose 1-based number equals succeedOnCall succeeds; with 0, every call fails.
  return int(g_spawnLog->calls.size()) == g_spawnLog->succeedOnCall;
}

class ShellOpen : public DiskFolder {
 protected:
  // TearDown restores the previous spawner, so later tests get the real one back.
  void SetUp() override {
    DiskFolder::SetUp();
    g_spawnLog = &log_;
    previous_ = SetShellSpawnFunc(FakeSpawn);
  }
  void TearDown() override {
    SetShellSpawnFunc(previous_);
    g_spawnLog = nullptr;
    DiskFolder::TearDown();
  }
  SpawnLog log_;
  ShellSpawnFunc previous_ = nullptr;
};

TEST_F(ShellOpen, WebAddressGoesAsOneArgument) {
  log_.succeedOnCall = 1;
  const char* url = "https://example.org/a b?x=1&y=$(reboot);`id`";
  EXPECT_TRUE(ShellOpenUrl(W(url)));
  ASSERT_EQ(log_.calls.size(), 1u);
  // The address, shell characters included, reaches the opener as one argv element, unchanged.
  EXPECT_EQ(log_.calls[0], (std::vector<std::string>{"xdg-open", url}));

  log_.calls.clear();
  // The scheme is recognized regardless of letter case, and the text is passed on as written.
  EXPECT_TRUE(ShellOpenUrl(u"HTTP://Example.org/"));
  EXPECT_EQ(log_.calls.back()[1], "HTTP://Example.org/");
}

// Openers are tried in order: xdg-open, sensible-browser, then x-www-browser. Trying stops at the
// first success, and FALSE comes only after all three fail.
TEST_F(ShellOpen, FallsBackToABrowserWhenTheOpenerIsMissing) {
  log_.succeedOnCall = 2;
  EXPECT_TRUE(ShellOpenUrl(u"http://example.org/"));
  ASSERT_EQ(log_.calls.size(), 2u);
  EXPECT_EQ(log_.calls[1], (std::vector<std::string>{"sensible-browser", "http://example.org/"}));

  log_.calls.clear();
  log_.succeedOnCall = 0;
  EXPECT_FALSE(ShellOpenUrl(u"http://example.org/"));
  ASSERT_EQ(log_.calls.size(), 3u);
  EXPECT_EQ(log_.calls[2][0], "x-www-browser");
}

TEST_F(ShellOpen, RefusesWhatIsNeitherWebAddressNorExistingPath) {
  log_.succeedOnCall = 1;
  const char* refused[] = {"",
                           "javascript:alert(1)",
                           "file:///etc/passwd",
                           "ftp://example.org/",
                           "http://",
                           "http://example.org/\nsecond line",
                           "--help",
                           "; rm -rf ~",
                           "tencent://message/?uin=1"};
  for (const char* text : refused) EXPECT_FALSE(ShellOpenUrl(W(text))) << text;
  // Each refused text is rejected before any spawn, so the log stays empty.
  EXPECT_TRUE(log_.calls.empty());
}

// ShellOpenWebUrl takes only web addresses, not local files. ShellOpenOwnLink needs the given
// scheme exactly, followed by more text with no blank or line break.
TEST_F(ShellOpen, SettingsAddressesOpenOnlyOverTheWebAndOwnLinksOnlyInTheirScheme) {
  log_.succeedOnCall = 1;
  Touch(Path("page.html"));
  EXPECT_FALSE(ShellOpenWebUrl(W(Path("page.html").c_str())));  // a local file is no web address
  EXPECT_FALSE(ShellOpenWebUrl(u"file:///etc/passwd"));
  EXPECT_FALSE(ShellOpenWebUrl(u""));
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_TRUE(ShellOpenWebUrl(u"https://example.org/help/clone.html"));
  EXPECT_EQ(log_.calls.back()[1], "https://example.org/help/clone.html");

  log_.calls.clear();
  const char* refused[] = {
      "", "im:", "http://example.org/", "xim:message?uin=1", "im:message?uin=1 2", "im:message?uin=1\nx"};
  for (const char* text : refused) EXPECT_FALSE(ShellOpenOwnLink(W(text), "im")) << text;
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_TRUE(ShellOpenOwnLink(u"im:message?uin=1%202&Menu=yes", "im"));
  EXPECT_EQ(log_.calls.back()[1], "im:message?uin=1%202&Menu=yes");
}

TEST_F(ShellOpen, ExistingPathIsPassedAbsolute) {
  log_.succeedOnCall = 1;
  // A name starting with '-'.
  Touch(Path("-report.txt"));  // a name that would read as an option
  EXPECT_TRUE(ShellOpenUrl(W(Path("-report.txt").c_str())));
  ASSERT_EQ(log_.calls.size(), 1u);
  char* real = realpath(Path("-report.txt").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  // The path is passed as its realpath, an absolute path, so the opener cannot read it as an
  // option.
  EXPECT_EQ(log_.calls[0], (std::vector<std::string>{"xdg-open", real}));
  free(real);
}

// The real spawner, with a stand-in "xdg-open" first on PATH that records its arguments.
TEST_F(DiskFolder, RealSpawnPassesTheTextUntouched) {
  std::string opener = Path("xdg-open");
  // The script writes its argument count and arguments to a .tmp file and then renames it to .out,
  // so the reader never sees a half-written record.
  std::ofstream(opener)
      << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n";
  ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
  const char* oldPath = getenv("PATH");
  std::string savedPath = oldPath ? oldPath : "";
  // The test folder goes first on PATH so the script is found before any installed opener. PATH is
  // restored right after the call, before the ASSERT can end the test.
  setenv("PATH", (dir_ + ":" + savedPath).c_str(), 1);

  const std::string url = "https://example.org/?q=$(touch x);`id`&a='b c'";
  BOOL opened = ShellOpenUrl(W(url.c_str()));
  setenv("PATH", savedPath.c_str(), 1);
  ASSERT_TRUE(opened);

  // The stand-in runs on its own; wait for its record (bounded, not a timing check).
  std::string out = opener + ".out";
  // Waits at most 1000 times 10 ms for the record.
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) usleep(10000);
  std::ifstream in(out);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  // An argument count of "1" shows the address arrived as one argument.
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, url);
}

CString g_chosen;
// Always reports a choice and hands back g_chosen, ignoring the title.
BOOL FakeChooser(CString& path, const CString& title) {
  path = g_chosen;
  return TRUE;
}

TEST(FolderChooser, CancelledUntilTheInterfaceInstallsIt) {
  CString path = u"unchanged";
  // Without a hook, SelectFolder fails and leaves path unchanged.
  EXPECT_FALSE(SelectFolder(path, u"Choose"));
  EXPECT_EQ(U8(path), "unchanged");

  SelectFolderHook previous = SetSelectFolderHook(FakeChooser);
  g_chosen = u"/media/usb";
  EXPECT_TRUE(SelectFolder(path, u"Choose"));
  EXPECT_EQ(U8(path), "/media/usb");
  g_chosen = u"";
  // The hook returns TRUE, yet SelectFolder reports FALSE for the empty path.
  EXPECT_FALSE(SelectFolder(path, u"Choose"));  // an empty choice is no choice
  SetSelectFolderHook(previous);
}

}  // namespace
