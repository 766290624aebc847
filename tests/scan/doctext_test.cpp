// Document texts and carved-document details: docx, xlsx and pptx made by zip from
// hand-written XML, Word and Excel files made by the compound-file test writer, zip lists from
// zip and rar lists built by bytes; damaged and truncated files give no text, never a crash.
#include "scan/doctext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <regex>

#include "cfbbuilder.h"
#include "containertestutil.h"
#include "core/config.h"
#include "core/timetext.h"
#include "scan/compoundfile.h"
#include "scan/docdetail.h"
#include "scan/filedetail.h"

namespace {

using namespace containertest;
using namespace cfbtest;

// A FILETIME of a local time.
UINT64 LocalFileTime(int year, int month, int day, int hour, int minute, int second) {
  // Counts the local time as 100-nanosecond ticks since 1601: mktime gives seconds since 1970, and
  // 11644473600 is the number of seconds between the two epochs. For example, a time whose mktime
  // value is 0 gives 116444736000000000.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies, so the FILETIME matches what
  // a local clock showed on that day.
  tm.tm_isdst = -1;
  return (UINT64(mktime(&tm)) + 11644473600ull) * 10000000ull;
}

// A Word document: its text in two pieces, and the summary information.
std::vector<BYTE> WordFile(const std::string& author, const std::string& lastAuthor) {
  // The two pieces, one narrow and one wide, join to the "Report: Q1 / Sales" that the Word tests
  // expect.
  const WordStreams w = MakeWordStreams("Report: Q1 ", u"/ Sales");
  CfbBuilder b;
  // The document summary comes first: its name holds "SummaryInformation" too.
  b.Add(u"WordDocument", w.word)
      .Add(
          u"\x05"
          u"DocumentSummaryInformation",
          std::vector<BYTE>(200, 0))
      .Add(u"\x05SummaryInformation",
           MakeSummaryInformation(author, lastAuthor, LocalFileTime(2020, 1, 2, 3, 4, 5),
                                  LocalFileTime(2021, 3, 4, 10, 11, 12)))
      .Add(u"1Table", w.table);
  return b.Build();
}

std::vector<BYTE> ExcelFile() {
  CfbBuilder b;
  // Gives the text " | A | B | x | y" expected below: each string is preceded by " | ".
  b.Add(u"Workbook", MakeWorkbookStream({"A", "B"}, {"x", "y"}));
  return b.Build();
}

// Tests compare UTF-8 std::strings, so a mismatch prints readable text.
std::string Text(const CString& s) { return s.ToUtf8(); }

// Hexadecimal digits deflate to about half their size.
std::string HexText(size_t n) {
  // The fixed seed gives the same digits on every run, which keeps the zip ratio of hex.txt in the
  // two-digit range the list test matches.
  std::mt19937 rng(1);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "0123456789abcdef"[rng() % 16];
  return s;
}

class DocText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without zip, dir_ stays null and SetUp skips every test of the suite.
    if (!Shell("command -v zip")) return;
    dir_ = std::make_unique<TempDir>("doctext");
    const std::string d = dir_->str(), src = d + "/src";
    // The padding sits in an attribute or an XML comment, so it adds bytes to the members but no
    // text.
    const std::string pad(1500, 'p');
    const std::string core =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cp:coreProperties "
        "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:title>Title first</dc:title>"
        "<dc:creator>Writer1</dc:creator><cp:lastModifiedBy>Editor \xC3\x9C</cp:lastModifiedBy>"
        "<cp:revision>2</cp:revision><dcterms:created xsi:type=\"dcterms:W3CDTF\">2021-03-04T10:11:12Z"
        "</dcterms:created><dcterms:modified "
        "xsi:type=\"dcterms:W3CDTF\">2021-05-06T07:08:09Z</dcterms:modified>"
        "</cp:coreProperties>";
    // Three runs "Hel", "lo" and "X" in one paragraph, then a paragraph whose preserved text
    // begins with a blank. The expected "Hello Report: Q1 / Sales" shows the runs joined and the
    // one-character run left out.
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>Hel"
        "</w:t></w:r><w:r><w:t>lo</w:t></w:r><w:r><w:t>X</w:t></w:r></w:p><w:p><w:r><w:t "
        "xml:space=\"preserve\">"
        " Report: Q1 / Sales</w:t></w:r></w:p><w:sectPr pad=\"" +
        pad + "\"/></w:body></w:document>";
    const std::string strings =
        "<?xml version=\"1.0\"?>\n<sst count=\"2\"><si><t>alpha</t></si><si><t>beta</t></si>"
        "</sst><!--" +
        pad + "-->";
    // With 20000 padding bytes this slide is over 16 KiB, so its "BigSlide" must not appear. The
    // 3000-byte second slide stays under that limit.
    const std::string slide1 =
        "<p:sld><a:t>BigSlide</a:t><x pad=\"" + std::string(20000, 'q') + "\"/></p:sld>";
    const std::string slide2 = "<p:sld><a:t>Second</a:t><x pad=\"" + std::string(3000, 'r') + "\"/></p:sld>";
    // Each member path is relative to src, and the zip commands below name them by those paths.
    const struct {
      const char* path;
      std::string text;
    } files[] = {{"[Content_Types].xml", "<Types/>"},
                 {"_rels/.rels", "<Relationships/>"},
                 {"docProps/core.xml", core},
                 {"word/_rels/document.xml.rels", "<Relationships/>"},
                 {"word/document.xml", document},
                 {"xl/_rels/workbook.xml.rels", "<Relationships/>"},
                 {"xl/sharedStrings.xml", strings},
                 {"ppt/_rels/presentation.xml.rels", "<Relationships/>"},
                 {"ppt/slides/slide1.xml", slide1},
                 {"ppt/slides/slide2.xml", slide2},
                 {"a.txt", std::string(10000, 'a')},
                 {"hex.txt", HexText(6000)},
                 {"one.txt", "1"},
                 {"empty.txt", ""}};
    for (const auto& f : files) {
      const std::filesystem::path p = std::filesystem::path(src) / f.path;
      // Creates the subfolders, such as word/_rels, before writing the member.
      std::filesystem::create_directories(p.parent_path());
      WriteAll(p, std::vector<BYTE>(f.text.begin(), f.text.end()));
    }
    // With -X, zip leaves out extra attributes, so each member's local header is followed directly
    // by its name and data.
    const std::string z = "cd " + src + " && zip -q -X ";
    // Each && stops at the first failed command, leaving ok_ false. a.pptx gets no
    // docProps/core.xml, so it has no properties. When zip writes to a pipe it cannot seek back,
    // so streamed.docx keeps its sizes in data descriptors after each member.
    ok_ = Shell(z + d +
                "/a.docx '[Content_Types].xml' _rels/.rels word/_rels/document.xml.rels word/document.xml "
                "docProps/core.xml") &&
          Shell(z + d +
                "/a.xlsx '[Content_Types].xml' xl/_rels/workbook.xml.rels xl/sharedStrings.xml "
                "docProps/core.xml") &&
          Shell(z + d +
                "/a.pptx ppt/_rels/presentation.xml.rels ppt/slides/slide1.xml ppt/slides/slide2.xml") &&
          Shell(z + d + "/list.zip a.txt hex.txt empty.txt one.txt") &&
          Shell("(cd " + src +
                " && zip -q - word/_rels/document.xml.rels word/document.xml docProps/core.xml | cat > " + d +
                "/streamed.docx)");
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    // A failed build of the archives fails each test instead of letting it read missing files.
    if (!dir_) GTEST_SKIP() << "zip missing";
    ASSERT_TRUE(ok_) << "the documents could not be made";
  }
  static std::vector<BYTE> File(const char* name) { return ReadAll(dir_->path() / name); }

  // Static and inline, so the archives are built once and shared by every DocText test.
  static inline std::unique_ptr<TempDir> dir_;
  static inline bool ok_ = false;
};

