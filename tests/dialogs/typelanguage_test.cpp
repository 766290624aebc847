// The file types in each shipped language: the scan settings' type tree and the result page's
// by-type view after a real deep scan name them in the language of the interface.
#include <gtest/gtest.h>

#include "dialogs/deepscansetdlg.h"
#include "resultscanfixture.h"
#include "support/langfiles.h"

using namespace resulttest;

namespace {

class TypeLanguage : public ResultPageE2e, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ResultPageE2e::SetUp();
    if (IsSkipped()) return;
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    LoadProgramConfig(GetParam());
    ResetTypeTablesForTest();
    InitTypeNameTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
    // The by-type tabs, as the device page leaves them for a small source.
    SetCfgValue(SoftCfgTable, u"Default-ClassifyFile:", u"1");
    showWhileScanning_ = TRUE;
  }

  // A FAT32 volume with a photo and a text file.
  std::string MakePhotoImage() {
    const std::string img = (dir_ / "vol.img").string();
    const std::string photo = (dir_ / "photo.jpg").string(), notes = (dir_ / "notes.txt").string();
    EXPECT_TRUE(testsupport::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=320x240", "-frames:v", "1", photo}));
    testsupport::WriteAll(notes, std::string(3000, 'n'));
    EXPECT_TRUE(testsupport::MakeFatImage(img, "64M", "-F 32 -s 1 -n TYPES"));
    EXPECT_TRUE(testsupport::FatCopy(img, {photo, notes}, ""));
    return img;
  }
};

// Every caption under the item, the item's own first, each subtree expanded.
void Captions(CTreeCtrl& tree, HTREEITEM item, std::vector<CString>& out) {
  out.push_back(tree.GetItemText(item));
  tree.Expand(item, TVE_EXPAND);
  for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c)) Captions(tree, c, out);
}

// Each type row reads "description   (extensions)".
TEST_P(TypeLanguage, ScanSettingsTypeTree) {
  PartInfo src;
  src.kind = PART_KIND_DISK;
  src.devicePath = u"/dev/null-disk";
  src.sectorCount = src.deviceSectors = 8388608;
  DeepScanJob job;
  job.source = src;
  job.param = DefaultDeepScanParam(src, MODE_DEEP);
  CDeepScanSetDlg dlg(job, nullptr);
  std::vector<CString> captions;
  QTimer::singleShot(0, [&] {
    dlg.ShowTab(1);
    CFileFormatTreeCtrl& tree = dlg.m_pageFile.m_tree;
    for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) Captions(tree, r, captions);
    tree.Expand(tree.FindItem(CATEGORY_DOCUMENT), TVE_COLLAPSE);
    tree.SelectItem(tree.FindItem(46));
    Pump(50);
    Shot(&dlg, (std::string("scan-settings-types-") + GetParam() + ".png").c_str());
    dlg.OnCancel();
  });
  dlg.DoModal();
  ASSERT_FALSE(GetLangText(u"TypeJpegImage").IsEmpty());
  EXPECT_NE(std::find(captions.begin(), captions.end(), GetLangText(u"TypeJpegImage") + u"   (jpg)"),
            captions.end());
  if (std::string(GetParam()) == "EN") {
    for (const CString& c : captions) EXPECT_FALSE(langfiles::HasCjk(c.Str())) << c.ToUtf8();
  }
}

TEST_P(TypeLanguage, ResultByTypeView) {
  const std::string img = MakePhotoImage();
  CHostDlg host;
  CFdrexDlg page(&host);
  StartScan(host, page, img);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForResults(page));
  ASSERT_TRUE(page.m_tabs[2].isVisible());
  page.m_tabs[2].click();
  Pump();
  ASSERT_EQ(page.GetCurrentView(), VIEW_BY_TYPE);
  CExplorerTreeCtrl& tree = page.Pane(2).m_tree;
  std::vector<CString> captions;
  for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) Captions(tree, r, captions);
  std::string all;
  for (const CString& c : captions) all += c.ToUtf8() + "|";
  // The photo is filed under its category, named from the language file, then its extension.
  const CString image = GetLangText(u"Image");
  ASSERT_FALSE(image.IsEmpty());
  bool sawImage = false, sawJpg = false;
  for (const CString& c : captions) {
    sawImage = sawImage || c.Find(image) == 0;
    sawJpg = sawJpg || c.Find(u"jpg") == 0;
  }
  EXPECT_TRUE(sawImage) << all;
  EXPECT_TRUE(sawJpg) << all;
  if (std::string(GetParam()) == "EN") {
    for (const CString& c : captions) EXPECT_FALSE(langfiles::HasCjk(c.Str())) << c.ToUtf8();
  }
  HTREEITEM jpg = nullptr;
  for (HTREEITEM r = tree.GetRootItem(); r && !jpg; r = tree.GetNextSiblingItem(r))
    for (HTREEITEM c = tree.GetChildItem(r); c && !jpg; c = tree.GetNextSiblingItem(c))
      for (HTREEITEM t = tree.GetChildItem(c); t && !jpg; t = tree.GetNextSiblingItem(t))
        if (tree.GetItemText(t).Find(u"jpg") == 0) jpg = t;
  if (jpg) tree.SelectItem(jpg);
  Pump(100);
  Shot(&host, (std::string("result-by-type-") + GetParam() + ".png").c_str());
}

INSTANTIATE_TEST_SUITE_P(Languages, TypeLanguage, ::testing::Values("EN", "CN"));

}  // namespace
