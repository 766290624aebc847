// The compound-file reader over files made by the test writer: streams from the FAT and from
// the mini stream, names matched as substrings, the FAT-sector list from header and DIFAT, the
// link checks, data past the end, and the text of a Word piece table.
#include "scan/compoundfile.h"

#include <gtest/gtest.h>

#include <random>

#include "cfbbuilder.h"

namespace {

using namespace cfbtest;

// Makes the same bytes for the same seed, so a test can remake a stream's expected contents later,
// as Bytes(100, 4) does after the build.
std::vector<BYTE> Bytes(size_t n, unsigned seed) {
  std::vector<BYTE> v(n);
  std::mt19937 rng(seed);
  for (BYTE& b : v) b = BYTE(rng());
  return v;
}

// Stream reads come back rounded up to whole sectors, so only the written prefix is compared.
bool StartsWith(const std::vector<BYTE>& data, const std::vector<BYTE>& prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

bool Open(const std::vector<BYTE>& f, CompoundFile& cf) {
  return OpenCompoundFile(f.data(), f.data() + f.size(), cf);
}

// Streams of 4096 bytes or more go to the FAT and shorter ones to the mini stream, and reads come
// back rounded up to whole sectors: 4096 bytes are 8 sectors of 512, 4095 bytes are 64 mini
// sectors of 64, and 300 bytes round up to 5 mini sectors, so 320.
TEST(CompoundFile, StreamsComeFromTheFatOrTheMiniStreamByTheirSize) {
  const auto big = Bytes(4096, 1), small = Bytes(4095, 2), tiny = Bytes(300, 3);
  CfbBuilder b;
  b.Add(u"WordDocument", big).Add(u"1Table", small).Add(u"\x05SummaryInformation", tiny);
  const std::vector<BYTE> f = b.Build();
  CompoundFile cf;
  ASSERT_TRUE(Open(f, cf));
  // One FAT sector of 512 bytes holds 128 four-byte entries.
  EXPECT_EQ(cf.fat.size(), 128u);
  EXPECT_FALSE(cf.miniFat.empty());
  std::vector<BYTE> data;
  ASSERT_TRUE(ReadCompoundStream(cf, u"WordDocument", data));
  EXPECT_EQ(data.size(), 4096u);  // 8 sectors of the file
  EXPECT_TRUE(StartsWith(data, big));
  ASSERT_TRUE(ReadCompoundStream(cf, u"1Table", data));
  EXPECT_EQ(data.size(), 4096u);  // 64 mini sectors
  EXPECT_TRUE(StartsWith(data, small));
  ASSERT_TRUE(ReadCompoundStream(cf, u"\x05SummaryInformation", data));
  EXPECT_EQ(data.size(), 320u);  // whole mini sectors, not the stream size
  EXPECT_TRUE(StartsWith(data, tiny));
}

// "Document" is found inside "WordDocument", but "Book" misses "Workbook" because of its capital
// B.
TEST(CompoundFile, NamesMatchAsCaseSensitiveSubstrings) {
  CfbBuilder b;
  b.Add(u"WordDocument", Bytes(100, 4)).Add(u"Workbook", Bytes(100, 5));
  const std::vector<BYTE> f = b.Build();
  CompoundFile cf;
  ASSERT_TRUE(Open(f, cf));
  std::vector<BYTE> data;
  EXPECT_TRUE(ReadCompoundStream(cf, u"Document", data));
  EXPECT_TRUE(StartsWith(data, Bytes(100, 4)));
  EXPECT_FALSE(ReadCompoundStream(cf, u"Book", data));
  EXPECT_TRUE(ReadCompoundStream(cf, u"book", data));
  EXPECT_TRUE(StartsWith(data, Bytes(100, 5)));
}

// Spoiling the first byte of the root entry's name still lets the file open, but it empties the
// mini stream and finds no stream. That holds even for this 5000-byte stream, which lies in the
// FAT.
TEST(CompoundFile, DirectoryWithoutRootEntryOpensButYieldsNoStream) {
  CfbBuilder b;
  b.Add(u"WordDocument", Bytes(5000, 6));
  std::vector<BYTE> f = b.Build();
  f[b.EntryOffset(0)] = 'X';  // "Xoot Entry"
  CompoundFile cf;
  ASSERT_TRUE(Open(f, cf));
  EXPECT_TRUE(cf.miniStream.empty());
  std::vector<BYTE> data;
  EXPECT_FALSE(ReadCompoundStream(cf, u"WordDocument", data));
}

// The header's 109 DIFAT slots start at byte 76 and hold sectors 10 to 118. Entry 2 set to free
// ends the list at {10, 11}, and the call returns 4, the accepting result.
TEST(CompoundFile, HeaderDifatEntriesEndAtTheFirstNegativeOne) {
  std::vector<BYTE> h(512, 0);
  for (DWORD k = 0; k < 109; ++k) PutLe32(h.data() + 76 + 4 * k, 10 + k);
  PutLe32(h.data() + 76 + 8, CFB_FREE);
  std::vector<DWORD> list;
  ASSERT_EQ(ReadDifat(h.data(), h.data() + h.size(), list), 4u);
  EXPECT_EQ(list, (std::vector<DWORD>{10, 11}));
  // The same sector twice is refused.
  PutLe32(h.data() + 76 + 4, 10);
  // Entry 1 now repeats sector 10, so the list names one FAT sector twice and the call returns 5,
  // the refusing result.
  EXPECT_EQ(ReadDifat(h.data(), h.data() + h.size(), list), 5u);
}

// 8 MiB is 16384 sectors, which need 128 FAT sectors of 128 entries each. That is more than the
// header's 109 slots, so the rest of the FAT-sector list must come through DIFAT sectors.
TEST(CompoundFile, LargeFatIsListedThroughDifatSectors) {
  const auto big = Bytes(8u << 20, 7);
  CfbBuilder b;
  b.Add(u"Data", big);
  const std::vector<BYTE> f = b.Build();
  ASSERT_GT(b.layout.difatSectors, 0u);
  CompoundFile cf;
  ASSERT_TRUE(Open(f, cf));
  EXPECT_EQ(cf.fatSectors.size(), b.layout.fatSectors);
  std::vector<BYTE> data;
  ASSERT_TRUE(ReadCompoundStream(cf, u"Data", data));
  EXPECT_TRUE(StartsWith(data, big));
}

TEST(CompoundFile, FatLinkingTwiceToOneSectorIsRefused) {
  CfbBuilder b;
  b.Add(u"WordDocument", Bytes(5000, 8));
  std::vector<BYTE> f = b.Build();
  std::vector<DWORD> list, fat;
  ASSERT_EQ(ReadDifat(f.data(), f.data() + f.size(), list), 4u);
  ASSERT_EQ(ReadFat(f.data(), f.data() + f.size(), list, fat), 4u);
  // The stream's second sector links to its third; so will its first.
  const DWORD first = b.layout.streamFirst[0];
  // The entry at byte 512 plus four per sector is the stream's first sector's link. Pointing it
  // two sectors on gives a sector with two links into it.
  PutLe32(f.data() + 512 + 4 * first, first + 2);
  EXPECT_EQ(ReadFat(f.data(), f.data() + f.size(), list, fat), 5u);
  CompoundFile cf;
  // A refused open leaves the FAT empty.
  EXPECT_FALSE(Open(f, cf));
  EXPECT_TRUE(cf.fat.empty());
}

TEST(CompoundFile, FatSectorPastTheEndAsksForMoreData) {
  CfbBuilder b;
  b.Add(u"WordDocument", Bytes(5000, 9));
  const std::vector<BYTE> f = b.Build();
  std::vector<DWORD> list, fat;
  ASSERT_EQ(ReadDifat(f.data(), f.data() + 512, list), 4u);
  // With one byte less than 1024, the first FAT sector is not whole, and ReadFat returns 3 to ask
  // for more data. With the full 1024 bytes it returns 4.
  EXPECT_EQ(ReadFat(f.data(), f.data() + 512 + 511, list, fat), 3u);
  std::vector<BYTE> copy(f.begin(), f.begin() + 1024);
  ASSERT_EQ(ReadFat(copy.data(), copy.data() + copy.size(), list, fat), 4u);
  // The directory lies past that end: the stream read fails and the open with it.
  std::vector<BYTE> dir;
  EXPECT_EQ(ReadChainStream(copy.data(), copy.data() + copy.size(), fat, b.layout.dirFirst, 0, dir), 5u);
  CompoundFile cf;
  EXPECT_FALSE(OpenCompoundFile(copy.data(), copy.data() + copy.size(), cf));
}

TEST(CompoundFile, ChainsThatComeRoundAgainAreRefused) {
  const std::vector<DWORD> table = {1, 2, 0, CFB_END_OF_CHAIN};
  std::vector<DWORD> chain;
  // From sector 0 the chain runs 0, 1, 2 and back to 0, so it is refused. A limit of 2 stops it
  // after {0, 1}, and that counts as a success.
  EXPECT_FALSE(GetSectorChain(table, 0, chain, CFB_MAX_CHAIN));
  EXPECT_TRUE(GetSectorChain(table, 0, chain, 2));
  EXPECT_EQ(chain, (std::vector<DWORD>{0, 1}));
  // Sector 4 lies past the table and is refused. Sector 3 is its own end, so its chain is that one
  // sector.
  EXPECT_FALSE(GetSectorChain(table, 4, chain, CFB_MAX_CHAIN));
  EXPECT_TRUE(GetSectorChain(table, 3, chain, CFB_MAX_CHAIN));
  EXPECT_EQ(chain.size(), 1u);
}

TEST(CompoundFile, DirectoryNamesMustBeUsable) {
  BYTE e[128] = {};
  const char16_t name[] = u"\x05SummaryInformation";
  for (size_t i = 0; name[i]; ++i) PutLe16(e + 2 * i, name[i]);
  // The length field at byte 64 counts bytes with the terminator: 19 characters plus the null make
  // 20 units, so 40. A count of 38 does not match the name.
  PutLe16(e + 64, 40);
  EXPECT_TRUE(IsValidDirName(e));
  PutLe16(e + 64, 38);
  EXPECT_FALSE(IsValidDirName(e));
  PutLe16(e + 64, 40);
  PutLe16(e + 2, 0x4E2D);  // not printable ASCII
  EXPECT_FALSE(IsValidDirName(e));
  BYTE root[128] = {};
  const char16_t rootName[] = u"Root Entry";
  for (size_t i = 0; rootName[i]; ++i) PutLe16(root + 2 * i, rootName[i]);
  // "Root Entry" is 10 characters plus the null, so 22 bytes.
  PutLe16(root + 64, 22);
  EXPECT_TRUE(IsRootEntry(root));
  PutLe16(root + 64, 24);
  EXPECT_FALSE(IsRootEntry(root));
}

TEST(CompoundFile, WordPiecesGiveTheDocumentText) {
  const WordStreams w = MakeWordStreams("Report: Q1 ", u"Sales \x4E2D\r\r\rend\x07.");
  std::u16string text;
  ASSERT_TRUE(ReadWordPieceText(w.word.data(), w.word.size(), w.table.data(), w.table.size(), text));
  EXPECT_EQ(text, u"Report: Q1 Sales \x4E2D\r\r\rend\x07.");
  // Tidying turns the run of "\r" into one "\r\n" and the 0x07 mark into a space.
  EXPECT_EQ(TidyWordText(text), CString(u"Report: Q1 Sales \x4E2D\r\nend ."));
  // The 8-bit piece's offset 2048 (with the compression bit) is byte 1024 of the stream.
  EXPECT_EQ(Le32(w.table.data() + 16 + 5 + 12 + 2), 0x40000000u | 2048);
  // A piece past the end of the WordDocument stream ends the walk after the first one.
  EXPECT_TRUE(ReadWordPieceText(w.word.data(), 1024 + 11, w.table.data(), w.table.size(), text));
  // The 11-character first piece ends at byte 1035. The second piece lies past the shortened
  // stream, so only the first is read.
  EXPECT_EQ(text, u"Report: Q1 ");
  // A table of only 24 bytes gives no text.
  EXPECT_FALSE(ReadWordPieceText(w.word.data(), w.word.size(), w.table.data(), 16 + 8, text));
}

// Runs 600 seeded rounds. Every third round cuts the file to between 512 bytes and one byte short
// of its size, and the others overwrite six bytes in the header, the tables and the directory, up
// to the mini stream's first sector.
TEST(CompoundFile, DamagedAndTruncatedFilesAreReadSafely) {
  const WordStreams w = MakeWordStreams("Hello ", u"world");
  CfbBuilder b;
  b.Add(u"WordDocument", w.word).Add(u"1Table", w.table).Add(u"Workbook", Bytes(6000, 10));
  const std::vector<BYTE> good = b.Build();
  std::mt19937 rng(11);
  for (int round = 0; round < 600; ++round) {
    std::vector<BYTE> f = good;
    if (round % 3 == 0) {
      f.resize(512 + rng() % (f.size() - 512));
    } else {
      // Damage the tables and the directory, where it matters most.
      const size_t region = 512 + size_t(b.layout.miniStreamFirst + 1) * 512;
      for (int k = 0; k < 6; ++k) f[rng() % region] = BYTE(rng());
    }
    CompoundFile cf;
    // Damage may make the open fail, and such rounds are skipped. Those that open must still read
    // without harm, with text no longer than WORD_TEXT_MAX_CHARS.
    if (!Open(f, cf)) continue;
    std::vector<BYTE> word, table;
    if (ReadCompoundStream(cf, u"WordDocument", word) && ReadCompoundStream(cf, u"1Table", table)) {
      std::u16string text;
      ReadWordPieceText(word.data(), word.size(), table.data(), table.size(), text);
      EXPECT_LE(text.size(), WORD_TEXT_MAX_CHARS);
    }
  }
}

}  // namespace