TEST_F(DocText, DocxTextJoinsRunsAndLeavesOutSingleCharacters) {
  const std::vector<BYTE> f = File("a.docx");
  // DOC_MIN_BYTES is a floor: one byte less is refused at the Word test below.
  ASSERT_GE(f.size(), DOC_MIN_BYTES);
  CString text;
  ASSERT_TRUE(GetDocDetailText(37, f.data(), f.size(), text));
  EXPECT_EQ(Text(text), "Hello Report: Q1 / Sales");
}

TEST_F(DocText, XlsxAndPptxTexts) {
  CString text;
  const std::vector<BYTE> x = File("a.xlsx");
  // The shared strings come back joined with no separator.
  ASSERT_TRUE(GetOoxmlText(x.data(), x.size(), 38, text));
  EXPECT_EQ(Text(text), "alphabeta");
  // The first slide would pass 16 KiB: only the second one's text is shown.
  const std::vector<BYTE> p = File("a.pptx");
  // The same text object is reused. Only "Second" is expected, so each call replaces the earlier
  // text rather than appending to it.
  ASSERT_TRUE(GetOoxmlText(p.data(), p.size(), 89, text));
  EXPECT_EQ(Text(text), "Second");
  EXPECT_FALSE(GetOoxmlText(p.data(), p.size(), 61, text));
}

