// The log replayed per MFT record on hand-made fact lists, and what the file table takes from it:
// names, a second listing under a "$" entry, sizes and runs of deleted files, lost parents.
#include "parsefilesystem/logreplay.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "logtestutil.h"
#include "sources/storetestutil.h"

namespace {
using namespace logtest;
using storetest::Add;
using storetest::OwnedPart;
using K = LogFileFact::Kind;

// A partition stub for the replay: its clusters start at sector 2048, and boot sector byte 13
// (sectors per cluster) is 8, so cluster n begins at sector 2048 + 8n; 2^20 sectors make 131072
// clusters.
struct Part : OwnedPart {
  Part() {
    InitFileTypeTable();
    firstSector = 2048;
    sectorCount = 1 << 20;
    bootSector[13] = 8;
    AddStandardFolders();
  }
};

// Builds one log fact with the given kind, LSN, record, parent, name, name space and size; the
// cases use name space 1 for Win32 names and 2 for DOS names.
LogFileFact Fact(K kind, UINT64 lsn, DWORD record, DWORD parent = 0, std::u16string name = {}, BYTE ns = 1,
                 UINT64 size = 0) {
  LogFileFact f;
  f.kind = kind;
  f.lsn = lsn;
  f.record = record;
  f.parent = parent;
  f.name = std::move(name);
  f.nameSpace = ns;
  f.size = size;
  return f;
}

// A logged record image naming the record under parent, with a non-resident $DATA of 5000 bytes
// whose run list is one run of 2 clusters; replay reports those runs as eight bytes, the four
// given followed by zeros.
LogFileFact Image(UINT64 lsn, DWORD record, const std::u16string& name, DWORD parent) {
  LogFileFact f = Fact(LogFileFact::kRecordImage, lsn, record);
  f.image = RecordBuilder(record).Name(name, 1, parent).NonResident(0x80, {0x11, 0x02, 0x20, 0}, 5000).Done();
  return f;
}

// A run-list fact; firstLba stays 0 unless a case gives one.
LogFileFact Runs(UINT64 lsn, DWORD record, std::vector<BYTE> runs, UINT64 firstLba = 0) {
  LogFileFact f = Fact(LogFileFact::kRunBytes, lsn, record);
  f.runs = std::move(runs);
  f.firstLba = firstLba;
  return f;
}

// "record:name@parent", "/" for a folder, then the run bytes.
std::string Describe(const LogReplay& replay) {
  std::string out;
  for (const LogReplayed& r : replay.records) {
    out += std::to_string(r.record) + ":" + CString(r.name.c_str()).ToUtf8() + "@" +
           std::to_string(r.parent) + (r.folder ? "/" : "") + (r.runs.empty() ? "" : "+runs(");
    // Each run byte becomes two hex digits, which fit hex[4] with its terminator, and the list is
    // closed by ")" after its last byte.
    for (size_t i = 0; i < r.runs.size(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%02x", r.runs[i]);
      out += std::string(i ? " " : "") + hex + (i + 1 == r.runs.size() ? ")" : "");
    }
    out += " ";
  }
  return out;
}

TEST(LogReplay, GroupsBecomeIncarnations) {
  // The attribute bit that makes an entry a folder, shown as "/" by Describe.
  const DWORD kDir = 0x10000000;
  LogFileFact folderEntry = Fact(K::kEntryAdded, 3, 70, 5, u"Albums");
  folderEntry.attributes = kDir;
  // Taken at LSN 2, after the image of record 45 logged at LSN 1.
  LogFileFact grown = Fact(K::kClustersSet, 2, 45);
  grown.runs = EncodeSingleRun(8, 0, 800, 4096);
  // Logged for record 46 at LSN 2, between its two entry adds at LSNs 1 and 3.
  LogFileFact journalFolder = Fact(K::kJournalDelete, 2, 46, 9, u"Old");
  journalFolder.attributes = kDir;
  struct Case {
    const char* what;
    std::vector<LogFileFact> facts;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"system numbers are not replayed", {Fact(K::kEntryDeleted, 1, 5, 5, u"x.txt")}, ""},
      {"no name, no incarnation",
       {Fact(K::kSize, 1, 40, 0, {}, 0, 7000), Runs(2, 40, {0x11, 1, 9, 0}), Fact(K::kRecordFreed, 3, 40)},
       ""},
      {"the name the table lists there is not kept", {Fact(K::kEntryAdded, 1, 30, 5, u"kept.txt")}, ""},
      {"two images, two names",
       {Image(1, 40, u"one.txt", 5), Fact(K::kMftBitSet, 2, 40), Image(3, 40, u"two.txt", 5)},
       "40:one.txt@5+runs(11 02 20 00 00 00 00 00) 40:two.txt@5+runs(11 02 20 00 00 00 00 00) "},
      {"reallocation ends an incarnation",
       {Fact(K::kEntryDeleted, 1, 41, 30, u"a.txt"), Fact(K::kMftBitSet, 2, 41),
        Fact(K::kEntryAdded, 3, 41, 5, u"b.txt")},
       "41:a.txt@30 41:b.txt@5 "},
      {"a \"$\" entry lists the record a second time",
       {Fact(K::kEntryDeleted, 1, 42, 30, u"f.txt"), Fact(K::kEntryAdded, 2, 42, 11, u"$Hidden")},
       "42:f.txt@30 42:f.txt@11 "},
      {"a Win32 name replaces a DOS name",
       {Fact(K::kEntryAdded, 1, 43, 5, u"LONGNA~1.TXT", 2),
        Fact(K::kEntryAdded, 2, 43, 5, u"Long name.txt", 1)},
       "43:Long name.txt@5 "},
      {"a DOS name does not replace a Win32 name",
       {Fact(K::kEntryAdded, 1, 43, 5, u"Long name.txt", 1),
        Fact(K::kEntryAdded, 2, 43, 5, u"LONGNA~1.TXT", 2)},
       "43:Long name.txt@5 "},
      {"runs and sizes join the named incarnation, in log order",
       {Fact(K::kEntryAdded, 2, 44, 5, u"late.bin"), Runs(1, 44, {0x11, 1, 9, 0})},
       "44:late.bin@5+runs(11 01 09 00) "},
      {"folders are told by their entry", {folderEntry}, "70:Albums@5/ "},
      {"a journal delete stands beside the incarnation, which goes on",
       {Fact(K::kEntryAdded, 1, 46, 5, u"a.txt"), journalFolder, Fact(K::kEntryAdded, 3, 46, 5, u"a.txt")},
       "46:Old@9/ 46:a.txt@5 "},
      {"a journal delete is kept where the table lists its name",
       {Fact(K::kJournalDelete, 1, 30, 5, u"kept.txt")},
       "30:kept.txt@5 "},
      {"a range taken later does not replace the image's runs",
       {Image(1, 45, u"grown.bin", 5), grown},
       "45:grown.bin@5+runs(11 02 20 00 00 00 00 00) "},
  };
  // Each case starts from a fresh table that lists record 30 as kept.txt under folder 5, so the
  // cases about a name the table already lists have something to compare with.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Part part;
    Add(part, 30, 5, KIND_FILE, u"kept.txt");
    EXPECT_EQ(Describe(ReplayLogFacts(part, c.facts)), c.want);
  }
}

