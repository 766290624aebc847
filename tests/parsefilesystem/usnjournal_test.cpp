// Delete records of the update-sequence journal: the record walk over damaged and zeroed pages,
// and a volume written through libntfs-3g whose journal (behind a sparse front) names a deleted
// file whose MFT record another file took: it is listed by name, as deleted, with no data.
#include "parsefilesystem/usnjournal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ntfstestutil.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/filetype.h"

namespace {
using namespace ntfstest;

// A version-2 record of the journal.
std::vector<BYTE> UsnRecord(DWORD record, DWORD parent, DWORD reason, const std::u16string& name,
                            UINT64 usn = 1, DWORD attributes = 0x20) {
  const size_t length = (60 + name.size() * 2 + 7) / 8 * 8;
  std::vector<BYTE> r(length, 0);
  PutLe32(r.data(), DWORD(length));
  PutLe16(r.data() + 4, 2);
  PutLe64(r.data() + 8, record | (UINT64(3) << 48));
  PutLe64(r.data() + 16, parent | (UINT64(1) << 48));
  PutLe64(r.data() + 24, usn);
  PutLe64(r.data() + 32, 132000000000000000ull);
  PutLe32(r.data() + 40, reason);
  PutLe32(r.data() + 52, attributes);
  PutLe16(r.data() + 56, WORD(name.size() * 2));
  PutLe16(r.data() + 58, 60);
  for (size_t i = 0; i < name.size(); ++i) PutLe16(r.data() + 60 + 2 * i, name[i]);
  return r;
}

void Put(std::vector<BYTE>& buffer, size_t at, const std::vector<BYTE>& bytes) {
  if (buffer.size() < at + bytes.size()) buffer.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + at);
}

std::vector<std::string> Names(const std::vector<UsnDelete>& deletes) {
  std::vector<std::string> out;
  for (const UsnDelete& d : deletes) out.push_back(CString(d.name.c_str()).ToUtf8());
  return out;
}

TEST(UsnJournal, WalkTakesDeleteRecordsAndPassesDamagedPages) {
  std::vector<BYTE> j(5 * USN_PAGE_BYTES, 0);
  size_t at = 0;
  for (const auto& r : {UsnRecord(40, 5, 0x100, u"made.txt"), UsnRecord(41, 5, 0x80000200, u"a.jpg"),
                        UsnRecord(42, 5, 0x200, u"b.doc")}) {
    Put(j, at, r);
    at += r.size();
  }
  // Page 1: a length that would wrap a 32-bit cursor, then a record the walk must not reach.
  std::vector<BYTE> huge = UsnRecord(43, 5, 0x200, u"never.txt");
  PutLe32(huge.data(), 0xFFFFFFD0u);
  Put(j, USN_PAGE_BYTES, huge);
  Put(j, USN_PAGE_BYTES + huge.size(), UsnRecord(44, 5, 0x200, u"after-bad.txt"));
  // Page 2 is zeros; page 3: a reference with bits 32-47 set is no record.
  std::vector<BYTE> badRef = UsnRecord(45, 5, 0x200, u"badref.txt");
  PutLe64(badRef.data() + 8, 45 | (UINT64(1) << 40));
  Put(j, 3 * USN_PAGE_BYTES, badRef);
  // Page 4: a record cut by the end of the buffer.
  Put(j, 4 * USN_PAGE_BYTES, UsnRecord(46, 5, 0x200, u"last.txt"));
  std::vector<UsnDelete> out;
  ParseUsnDeletes(j.data(), 4 * USN_PAGE_BYTES + 70, out);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a.jpg", "b.doc"}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].record, 41u);
  EXPECT_EQ(out[0].parent, 5u);
}

