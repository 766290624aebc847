// FAT directory entries built by hand: names (long, deleted, short with case), the entries that
// end a buffer, and the directory-sector test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fattestutil.h"
#include "parsefilesystem/parsefat.h"

using namespace fattest;

namespace {

using Entry = std::vector<BYTE>;

Entry Short(const char* name11, BYTE attr = 0x20, DWORD cluster = 5, DWORD size = 100) {
  Entry e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  PutLe16(e.data() + 16, WORD((41 << 9) | (5 << 5) | 6));  // created 2021-05-06
  PutLe16(e.data() + 24, WORD((41 << 9) | (5 << 5) | 6));
  PutLe16(e.data() + 22, WORD((7 << 11) | (8 << 5) | 5));  // 07:08:10
  PutLe16(e.data() + 20, WORD(cluster >> 16));
  PutLe16(e.data() + 26, WORD(cluster));
  PutLe32(e.data() + 28, size);
  return e;
}

BYTE Checksum(const Entry& s) {
  BYTE sum = 0;
  for (int i = 0; i < 11; ++i) sum = BYTE(((sum & 1) << 7) + (sum >> 1) + s[i]);
  return sum;
}

// The long-name pieces of name for short entry s, in stored order (last piece first).
std::vector<Entry> LongName(const std::u16string& name, const Entry& s) {
  const size_t pieces = (name.size() + 12) / 13;
  std::vector<Entry> out;
  static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t k = pieces; k-- > 0;) {
    Entry e(32, 0);
    e[0] = BYTE(k + 1) | (k + 1 == pieces ? 0x40 : 0);
    e[11] = 0x0F;
    e[13] = Checksum(s);
    for (int c = 0; c < 13; ++c) {
      const size_t at = k * 13 + c;
      const WORD ch = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
      PutLe16(e.data() + offsets[c], ch);
    }
    out.push_back(e);
  }
  return out;
}

std::vector<BYTE> Join(const std::vector<Entry>& entries, size_t bytes = 512) {
  std::vector<BYTE> out;
  for (const Entry& e : entries) out.insert(out.end(), e.begin(), e.end());
  out.resize(std::max(bytes, out.size()), 0);
  return out;
}