TEST(LogReplay, RunBytesMergeAtTheirOffset) {
  LogReplayed r;
  // The second merge starts at offset 3, overwriting the first list's terminating 0: {11 04 20}
  // plus {01 30} gives five bytes, and its firstLba replaces the first merge's 0.
  MergeRunBytes({0x11, 0x04, 0x20, 0}, 0, 0, r);
  MergeRunBytes({0x01, 0x30}, 3, 4096, r);
  EXPECT_EQ(r.runs, (std::vector<BYTE>{0x11, 0x04, 0x20, 0x01, 0x30}));
  EXPECT_EQ(r.firstLba, 4096u);
  MergeRunBytes({}, 0, 8192, r);
  EXPECT_EQ(r.firstLba, 4096u) << "nothing to merge changes nothing";
}

TEST(LogReplay, DeletedFilesOfSizeZeroTakeSizeAndRuns) {
  // Two runs: 2 clusters at LCN 0x10 = 16, then 1 cluster 5 clusters further on, at 21. Three
  // clusters of 4096 bytes are 12288 bytes, enough for a size of 7000 but not for 70000.
  const std::vector<BYTE> nine = {0x21, 0x02, 0x10, 0x00, 0x11, 0x01, 0x05, 0x00, 0x00};
  struct Case {
    const char* what;
    std::vector<LogFileFact> facts;
    UINT64 size;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"size and runs",
       {Fact(K::kEntryAdded, 1, 50, 5, u"draft.doc"), Fact(K::kSize, 2, 50, 0, {}, 0, 7000),
        Runs(3, 50, nine)},
       7000,
       true},
      {"runs without a size change nothing",
       {Fact(K::kEntryAdded, 1, 50, 5, u"draft.doc"), Runs(3, 50, nine)},
       0,
       false},
      {"runs shorter than the size are not taken",
       {Fact(K::kEntryAdded, 1, 50, 5, u"draft.doc"), Fact(K::kSize, 2, 50, 0, {}, 0, 70000),
        Runs(3, 50, nine)},
       0,
       false},
      {"a size without runs changes nothing",
       {Fact(K::kEntryAdded, 1, 50, 5, u"draft.doc"), Fact(K::kSize, 2, 50, 0, {}, 0, 7000)},
       0,
       false},
      {"runs past the volume are not taken",
       {Fact(K::kEntryAdded, 1, 50, 5, u"draft.doc"), Fact(K::kSize, 2, 50, 0, {}, 0, 7000),
        Runs(3, 50, {0x41, 0x01, 0, 0, 0, 0x7F, 0})},
       0,
       false},
      // Each run inside the volume, together more than it holds: the same clusters named twice.
      {"runs naming more than the volume holds are not taken",
       {Fact(K::kEntryAdded, 1, 50, 5, u"draft.doc"), Fact(K::kSize, 2, 50, 0, {}, 0, 7000),
        Runs(3, 50, {0x13, 0x00, 0x80, 0x01, 0x10, 0x13, 0x00, 0x80, 0x01, 0x00, 0})},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Part part;
    // The table lists record 50 as a deleted file of size 0 with another name, so only the sizes
    // and runs the log gives can change it.
    Add(part, 50, 5, KIND_DELETED_FILE, u"final.doc");
    ApplyLogSizes(part, ReplayLogFacts(part, c.facts));
    const FileInfo* f = part.GetFile(50, TRUE);
    EXPECT_EQ(f->size, c.size);
    EXPECT_EQ(f->extra != nullptr, c.runs);
    if (c.runs) {
      EXPECT_EQ(std::vector<BYTE>(f->extra, f->extra + f->extraLength), nine);
      // The first run starts at LCN 16: sector 2048 + 16 * 8 = 2176.
      EXPECT_EQ(f->firstLba, 2048u + 16 * 8);
    }
  }
}

