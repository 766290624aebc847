/*
 * Checks how a partition's file table is split into new sources by recovery mode: deleted files
 * only, existing and deleted files as two separate sources, the recycle bin, and a variant limited
 * to one folder path. The fixture builds one NTFS partition by hand from the standard folders and
 * a mix of existing and deleted files and folders, then links the folders. The split calls append
 * their results to out_, which TearDown frees. Helpers count files by their deleted flag and look
 * up names over every index from 1.
 */
#include "sources/deletedsplit.h"

#include <gtest/gtest.h>

#include "core/scanshared.h"
#include "sources/filetable.h"
#include "storetestutil.h"

using namespace storetest;

namespace {

class SplitTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadConfig(); }
  void TearDown() override {
    // out_ collects sources across several split calls in one test, so each one's files are freed
    // here.
    for (PartInfo& p : out_) p.FreeFiles();
  }

  // 10 existing and 3 deleted files: Photos (10) / 2019 (11) with 8 files, docs (12) with
  // 2 files and one deleted, a deleted folder old (13) with 2 deleted files, an empty
  // folder (14), and the recycle bin with the lost-files folder.
  static PartInfo MakePartition() {
    PartInfo p;
    p.fsCode = FS_NTFS;
    p.AddStandardFolders();
    Add(p, 10, 5, KIND_FOLDER, u"Photos");
    Add(p, 11, 10, KIND_FOLDER, u"2019");
    for (DWORD i = 0; i < 8; ++i) Add(p, 20 + i, 11, KIND_FILE, u"p.jpg");
    Add(p, 12, 5, KIND_FOLDER, u"docs");
    Add(p, 30, 12, KIND_FILE, u"a.doc");
    Add(p, 31, 12, KIND_FILE, u"b.doc");
    Add(p, 32, 12, KIND_DELETED_FILE, u"gone.doc");
    Add(p, 13, 5, KIND_DELETED_FOLDER, u"old");
    Add(p, 33, 13, KIND_DELETED_FILE, u"x.txt");
    Add(p, 34, 13, KIND_DELETED_FILE, u"y.txt");
    Add(p, 14, 5, KIND_FOLDER, u"empty");
    // Folders are linked only after every Add, and again whenever later entries are added.
    p.LinkFolders(FALSE);
    return p;
  }
  static DWORD Files(const PartInfo& p, bool deleted) {
    DWORD n = 0;
    // Index 0 is skipped, and gaps where GetFile gives null are passed over.
    for (DWORD i = 1; i < p.NextIndex(); ++i)
      if (const FileInfo* r = p.GetFile(i); r && r->IsFile() && r->IsDeleted() == deleted) ++n;
    return n;
  }
  static bool HasName(const PartInfo& p, const char16_t* name) {
    for (DWORD i = 1; i < p.NextIndex(); ++i)
      if (const FileInfo* r = p.GetFile(i); r && std::u16string(r->name) == name) return true;
    return false;
  }
  std::vector<PartInfo> out_;
};

TEST_F(SplitTest, ModesGiveTheirSources) {
  PartInfo deletedOnly = MakePartition();
  SplitDeletedFiles(deletedOnly, MODE_DELETED, out_);
  ASSERT_EQ(out_.size(), 1u);
  // The three deleted files are gone.doc, x.txt and y.txt.
  EXPECT_EQ(out_[0].fileTable.deletedSplit, 2u);
  EXPECT_EQ(Files(out_[0], true), 3u);
  EXPECT_EQ(Files(out_[0], false), 0u);
  EXPECT_TRUE(HasName(out_[0], u"docs"));     // holds a deleted file
  EXPECT_FALSE(HasName(out_[0], u"Photos"));  // holds none
  EXPECT_TRUE(HasName(out_[0], u"old"));

  PartInfo both = MakePartition();
  // out_ already holds the deleted-only source, so MODE_DEEP appends two more, and they sit at 1
  // and 2.
  SplitDeletedFiles(both, MODE_DEEP, out_);
  ASSERT_EQ(out_.size(), 3u);
  const PartInfo& existing = out_[1];
  const PartInfo& deleted = out_[2];
  EXPECT_EQ(existing.fileTable.deletedSplit, 1u);
  EXPECT_EQ(deleted.fileTable.deletedSplit, 2u);
  // Ten existing files: the eight pictures in 2019 and the two documents.
  EXPECT_EQ(Files(existing, false), 10u);
  EXPECT_EQ(Files(existing, true), 0u);
  EXPECT_FALSE(HasName(existing, u"old"));
  EXPECT_FALSE(HasName(existing, u"empty"));
  // A folder that holds no file is left out of both sources.
  EXPECT_FALSE(HasName(deleted, u"empty"));
  EXPECT_TRUE(existing.GetFile(ROOT_FOLDER_INDEX));

  PartInfo nothing = MakePartition();
  std::vector<PartInfo> none;
  // The partition has no recycle bin content yet, so nothing is appended.
  SplitDeletedFiles(nothing, MODE_RECYCLE_BIN, none);
  EXPECT_TRUE(none.empty());
}

TEST_F(SplitTest, RecycleBinSourceKeepsBinAndLostFiles) {
  PartInfo p = MakePartition();
  Add(p, 40, 5, KIND_DELETED_FOLDER, u"Recycle Bin");
  Add(p, 41, 40, KIND_DELETED_FILE, u"$R1.txt");
  Add(p, 42, 4, KIND_DELETED_FILE, u"lost.bin");
  p.LinkFolders(FALSE);
  SplitDeletedFiles(p, MODE_RECYCLE_BIN, out_);
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_TRUE(HasName(out_[0], u"$R1.txt"));
  EXPECT_TRUE(HasName(out_[0], u"lost.bin"));
  EXPECT_FALSE(HasName(out_[0], u"a.doc"));
}

TEST_F(SplitTest, FolderVariantKeepsThePathAndItsContent) {
  // The drive-letter form with backslashes and the slash form both name the same folder.
  for (const char16_t* text : {u"D:\\Photos\\2019", u"/Photos/2019"}) {
    PartInfo p = MakePartition();
    std::vector<PartInfo> out;
    SplitDeletedFilesInFolder(p, MODE_DEEP, text, out);
    ASSERT_EQ(out.size(), 1u) << CString(text).ToUtf8();  // no deleted file below the folder
    EXPECT_EQ(Files(out[0], false), 8u);
    EXPECT_TRUE(HasName(out[0], u"Photos"));
    EXPECT_FALSE(HasName(out[0], u"docs"));
    for (PartInfo& s : out) s.FreeFiles();
  }
  PartInfo p = MakePartition();
  std::vector<PartInfo> out;
  // A path that does not match any folder yields no source at all.
  SplitDeletedFilesInFolder(p, MODE_DEEP, u"D:\\photos\\2019", out);  // letter case counts
  EXPECT_TRUE(out.empty());
}

}  // namespace