std::vector<Entry> Cat(std::vector<Entry> a, const std::vector<Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Entry Deleted(Entry e) {
  e[0] = 0xE5;
  return e;
}

// The names a buffer lists, in order.
std::vector<std::string> Names(const std::vector<BYTE>& buffer, DWORD fsCode = FS_FAT32) {
  PartInfo part;
  part.fsCode = fsCode;
  part.bootSector[13] = 1;
  part.AddStandardFolders();
  ParseFatDirEntries(part, buffer.data(), buffer.size(), ROOT_FOLDER_INDEX, FALSE);
  std::vector<std::string> out;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i)
    if (const FileInfo* r = part.GetFile(i)) out.push_back(Utf8(r->name));
  part.FreeFiles();
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(FatDirEntries, NamesFromLongShortDeletedAndCaseEntries) {
  const Entry notes = Short("NOTES   TXT");
  Entry lower = Short("README  MD ");
  lower[12] = 0x18;  // lower-case base and extension
  const Entry longShort = Short("AREPOR~1DOC");
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    V expected;
  } cases[] = {
      {"8.3", {notes}, {"NOTES.TXT"}},
      {"8.3 in lower case", {lower}, {"readme.md"}},
      {"deleted 8.3 keeps '!' for the lost character", {Deleted(Short("?AB     TXT"))}, {"!AB.TXT"}},
      {"long name",
       Cat(LongName(u"A report of forty-two pages.doc", longShort), {longShort}),
       {"A report of forty-two pages.doc"}},
      {"deleted long name",
       Cat({Deleted(LongName(u"deleted long name.txt", longShort)[0]),
            Deleted(LongName(u"deleted long name.txt", longShort)[1])},
           {Deleted(longShort)}),
       {"deleted long name.txt"}},
      {"dot entries are never records",
       {Short(".          ", 0x10, 5, 0), Short("..         ", 0x10, 0, 0), notes},
       {"NOTES.TXT"}},
      {"a long name \".\" or \"..\" is a file's, listed",
       Cat(Cat(LongName(u".", longShort), {longShort}), Cat(LongName(u"..", notes), {notes})),
       {".", ".."}},
      {"volume label skipped", {Short("MY VOLUME  ", 0x08, 0, 0), notes}, {"NOTES.TXT"}},
      {"end of directory", {notes, Entry(32, 0), Short("AFTER   TXT")}, {"NOTES.TXT"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(Join(c.entries)), c.expected) << c.what;
}

// A deleted long name cut by a cluster boundary: the pieces that close one cluster complete the
// name the next cluster starts with, once; without pieces of its own the 8.3 entry must show by
// its checksum that they are its. Pieces alike in several clusters (folders of the same 8.3
// names) complete it only from the cluster right before; else the file keeps its 8.3 name.
TEST(FatDirEntries, DeletedLongNameAcrossClusters) {
  const std::u16string name = u"holiday picture number 1016.jpg";  // three pieces
  const Entry shortEntry = Short("HOLIDA~1JPG");
  const std::vector<Entry> pieces = LongName(name, shortEntry);
  std::vector<Entry> deletedPieces;
  for (const Entry& p : pieces) deletedPieces.push_back(Deleted(p));
  // A full sector of other files ending with the first `cut` pieces.
  auto closing = [&](size_t cut) {
    std::vector<Entry> entries;
    for (DWORD k = 0; entries.size() + cut < 16; ++k) entries.push_back(Short("OTHER   TXT", 0x20, 100 + k));
    entries.insert(entries.end(), deletedPieces.begin(), deletedPieces.begin() + cut);
    return Join(entries);
  };
  auto opening = [&](size_t cut, const Entry& shortOne) {
    std::vector<Entry> entries(deletedPieces.begin() + cut, deletedPieces.end());
    entries.push_back(Deleted(shortOne));
    return Join(entries);
  };
  const std::string whole = "holiday picture number 1016.jpg";
  constexpr UINT64 kRightBefore = 100, kFarBefore = 40, kAfter = 300;
  struct Case {
    const char* what;
    size_t cut;                 // pieces in the cluster before
    std::vector<UINT64> noted;  // the clusters (of one sector) read before, each closing with them
    Entry shortOne;             // the 8.3 entry after the pieces
    std::string first;          // the first name the next cluster lists
  } cases[] = {
      {"two pieces before, one after", 2, {kRightBefore}, shortEntry, whole},
      {"every piece before", 3, {kRightBefore}, shortEntry, whole},
      {"every piece before, another 8.3 entry", 3, {kRightBefore}, Short("XYZ     JPG"), "!YZ.JPG"},
      {"the cluster before never read", 2, {}, shortEntry, "holiday pictu"},
      {"the only pieces on the volume, far away", 2, {kAfter}, shortEntry, whole},
      {"pieces alike, one right before", 2, {kFarBefore, kRightBefore, kAfter}, shortEntry, whole},
      {"pieces alike, none right before", 2, {kFarBefore, kAfter}, shortEntry, "!OLIDA~1.JPG"},
      {"every piece before, alike, none right before", 3, {kFarBefore, kAfter}, shortEntry, "!OLIDA~1.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFatNameTails();
    const std::vector<BYTE> before = closing(c.cut), after = opening(c.cut, c.shortOne);
    for (UINT64 sector : c.noted) NoteFatNameTail(sector, sector + 8, before.data(), before.size());
    const FatNameLead lead = TakeFatNameTail(kRightBefore + 8, after.data(), after.size());
    PartInfo part;
    part.fsCode = FS_FAT32;
    part.bootSector[13] = 1;
    part.AddStandardFolders();
    ParseFatDirEntries(part, after.data(), after.size(), ROOT_FOLDER_INDEX, FALSE, FALSE, lead);
    const FileInfo* r = part.GetFile(ROOT_FOLDER_INDEX + 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Utf8(r->name), c.first);
    part.FreeFiles();
    // Taken once: another cluster that starts the same way finds nothing.
    if (c.noted.size() == 1) EXPECT_TRUE(TakeFatNameTail(116, after.data(), after.size()).pieces.empty());
  }
  ResetFatNameTails();
}

TEST(FatDirEntries, BrokenLongNamesAndReusedSlots) {
  const Entry s = Short("AREPOR~1DOC");
  // Three pieces whose checksum names another short entry: the long name is not this file's.
  std::vector<Entry> wrong = LongName(u"a name that takes three pieces.txt", Short("OTHER   TXT"));
  ASSERT_EQ(wrong.size(), 3u);
  EXPECT_EQ(Names(Join(Cat(wrong, {s}))), V{"AREPOR~1.DOC"});
  // A piece out of order ends the chain; the piece reached is skipped with it, and the short
  // entry after it is listed by its 8.3 name.
  std::vector<Entry> gap = LongName(u"a name that takes three pieces.txt", s);
  gap.erase(gap.begin() + 1);
  EXPECT_EQ(Names(Join(Cat(gap, {s, Short("NEXT    TXT")}))), (V{"AREPOR~1.DOC", "NEXT.TXT"}));
  // A deleted long name whose short slot a live entry took over ends the buffer.
  std::vector<Entry> reused = LongName(u"old deleted name.txt", s);
  for (Entry& e : reused) e = Deleted(e);
  EXPECT_EQ(
      Names(Join(Cat(Cat({Short("FIRST   TXT")}, reused), {Short("NEWFILE TXT"), Short("LAST    TXT")}))),
      V{"FIRST.TXT"});
  // More than twenty deleted pieces keep at most 260 characters and stay inside the buffer.
  std::vector<Entry> many;
  for (int k = 0; k < 25; ++k) {
    Entry e = Deleted(LongName(u"abcdefghijklm", s)[0]);
    many.push_back(e);
  }
  const auto names = Names(Join(Cat(many, {Deleted(s)}), 26 * 32));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_LE(names[0].size(), 260u);
}

TEST(FatDirEntries, FirstClusterMaskedByFatWidthAndTimesPacked) {
  Entry e = Short("DATA    BIN", 0x20, 0xF0012345, 4000);
  for (DWORD fs : {DWORD(FS_FAT16), DWORD(FS_FAT32)}) {
    PartInfo part;
    part.fsCode = fs;
    part.bootSector[13] = 4;
    part.AddStandardFolders();
    ParseFatDirEntries(part, Join({e}).data(), 512, ROOT_FOLDER_INDEX, FALSE);
    const FileInfo* r = part.GetFile(ROOT_FOLDER_INDEX + 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->extraLength, fs == FS_FAT16 ? 0x2345u : 0x00012345u);
    EXPECT_EQ(r->modified, MakePackedTime(2021, 5, 6, 7, 8, 10));
    EXPECT_EQ(r->created, MakePackedTime(2021, 5, 6, 0, 0, 0));
    EXPECT_EQ(r->size, 4000u);
    part.FreeFiles();
  }
}

TEST(FatDirEntries, DirectorySectorTest) {
  const Entry s = Short("AREPOR~1DOC");
  const Entry dot = Short(".          ", 0x10, 5, 0);
  const Entry dotdot = Short("..         ", 0x10, 0, 0);
  Entry badDate = s;
  PutLe16(badDate.data() + 24, WORD((41 << 9) | (13 << 5) | 6));  // month 13
  Entry dirWithSize = Short("FOLDER     ", 0x10, 9, 512);
  std::vector<BYTE> trailing = Join({s});
  trailing[300] = 1;
  std::vector<Entry> outOfOrder = LongName(u"a name that takes three pieces.txt", s);
  std::swap(outOfOrder[1], outOfOrder[2]);
  auto withAttr = [](Entry e, BYTE attr) {
    e[11] = attr;
    return e;
  };
  // A data sector that opens with 13 equal bytes: name, extension, attribute 0xAA and byte 12.
  std::vector<BYTE> opensWithAa(512, 0);
  std::memset(opensWithAa.data(), 0xAA, 13);
  struct Case {
    const char* what;
    std::vector<BYTE> sector;
    bool expected;
  } cases[] = {
      {"all zero", std::vector<BYTE>(512, 0), true},
      {"sub-directory start", Join({dot, dotdot, s}), true},
      {"long name and short entry", Join(Cat(LongName(u"a name that takes three pieces.txt", s), {s})), true},
      {"deleted long name", Join({Deleted(LongName(u"gone.txt", s)[0]), Deleted(s)}), true},
      {"label", Join({Short("MY VOLUME  ", 0x08, 0, 0), s}), true},
      {"month 13", Join({badDate}), false},
      {"folder with a size", Join({dirWithSize}), false},
      {"data after the end mark", trailing, false},
      {"pieces out of order", Join(Cat(outOfOrder, {s})), false},
      {"sixteen equal bytes", std::vector<BYTE>(512, 'A'), false},
      {"random text", std::vector<BYTE>(512, 0x41), false},
      {"read-only, hidden, system and archive", Join({withAttr(s, 0x27)}), true},
      {"reserved attribute bit 0x80", Join({withAttr(s, 0xA0)}), false},
      {"reserved attribute bit 0x40", Join({withAttr(s, 0x60)}), false},
      {"deleted entry with a reserved bit", Join({Deleted(withAttr(s, 0x90))}), false},
      {"reserved bit after a long name", Join(Cat(LongName(u"a long one.txt", s), {withAttr(s, 0xA0)})),
       false},
      {"data opening with 13 bytes of 0xAA", opensWithAa, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsFatDirSector(c.sector.data(), c.sector.size()) != FALSE, c.expected) << c.what;
}
