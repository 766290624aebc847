// Pictures our own readers draw, found on a scanned disk image: a placeable WMF and an EMF at the
// root of a FAT32 volume (with a text file) show in the result page's thumbnails, each drawn in its
// cell with the scene's shapes where they belong, and the WMF in the preview window; a WMF whose
// texts cost more than its drawing may shows its scene with the note that part of it is not shown.
// A run-length coded TGA (blue and yellow) under an animated cursor's name shows too: a cursor
// names no reader, so its picture is read by its content. Without a drawing helper to run, the
// metafiles get the type's icon and the preview says why.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/piclist.h"
#include "ckctrl/thumbcache.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/previewdlg.h"
#include "sources/filestore.h"
#include "support/files.h"
#include "support/metafilewriter.h"
#include "support/tools.h"
#include "ui/metafilechild.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

class MetafileThumbs : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "convert"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
  }

  void MakeImage() {
    g_scriptedImage = m_dir / "disk.img";
    const std::string volume = testsupport::MakePartitionedFatImage(g_scriptedImage, "64M");
    ASSERT_FALSE(volume.empty());
    metafiletest::WmfWriter wmf;
    wmf.Scene();
    metafiletest::EmfWriter emf;
    emf.Scene();
    testsupport::WriteAll(m_dir / "chart.emf", emf.File(0, 0, 5080, 2540));
    testsupport::WriteAll(m_dir / "clipart.wmf", wmf.File(true, 0, 0, 2880, 1440, 1440));
    // The scene, then more long texts (far below it) than the drawing affords.
    for (int i = 0; i < 300; ++i)
      wmf.Record(0x0521, {4096}, metafiletest::Ascii(std::string(4096, 'W') + "\x30\x75\x30\x75", 4100));
    testsupport::WriteAll(m_dir / "costly.wmf", wmf.File(true, 0, 0, 2880, 1440, 1440));
    // Stored bottom row first, as the image tools write it.
    ASSERT_TRUE(
        testsupport::RunTool({"convert", "-size", "100x100", "xc:rgb(0,0,255)", "xc:rgb(255,255,0)",
                              "+append", "-compress", "RLE", "tga:" + std::string(m_dir / "flag.ani")}));
    // The scan needs more than the two small files to find the volume.
    testsupport::WriteAll(m_dir / "readme.txt", std::string(3000, 'r'));
    ASSERT_TRUE(testsupport::FatCopy(volume,
                                     {m_dir / "chart.emf", m_dir / "clipart.wmf", m_dir / "costly.wmf",
                                      m_dir / "flag.ani", m_dir / "readme.txt"},
                                     "", true));
  }
};

bool Near(QColor c, int r, int g, int b) {
  return std::abs(c.red() - r) + std::abs(c.green() - g) + std::abs(c.blue() - b) < 80;
}

CFdrDlg* RootPane() { return &MainDlg()->m_dlgResult.Pane(0); }

// The scan finished, the volume's root shown in thumbnails (drawing asks for them); key is the
// volume's.
ScriptStep RootInThumbnailsStep(DWORD& key) {
  return {"the scan finished, the volume's root in thumbnails",
          [&key] {
            CFdrexDlg& p = MainDlg()->m_dlgResult;
            if (!p.isVisible() || MainDlg()->ScanStateWord().load() != SCAN_FINISHED ||
                p.GetLayout() != RESULT_LAYOUT_RESULTS || LiveThreadCount.load() != 0)
              return false;
            p.SelectView(VIEW_BY_PATH);
            QApplication::processEvents();
            CExplorerTreeCtrl& tree = RootPane()->m_tree;
            HTREEITEM volume = nullptr;
            for (HTREEITEM r = tree.GetRootItem(); r; r = tree.GetNextSiblingItem(r)) {
              DWORD k = 0;
              if (!volume && tree.GetItemKey(r, &k) && k >= FIRST_PART_SOURCE) volume = r, key = k;
            }
            if (!volume) return false;
            tree.SelectItem(volume);
            p.m_btnThumbMode.click();
            QApplication::processEvents();
            EXPECT_EQ(RootPane()->m_thumbs.GetItemText(1), u"clipart.wmf");
            RootPane()->m_thumbs.viewport()->repaint();
            return true;
          },
          180000, false};
}

}  // namespace

