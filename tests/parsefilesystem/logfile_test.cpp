// The transaction log on a volume written through libntfs-3g. No tool writes log pages, so the
// test writes them: "RCRD" pages with their update sequence, records carried from one page into
// the next, a garbage stretch to resynchronise over. A deleted file whose MFT record is gone
// comes back from the log with its name, folder, size and (from a logged record image) its data;
// one the journal knows too is listed once, in the folder the journal says was deleted with it.
#include "parsefilesystem/logfile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "logtestutil.h"
#include "ntfstestutil.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/usnjournal.h"
#include "sources/filetype.h"

namespace {
using namespace ntfstest;
using namespace logtest;

TEST(LogPages, RecordsAreFoundAcrossPagesAndAfterGarbage) {
  LogWriter w;
  for (UINT64 k = 0; k < 30; ++k)
    w.Add(
        LogRecord(100 + k, k ? 99 + k : 0, 12, 13, IndexEntry(40 + DWORD(k), 5, u"holiday1.jpg", 5000), {}));
  w.Garbage(200);
  w.Add(LogRecord(200, 0, 14, 15, IndexEntry(90, 5, u"a.png", 1), {}));
  w.Add(LogRecord(201, 200, 14, 15, IndexEntry(91, 5, u"b.png", 1), {}));
  w.Add(LogRecord(201, 200, 14, 15, IndexEntry(92, 5, u"dup.png", 1), {}));  // same LSN: dropped
  const std::vector<BYTE> log = w.Bytes();
  const auto records = SplitLogPages(log.data(), log.size());
  ASSERT_EQ(records.size(), 32u);
  for (size_t k = 0; k < 30; ++k) EXPECT_EQ(records[k].lsn, 100 + k);
  // 30 records of 200 bytes: the 21st crosses from the first page into the second.
  EXPECT_EQ(records[20].position, 64 + 20 * 200u);
  EXPECT_EQ(records[21].position, LOG_PAGE_BYTES + 64 + 168u);  // after the carried 168 bytes
  const auto facts = DecodeLogRecords(records, LogDecodeContext{4096, 0, {}});
  ASSERT_EQ(facts.size(), 32u);
  EXPECT_EQ(facts[20].record, 60u);
  EXPECT_EQ(CString(facts[31].name.c_str()).ToUtf8(), "b.png");
}

TEST(LogPages, CorruptLengthsEndTheWalk) {
  LogWriter w;
  std::vector<BYTE> r = LogRecord(5, 0, 12, 13, IndexEntry(40, 5, u"x.jpg", 1), {});
  PutLe32(r.data() + 24, 0xFFFFFFD0u);  // 48 + length wraps a 32-bit cursor
  w.Add(r);
  w.Add(LogRecord(6, 5, 12, 13, IndexEntry(41, 5, u"y.jpg", 1), {}));
  const std::vector<BYTE> log = w.Bytes();
  EXPECT_TRUE(SplitLogPages(log.data(), log.size()).empty());
}

#ifdef VANTOMIR_HAVE_NTFS3G
}  // namespace
#include "fixtures/ntfsbuilder.h"
namespace {

// The volume's MFT record n, fix-up applied.
// Where the volume's MFT starts, in bytes.
UINT64 MftOffset(const std::string& img) {
  const auto boot = ReadAt(img, 0, 512);
  return Le64(boot.data() + 48) * boot[13] * 512;
}

std::vector<BYTE> MftRecordOf(const std::string& img, UINT64 n) {
  std::vector<BYTE> r = ReadAt(img, MftOffset(img) + n * 1024, 1024);
  ApplyMftFixup(r.data());
  return r;
}

// The (cluster delta, count) runs of a record's non-resident $DATA, and their bytes.
std::vector<std::pair<INT64, UINT64>> DataRuns(const std::vector<BYTE>& record,
                                               std::vector<BYTE>* bytes = nullptr) {
  const size_t at = FindAttribute(record.data(), 0x80);
  if (at == 0 || record[at + 8] == 0) return {};
  const BYTE* a = record.data() + at;
  const size_t from = Le16(a + 32), length = Le32(a + 4) - from;
  if (bytes) bytes->assign(a + from, a + from + length);
  return DecodeDataRuns(a + from, length);
}

// Log pages into $LogFile's clusters, after its two restart pages.
bool WriteLogPages(const std::string& img, const std::vector<BYTE>& pages) {
  const auto runs = DataRuns(MftRecordOf(img, 2));
  if (runs.empty()) return false;
  PatchFile(img, UINT64(runs[0].first) * ReadAt(img, 0, 512)[13] * 512 + 2 * LOG_PAGE_BYTES, pages);
  return true;
}

bool ParseImage(const std::string& img, ScanState& state, PartInfo& part) {
  const auto boot = ReadAt(img, 0, 512);
  part.devicePath = CString::FromUtf8(img);
  part.kind = PART_KIND_IMAGE;
  part.fsCode = FS_NTFS;
  std::copy(boot.begin(), boot.end(), part.bootSector);
  part.sectorCount = Le64(part.bootSector + 40);
  part.deviceSectors = part.sectorCount + 1;
  return ParseNtfs(&state, part, IndexEntries::Skip);
}

// A 24 MiB volume with Docs/keep.txt and Docs/old.jpg, both holding data; their record numbers.
struct DocsVolume {
  DWORD docs = 0, keep = 0, old = 0;
};
void MakeDocsVolume(const std::string& img, const std::vector<uint8_t>& data, DocsVolume& v) {
  ASSERT_EQ(ShellStatus("truncate -s 24M " + img + " && mkntfs -Q -F -q -c 4096 " + img), 0);
  NtfsBuilder* b = NtfsBuilderOpen(img.c_str());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(NtfsBuilderMkdir(b, "Docs"), 0);
  for (const char* f : {"Docs/keep.txt", "Docs/old.jpg"}) {
    ASSERT_EQ(NtfsBuilderCreate(b, f), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, f, data.data(), data.size()), 0);
  }
  v.docs = DWORD(NtfsBuilderRecord(b, "Docs"));
  v.old = DWORD(NtfsBuilderRecord(b, "Docs/old.jpg"));
  v.keep = DWORD(NtfsBuilderRecord(b, "Docs/keep.txt"));
  ASSERT_EQ(NtfsBuilderClose(b), 0);
}

