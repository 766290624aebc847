// One MFT record at a time: name choice, extension records, data attributes and bounds.
#include <gtest/gtest.h>

#include "ntfstestutil.h"
#include "parsefilesystem/parsentfs.h"

namespace {

using ntfstest::RecordBuilder;

PartInfo Part() {
  PartInfo part;
  part.firstSector = 63;
  part.bootSector[13] = 8;
  return part;
}

std::string NameOf(const FileInfo& f) { return f.name ? CString(f.name).ToUtf8() : ""; }

constexpr UINT64 kTime2020 = 132223104000000000ull;  // 2020-01-01 00:00:00 UTC

TEST(MftRecord, NameChoiceByNamespace) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, BYTE>> names;
    const char* listed;  // null: not listed
    const char* hit;
  };
  const std::vector<Case> cases = {
      {"DOS name only", {{u"LONGNA~1.TXT", 2}}, nullptr, nullptr},
      {"POSIX then Win32", {{u"posix", 0}, {u"win32", 1}}, "win32", "win32"},
      {"Win32 then POSIX", {{u"win32", 1}, {u"posix", 0}}, "win32", "win32"},
      {"DOS and Win32 pair", {{u"LONGNA~1.TXT", 2}, {u"Long name.txt", 1}}, "Long name.txt", "Long name.txt"},
      {"hard links: last in the listing, first in the scan payload",
       {{u"first.txt", 1}, {u"second.txt", 3}},
       "second.txt",
       "first.txt"},
      {"POSIX only", {{u"a:b", 0}}, "a:b", "a:b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBuilder b(70);
    b.Times(kTime2020, kTime2020 + 10000000);
    for (const auto& [name, ns] : c.names) b.Name(name, ns);
    b.Resident(0x80, {1, 2, 3});
    const auto record = b.Done();
    FileInfo f;
    const BOOL listed = ParseFileRecord(Part(), record.data(), record.size(), f);
    EXPECT_EQ(listed != 0, c.listed != nullptr);
    if (listed) {
      EXPECT_EQ(NameOf(f), c.listed);
      EXPECT_EQ(f.index, 70u);
      EXPECT_EQ(f.parent, 5u);
      EXPECT_EQ(f.Kind(), KIND_FILE);
      EXPECT_EQ(f.size, 3u);
      EXPECT_TRUE(f.flags & FILE_RESIDENT);
      EXPECT_EQ(f.created, MakePackedTime(2020, 1, 1, 0, 0, 0));
      EXPECT_EQ(f.modified, MakePackedTime(2020, 1, 1, 0, 0, 1));
    }
    FreeFileInfo(&f);
    FileRecordHit hit;
    EXPECT_EQ(ParseFileRecordHit(hit, record.data()) != 0, c.hit != nullptr);
    if (c.hit) {
      EXPECT_EQ(CString(hit.name.c_str()).ToUtf8(), c.hit);
    }
  }
}

