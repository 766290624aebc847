/*
 * Checks the built-in file-type catalogue: the category and type tables and their sizes, lookup of
 * a type id from a file name, the type-name table, and fixed type sets. It also checks which types
 * are shown under the loaded config and the texts the catalogue takes from the shipped English and
 * Chinese language files. FileTypeTest reloads the test config before each test.
 * FileTypeShippedLanguage rebuilds the tables from a shipped config in a temporary directory and
 * restores the test config afterwards.
 */
#include "sources/filetype.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/cfgfixture.h"
#include "core/scanshared.h"
#include "storetestutil.h"
#include "support/langfiles.h"

namespace {

class FileTypeTest : public ::testing::Test {
 protected:
  void SetUp() override { storetest::LoadConfig(); }
};

TEST_F(FileTypeTest, CatalogueShapeAndCategoryLists) {
  ASSERT_EQ(FileCategoryTable.size(), 13u);
  ASSERT_EQ(FileTypeTable.size(), 177u);
  std::vector<FileCategory> cats;
  // Without the flag only the seven categories from id 6 on are listed, and category 7 has no
  // types; with it all 13 are returned, the first a placeholder named XXX.
  GetFileCategories(cats, false);
  ASSERT_EQ(cats.size(), 7u);
  EXPECT_EQ(cats[0].id, 6u);
  EXPECT_EQ(cats[0].name, u"Document");
  EXPECT_EQ(cats[1].id, 7u);
  EXPECT_TRUE(cats[1].types.empty());
  GetFileCategories(cats, true);
  EXPECT_EQ(cats.size(), 13u);
  EXPECT_EQ(cats[0].name, u"XXX");

  // The category sizes 27 + 0 + 49 + 13 + 18 + 7 + 12 add up to 126 types.
  const std::pair<DWORD, size_t> counts[] = {{6, 27}, {7, 0}, {8, 49}, {9, 13}, {10, 18}, {11, 7}, {12, 12}};
  size_t total = 0;
  for (auto [id, n] : counts) {
    EXPECT_EQ(FileCategoryTable[id].types.size(), n) << id;
    total += n;
  }
  EXPECT_EQ(total, 126u);
  EXPECT_EQ(VideoTypeList, FileCategoryTable[10].types);

  std::vector<FileTypeRow> rows;
  GetFileTypes(rows, false);
  // Rows start at type 36, so row k stands for type 36 + k, and 177 - 36 = 141 rows.
  ASSERT_EQ(rows.size(), 141u);
  size_t vacant = 0;
  std::set<DWORD> vacantIds;
  for (size_t k = 0; k < rows.size(); ++k) {
    // A vacant row has id 0 and the placeholder extension.
    if (rows[k].typeId == 0) {
      ++vacant;
      vacantIds.insert(DWORD(36 + k));
      EXPECT_EQ(rows[k].primaryExt, u"XXX");
    } else {
      EXPECT_EQ(rows[k].typeId, 36 + k);
    }
  }
  EXPECT_EQ(vacant, 15u);
  std::set<DWORD> expected = {115, 147, 176};
  for (DWORD id = 149; id <= 160; ++id) expected.insert(id);
  // The 15 vacant ids are 115, 147, 176 and the twelve from 149 to 160.
  EXPECT_EQ(vacantIds, expected);
  GetFileTypes(rows, true);
  EXPECT_EQ(rows.size(), 177u);
}

TEST_F(FileTypeTest, TypeFromName) {
  // Matching takes the text after the last dot, ignoring case, and compares it with each row's
  // primary extension. Names found only in an extension list, such as wps or m2ts, and names with
  // no usable extension fall back to 234.
  const std::pair<const char16_t*, DWORD> cases[] = {
      {u"Report.DOCX", 37}, {u"IMG_0001.JPG", 46},    {u"page.HTML", 79}, {u"clip.m2t", 143},
      {u"a.b.Mp4", 72},     {u"archive.tar.gz", 234}, {u"x.wps", 234},    {u"x.mpeg", 234},
      {u"readme", 234},     {u".profile", 234},       {u"name.", 234},    {u"a.xxx", 234},
      {u"", 234},           {nullptr, 234},           {u"x.m2ts", 234},
  };
  for (auto [name, id] : cases)
    EXPECT_EQ(GetFileTypeByExt(name), id) << (name ? CString(name).ToUtf8() : "null");
}

TEST_F(FileTypeTest, TypeNamesAndFixedSets) {
  ASSERT_EQ(TypeNameTable.size(), 233u);
  EXPECT_EQ(TypeNameTable[46], u"jpg");
  EXPECT_EQ(TypeNameTable[221], u"MBR");
  EXPECT_EQ(TypeNameTable[228], u"FAT32 FAT Table");
  EXPECT_EQ(TypeNameTable[231], u"Exfat dir entry");
  // Unused slots hold the *** placeholder.
  for (DWORD id : {0u, 147u, 229u, 232u}) EXPECT_EQ(TypeNameTable[id], u"***") << id;

  EXPECT_TRUE(IsTailFillType(46));
  EXPECT_FALSE(IsTailFillType(47));
  // size starts at 1 so the check below shows that a failed lookup writes 0.
  DWORD size = 1;
  EXPECT_TRUE(GetIndxMinFileSize(87, &size));
  EXPECT_EQ(size, 524288u);
  EXPECT_TRUE(GetIndxMinFileSize(146, &size));
  EXPECT_EQ(size, 4096u);
  EXPECT_FALSE(GetIndxMinFileSize(40, &size));
  EXPECT_EQ(size, 0u);
}

TEST_F(FileTypeTest, ShownTypesFollowVariantAndVideoKind) {
  EXPECT_TRUE(IsShowFileType(46, VIDEOSCAN_NONE));
  // With config variant 105, jpg is hidden while type 72 shows; with 101, jpg shows unless the MP4
  // video kind is asked for.
  storetest::LoadConfig(false, true, 105);
  EXPECT_FALSE(IsShowFileType(46, VIDEOSCAN_NONE));
  EXPECT_TRUE(IsShowFileType(72, VIDEOSCAN_NONE));
  storetest::LoadConfig(false, true, 101);
  EXPECT_TRUE(IsShowFileType(46, VIDEOSCAN_NONE));
  EXPECT_FALSE(IsShowFileType(46, VIDEOSCAN_MP4));
}

TEST_F(FileTypeTest, SecondBuildKeepsEditedCheckStates) {
  // Rebuilding the tables must not reset a check state that has already been changed.
  FileTypeTable[46].checkState = 0;
  EXPECT_TRUE(InitTypeNameTable());
  EXPECT_EQ(FileTypeTable[46].checkState, 0u);
}

// The catalogue as the program builds it at start-up, with a shipped language file.
class FileTypeShippedLanguage : public ::testing::Test {
 protected:
  void Build(const char* language) {
    // The order matters: the config is reset, the shipped files are installed and loaded, and only
    // then are the type tables cleared and rebuilt from them.
    ResetSoftCfgForTest();
    cfgtest::InstallShippedConfig(dir_, language);
    CString error;
    ASSERT_TRUE(InitSoftCfg(error)) << error.ToUtf8();
    ResetTypeTablesForTest();
    InitTypeNameTable();
  }
  // Restores the test config so that later tests do not run with the shipped one.
  void TearDown() override { storetest::LoadConfig(); }

