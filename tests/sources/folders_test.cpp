/*
 * Tests how folder structure is built and repaired over the file table: linking records under
 * their parents and parking orphans in lost folders, breaking parent loops, and splitting a
 * crowded lost-files folder. It also covers creating category and type folders, putting folders
 * first in an index range, and merging folders that share a start. Each test adds records with
 * storetestutil's Add. Most then call LinkFolders so that child lists exist before the operation
 * under test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "sources/filetable.h"
#include "storetestutil.h"

using namespace storetest;

namespace {

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadConfig(); }
};

// Returns the first child of the folder with that name, or 0 when none matches; the tests treat 0
// as not found.
DWORD FindChild(const PartInfo& p, DWORD folder, const char16_t* name) {
  for (DWORD c : ChildrenOf(p, folder))
    if (NameOf(p, c) == name) return c;
  return 0;
}

TEST_F(FoldersTest, LinkFoldersMakesLostFoldersAndIsRepeatable) {
  for (bool lost : {true, false}) {
    OwnedPart p;
    p.AddStandardFolders();
    Add(p, 10, 5, KIND_FOLDER, u"docs");
    Add(p, 11, 10, KIND_FILE, u"a.txt");
    // Five files name a parent 77 that does not exist, one names 78, and one below names the file
    // 11 as its parent.
    for (DWORD i = 12; i < 17; ++i) Add(p, i, 77, KIND_FILE, u"lost77");
    Add(p, 17, 78, KIND_FILE, u"lost78");
    Add(p, 18, 11, KIND_FILE, u"under-a-file");
    p.LinkFolders(lost);
    EXPECT_EQ(ChildrenOf(p, 10), (std::vector<DWORD>{11}));
    const auto rootKids = ChildrenOf(p, 5);
    EXPECT_EQ(std::count(rootKids.begin(), rootKids.end(), 5u), 0);
    // With lost folders on, each missing or non-folder parent gets a deleted folder under 4, named
    // Dir plus its index in eight digits, with that index stored in firstLba, and its orphans move
    // into it.
    if (lost) {
      const DWORD d77 = FindChild(p, 4, u"Dir00000077");
      const DWORD d78 = FindChild(p, 4, u"Dir00000078");
      const DWORD d11 = FindChild(p, 4, u"Dir00000011");
      ASSERT_TRUE(d77 && d78 && d11);
      EXPECT_EQ(ChildrenOf(p, d77).size(), 5u);
      EXPECT_EQ(ChildrenOf(p, d78), (std::vector<DWORD>{17}));
      EXPECT_EQ(ChildrenOf(p, d11), (std::vector<DWORD>{18}));
      EXPECT_EQ(p.GetFile(d77)->firstLba, 77u);
      EXPECT_EQ(p.GetFile(12)->parent, d77);
      EXPECT_EQ(p.GetFile(d77)->Kind(), KIND_DELETED_FOLDER);
    } else {
      // Without lost folders, the orphans keep their parent fields, and file 11 gains 18 as a
      // child.
      EXPECT_EQ(ChildrenOf(p, 11), (std::vector<DWORD>{18}));
      EXPECT_EQ(p.GetFile(12)->parent, 77u);
    }
    const auto before4 = ChildrenOf(p, 4), before10 = ChildrenOf(p, 10);
    const DWORD next = p.NextIndex();
    // A second run must not add lost folders again or take new indexes.
    p.LinkFolders(lost);
    EXPECT_EQ(ChildrenOf(p, 4), before4);
    EXPECT_EQ(ChildrenOf(p, 10), before10);
    EXPECT_EQ(p.NextIndex(), next);
  }
}

TEST_F(FoldersTest, ParentLoopIsBrokenIntoALostFolder) {
  OwnedPart p;
  p.AddStandardFolders();
  Add(p, 20, 21, KIND_FOLDER, u"a");
  Add(p, 21, 20, KIND_FOLDER, u"b");
  Add(p, 22, 21, KIND_FILE, u"f");
  // Linking with lost folders cuts the loop, so walking up from 20 or from 22 ends at the
  // lost-files folder 4.
  p.LinkFolders(TRUE);
  // Both folders and the file stay reachable from the root.
  std::vector<DWORD> path;
  DWORD top = 0;
  ASSERT_TRUE(p.FindTopFolder(p.GetFile(22), &top));
  EXPECT_EQ(top, 4u);
  DWORD topA = 0;
  ASSERT_TRUE(p.FindTopFolder(p.GetFile(20), &topA));
  EXPECT_EQ(topA, 4u);
}

TEST_F(FoldersTest, FindTopFolderStopsOnALoop) {
  OwnedPart p;
  p.AddStandardFolders();
  Add(p, 20, 21, KIND_FOLDER, u"a");
  Add(p, 21, 20, KIND_FOLDER, u"b");
  DWORD top = 0;
  // Without linking, walking up from 20 circles between 20 and 21, and FindTopFolder reports
  // failure instead of looping.
  EXPECT_FALSE(p.FindTopFolder(p.GetFile(20), &top));
}

TEST_F(FoldersTest, SplitLostFolderInGroupsOf300) {
  // 300 entries fit in one folder and are not split; 301 give (301 + 299) / 300 = 2 groups, 000
  // with 300 and 001 with 1; 601 give 3 groups, the last holding 1.
  for (DWORD count : {300u, 301u, 601u}) {
    OwnedPart p;
    p.AddStandardFolders();
    for (DWORD i = 0; i < count; ++i) Add(p, 10 + i, 4, KIND_DELETED_FILE, u"x");
    p.LinkFolders(FALSE);
    p.SplitLostFolder();
    const auto groups = ChildrenOf(p, 4);
    if (count == 300) {
      EXPECT_EQ(groups.size(), 300u);
      continue;
    }
    ASSERT_EQ(groups.size(), (count + 299) / 300);
    EXPECT_EQ(NameOf(p, groups[0]), u"000");
    EXPECT_EQ(NameOf(p, groups[1]), u"001");
    EXPECT_EQ(ChildrenOf(p, groups[0]).size(), 300u);
    EXPECT_EQ(ChildrenOf(p, groups.back()).size(), count % 300);
    EXPECT_EQ(p.GetFile(10)->parent, groups[0]);
    EXPECT_EQ(p.GetFile(groups[0])->Kind(), KIND_DELETED_FOLDER);
  }
}

TEST_F(FoldersTest, SplitLostFolderNeedsRoomForEveryGroup) {
  OwnedPart p;
  p.AddStandardFolders();
  for (DWORD i = 0; i < 401; ++i) Add(p, 10 + i, 4, KIND_DELETED_FILE, u"x");
  p.LinkFolders(FALSE);
  Add(p, FILE_INDEX_LIMIT - 101, 5, KIND_FILE, u"near-the-end");  // 100 indexes left, 2 needed
  p.SplitLostFolder();
  // 401 files need two group folders, and both still fit in the 100 indexes left.
  EXPECT_EQ(ChildrenOf(p, 4).size(), 2u);
  OwnedPart q;
  q.AddStandardFolders();
  for (DWORD i = 0; i < 301; ++i) Add(q, 10 + i, 4, KIND_DELETED_FILE, u"x");
  q.LinkFolders(FALSE);
  Add(q, FILE_INDEX_LIMIT - 1, 5, KIND_FILE, u"last");  // no room at all: left alone
  q.SplitLostFolder();
  // With no index free, the folder keeps its 301 direct children.
  EXPECT_EQ(ChildrenOf(q, 4).size(), 301u);
}

TEST_F(FoldersTest, TypeFoldersOnDemand) {
  OwnedPart p;
  p.AddStandardFolders();
  // A type folder takes its type id as its index and sits under a category folder at the
  // category's id, both made on first use; PNG 44 joins JPG 46 under Image 8.
  p.AddTypeFolder(FT_JPG);
  p.AddTypeFolder(FT_PNG);
  p.AddTypeFolder(FT_RIFF);  // no row: nothing
  EXPECT_EQ(NameOf(p, 8), u"Image");
  EXPECT_EQ(ChildrenOf(p, 8), (std::vector<DWORD>{46, 44}));
  EXPECT_EQ(ChildrenOf(p, 5), (std::vector<DWORD>{8}));
  // The vacant type 147 gets no folder.
  EXPECT_FALSE(p.GetFile(147));

  OwnedPart all;
  all.AddStandardFolders();
  all.AddTypeFolders();
  EXPECT_EQ(NameOf(all, 6), u"Document");
  EXPECT_EQ(NameOf(all, 172), u"Word");
  EXPECT_EQ(all.GetFile(46)->parent, 8u);
  EXPECT_TRUE(ChildrenOf(all, 5).empty());  // added without links
}

TEST_F(FoldersTest, ReorderFoldersFirst) {
  OwnedPart p;
  p.AddStandardFolders();
  Add(p, 10, 5, KIND_FILE, u"f1");
  Add(p, 11, 5, KIND_FOLDER, u"d1");
  Add(p, 12, 5, KIND_DELETED_FOLDER, u"del");
  Add(p, 14, 5, KIND_FOLDER, u"d2");
  // Reorders indexes 10 to 14: in this sample the live folders come first, then the file, then the
  // deleted folder, packed from 10 so that the last slot, 14, is freed.
  p.ReorderFoldersFirst(10, 15);
  const std::pair<DWORD, const char16_t*> expected[] = {{10, u"d1"}, {11, u"d2"}, {12, u"f1"}, {13, u"del"}};
  for (auto [i, name] : expected) EXPECT_EQ(NameOf(p, i), name) << i;
  EXPECT_FALSE(p.GetFile(14));

  OwnedPart files;
  Add(files, 10, 5, KIND_FILE, u"a");
  Add(files, 11, 5, KIND_FILE, u"b");
  // A range with no folders keeps its order.
  files.ReorderFoldersFirst(10, 12);
  EXPECT_EQ(NameOf(files, 10), u"a");
}

TEST_F(FoldersTest, MergeFoldersSharingStart) {
  OwnedPart p;
  p.AddStandardFolders();
  // The last Add argument here is the folder's start; 10 and 12 both start at 5000, while 13 and
  // 15 start at 0.
  Add(p, 10, 5, KIND_FOLDER, u"old", 0, 100, 0, 5000);
  Add(p, 11, 10, KIND_FILE, u"x");
  Add(p, 12, 5, KIND_FOLDER, u"new", 0, 200, 0, 5000);
  Add(p, 13, 5, KIND_FOLDER, u"unknown-start-a", 0, 100, 0, 0);
  Add(p, 14, 13, KIND_FILE, u"y");
  Add(p, 15, 5, KIND_FOLDER, u"unknown-start-b", 0, 200, 0, 0);
  p.LinkFolders(FALSE);
  // Here 10 has a child and 12 is empty with the same start, so the child moves to 12, which takes
  // the deleted-folder kind; folders starting at 0 are not merged.
  p.MergeFoldersSharingStart();
  EXPECT_EQ(ChildrenOf(p, 12), (std::vector<DWORD>{11}));
  EXPECT_EQ(p.GetFile(11)->parent, 12u);
  EXPECT_EQ(p.GetFile(12)->Kind(), KIND_DELETED_FOLDER);
  EXPECT_TRUE(ChildrenOf(p, 10).empty());
  EXPECT_EQ(ChildrenOf(p, 13), (std::vector<DWORD>{14}));  // start 0 shares nothing

  OwnedPart both;
  both.AddStandardFolders();
  Add(both, 10, 5, KIND_FOLDER, u"a", 0, 100, 0, 5000);
  Add(both, 11, 10, KIND_FILE, u"x");
  Add(both, 12, 5, KIND_FOLDER, u"b", 0, 200, 0, 5000);
  Add(both, 13, 12, KIND_FILE, u"y");
  both.LinkFolders(FALSE);
  // When both folders sharing a start have children, nothing moves.
  both.MergeFoldersSharingStart();
  EXPECT_EQ(ChildrenOf(both, 10), (std::vector<DWORD>{11}));
  EXPECT_EQ(ChildrenOf(both, 12), (std::vector<DWORD>{13}));
}

TEST_F(FoldersTest, MergeLostDirsNeverNestsAFolderInItself) {
  OwnedPart p;
  p.AddStandardFolders();
  Add(p, 10, 5, KIND_FOLDER, u"real", 0, 0, 0, 900);
  Add(p, 11, 5, KIND_DELETED_FOLDER, u"Dir00000033", 0, 0, 0, 33);
  Add(p, 12, 11, KIND_FILE, u"x");
  // A damaged directory: an empty folder inside the lost folder claims the lost folder's sector.
  Add(p, 13, 11, KIND_FOLDER, u"self", 0, 0, 0, 33);
  p.LinkFolders(FALSE);
  // Each pair maps a start to a lost folder; at start 33 the only other folder is 13, which lies
  // inside lost folder 11, so the merge is skipped and 11 survives.
  p.MergeLostDirs({{33, 11}});
  EXPECT_EQ(p.GetFile(13)->parent, 11u);
  ASSERT_TRUE(p.GetFile(11));
  // At start 900 the lost folder's children, 12 and folder 13, move into folder 10, and 11 is
  // freed.
  p.MergeLostDirs({{900, 11}});
  EXPECT_EQ(p.GetFile(12)->parent, 10u);
  EXPECT_EQ(ChildrenOf(p, 10), (std::vector<DWORD>{12, 13}));
  EXPECT_FALSE(p.GetFile(11));
  EXPECT_EQ(p.GetFile(13)->parent, 10u);
  DWORD top = 0;
  // Folder 13 still reaches a top folder, so the merge made no loop.
  EXPECT_TRUE(p.FindTopFolder(p.GetFile(13), &top));
}

}  // namespace
