// Carved files in the found-files source: their names (first sector, extension, the detail
// texts of documents and MP3s), their folders, and the repeated-movie rule.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "parsefilesystem/ntfsscanlists.h"
#include "scan/filedetail.h"
#include "scan/foundsource.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"

namespace {

class CarvedNames : public testing::Test {
 protected:
  void SetUp() override {
    storetest::LoadConfig();
    LastCarvedSector = ~UINT64(0);
    source.Reset();
    source.fsCode = FS_FOUNDFILES;
    source.AddStandardFolders();
    source.fileTable.nextIndex = FIRST_FOUND_FILE_INDEX;
  }
  void TearDown() override {
    source.FreeFiles();
    LastCarvedSector = ~UINT64(0);
  }
  // Listed files: name -> parent folder.
  static std::map<std::u16string, DWORD> Listing(const PartInfo& s) {
    std::map<std::u16string, DWORD> m;
    for (DWORD i = FIRST_FOUND_FILE_INDEX; i < s.NextIndex(); ++i)
      if (const FileInfo* f = s.GetFile(i); f && f->IsFile()) m[f->name] = f->parent;
    return m;
  }
  PartInfo source;
};

TEST_F(CarvedNames, NamesCarryTheDetailTextsOfDocumentsAndMp3sOnly) {
  const auto word = MakeFileDetail(u"Writer1", u"", u"Report: Q1 / Sales", u"2021-03-04 10:11:12");
  const auto song = MakeFileDetail(u"Artist", u"", u"Title", u"");
  const auto camera = MakeFileDetail(u"NIKON CORPORATION", u"NIKON D750", u"", u"2020:01:02 03:04:05");
  const auto odd = MakeFileDetail(u"A\u00E9\u4E2D\u9FA6", u"", u"<x>|\"y\"?*\\ ", u"");
  struct Case {
    DWORD type;
    const FileDetail* detail;
    const char16_t* name;  // null: not listed
  } cases[] = {
      {36, word.get(), u"Writer1__2021-03-04__Report_ Q1 _ Sales__1a2b.doc"},
      {54, song.get(), u"Artist__Title__1a2b.mp3"},
      {46, camera.get(), u"1a2b.jpg"},  // pictures keep their details out of the name
      {54, nullptr, u"1a2b.mp3"},       // no tag texts
      {90, odd.get(),
       u"A_\u4E2D____x___y______1a2b.ppt"},  // ASCII, common ideographs; never / \ : * ? " < > |
      {177, nullptr, u"1a2b."},              // past the catalogue: no extension
      {74, nullptr, nullptr},                // exe files are never listed
  };
  for (const Case& k : cases) {
    CString name;
    EXPECT_EQ(NameCarvedFile(k.type, k.detail, 0x1A2B, name), k.name != nullptr) << k.type;
    if (k.name) {
      EXPECT_EQ(name, CString(k.name)) << k.type;
    }
  }
}

TEST_F(CarvedNames, DocumentsAreFiledUnderTheirGroupsAndOtherTypesUnderThemselves) {
  const std::map<DWORD, DWORD> folders = {{36, FT_WORD_GROUP},
                                          {37, FT_WORD_GROUP},
                                          {38, FT_EXCEL_GROUP},
                                          {87, FT_EXCEL_GROUP},
                                          {89, FT_PPT_GROUP},
                                          {90, FT_PPT_GROUP},
                                          {46, 46},
                                          {54, 54}};
  UINT64 sector = 0x100;
  for (const auto& [type, folder] : folders) {
    EXPECT_EQ(FoundTypeFolder(type), folder) << type;
    const DWORD index =
        AddCarvedFile(source, sector++, 2048 + type, type, MakeFileDetail(u"W", u"", u"", u""));
    ASSERT_NE(index, 0u) << type;
    EXPECT_EQ(source.GetFile(index)->parent, folder) << type;
  }
  EXPECT_EQ(AddCarvedFile(source, sector, 100, 178, nullptr), 0u);  // a structure kind, not a file
  ASSERT_NE(AddCarvedFile(source, sector, 100, 177, nullptr), 0u);

  // Index-record files are matched against the carved files of the same folder.
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    FileInfo f;
    f.name = storetest::Name(u"budget.xls");
    f.parent = 1234;
    f.size = 2048 + 87;
    f.typeId = FT_XLS;
    IndxFileList.push_back(f);
  }
  MatchIndxFiles(source);
  std::lock_guard<std::mutex> g(FsScanListsLock);
  ASSERT_EQ(IndxFileList.size(), 1u);
  EXPECT_EQ(IndxFileList[0].firstLba, 0x105u);  // the carved xls, found under the Excel group
  FreeFileInfo(&IndxFileList[0]);
  IndxFileList.clear();
}

TEST_F(CarvedNames, AMovieOfferedAgainAtOnceIsListedOnce) {
  const struct {
    DWORD type;
    UINT64 sector;
    bool listed;
  } offers[] = {{67, 0x500, true},  {67, 0x500, false}, {46, 0x600, true},
                {67, 0x500, false}, {67, 0x700, true},  {67, 0x500, true}};
  for (const auto& o : offers)
    EXPECT_EQ(AddCarvedFile(source, o.sector, 4096, o.type, nullptr) != 0, o.listed) << std::hex << o.sector;

  // The listing at the end of a scan starts afresh: the movie shown last while scanning is there.
  SectorInfo mov;
  mov.kind = FT_MOV;
  mov.state = VALID_OK;
  mov.start = 0x500;
  mov.size = 4096;
  SectorInfoVector records{mov};
  std::vector<PartInfo> out;
  MakeFindFileSource(u"/dev/x", records, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Listing(out[0]).count(u"500.mov"), 1u);
  out[0].FreeFiles();
}

}  // namespace