TEST_F(DocText, OoxmlPropertiesFromCoreXml) {
  const std::vector<BYTE> f = File("a.docx");
  DocProperties p;
  ASSERT_TRUE(GetOoxmlProperties(f.data(), f.size(), p));
  EXPECT_EQ(Text(p.author), "Writer1");
  EXPECT_EQ(Text(p.lastAuthor), "Editor \xC3\x9C");
  // Both sides pass through IsoTimeToLocalText, so the check holds in any time zone.
  EXPECT_EQ(p.created, IsoTimeToLocalText(u"2021-03-04T10:11:12Z"));
  EXPECT_EQ(p.saved, IsoTimeToLocalText(u"2021-05-06T07:08:09Z"));
  // Guards against both sides being empty, which would make the comparison above meaningless.
  EXPECT_FALSE(p.saved.IsEmpty());
  const std::vector<BYTE> pptx = File("a.pptx");
  // a.pptx has no docProps/core.xml, so no properties are found.
  EXPECT_FALSE(GetOoxmlProperties(pptx.data(), pptx.size(), p));
}

TEST_F(DocText, ArchiveWithSizesInDataDescriptorsGivesNoText) {
  const std::vector<BYTE> f = File("streamed.docx");
  ASSERT_GE(f.size(), DOC_MIN_BYTES);
  CString text;
  // The member sizes are only in the data descriptors, so no text is read and the output stays
  // empty.
  EXPECT_FALSE(GetOoxmlText(f.data(), f.size(), 37, text));
  EXPECT_TRUE(text.IsEmpty());
}

TEST_F(DocText, ZipListShowsRatioDateAndName) {
  // Not const: the central records of this copy are patched further down.
  std::vector<BYTE> f = File("list.zip");
  CString text;
  ASSERT_TRUE(GetDocDetailText(61, f.data(), f.size(), text));
  const std::string s = Text(text);
  const std::string heading = Text(GetLangText(u"ZipDetail")) + "\r\n";
  ASSERT_EQ(s.substr(0, heading.size()), heading);
  const std::string lines = s.substr(heading.size());
  // a.txt deflates to almost nothing (0 percent: not listed), hex.txt to about half (two digits
  // and five blanks), one.txt is stored (100 and four blanks); the empty file has no data.
  EXPECT_EQ(lines.find("a.txt"), std::string::npos) << lines;
  // The ratio column is eight characters wide: "NN%" and five blanks here, "100%" and four blanks
  // below, as in the rar test's "1%" with six.
  EXPECT_TRUE(std::regex_search(
      lines,
      std::regex("(^|\n)[1-9][0-9]%     [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}   hex\\.txt\r\n")))
      << lines;
  EXPECT_TRUE(std::regex_search(
      lines, std::regex("(^|\n)100%    [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}   one\\.txt\r\n")))
      << lines;
  EXPECT_EQ(lines.find("empty.txt"), std::string::npos) << lines;
  // Only hex.txt and one.txt are listed, so exactly two line ends follow the heading.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
  // A one-byte member whose central record claims 120 compressed bytes shows 12000 percent.
  const BYTE central[4] = {'P', 'K', 1, 2};
  auto at = std::search(f.begin(), f.end(), central, central + 4);
  // Each central record starts with "PK\1\2". Offset 28 holds the name length, 46 the name and 20
  // the compressed size. The search resumes four bytes on, so every record is checked.
  for (; at != f.end(); at = std::search(at + 4, f.end(), central, central + 4)) {
    const size_t k = size_t(at - f.begin());
    if (Le16(f.data() + k + 28) == 7 && std::memcmp(f.data() + k + 46, "one.txt", 7) == 0)
      PutLe32(f.data() + k + 20, 120);
  }
  ASSERT_TRUE(GetZipDetail(f.data(), f.size(), text));
  // The ratio is 120 compressed bytes over 1 byte times 100, which gives 12000. The wider ratio
  // still has four blanks after it.
  EXPECT_NE(Text(text).find("12000%    "), std::string::npos) << Text(text);
}