TEST(LogReplay, LostParentsComeFromTheLog) {
  const DWORD kDir = 0x10000000;
  // A folder entry added under parent, logged at lsn.
  auto folder = [&](UINT64 lsn, DWORD record, DWORD parent, const std::u16string& name) {
    LogFileFact f = Fact(K::kEntryAdded, lsn, record, parent, name);
    f.attributes = kDir;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<LogFileFact> facts;
    std::string wantPath;  // the deleted file's folders up to a standard one
  };
  const std::vector<Case> cases = {
      {"no log of the parent: the parent number stays", {}, "#70"},
      {"the log knows the parent only as a file: lost files",
       {Fact(K::kEntryAdded, 1, 70, 5, u"a.txt")},
       "#4"},
      {"a folder only the log knows is added, and its own folder",
       {folder(1, 70, 71, u"Trip"), folder(2, 71, 5, u"Photos")},
       "Trip/Photos/#5"},
      {"folders naming each other end under lost files",
       {folder(2, 70, 71, u"Ping"), folder(2, 71, 70, u"Pong")},
       "Ping/Pong/#4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Part part;
    // File 60 names parent 70, a record the table does not hold, so only the log can place it.
    Add(part, 60, 70, KIND_DELETED_FILE, u"lost.jpg");
    ResolveLostParents(part, ReplayLogFacts(part, c.facts));
    std::string path;
    DWORD at = part.GetFile(60, TRUE)->parent;
    // Walks up at most five folders; the walk stops with "#n" at a record PresentRecord does not
    // find, at a number up to 5, or back at 70. In these cases 4 is the lost-files folder and 5
    // the root.
    for (int steps = 0; steps < 5; ++steps) {
      const FileInfo* f = PresentRecord(part, at);
      if (!f || at <= 5 || at == 70) {
        path += "#" + std::to_string(at);
        break;
      }
      path += CString(f->name).ToUtf8() + "/";
      // Reaching the file's own parent again means the log's folders name each other, as Ping and
      // Pong do.
      if (f->parent == part.GetFile(60, TRUE)->parent) break;  // back at the first folder: a cycle
      at = f->parent;
    }
    EXPECT_EQ(path, c.wantPath);
  }
}

TEST(LogReplay, FilesBelowDollarFoldersAndParentCyclesKeepTheirParent) {
  Part part;
  // Record 11 is present as $Extend, so record 20 below it has a parent the table holds.
  Add(part, 11, 5, KIND_FOLDER, u"$Extend");
  Add(part, 20, 11, KIND_DELETED_FILE, u"$Journal");
  // Records 22 and 23 name each other as parents, so 21 sits under a cycle the table holds.
  Add(part, 21, 22, KIND_DELETED_FILE, u"loop.txt");
  Add(part, 22, 23, KIND_DELETED_FOLDER, u"a");
  Add(part, 23, 22, KIND_DELETED_FOLDER, u"b");
  // A deleted folder whose lost parent the log knows as a folder inside it.
  Add(part, 24, 80, KIND_DELETED_FOLDER, u"outer");
  // The log places $Extend (record 11) under the root as a folder, and record 80 as a folder
  // inside record 24.
  LogFileFact elsewhere = Fact(K::kEntryAdded, 1, 11, 5, u"$Extend");
  LogFileFact inner = Fact(K::kEntryAdded, 3, 80, 24, u"inner");
  elsewhere.attributes = inner.attributes = 0x10000000;
  ResolveLostParents(part,
                     ReplayLogFacts(part, {Fact(K::kEntryAdded, 2, 20, 11, u"$Journal"), elsewhere, inner}));
  EXPECT_EQ(part.GetFile(20, TRUE)->parent, 11u);
  EXPECT_EQ(part.GetFile(21, TRUE)->parent, 22u);
  // Giving record 24 the parent 80 from the log would put it inside its own child, so its parent
  // stays as the table had it.
  EXPECT_EQ(part.GetFile(24, TRUE)->parent, 80u) << "no folder may end up below itself";
}

}  // namespace
