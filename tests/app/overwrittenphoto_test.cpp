// A camera card whose deleted photo's clusters a later shot took, scanned in the real program: the
// deleted photo's cell and its preview say that another file holds its clusters now, as its
// recovery does, never a blank picture that invites recovery; a deleted photo whose clusters are
// still its own shows its picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/piclist.h"
#include "ckctrl/previewtypes.h"
#include "ckctrl/thumbcache.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/previewdlg.h"
#include "sources/filestore.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

class OverwrittenPhoto : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "convert"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    // Four shots; the second deleted and a larger new one taken from the first free cluster on
    // (the card's next-free hint put back at its start, as a camera fills holes), so the new shot
    // holds the deleted one's first cluster; the fourth deleted after that, its clusters left alone. The
    // new shot goes to a folder of its own, as a camera starts one: its entry takes no deleted
    // photo's place.
    g_scriptedImage = m_dir / "card.img";
    const std::string d = m_dir.str();
    ASSERT_TRUE(testsupport::Shell(
        "cd '" + d +
        "' && for k in 1 2 3 4; do convert -seed $k -size $((80 + k * 9))x60 xc: +noise Random " +
        "-quality 85 IMG_000$k.JPG; done && convert -seed 9 -size 200x150 xc: +noise Random -quality 85 " +
        "NEW_0001.JPG && mkfs.fat -F 32 -s 1 -C card.img 40960 > /dev/null && " +
        "mcopy -m -i card.img IMG_0001.JPG IMG_0002.JPG IMG_0003.JPG IMG_0004.JPG :: && " +
        "mmd -i card.img ::/NEW && mdel -i card.img ::/IMG_0002.JPG && " +
        "printf '\\x02\\x00\\x00\\x00' | dd of=card.img bs=1 seek=$((512 + 0x1EC)) conv=notrunc status=none "
        "&& " +
        "mcopy -m -i card.img NEW_0001.JPG ::/NEW/ && mdel -i card.img ::/IMG_0004.JPG"));
  }
  void TearDown() override {
    SetSelectOpenFileHook(nullptr);
    AppRunTest::TearDown();
  }
};

CFdrDlg* Pane() { return &MainDlg()->m_dlgResult.Pane(0); }

// The listed row of the deleted photo whose name ends in `tail` (a deleted FAT entry loses its
// first character), or -1.
int RowOf(DWORD key, const char16_t* tail) {
  auto guard = TheFileStore().Lock();
  const auto& rows = Pane()->m_list.Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const FileInfo* r = TheFileStore().ResolveEntry(key, rows[i]);
    if (r && r->name && CString(r->name).Right(int(std::char_traits<char16_t>::length(tail))) == tail)
      return int(i);
  }
  return -1;
}

// The thumbnail the row's cell shows, once it is made.
PreviewBlobRef CellBlob(DWORD key, int row) {
  auto guard = TheFileStore().Lock();
  const auto& rows = Pane()->m_list.Rows();
  if (row < 0 || size_t(row) >= rows.size()) return nullptr;
  const FileInfo* r = TheFileStore().ResolveEntry(key, rows[size_t(row)]);
  if (!r || r->PreviewState() != PREVIEW_READY) return nullptr;
  return FindThumb(ThumbKey{r->firstLba, r->size, r->typeId});
}

}  // namespace

TEST_F(OverwrittenPhoto, ItsCellAndPreviewSayAnotherFileHoldsItsClusters) {
  ASSERT_FALSE(HasFatalFailure());
  DWORD key = 0;
  int overwritten = -1, intact = -1;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan finished: the card's deleted files in thumbnails",
       [&] {
         CFdrexDlg& p = MainDlg()->m_dlgResult;
         if (!p.isVisible() || MainDlg()->ScanStateWord().load() != SCAN_FINISHED ||
             p.GetLayout() != RESULT_LAYOUT_RESULTS || LiveThreadCount.load() != 0)
           return false;
         p.SelectView(VIEW_BY_PATH);
         QApplication::processEvents();
         CExplorerTreeCtrl& tree = Pane()->m_tree;
         HTREEITEM deleted = nullptr;
         const CString word = GetLangText(u"DelFile");
         for (HTREEITEM r = tree.GetRootItem(); r && !deleted; r = tree.GetNextSiblingItem(r)) {
           DWORD k = 0;
           CString title;
           if (tree.GetItemKey(r, &k) && k >= FIRST_PART_SOURCE && TheFileStore().GetSourceTitle(k, title) &&
               title.Find(word) >= 0)
             deleted = r, key = k;
         }
         if (!deleted) return false;
         tree.SelectItem(deleted);
         p.m_btnThumbMode.click();
         QApplication::processEvents();
         overwritten = RowOf(key, u"MG_0002.JPG");
         intact = RowOf(key, u"MG_0004.JPG");
         EXPECT_GE(overwritten, 0);
         EXPECT_GE(intact, 0);
         Pane()->m_thumbs.viewport()->repaint();  // drawing asks for the thumbnails
         return true;
       },
       180000, false},
      {"the overwritten photo's cell says so; the intact one's is its picture",
       [&] {
         const PreviewBlobRef told = CellBlob(key, overwritten), picture = CellBlob(key, intact);
         if (!told || !picture) {
           Pane()->m_thumbs.viewport()->repaint();
           return false;
         }
         EXPECT_EQ(told->kind, FT_TXT);
         EXPECT_EQ(told->Text(), GetLangText(u"LsFailOverwritten"));
         EXPECT_EQ(picture->kind, FT_JPG) << picture->Text().ToUtf8();
         Pane()->m_thumbs.viewport()->repaint();
         SaveShot(MainDlg(), "overwritten_photo_cell");
         EXPECT_TRUE(ShowFilePreview(key, Pane()->m_list.Rows()[size_t(overwritten)]));
         return true;
       }},
      {"its preview says so too",
       [&] {
         CPreviewDlg* preview = GetPreviewWindow();
         if (!preview || !preview->IsShowingContent() || !preview->Page().m_edit.isVisible() ||
             preview->Page().m_edit.GetWindowText() != GetLangText(u"LsFailOverwritten"))
           return false;
         SaveShot(preview, "overwritten_photo_preview");
         preview->ShowWindow(SW_HIDE);
         return true;
       }},
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}