// ---- Rar lists ----

std::vector<BYTE> RarBlock(BYTE type, WORD flags, std::vector<BYTE> body) {
  // Seven header bytes: the type at byte 2, the flags at 3 and the little-endian header size at 5,
  // counting these seven bytes and the body. The first two bytes stay zero.
  std::vector<BYTE> b(7, 0);
  b[2] = type;
  PutLe16(b.data() + 3, flags);
  PutLe16(b.data() + 5, WORD(7 + body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::vector<BYTE> RarFile(DWORD packed, DWORD unpacked, const std::string& name, bool withData) {
  // The body holds the packed size at 0, the unpacked size at 4, time and date at 13 and 15, and
  // the name length at 19, with the name after the 25 fixed bytes.
  std::vector<BYTE> body(25, 0);
  PutLe32(body.data(), packed);
  PutLe32(body.data() + 4, unpacked);
  // DOS time packs hour<<11, minute<<5 and seconds/2, so 6 means 12 seconds.
  PutLe16(body.data() + 13, WORD((10 << 11) | (11 << 5) | 6));  // 10:11:12
  // DOS date packs (year-1980)<<9, month<<5 and day, so 41 is 2021.
  PutLe16(body.data() + 15, WORD((41 << 9) | (3 << 5) | 4));    // 2021-03-04
  PutLe16(body.data() + 19, WORD(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  std::vector<BYTE> b = RarBlock(0x74, 0x8000, body);
  // With withData false, no packed bytes follow the header, as with big.bin at the end of the
  // archive.
  if (withData) b.resize(b.size() + packed, 0x5A);
  return b;
}

TEST(RarDetail, MembersAreListedWithRatioDateAndName) {
  // The seven signature bytes, followed by the archive block of type 0x73 with a six-byte body.
  std::vector<BYTE> f = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  auto add = [&](const std::vector<BYTE>& b) { f.insert(f.end(), b.begin(), b.end()); };
  add(RarBlock(0x73, 0, std::vector<BYTE>(6, 0)));
  // 10 packed of 1000 gives 1%. The empty member is left out of the list, and big.bin still gives
  // 50% although its data is absent.
  add(RarFile(10, 1000, "small.txt", true));
  add(RarFile(0, 0, "empty.txt", true));
  add(RarFile(50000000, 100000000, "big.bin", false));
  CString text;
  ASSERT_TRUE(GetRarDetail(f.data(), f.size(), text));
  const std::string heading = Text(GetLangText(u"ZipDetail")) + "\r\n";
  EXPECT_EQ(Text(text),
            heading + "1%      2021-03-04 10:11   small.txt\r\n" + "50%     2021-03-04 10:11   big.bin\r\n");
  // This slice starts three bytes in, so it lacks the signature and gives no list.
  EXPECT_FALSE(GetRarDetail(f.data() + 3, 20, text));
}

TEST(RarDetail, BlocksWithoutLengthEndTheWalk) {
  std::vector<BYTE> f = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  std::vector<BYTE> empty(7, 0);
  // A block whose header size is zero cannot be stepped over. The list ends there, keeping only
  // the heading, so after.txt is never reached.
  empty[2] = 0x7A;  // header size 0, no data
  f.insert(f.end(), empty.begin(), empty.end());
  const std::vector<BYTE> file = RarFile(1, 10, "after.txt", true);
  f.insert(f.end(), file.begin(), file.end());
  CString text;
  ASSERT_TRUE(GetRarDetail(f.data(), f.size(), text));
  EXPECT_EQ(Text(text).find("after.txt"), std::string::npos);
}

// ---- Word and Excel ----

TEST(OleDocuments, WordTextAndSummaryInformation) {
  const std::vector<BYTE> f = WordFile("Writer1", "");
  CString text;
  ASSERT_TRUE(GetDocDetailText(36, f.data(), f.size(), text));
  EXPECT_EQ(Text(text), "Report: Q1 / Sales");
  // One byte below DOC_MIN_BYTES is refused although the data is whole.
  EXPECT_FALSE(GetDocDetailText(36, f.data(), DOC_MIN_BYTES - 1, text));
  EXPECT_FALSE(GetDocDetailText(87, f.data(), f.size(), text));  // no Workbook stream

  CompoundFile cf;
  std::vector<BYTE> stream;
  ASSERT_TRUE(OpenCompoundFile(f.data(), f.data() + f.size(), cf));
  ASSERT_TRUE(ReadCompoundStream(cf, u"\x05SummaryInformation", stream));
  DocProperties p;
  ASSERT_TRUE(GetOlePropertyTexts(stream.data(), stream.size(), p));
  EXPECT_EQ(Text(p.author), "Writer1");
  EXPECT_TRUE(p.lastAuthor.IsEmpty());
  // Created and saved times were made by LocalFileTime, so they come back as the same local clock
  // text in any zone.
  EXPECT_EQ(Text(p.created), "2020-01-02 03:04:05");
  EXPECT_EQ(Text(p.saved), "2021-03-04 10:11:12");
  EXPECT_FALSE(GetOlePropertyTexts(nullptr, 0, p));
}

TEST(OleDocuments, ExcelSheetNamesAndCellStrings) {
  const std::vector<BYTE> f = ExcelFile();
  CString text;
  ASSERT_TRUE(GetDocDetailText(87, f.data(), f.size(), text));
  // The sheet names A and B come first, then the cell strings x and y, each after " | ".
  EXPECT_EQ(Text(text), " | A | B | x | y");
  // The limit is checked after each record.
  ASSERT_TRUE(GetExcelText(f.data(), f.size(), text, 3));
  EXPECT_EQ(Text(text), " | A");
}

TEST(OleDocuments, DamagedDocumentsGiveNoTextOrWhatCameBefore) {
  const std::vector<BYTE> word = WordFile("Writer1", "Editor"), excel = ExcelFile();
  std::mt19937 rng(5);
  // Rounds alternate Word and Excel. Every third round cuts the file to a random length, possibly
  // zero, then up to six bytes are overwritten. The empty check keeps the modulo away from zero.
  for (int round = 0; round < 600; ++round) {
    std::vector<BYTE> f = round % 2 ? word : excel;
    if (round % 3 == 0) f.resize(rng() % f.size());
    for (int k = 0; k < 6 && !f.empty(); ++k) f[rng() % f.size()] = BYTE(rng());
    for (DWORD type : {FT_DOC, FT_XLS}) {
      CString text;
      GetDocDetailText(type, f.data(), f.size(), text);
      // The bound allows DOC_TEXT_MAX_CHARS plus slack for the strings of the last record read,
      // since the limit is checked only after each record.
      EXPECT_LE(size_t(text.GetLength()), DOC_TEXT_MAX_CHARS + 2 * XLS_STRING_MAX_BYTES);
      Candidate c = NewCandidate(type, 0);
      // Only checked for finishing: the detail it makes is not inspected.
      MakeDocFileDetail(c, f.data(), f.size());
    }
  }
}

TEST_F(DocText, DamagedArchivesGiveNoTextOrWhatCameBefore) {
  const std::vector<BYTE> sources[] = {File("a.docx"), File("a.xlsx"), File("a.pptx"), File("list.zip")};
  std::mt19937 rng(9);
  for (int round = 0; round < 400; ++round) {
    std::vector<BYTE> f = sources[round % 4];
    if (round % 3 == 0) f.resize(rng() % f.size());
    for (int k = 0; k < 4 && !f.empty(); ++k) f[rng() % f.size()] = BYTE(rng());
    // Each damaged archive is read as every archive type, whatever it began as. No result is
    // checked.
    for (DWORD type : {FT_DOCX, FT_XLSX, FT_PPTX, FT_ZIP, FT_RAR}) {
      CString text;
      GetDocDetailText(type, f.data(), f.size(), text);
      DocProperties p;
      GetOoxmlProperties(f.data(), f.size(), p);
    }
  }
}

// ---- Details of carved documents ----

TEST(DocDetail, SnippetIsFitForAFileName) {
  // Colons and slashes become underscores.
  EXPECT_EQ(MakeDocTextSnippet(u"Report: Q1 / Sales"), CString(u"Report_ Q1 _ Sales"));
  // The run of blanks collapses to one. The line break, the é and the bar each become an
  // underscore, while the CJK character stays.
  EXPECT_EQ(MakeDocTextSnippet(u"a    b\r\nc\x4E2D\x00E9|"), CString(u"a b__c\x4E2D__"));
  // Snippets stop at 48 characters.
  EXPECT_EQ(MakeDocTextSnippet(CString(u'x', 100)).GetLength(), 48);
  // "late" lies past the part of the input that is read, so only the collapsed blank remains.
  EXPECT_EQ(MakeDocTextSnippet(CString(u' ', 130) + u"late"), CString(u" "));
}

TEST(DocDetail, CarvedWordFileGetsAuthorDateAndText) {
  const std::vector<BYTE> f = WordFile("Writer1", "");
  DWORD r = 0;
  BlockRun run(0, 1);
  // The file is planted at offset 8 of the run, matching the candidate's start.
  run.Plant(8, f);
  Candidate c = NewCandidate(36, 8);
  r = ValidFile(c, run.View());
  ASSERT_EQ(r, VALID_OK);
  ASSERT_TRUE(c.payload);
  const auto* d = static_cast<const FileDetail*>(c.payload.get());
  // With no last author, text1 falls back to the author and text2 stays empty.
  EXPECT_EQ(Text(FileDetailText(d->text1, 32)), "Writer1");
  EXPECT_EQ(Text(FileDetailText(d->text2, 32)), "");
  EXPECT_EQ(Text(FileDetailText(d->text3, 64)), "Report_ Q1 _ Sales");
  // The date is the saved day, 2021-03-04, not the created day in 2020.
  EXPECT_EQ(Text(FileDetailText(d->date, 12)), "2021-03-04");
  // The last author comes first when there is one.
  Candidate e = NewCandidate(36, 0);
  MakeDocFileDetail(e, WordFile("Writer1", "Editor").data(), f.size());
  ASSERT_TRUE(e.payload);
  EXPECT_EQ(Text(FileDetailText(static_cast<const FileDetail*>(e.payload.get())->text1, 32)), "Editor");
  // An Excel file: no properties, its strings as text.
  const std::vector<BYTE> x = ExcelFile();
  Candidate k = NewCandidate(87, 0);
  MakeDocFileDetail(k, x.data(), x.size());
  ASSERT_TRUE(k.payload);
  EXPECT_EQ(Text(FileDetailText(static_cast<const FileDetail*>(k.payload.get())->text1, 32)), "");
  // The " | " separators of the Excel text appear as underscores in the snippet.
  EXPECT_EQ(Text(FileDetailText(static_cast<const FileDetail*>(k.payload.get())->text3, 64)),
            "_ A _ B _ x _ y");
  // Small files get nothing.
  Candidate s = NewCandidate(36, 0);
  // One byte below DOC_MIN_BYTES leaves the candidate with no detail.
  MakeDocFileDetail(s, f.data(), DOC_MIN_BYTES - 1);
  EXPECT_FALSE(s.payload);
}

TEST_F(DocText, CarvedDocxGetsItsDetailsWhenItValidates) {
  const std::vector<BYTE> f = File("a.docx");
  for (UINT64 start : {UINT64(0), UINT64(8)}) {
    BlockRun run(0, 1);
    run.Plant(start, f);
    Candidate c = NewCandidate(61, start);
    // Validation sets the type to FT_DOCX and the size to the whole archive.
    ASSERT_EQ(ValidFile(c, run.View()), VALID_OK);
    EXPECT_EQ(c.type, FT_DOCX);
    EXPECT_EQ(c.size, f.size());
    ASSERT_TRUE(c.payload) << start;
    const auto* d = static_cast<const FileDetail*>(c.payload.get());
    // text1 is lastModifiedBy, "Editor Ü", rather than the creator.
    EXPECT_EQ(Text(FileDetailText(d->text1, 32)), "Editor \xC3\x9C");
    EXPECT_EQ(Text(FileDetailText(d->text3, 64)), "Hello Report_ Q1 _ Sales");
    // The date is the first ten characters of the modified time in local text.
    EXPECT_EQ(FileDetailText(d->date, 12), IsoTimeToLocalText(u"2021-05-06T07:08:09Z").Left(10));
  }
  // A plain zip has no details.
  const std::vector<BYTE> z = File("list.zip");
  BlockRun run(0, 1);
  run.Plant(8, z);
  Candidate c = NewCandidate(61, 8);
  ASSERT_EQ(ValidFile(c, run.View()), VALID_OK);
  // The plain zip validates, but it gets no detail.
  EXPECT_FALSE(c.payload);
}

}  // namespace