  cfgtest::TempDir dir_;
};

// Used only in failure messages: each UTF-16 unit is cut to a char, which keeps ASCII keys
// readable.
std::string Narrow(const std::u16string& key) { return std::string(key.begin(), key.end()); }

TEST(FileTypeLanguage, EveryShownTextHasBothLanguagesAndEnglishIsEnglish) {
  const std::vector<std::u16string> keys = CatalogueLangKeys();
  ASSERT_FALSE(keys.empty());
  // Every key the catalogue displays must exist in both shipped language files.
  EXPECT_THAT(langfiles::Missing(keys), ::testing::IsEmpty());
  const auto english = langfiles::Load("EN");
  for (const std::u16string& key : keys) {
    const auto it = english.find(key);
    if (it != english.end()) {
      EXPECT_FALSE(langfiles::HasCjk(it->second)) << Narrow(key);
    }
  }
}

TEST_F(FileTypeShippedLanguage, EnglishCatalogueShowsNoChinese) {
  Build("EN");
  for (DWORD c = CATEGORY_DOCUMENT; c <= CATEGORY_OTHER; ++c) {
    EXPECT_FALSE(FileCategoryTable[c].name.IsEmpty()) << c;
    EXPECT_FALSE(langfiles::HasCjk(FileCategoryTable[c].name.Str())) << c;
  }
  for (DWORD id = FILE_TYPE_FIRST; id <= FILE_TYPE_LAST; ++id) {
    const FileTypeRow& row = FileTypeTable[id];
    // Vacant rows carry no texts to check.
    if (row.typeId == 0) continue;
    EXPECT_FALSE(row.description.IsEmpty()) << id;
    for (const CString* text : {&row.description, &row.primaryExt, &row.extList})
      EXPECT_FALSE(langfiles::HasCjk(text->Str())) << id << ": " << text->ToUtf8();
  }
  for (const CString& name : TypeNameTable) EXPECT_FALSE(langfiles::HasCjk(name.Str())) << name.ToUtf8();
  EXPECT_EQ(FileTypeTable[46].description.ToUtf8(), "JPEG image");
  // Row 175's primary extension is a display label rather than a real extension.
  EXPECT_EQ(FileTypeTable[175].primaryExt.ToUtf8(), "Camera photos");
}

TEST_F(FileTypeShippedLanguage, ChineseRowsCarryTheirExactTexts) {
  Build("CN");
  struct Row {
    DWORD id, category;
    const char16_t *ext, *list, *description;
  } cases[] = {
      {36, 6, u"doc", u"doc;wps", u"MS Office Word 或 WPS Office WPS 文档"},
      {37, 6, u"docx", u"docx", u"MS Office 2007 WORD 文档"},
      {46, 8, u"jpg", u"jpg", u"Jpeg图像"},
      {49, 8, u"cr2", u"cr2", u"bmp图"},
      {77, 12, u"mdb", u"mdb", u"Micorsoft Access 数据库"},
      {88, 10, u"mts", u"mts;m2ts;m2t;ts;tp;mt2s", u"MTS 视频"},
      {139, 8, u"sldprt", u"sldprt", u"SolibWorks 图形文件"},
      {143, 10, u"m2t", u"m2t;m2ts;m2t;ts;tp;mt2s", u"M2T 视频"},
      {172, 6, u"Word文档", u"doc;wps", u"MS Office Word 或 WPS Office WPS 文档"},
      {173, 6, u"Excel表格", u"xls;et", u"MS Office EXCEL 或 WPS Office ET 文档"},
      {174, 6, u"PowerPoint演示文稿", u"ppt;pps;dps", u"MS Office PowerPoint 或 WPS Office DPS 文档"},
      {175, 8, u"相机照片", u"相机照片", u"照片"},
  };
  // Each listed row is compared text for text as shipped, and each must be checked by default.
  for (const Row& c : cases) {
    const FileTypeRow& row = FileTypeTable[c.id];
    EXPECT_EQ(row.typeId, c.id);
    EXPECT_EQ(row.category, c.category) << c.id;
    EXPECT_EQ(row.primaryExt, c.ext) << c.id;
    EXPECT_EQ(row.extList, c.list) << c.id;
    EXPECT_EQ(row.description, c.description) << c.id;
    EXPECT_EQ(row.checkState, 1u);
  }
  EXPECT_EQ(TypeNameTable[175], u"相机照片");
}

}  // namespace