TEST_F(MetafileThumbs, FoundWmfEmfAndTgaShowTheirPictures) {
  MakeImage();
  ASSERT_FALSE(HasFatalFailure());
  DWORD key = 0;
  const auto pane = [] { return &MainDlg()->m_dlgResult.Pane(0); };
  const auto ready = [&](int item) {
    auto guard = TheFileStore().Lock();
    const auto& rows = pane()->m_list.Rows();
    if (size_t(item) >= rows.size()) return false;
    const FileInfo* r = TheFileStore().ResolveEntry(key, rows[size_t(item)]);
    return r && r->PreviewState() == PREVIEW_READY;
  };

  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      RootInThumbnailsStep(key),
      {"the volume's root lists the pictures",
       [&] {
         CPicListCtrl& thumbs = pane()->m_thumbs;
         EXPECT_EQ(thumbs.GetItemCount(), 5);
         EXPECT_EQ(thumbs.GetItemText(0), u"chart.emf");
         EXPECT_EQ(thumbs.GetItemText(1), u"clipart.wmf");
         EXPECT_EQ(thumbs.GetItemText(2), u"costly.wmf");
         EXPECT_EQ(thumbs.GetItemText(3), u"flag.ani");
         thumbs.viewport()->repaint();  // drawing asks for the thumbnails
         return true;
       }},
      {"both thumbnails made", [&] { return ready(0) && ready(1); }},
      {"both drawn: the red rectangle left, the green ellipse right",
       [&] {
         CPicListCtrl& thumbs = pane()->m_thumbs;
         const QImage shot = thumbs.viewport()->grab().toImage();
         const int columns = PicGridColumns(thumbs.viewport()->width());
         // A 2:1 picture is 118 x 59 in the box centred at (63, 70) of its cell.
         for (int item : {0, 1}) {
           const QRect cell = PicCellRect(item, columns, 0);
           if (!Near(shot.pixelColor(cell.left() + 33, cell.top() + 58), 255, 0, 0) ||
               !Near(shot.pixelColor(cell.left() + 92, cell.top() + 58), 0, 160, 0))
             return false;  // not painted yet
         }
         SaveShot(MainDlg(), "metafile_thumbnails");
         EXPECT_TRUE(ShowFilePreview(key, pane()->m_list.Rows()[1]));
         return true;
       }},
      {"the WMF in the preview window",
       [&] {
         if (!GetPreviewWindow() || !GetPreviewWindow()->IsShowingContent()) return false;
         const QImage shot = GetPreviewWindow()->Page().m_picWnd.grab().toImage();
         bool red = false, green = false;
         for (int y = 0; y < shot.height(); y += 2)
           for (int x = 0; x < shot.width(); x += 2)
             red = red || Near(shot.pixelColor(x, y), 255, 0, 0),
             green = green || Near(shot.pixelColor(x, y), 0, 160, 0);
         if (!red || !green) return false;  // not painted yet
         SaveShot(GetPreviewWindow(), "metafile_preview");
         EXPECT_TRUE(ShowFilePreview(key, pane()->m_list.Rows()[2]));
         return true;
       }},
      {"the cut-short WMF in the preview window, with its note",
       [&] {
         if (!GetPreviewWindow() || !GetPreviewWindow()->IsShowingContent()) return false;
         CPicWnd& view = GetPreviewWindow()->Page().m_picWnd;
         if (!view.Picture().IsValid() || !view.Picture().IsPartial()) return false;  // not this one yet
         const QImage shot = view.grab().toImage();
         int red = 0, note = 0;
         for (int y = 0; y < shot.height(); ++y)
           for (int x = 0; x < shot.width(); ++x)
             red += Near(shot.pixelColor(x, y), 255, 0, 0), note += shot.pixel(x, y) == qRgb(255, 255, 225);
         if (red == 0 || note < 200) return false;  // not painted yet
         SaveShot(GetPreviewWindow(), "metafile_preview_cut_short");
         EXPECT_TRUE(ShowFilePreview(key, pane()->m_list.Rows()[3]));
         return true;
       }},
      {"the TGA in the preview window: blue on the left, yellow on the right",
       [] {
         if (!GetPreviewWindow() || !GetPreviewWindow()->IsShowingContent()) return false;
         const QImage shot = GetPreviewWindow()->Page().m_picWnd.grab().toImage();
         const RECT drawn = GetPreviewWindow()->Page().m_picWnd.DrawnRect();
         const int y = (drawn.top + drawn.bottom) / 2, w = drawn.right - drawn.left;
         if (w <= 0 || !Near(shot.pixelColor(drawn.left + w / 4, y), 0, 0, 255) ||
             !Near(shot.pixelColor(drawn.right - w / 4, y), 255, 255, 0))
           return false;  // not painted yet
         SaveShot(GetPreviewWindow(), "tga_preview");
         GetPreviewWindow()->ShowWindow(SW_HIDE);
         return true;
       }},
      {"close the main window",
       [] {
         if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         ClickLater(&MainDlg()->m_btnClose);
         return true;
       },
       60000, false},
      {"SureQuit, Exit",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         ClickLater(&box->m_btnFirst);
         return true;
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}

// A copy of the program without its drawing helper (this executable's folder holds none): no
// helper from elsewhere is run and nothing is drawn in the program itself, the metafiles' cells
// keep their type's icon, and the preview says why there is no picture.
TEST_F(MetafileThumbs, WithoutTheHelperMetafilesShowTheIconAndSayWhy) {
  MakeImage();
  ASSERT_FALSE(HasFatalFailure());
  SetMetafileHelperForTest("");  // the program's own search
  EXPECT_EQ(MetafileHelperPath(), "");
  DWORD key = 0;
  const auto pane = RootPane;
  const auto asked = [&](int item) {
    auto guard = TheFileStore().Lock();
    const auto& rows = pane()->m_list.Rows();
    if (size_t(item) >= rows.size()) return false;
    const FileInfo* r = TheFileStore().ResolveEntry(key, rows[size_t(item)]);
    return r && (r->PreviewState() == PREVIEW_READY || r->PreviewState() == PREVIEW_NONE);
  };
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      RootInThumbnailsStep(key),
      {"the metafiles' thumbnails left to their icons",
       [&] {
         if (!asked(0) || !asked(1) || !asked(2)) return false;
         CPicListCtrl& thumbs = pane()->m_thumbs;
         thumbs.viewport()->repaint();
         const QImage shot = thumbs.viewport()->grab().toImage();
         const int columns = PicGridColumns(thumbs.viewport()->width());
         // No scene drawn in any cell: each shows the picture type's icon.
         for (int item : {0, 1, 2}) {
           const QRect cell = PicCellRect(item, columns, 0);
           int red = 0;
           for (int y = cell.top(); y < cell.bottom(); ++y)
             for (int x = cell.left(); x < cell.right(); ++x) red += Near(shot.pixelColor(x, y), 255, 0, 0);
           EXPECT_EQ(red, 0) << item;
         }
         SaveShot(MainDlg(), "metafile_thumbnails_without_helper");
         EXPECT_TRUE(ShowFilePreview(key, pane()->m_list.Rows()[1]));
         return true;
       }},
      {"the WMF's preview says why it shows no picture",
       [&] {
         if (!GetPreviewWindow() || !GetPreviewWindow()->IsShowingContent()) return false;
         CPicWnd& view = GetPreviewWindow()->Page().m_picWnd;
         if (view.Picture().NoteKey() != METAFILE_NO_HELPER_KEY) return false;  // not this one yet
         EXPECT_FALSE(view.Picture().IsValid());
         const QImage shot = view.grab().toImage();
         int text = 0;
         for (int y = 0; y < shot.height(); ++y)
           for (int x = 0; x < shot.width(); ++x) text += shot.pixel(x, y) != qRgb(255, 255, 255);
         if (text < 500) return false;  // not painted yet
         SaveShot(GetPreviewWindow(), "metafile_preview_without_helper");
         GetPreviewWindow()->ShowWindow(SW_HIDE);
         return true;
       }},
      {"close the main window",
       [] {
         if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         ClickLater(&MainDlg()->m_btnClose);
         return true;
       },
       60000, false},
      {"SureQuit, Exit",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         ClickLater(&box->m_btnFirst);
         return true;
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
  SetMetafileHelperForTest(VANTOMIR_METAFILE_HELPER);
}

// A drawing helper that hangs (it sleeps past every bound): the program ends it at its deadline,
// and the metafiles' cells and the preview say that drawing the picture took too long, rather
// than stay blank.
TEST_F(MetafileThumbs, AHelperThatHangsIsToldInTheCellsAndThePreview) {
  MakeImage();
  ASSERT_FALSE(HasFatalFailure());
  const std::string helper = m_dir / "sleeping-helper.sh";
  testsupport::WriteAll(helper, "#!/bin/sh\nexec sleep 100000\n");
  fs::permissions(helper, fs::perms::owner_all);
  SetMetafileHelperForTest(helper);
  DWORD key = 0;
  const auto toldInCell = [&](int item) {
    auto guard = TheFileStore().Lock();
    const auto& rows = RootPane()->m_list.Rows();
    if (size_t(item) >= rows.size()) return false;
    const FileInfo* r = TheFileStore().ResolveEntry(key, rows[size_t(item)]);
    if (!r || r->PreviewState() != PREVIEW_READY) return false;
    const PreviewBlobRef blob = FindThumb(ThumbKey{r->firstLba, r->size, r->typeId});
    // Looked up here: the language is loaded once the program runs.
    return blob && blob->kind == FT_TXT && blob->Text() == GetLangText(u"ThumbDrawTooLong");
  };
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      RootInThumbnailsStep(key),
      {"the metafiles' cells say the drawing took too long",
       [&] {
         if (!toldInCell(0) || !toldInCell(1) || !toldInCell(2)) return false;
         RootPane()->m_thumbs.viewport()->repaint();
         SaveShot(MainDlg(), "metafile_thumbnails_helper_hangs");
         EXPECT_TRUE(ShowFilePreview(key, RootPane()->m_list.Rows()[1]));
         return true;
       },
       300000, false},
      {"the WMF's preview says why it shows no picture",
       [&] {
         if (!GetPreviewWindow() || !GetPreviewWindow()->IsShowingContent()) return false;
         CPicWnd& view = GetPreviewWindow()->Page().m_picWnd;
         if (view.Picture().NoteKey() != METAFILE_TOO_LONG_KEY) return false;  // not drawn yet
         EXPECT_FALSE(view.Picture().IsValid());
         SaveShot(GetPreviewWindow(), "metafile_preview_helper_hangs");
         GetPreviewWindow()->ShowWindow(SW_HIDE);
         return true;
       },
       300000, false},
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
  SetMetafileHelperForTest(VANTOMIR_METAFILE_HELPER);
}