// A NUL inside a name does not cut off the rest of it, whether the record is listed from the MFT
// or found by the scan; an empty name is listed too (the writer names it "_").
TEST(MftRecord, NamesWithANulOrNothingInThem) {
  struct Case {
    std::u16string name;
    const char* listed;
  };
  const Case cases[] = {{std::u16string(u"x\0y.txt", 7), "x_y.txt"}, {u"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    RecordBuilder b(71);
    b.Times(kTime2020, kTime2020);
    b.Name(c.name, 1);
    b.Resident(0x80, {1, 2, 3});
    const auto record = b.Done();
    FileInfo f;
    ASSERT_TRUE(ParseFileRecord(Part(), record.data(), record.size(), f));
    ASSERT_NE(f.name, nullptr);
    EXPECT_EQ(NameOf(f), c.listed);
    FreeFileInfo(&f);
    if (c.name.empty()) continue;  // the scan keeps only named records
    FileRecordHit hit;
    ASSERT_TRUE(ParseFileRecordHit(hit, record.data()));
    FileInfo found;
    ASSERT_TRUE(BuildFileInfoFromHit(KEY_FILE_RECORD, 100, hit, Part(), found));
    EXPECT_EQ(NameOf(found), c.listed);
    FreeFileInfo(&found);
  }
}

// A found record of 2048 or 4096 bytes is read to its own end: a resident value and a folder's
// index allocation past its first 1024 bytes are its own; read as 1024 bytes it keeps neither.
TEST(MftRecord, FoundRecordsLargerThan1024BytesAreReadToTheirEnd) {
  for (const DWORD bytes : {2048u, 4096u}) {
    SCOPED_TRACE(bytes);
    const auto record = RecordBuilder(80, 3, bytes)
                            .Times(kTime2020, kTime2020)
                            .Name(u"Folder", 1)
                            .Resident(0x80, std::vector<BYTE>(1500, 0x5A))
                            .NonResident(0xA0, {0x11, 0x01, 0x2A, 0x00}, 4096)
                            .Done();
    FileRecordHit hit;
    ASSERT_TRUE(ParseFileRecordHit(hit, record.data(), record.size()));
    EXPECT_EQ(hit.recordBytes, bytes);
    EXPECT_EQ(hit.RecordSectors(), bytes / 512);
    EXPECT_EQ(hit.size, 1500u);
    EXPECT_EQ(hit.indexCluster, 42u);
    EXPECT_EQ(hit.flags & 8, 8);
    FileRecordHit cut;
    ASSERT_TRUE(ParseFileRecordHit(cut, record.data()));
    EXPECT_EQ(cut.recordBytes, 1024u);
    EXPECT_EQ(cut.size, 0u);
    EXPECT_EQ(cut.indexCluster, 0u);
  }
}

TEST(MftRecord, ExtensionRecordsAndSystemIndexes) {
  // An extension record starts with its $DATA: hidden, with its base as parent.
  auto ext = RecordBuilder(90).Base(70).NonResident(0x80, {0x11, 0x04, 0x64, 0x00}, 16384).Done();
  FileInfo f;
  ASSERT_TRUE(ParseFileRecord(Part(), ext.data(), ext.size(), f));
  EXPECT_TRUE(f.flags & FILE_HIDDEN);
  EXPECT_EQ(f.parent, 70u);
  EXPECT_EQ(f.size, 16384u);
  RunExtentList runs;
  ASSERT_TRUE(ResolveRunLbas(Part(), f.extra, f.extraLength, runs));
  EXPECT_EQ(runs[0].firstSector, 63u + 800);  // 100 clusters of 8 sectors in
  FreeFileInfo(&f);
  // Names of a base that ran out of room (many hard links) sit in extension records: they are
  // the base file's names, not files of their own.
  auto names =
      RecordBuilder(91).Base(70).Name(u"another-name-of-70.txt", 1).Name(u"and-one-more.txt", 1).Done();
  EXPECT_FALSE(ParseFileRecord(Part(), names.data(), names.size(), f));
  FreeFileInfo(&f);

  for (DWORD number : {0u, 4u}) {
    auto sys = RecordBuilder(number).Times(kTime2020, kTime2020).Name(u"$MFT", 3).Done();
    ASSERT_TRUE(ParseFileRecord(Part(), sys.data(), sys.size(), f));
    EXPECT_EQ(f.index, 3u) << number;  // set aside, stored after all others
    FreeFileInfo(&f);
  }
  // A folder keeps its kind; deleted records keep theirs.
  auto dir = RecordBuilder(80, 2).Times(kTime2020, kTime2020).Name(u"gone", 1).Done();
  ASSERT_TRUE(ParseFileRecord(Part(), dir.data(), dir.size(), f));
  EXPECT_EQ(f.Kind(), KIND_DELETED_FOLDER);
  FreeFileInfo(&f);
}

TEST(MftRecord, NameAndValuesStayInsideTheRecordEnd) {
  auto record = RecordBuilder(70).Times(kTime2020, kTime2020).Name(u"a-rather-long-file-name.txt", 1).Done();
  // Cut the record just inside the name: the name cannot be read whole, so nothing is listed.
  const size_t nameValue = 56 + 72 + 24;  // after $SI (72 bytes), value at +24
  for (size_t end : {nameValue + 66 + 10, nameValue + 40}) {
    std::vector<BYTE> cut(record.begin(), record.begin() + end);
    FileInfo f;
    EXPECT_FALSE(ParseFileRecord(Part(), cut.data(), cut.size(), f)) << end;
  }
  // A name length byte that points past the record.
  auto bad = record;
  bad[nameValue + 64] = 255;
  FileInfo f;
  EXPECT_FALSE(ParseFileRecord(Part(), bad.data(), bad.size(), f));
  // Implausible headers.
  for (auto mutate : std::vector<std::function<void(std::vector<BYTE>&)>>{
           [](auto& r) { PutLe32(&r[44], 2000000); }, [](auto& r) { PutLe16(&r[20], 0); },
           [](auto& r) { PutLe16(&r[20], 512); }, [](auto& r) { r[0] = 'B'; }}) {
    auto m = record;
    mutate(m);
    EXPECT_FALSE(ParseFileRecord(Part(), m.data(), m.size(), f));
  }
}

TEST(MftRecord, RunsOfAttributeListFilesResolveFromExtensionRecords) {
  // Base record 70 with a resident attribute list naming extension records 90 and 91.
  std::vector<BYTE> list;
  auto entry = [&](DWORD type, DWORD record, UINT64 vcn) {
    std::vector<BYTE> e(32, 0);
    PutLe32(&e[0], type);
    PutLe16(&e[4], 32);
    PutLe64(&e[8], vcn);
    PutLe64(&e[16], record);
    list.insert(list.end(), e.begin(), e.end());
  };
  entry(0x10, 70, 0);
  entry(0x30, 70, 0);
  entry(0x80, 90, 0);
  entry(0x80, 91, 4);
  PartInfo part = Part();
  auto base = RecordBuilder(70).Times(kTime2020, kTime2020).Resident(0x20, list).Name(u"frag.bin", 1).Done();
  auto e1 = RecordBuilder(90).Base(70).NonResident(0x80, {0x11, 0x04, 0x64, 0x00}, 32768).Done();
  auto e2 = RecordBuilder(91).Base(70).NonResident(0x80, {0x11, 0x04, 0x7F, 0x00}, 0).Done();
  for (const auto* r : {&base, &e1, &e2}) {
    FileInfo f;
    ASSERT_TRUE(ParseFileRecord(part, r->data(), r->size(), f));
    ASSERT_NE(part.AddFile(f, FALSE), 0u);
  }
  ResolveAttributeLists(part, {});
  const FileInfo* file = part.GetFile(70);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 32768u);
  EXPECT_EQ(file->flags & (FILE_ATTRLIST | FILE_RUNPAIRS), FILE_RUNPAIRS);
  EXPECT_EQ(file->firstLba, 63u + 800);
  RunExtentList runs;
  ASSERT_TRUE(RunPairsToExtents(*file, runs));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].firstSector, 63u + 0x7F * 8);
  // The extension records are gone from the table.
  EXPECT_EQ(part.GetFile(90, TRUE), nullptr);
  EXPECT_EQ(part.GetFile(91, TRUE), nullptr);
  part.FreeFiles();
}

}  // namespace