TEST(LogFile, DeletedFileWhoseRecordIsGoneComesBackFromTheLog) {
  if (!HaveTool("mkntfs")) GTEST_SKIP();
  InitFileTypeTable();
  TempDir dir("logfile");
  const std::string img = (dir.path() / "v.img").string();
  const std::vector<uint8_t> data = Pattern(9000, 5);
  DocsVolume v;
  ASSERT_NO_FATAL_FAILURE(MakeDocsVolume(img, data, v));
  const DWORD docs = v.docs, old = v.old, keep = v.keep;
  const UINT64 mft = MftOffset(img);
  const std::vector<BYTE> image = ReadAt(img, mft + UINT64(old) * 1024, 1024);
  NtfsBuilder* b = NtfsBuilderOpen(img.c_str());
  ASSERT_EQ(NtfsBuilderDelete(b, "Docs/old.jpg"), 0);
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  PatchFile(img, mft + UINT64(old) * 1024, std::vector<uint8_t>(1024, 0));  // the record is gone

  LogWriter w;
  for (UINT64 k = 0; k < 20; ++k)
    w.Add(LogRecord(10 + k, 0, 12, 13, IndexEntry(keep, docs, u"keep.txt", 9000), {}));
  w.Add(LogRecord(100, 0, 2, 3, image, {}));  // crosses into the next page
  w.Add(LogRecord(101, 100, 15, 14, {}, IndexEntry(old, docs, u"old.jpg", 9000)));
  // A rename: the old name's entry goes, the same record gets the new name.
  w.Add(LogRecord(110, 0, 15, 14, {}, IndexEntry(keep, docs, u"keep-draft.txt", 9000)));
  w.Add(LogRecord(111, 110, 14, 15, IndexEntry(keep, docs, u"keep.txt", 9000), {}));
  w.Garbage(104);
  w.Add(LogRecord(102, 0, 15, 14, {}, IndexEntry(9999, docs, u"only-named.png", 7000)));
  w.Add(LogRecord(103, 102, 15, 14, {}, IndexEntry(9998, docs, u"also-named.png", 7000)));
  ASSERT_TRUE(WriteLogPages(img, w.Bytes()));
  PartInfo part;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseImage(img, state, part));
  std::map<std::string, FileInfo*> byName;
  std::map<std::string, int> count;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i)
    if (FileInfo* f = part.GetFile(i, TRUE); f && f->name) {
      byName[CString(f->name).ToUtf8()] = f;
      ++count[CString(f->name).ToUtf8()];
    }
  EXPECT_EQ(count["keep.txt"], 1);
  EXPECT_EQ(count["keep-draft.txt"], 0) << "an old name of a renamed file is no deleted file";
  ASSERT_TRUE(byName.count("old.jpg"));
  FileInfo* back = byName["old.jpg"];
  EXPECT_EQ(back->Kind(), KIND_DELETED_FILE);
  EXPECT_EQ(back->size, 9000u);
  EXPECT_FALSE(back->flags & FILE_NO_DATA);
  EXPECT_EQ(CString(part.GetFile(back->parent, TRUE)->name).ToUtf8(), "Docs");
  std::vector<BYTE> read;
  ASSERT_TRUE(ReadNtfsFileData(&state, part, *back, back->size, read));
  EXPECT_TRUE(read == data) << "the logged image's runs lead to the file's bytes";
  for (const char* named : {"only-named.png", "also-named.png"}) {
    ASSERT_TRUE(byName.count(named)) << named;
    EXPECT_TRUE(byName[named]->flags & FILE_NO_DATA) << named;
    EXPECT_EQ(byName[named]->firstLba, 0u);
  }
  part.FreeFiles();
}
TEST(LogFile, FileWhoseRecordWasReusedGetsNameSizeAndDataFromTheLog) {
  if (!HaveTool("mkntfs")) GTEST_SKIP();
  InitFileTypeTable();
  TempDir dir("logreuse");
  const std::string img = (dir.path() / "v.img").string();
  const std::vector<uint8_t> data = Pattern(9000, 11), small = Pattern(40, 12);
  DocsVolume v;
  ASSERT_NO_FATAL_FAILURE(MakeDocsVolume(img, data, v));
  const DWORD docs = v.docs, old = v.old, keep = v.keep;
  std::vector<BYTE> runBytes;
  const auto runs = DataRuns(MftRecordOf(img, old), &runBytes);
  ASSERT_EQ(runs.size(), 1u);
  const UINT64 lcn = UINT64(runs[0].first);
  NtfsBuilder* b = NtfsBuilderOpen(img.c_str());
  ASSERT_EQ(NtfsBuilderDelete(b, "Docs/old.jpg"), 0);
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  b = NtfsBuilderOpen(img.c_str());
  ASSERT_EQ(NtfsBuilderCreate(b, "Docs/new.txt"), 0);
  ASSERT_EQ(NtfsBuilderAppend(b, "Docs/new.txt", small.data(), small.size()), 0);
  ASSERT_EQ(DWORD(NtfsBuilderRecord(b, "Docs/new.txt")), old) << "the new file takes the freed record";
  ASSERT_EQ(NtfsBuilderClose(b), 0);

  // What the log of the old file's life says: named, clusters taken, runs and size written,
  // renamed, then the name taken out and the record freed; then the record given to new.txt.
  const DWORD bitsPerCluster = 4096 * 8, mftLcn = DWORD(Le64(ReadAt(img, 0, 512).data() + 48));
  const LogTarget ofOld{0, 0x40, WORD((old * 1024 % 4096) / 512), old * 1024 / 4096, 0};
  const LogTarget clusters{0, 0, 0, DWORD(lcn / bitsPerCluster), 0};
  const LogTarget mftBit{0, 0, 0, old / bitsPerCluster, mftLcn};
  LogWriter w;
  for (UINT64 k = 0; k < 20; ++k)
    w.Add(LogRecord(10 + k, 0, 12, 13, IndexEntry(keep, docs, u"keep.txt", 9000), {}));
  w.Add(LogRecord(200, 0, 14, 15, IndexEntry(old, docs, u"draft.jpg", 0), {}));
  w.Add(LogRecord(201, 200, 21, 22, BitRange(DWORD(lcn % bitsPerCluster), 3), {}, clusters));
  w.Add(LogRecord(202, 201, 9, 9, runBytes, {}, ofOld));
  w.Add(LogRecord(203, 202, 11, 11, Sizes(9000), {}, ofOld));
  w.Add(LogRecord(250, 0, 15, 14, {}, IndexEntry(old, docs, u"draft.jpg", 0)));  // renamed
  w.Add(LogRecord(251, 250, 14, 15, IndexEntry(old, docs, u"old.jpg", 0), {}));
  w.Add(LogRecord(300, 0, 15, 14, {}, IndexEntry(old, docs, u"old.jpg", 0)));  // size from the log
  w.Add(LogRecord(301, 300, 22, 21, BitRange(DWORD(lcn % bitsPerCluster), 3), {}, clusters));
  w.Add(LogRecord(302, 301, 22, 21, BitRange(old % bitsPerCluster, 1), {}, mftBit));
  w.Add(LogRecord(400, 0, 21, 22, BitRange(old % bitsPerCluster, 1), {}, mftBit));
  w.Add(LogRecord(401, 400, 2, 3, ReadAt(img, MftOffset(img) + old * 1024, 1024), {}));
  w.Add(LogRecord(402, 401, 14, 15, IndexEntry(old, docs, u"new.txt", 40), {}));
  ASSERT_TRUE(WriteLogPages(img, w.Bytes()));

  PartInfo part;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseImage(img, state, part));
  std::map<std::string, std::vector<FileInfo*>> byName;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i)
    if (FileInfo* f = part.GetFile(i, TRUE); f && f->name) byName[CString(f->name).ToUtf8()].push_back(f);
  EXPECT_EQ(byName["new.txt"].size(), 1u);
  EXPECT_EQ(byName["draft.jpg"].size(), 0u) << "a name given up in a rename is no deleted file";
  ASSERT_EQ(byName["old.jpg"].size(), 1u);
  FileInfo* back = byName["old.jpg"][0];
  EXPECT_EQ(back->Kind(), KIND_DELETED_FILE);
  EXPECT_EQ(back->size, 9000u);
  EXPECT_FALSE(back->flags & FILE_NO_DATA);
  EXPECT_EQ(CString(part.GetFile(back->parent, TRUE)->name).ToUtf8(), "Docs");
  std::vector<BYTE> read;
  ASSERT_TRUE(ReadNtfsFileData(&state, part, *back, back->size, read));
  EXPECT_TRUE(read == data) << "the logged runs lead to the file's bytes";
  part.FreeFiles();
}
TEST(LogFile, FileTheJournalKnowsTooComesBackOnceInItsFolder) {
  if (!HaveTool("mkntfs")) GTEST_SKIP();
  InitFileTypeTable();
  TempDir dir("logjournal");
  const std::string img = (dir.path() / "v.img").string();
  ASSERT_EQ(ShellStatus("truncate -s 24M " + img + " && mkntfs -Q -F -q -c 4096 " + img), 0);
  const std::vector<uint8_t> data = Pattern(9000, 21);
  NtfsBuilder* b = NtfsBuilderOpen(img.c_str());
  ASSERT_NE(b, nullptr);
  // The journal first, a page behind a hole, so that its record and cluster are no one else's.
  std::vector<BYTE> page(USN_PAGE_BYTES, 0);
  ASSERT_EQ(NtfsBuilderCreate(b, "$Extend/$UsnJrnl"), 0);
  ASSERT_EQ(NtfsBuilderWriteAt(b, "$Extend/$UsnJrnl", 1 << 20, page.data(), page.size()), 0);
  ASSERT_EQ(NtfsBuilderMkdir(b, "Trip"), 0);
  ASSERT_EQ(NtfsBuilderCreate(b, "Trip/photo.jpg"), 0);
  ASSERT_EQ(NtfsBuilderAppend(b, "Trip/photo.jpg", data.data(), data.size()), 0);
  const DWORD trip = DWORD(NtfsBuilderRecord(b, "Trip")),
              photo = DWORD(NtfsBuilderRecord(b, "Trip/photo.jpg"));
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  const UINT64 mft = MftOffset(img);
  const std::vector<BYTE> image = ReadAt(img, mft + UINT64(photo) * 1024, 1024);
  b = NtfsBuilderOpen(img.c_str());
  ASSERT_EQ(NtfsBuilderDelete(b, "Trip/photo.jpg"), 0);
  ASSERT_EQ(NtfsBuilderDelete(b, "Trip"), 0);
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  b = NtfsBuilderOpen(img.c_str());
  ASSERT_EQ(NtfsBuilderCreate(b, "now.txt"), 0);
  const DWORD now = DWORD(NtfsBuilderRecord(b, "now.txt"));
  ASSERT_EQ(now, trip) << "the new file takes the folder's record";
  // The journal's records: the file and its folder deleted, then now.txt made.
  page.clear();
  for (const auto& r :
       {UsnRecord(photo, trip, 0x200, u"photo.jpg", 10), UsnRecord(trip, 5, 0x200, u"Trip", 11, 0x10),
        UsnRecord(now, 5, 0x100, u"now.txt", 12)})
    page.insert(page.end(), r.begin(), r.end());
  page.resize(USN_PAGE_BYTES, 0);
  ASSERT_EQ(NtfsBuilderWriteAt(b, "$Extend/$UsnJrnl", 1 << 20, page.data(), page.size()), 0);
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  PatchFile(img, mft + UINT64(photo) * 1024, std::vector<uint8_t>(1024, 0));  // the record is gone

  // The log: photo.jpg's record image and its entry taken out; later the journal write of now.txt.
  LogWriter w;
  for (UINT64 k = 0; k < 20; ++k) w.Add(LogRecord(10 + k, 0, 12, 13, IndexEntry(now, 5, u"now.txt", 0), {}));
  w.Add(LogRecord(100, 0, 2, 3, image, {}));
  w.Add(LogRecord(101, 100, 15, 14, {}, IndexEntry(photo, trip, u"photo.jpg", 9000)));
  w.Add(LogRecord(300, 0, 8, 8, UsnRecord(now, 5, 0x100, u"now.txt", 12), {}));
  ASSERT_TRUE(WriteLogPages(img, w.Bytes()));

  PartInfo part;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseImage(img, state, part));
  std::map<std::string, std::vector<FileInfo*>> byName;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i)
    if (FileInfo* f = part.GetFile(i, TRUE); f && f->index == i && f->name)
      byName[CString(f->name).ToUtf8()].push_back(f);
  EXPECT_EQ(byName["now.txt"].size(), 1u);
  ASSERT_EQ(byName["photo.jpg"].size(), 1u) << "known from the log and the journal, listed once";
  FileInfo* back = byName["photo.jpg"][0];
  EXPECT_EQ(back->Kind(), KIND_DELETED_FILE);
  const FileInfo* folder = part.GetFile(back->parent, TRUE);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(CString(folder->name).ToUtf8(), "Trip");
  EXPECT_EQ(folder->Kind(), KIND_DELETED_FOLDER);
  EXPECT_EQ(folder->parent, DWORD(ROOT_FOLDER_INDEX));
  std::vector<BYTE> read;
  ASSERT_TRUE(ReadNtfsFileData(&state, part, *back, back->size, read));
  EXPECT_TRUE(read == data) << "the copy kept is the log's, with its data";
  part.FreeFiles();
}
#endif

}  // namespace