#ifdef VANTOMIR_HAVE_NTFS3G
}  // namespace
#include "fixtures/ntfsbuilder.h"
namespace {

TEST(UsnJournal, DeletedFileWhoseRecordWasReusedIsListedWithoutData) {
  if (!HaveTool("mkntfs")) GTEST_SKIP();
  InitFileTypeTable();
  TempDir dir("usnjrnl");
  const std::string img = (dir.path() / "v.img").string();
  ASSERT_EQ(ShellStatus("truncate -s 24M " + img + " && mkntfs -Q -F -q -c 4096 " + img), 0);
  NtfsBuilder* b = NtfsBuilderOpen(img.c_str());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(NtfsBuilderMkdir(b, "Docs"), 0);
  const std::vector<uint8_t> data = Pattern(9000, 3);
  for (const char* f : {"Docs/keep.txt", "Docs/gone.jpg"}) {
    ASSERT_EQ(NtfsBuilderCreate(b, f), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, f, data.data(), data.size()), 0);
  }
  const DWORD docs = DWORD(NtfsBuilderRecord(b, "Docs")), keep = DWORD(NtfsBuilderRecord(b, "Docs/keep.txt"));
  const DWORD gone = DWORD(NtfsBuilderRecord(b, "Docs/gone.jpg"));
  ASSERT_EQ(NtfsBuilderDelete(b, "Docs/gone.jpg"), 0);
  ASSERT_EQ(NtfsBuilderCreate(b, "Docs/new.txt"), 0);
  const DWORD reused = DWORD(NtfsBuilderRecord(b, "Docs/new.txt"));
  // The journal, a page of records 1 MiB in after a hole: "old.jpg" was deleted and its record
  // then given to new.txt; gone.jpg and keep.txt are still in the MFT under those names.
  std::vector<BYTE> page(USN_PAGE_BYTES, 0);
  size_t at = 0;
  for (const auto& r :
       {UsnRecord(reused, docs, 0x200, u"old.jpg", 9), UsnRecord(gone, docs, 0x200, u"gone.jpg", 10),
        UsnRecord(keep, docs, 0x200, u"keep.txt", 11), UsnRecord(reused, docs, 0x100, u"new.txt", 12)}) {
    Put(page, at, r);
    at += r.size();
  }
  ASSERT_EQ(NtfsBuilderCreate(b, "$Extend/$UsnJrnl"), 0);
  ASSERT_EQ(NtfsBuilderWriteAt(b, "$Extend/$UsnJrnl", 1 << 20, page.data(), page.size()), 0);
  ASSERT_EQ(NtfsBuilderClose(b), 0);

  PartInfo part;
  part.devicePath = CString::FromUtf8(img);
  part.kind = PART_KIND_IMAGE;
  part.fsCode = FS_NTFS;
  const auto boot = ReadAt(img, 0, 512);
  std::copy(boot.begin(), boot.end(), part.bootSector);
  part.sectorCount = Le64(part.bootSector + 40);
  part.deviceSectors = part.sectorCount + 1;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseNtfs(&state, part, IndexEntries::Skip));
  std::map<std::string, int> seen;
  const FileInfo* listed = nullptr;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i) {
    const FileInfo* f = part.GetFile(i, TRUE);
    if (!f || !f->name) continue;
    const std::string name = CString(f->name).ToUtf8();
    ++seen[name];
    if (name == "old.jpg") listed = f;
    if (name == "$UsnJrnl") {
      FileInfo copy;
      copy.CopyFrom(f);
      RunExtentList runs;
      EXPECT_TRUE(GetNtfsFileExtents(part, copy, runs));
      EXPECT_TRUE(!runs.empty() && runs[0].clusterDelta == RUN_SPARSE_DELTA)
          << "the journal starts with a hole";
      FreeFileInfo(&copy);
    }
  }
  EXPECT_EQ(seen["keep.txt"], 1) << "a name the MFT still lists is not added again";
  EXPECT_EQ(seen["new.txt"], 1);
  EXPECT_EQ(seen["gone.jpg"], 1) << "the MFT lists it as deleted already";
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->Kind(), KIND_DELETED_FILE);
  EXPECT_TRUE(listed->flags & FILE_NO_DATA);
  EXPECT_EQ(listed->firstLba, 0u);
  EXPECT_EQ(listed->extra, nullptr);
  const FileInfo* parent = part.GetFile(listed->parent, TRUE);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(CString(parent->name).ToUtf8(), "Docs");
  part.FreeFiles();
}
#endif

}  // namespace
