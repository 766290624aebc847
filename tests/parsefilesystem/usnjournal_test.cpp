// Delete records of the update-sequence journal: the record walk over damaged and zeroed pages;
// the deletes slotted into the log before the journal write that follows them, and which were of
// folders; a journal folder the log replays gives its deleted files their folder back; a volume
// written through libntfs-3g whose journal (behind a sparse front) names a deleted file whose MFT
// record another file took: it is listed by name, as deleted, with no data, and a file both the
// log and the journal know is listed once, under its folder.
#include "parsefilesystem/usnjournal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "logtestutil.h"
#include "ntfstestutil.h"
#include "parsefilesystem/logreplay.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"

namespace {
using namespace ntfstest;
using namespace logtest;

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

UsnDelete Delete(DWORD record, DWORD parent, UINT64 usn, std::u16string name, DWORD attributes = 0x20) {
  UsnDelete d;
  d.record = record;
  d.parent = parent;
  d.usn = usn;
  d.attributes = attributes;
  d.name = std::move(name);
  return d;
}

LogFileFact JournalWrite(UINT64 lsn, UINT64 usn, DWORD record = 90) {
  LogFileFact f;
  f.kind = LogFileFact::kJournal;
  f.lsn = lsn;
  f.usn = usn;
  f.record = record;
  f.name = u"now.txt";
  return f;
}

TEST(UsnJournal, DeletesAreSlottedBeforeTheJournalWriteThatFollowsThem) {
  LogFileFact entry;
  entry.lsn = 10;
  struct Case {
    const char* what;
    std::vector<UsnDelete> deletes;  // as read: any order
    std::vector<LogFileFact> facts;
    std::string want;  // kind@LSN(USN) of the merged facts
    std::string unmerged;
  };
  const std::vector<Case> cases = {
      {"two deletes before a write: counted back from its LSN",
       {Delete(41, 5, 200, u"b.txt"), Delete(40, 5, 100, u"a.txt")},
       {entry, JournalWrite(5000, 250)},
       "4@10 14@4998(100) 14@4999(200) 9@5000(250) ",
       ""},
      {"a delete with the write's own USN is the write; a repeated USN is read once",
       {Delete(40, 5, 100, u"a.txt"), Delete(41, 5, 200, u"b.txt"), Delete(42, 5, 250, u"c.txt"),
        Delete(43, 5, 100, u"again.txt")},
       {JournalWrite(5000, 250)},
       "14@4997(100) 14@4998(200) 9@5000(250) ",
       "c.txt "},
      {"deletes after the last write stay out of the log",
       {Delete(40, 5, 100, u"a.txt"), Delete(41, 5, 300, u"late.txt")},
       {JournalWrite(5000, 250)},
       "14@4999(100) 9@5000(250) ",
       "late.txt "},
      {"a write too early in the log for its deletes passes them over",
       {Delete(40, 5, 100, u"a.txt"), Delete(41, 5, 200, u"b.txt"), Delete(42, 5, 300, u"c.txt")},
       {JournalWrite(1, 250), JournalWrite(9000, 350)},
       "9@1(250) 14@8999(300) 9@9000(350) ",
       "a.txt b.txt "},
      {"no write in the log: nothing merged", {Delete(40, 5, 100, u"a.txt")}, {entry}, "4@10 ", "a.txt "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UsnDelete> deletes = c.deletes;
    std::vector<LogFileFact> facts = c.facts;
    SortUsnDeletes(deletes);
    MergeUsnDeletes(deletes, facts);
    std::string got, unmerged;
    for (const LogFileFact& f : facts)
      got += std::to_string(f.kind) + "@" + std::to_string(f.lsn) +
             (f.usn ? "(" + std::to_string(f.usn) + ")" : "") + " ";
    for (const UsnDelete& d : deletes)
      if (!d.merged) unmerged += CString(d.name.c_str()).ToUtf8() + " ";
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(unmerged, c.unmerged);
  }
}

TEST(UsnJournal, FolderMarks) {
  struct Case {
    const char* what;
    std::vector<UsnDelete> deletes;  // in USN order
    std::string want;                // D for a folder, f for a file
  };
  const std::vector<Case> cases = {
      {"without attributes: a name without a dot is a folder",
       {Delete(40, 5, 1, u"a.txt", 0), Delete(41, 5, 2, u"Trip", 0)},
       "fD"},
      {"without attributes: a number named as a parent before is a folder, once",
       {Delete(40, 30, 1, u"a.txt", 0), Delete(30, 5, 2, u"My.Photos", 0), Delete(30, 5, 3, u"b.doc", 0)},
       "fDf"},
      {"the record's own attributes decide",
       {Delete(40, 30, 1, u"README"), Delete(30, 5, 2, u"Photos.2019", 0x10),
        Delete(41, 5, 3, u"x.jpg", 0x10)},
       "fDD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UsnDelete> deletes = c.deletes;
    MarkFolderDeletes(deletes);
    std::string got;
    for (const UsnDelete& d : deletes) got += d.folder ? "D" : "f";
    EXPECT_EQ(got, c.want);
  }
}

// The steps of the log analysis after decoding, on hand-made facts and deletes.
void ApplyLogAndJournal(PartInfo& part, std::vector<LogFileFact> facts, std::vector<UsnDelete> deletes) {
  SortUsnDeletes(deletes);
  MergeUsnDeletes(deletes, facts);
  if (!facts.empty()) ApplyLogEvidence(part, facts);
  AddUsnDeleteFiles(part, deletes);
}

TEST(UsnJournal, JournalFolderReplayedWithTheLogHoldsItsFiles) {
  // Record 70 was the folder "Trip" holding photo.jpg (81); both were deleted and 70 now holds
  // a file. The log saw the journal write that followed both deletes. Added files take indexes
  // from 101 on.
  LogFileFact gone;
  gone.kind = LogFileFact::kEntryDeleted;
  gone.lsn = 100;
  gone.record = 81;
  gone.parent = 70;
  gone.name = u"photo.jpg";
  gone.size = 5000;
  gone.nameSpace = 1;
  const std::vector<UsnDelete> deletes = {Delete(81, 70, 10, u"photo.jpg"), Delete(70, 5, 11, u"Trip", 0x10)};
  struct Case {
    const char* what;
    std::vector<LogFileFact> facts;
    std::string want;  // photo.jpg's folders up to a standard one
  };
  const std::vector<Case> cases = {
      {"the log and the journal: listed once", {gone, JournalWrite(200, 20, 70)}, "Trip/#5"},
      {"the journal only, covered by the log", {JournalWrite(200, 20, 70)}, "Trip/#5"},
      {"the journal only, no write in the log: as the journal names it", {}, "#70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InitFileTypeTable();
    storetest::OwnedPart part;
    part.firstSector = 2048;
    part.sectorCount = 1 << 20;
    part.bootSector[13] = 8;
    part.AddStandardFolders();
    storetest::Add(part, 70, 5, KIND_FILE, u"now.txt");
    storetest::Add(part, 100, 5, KIND_FILE, u"last.txt");
    ApplyLogAndJournal(part, c.facts, deletes);
    std::vector<const FileInfo*> photos;
    for (DWORD i = 0; i < part.NextIndex(); ++i)
      if (const FileInfo* f = PresentRecord(part, i); f && std::u16string_view(f->name) == u"photo.jpg")
        photos.push_back(f);
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0]->Kind(), KIND_DELETED_FILE);
    std::string path;
    for (DWORD at = photos[0]->parent, steps = 0; steps < 4; ++steps) {
      const FileInfo* f = PresentRecord(part, at);
      if (!f || at <= 5 || at == 70) {
        path += "#" + std::to_string(at);
        break;
      }
      EXPECT_EQ(f->Kind(), KIND_DELETED_FOLDER);
      path += CString(f->name).ToUtf8() + "/";
      at = f->parent;
    }
    EXPECT_EQ(path, c.want);
  }
}

TEST(UsnJournal, JournalFileOfARenamedFolderStaysInIt) {
  // Folder 41 is "Docs" now; the log knew it as "Drafts" before a rename.
  InitFileTypeTable();
  storetest::OwnedPart part;
  part.AddStandardFolders();
  storetest::Add(part, 41, 5, KIND_FOLDER, u"Docs");
  storetest::Add(part, 100, 5, KIND_FILE, u"last.txt");
  std::vector<LogFileFact> facts;
  for (const auto& [kind, lsn, name] : {std::tuple{LogFileFact::kEntryAdded, 5, u"Drafts"},
                                        std::tuple{LogFileFact::kEntryDeleted, 6, u"Drafts"},
                                        std::tuple{LogFileFact::kEntryAdded, 7, u"Docs"}}) {
    LogFileFact f;
    f.kind = kind;
    f.lsn = UINT64(lsn);
    f.record = 41;
    f.parent = 5;
    f.name = name;
    f.nameSpace = 1;
    f.attributes = 0x10000000;
    facts.push_back(std::move(f));
  }
  facts.push_back(JournalWrite(200, 20, 90));
  ApplyLogAndJournal(part, facts, {Delete(81, 41, 10, u"x.txt")});
  std::vector<std::string> folders;
  const FileInfo* x = nullptr;
  for (DWORD i = 6; i < part.NextIndex(); ++i)
    if (const FileInfo* f = PresentRecord(part, i)) {
      if (f->IsFolder()) folders.push_back(CString(f->name).ToUtf8());
      if (std::u16string_view(f->name) == u"x.txt") x = f;
    }
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->parent, 41u);
  EXPECT_EQ(folders, std::vector<std::string>{"Docs"}) << "no folder under the old name";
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

// A journal that has wrapped for long keeps its records far behind its released front: a hole
// longer than the volume and than the read cap. The hole holds nothing; the records are read.
TEST(UsnJournal, AHoleLongerThanTheVolumeIsPassedOver) {
  if (!HaveTool("mkntfs")) GTEST_SKIP();
  InitFileTypeTable();
  TempDir dir("usnhole");
  const std::string img = (dir.path() / "v.img").string();
  ASSERT_EQ(ShellStatus("truncate -s 24M " + img + " && mkntfs -Q -F -q -c 4096 " + img), 0);
  NtfsBuilder* b = NtfsBuilderOpen(img.c_str());
  ASSERT_NE(b, nullptr);
  std::vector<BYTE> page = UsnRecord(70, 5, 0x200, u"old.jpg", 9);
  page.resize(USN_PAGE_BYTES, 0);
  ASSERT_EQ(NtfsBuilderCreate(b, "$Extend/$UsnJrnl"), 0);
  ASSERT_EQ(NtfsBuilderWriteAt(b, "$Extend/$UsnJrnl", int64_t(2) << 30, page.data(), page.size()), 0);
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
  std::vector<UsnDelete> deletes;
  EXPECT_TRUE(ReadUsnJrnlDeletes(&state, part, deletes));
  EXPECT_EQ(Names(deletes), std::vector<std::string>{"old.jpg"});
  part.FreeFiles();
}
#endif

}  // namespace
