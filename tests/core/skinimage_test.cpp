/*
 * Checks that skin pictures are taken from a zip image only when they sit under the configured
 * brand's folder and are wanted by the loader, that lookups ignore letter case and return one
 * shared record, and that the loaded bytes stay valid after the caller's buffer changes. Each test
 * resets the soft configuration before and after itself, so a brand or version set by one test
 * never reaches the next. Load sets the configuration first and then loads the whole archive,
 * while SinglePictureAndListLoads calls the single and list loaders directly.
 */
#include "core/skinimage.h"

#include <gtest/gtest.h>

#include <string>

#include "cfgfixture.h"
#include "core/config.h"

namespace {

using namespace cfgtest;

class SkinImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSoftCfgForTest(); }
  void TearDown() override { ResetSoftCfgForTest(); }

  // Brand and version are set before LoadSkinImages because the loader reads them to choose the
  // brand folder and, as BannerFollowsTheVersion shows, which banner picture to take.
  static void Load(const char16_t* brand, const char16_t* version, const std::string& zip) {
    SetCfgValue(BaseCfgTable, u"Brand:", brand);
    SetCfgValue(BaseCfgTable, u"Version:", version);
    LoadSkinImages(reinterpret_cast<const BYTE*>(zip.data()), DWORD(zip.size()));
  }
};

// Copies the record's bytes into a string so EXPECT_EQ compares contents. A null record gives the
// marker "(null)", which no member's contents equal, so a missing picture shows up as a mismatch.
std::string Bytes(const SkinImage* image) {
  return image ? std::string(reinterpret_cast<const char*>(image->data), image->size) : "(null)";
}

// Eight members. The first six are under the brand folder the tests configure and are expected to
// load. The seventh is under that folder but not taken by LoadSkinImages. The eighth lies only
// under another brand's folder.
const Members kPictures = {
    {"Acme/Dlg/MainDlg.bmp", "main"},
    {"Acme/Banner/Pro.bmp", "banner"},
    {"acme/oldmianbtn/softhelpup.BMP", "help"},  // member names match without regard to case
    {"Acme/Dev/USB.png", "usb"},
    {"Acme/Other/HelpVideoLinkN.bmp", "link"},
    {"Acme/Other/FileDlgBg.bmp", "filebg"},
    {"Acme/Dlg/MenuNormal.bmp", "not in the list"},
    {"Other/Dlg/ChildDlg.bmp", "another brand"},
};

TEST_F(SkinImageTest, LoadsTheListedPicturesOfTheBrand) {
  Load(u"Acme", u"Pro", MakeZip(kPictures));
  // Six of the eight members load: the seventh and eighth members are left out.
  EXPECT_EQ(GetSkinImageCount(), 6);
  EXPECT_EQ(Bytes(GetSkinImage(u"Dlg/MainDlg.bmp")), "main");
  EXPECT_EQ(Bytes(GetSkinImage(u"Banner/Pro.bmp")), "banner");
  EXPECT_EQ(Bytes(GetSkinImage(u"OldMianBtn/SoftHelpUp.bmp")), "help");
  EXPECT_EQ(Bytes(GetSkinImage(u"Dev/USB.png")), "usb");
  EXPECT_EQ(Bytes(GetSkinImage(u"Other/HelpVideoLinkN.bmp")), "link");
  EXPECT_EQ(Bytes(GetSkinImage(u"Other/FileDlgBg.bmp")), "filebg");
  // Same record whatever the letter case of the request.
  const SkinImage* main = GetSkinImage(u"Dlg/MainDlg.bmp");
  // Pointer equality, not just equal bytes: every spelling of the name finds the same stored
  // record.
  EXPECT_EQ(GetSkinImage(u"dlg/maindlg.bmp"), main);
  EXPECT_EQ(GetSkinImage(u"DLG/MAINDLG.BMP"), main);
  // Not in the list, another brand's, or never there.
  EXPECT_EQ(GetSkinImage(u"Dlg/MenuNormal.bmp"), nullptr);
  // ChildDlg exists only under another brand's folder, so the matching relative path still finds
  // nothing.
  EXPECT_EQ(GetSkinImage(u"Dlg/ChildDlg.bmp"), nullptr);
  EXPECT_EQ(GetSkinImage(u"Dlg/CloseNormal.bmp"), nullptr);
  EXPECT_EQ(GetSkinImage(u""), nullptr);
}

TEST_F(SkinImageTest, BannerFollowsTheVersion) {
  Load(u"Acme", u"Home", MakeZip(kPictures));
  // With version Home, the Pro banner is not taken, and the archive holds no Home banner, so the
  // count drops from six to five.
  EXPECT_EQ(GetSkinImage(u"Banner/Pro.bmp"), nullptr);
  EXPECT_EQ(GetSkinImage(u"Banner/Home.bmp"), nullptr);
  EXPECT_EQ(GetSkinImageCount(), 5);
}

TEST_F(SkinImageTest, ArchiveWithoutTheBrandFolderLoadsNothing) {
  Load(u"Nobody", u"Pro", MakeZip(kPictures));
  EXPECT_EQ(GetSkinImageCount(), 0);
  EXPECT_EQ(GetSkinImage(u"Dlg/MainDlg.bmp"), nullptr);
}

TEST_F(SkinImageTest, PicturesOutliveTheArchiveImage) {
  std::string zip = MakeZip(kPictures);
  Load(u"Acme", u"Pro", zip);
  // Zeroes the archive buffer after loading, and the bytes still come back. The loader therefore
  // holds its own copy and does not point into the caller's image.
  zip.assign(zip.size(), '\0');
  EXPECT_EQ(Bytes(GetSkinImage(u"Dlg/MainDlg.bmp")), "main");
}

TEST_F(SkinImageTest, SinglePictureAndListLoads) {
  const std::string zip = MakeZip(kPictures);
  SetCfgValue(BaseCfgTable, u"Brand:", u"Acme");
  const BYTE* base = reinterpret_cast<const BYTE*>(zip.data());
  // The single and list loaders take named members even when LoadSkinImages would skip them. A
  // name missing from the archive is passed over without stopping the rest of the list, so the
  // count is two.
  LoadSkinImage(u"Dlg/MenuNormal.bmp", base, DWORD(zip.size()));
  LoadSkinImageList({u"Dev/USB.png", u"Dev/Missing.png"}, base, DWORD(zip.size()));
  EXPECT_EQ(GetSkinImageCount(), 2);
  EXPECT_EQ(Bytes(GetSkinImage(u"dlg/menunormal.bmp")), "not in the list");
  EXPECT_EQ(GetSkinImage(u"Dev/Missing.png"), nullptr);
}

}  // namespace
