// The thumbnail list: its grid maths and icon cache as tables, and over a real scan of a FAT32
// image with JPEG pictures the pane's thumbnail mode showing the pictures the preview worker
// made, each ready thumbnail repainting its own cell.
#include <gtest/gtest.h>

#include <QImage>

#include "ckctrl/piclist.h"
#include "ckctrl/previewworker.h"
#include "ckctrl/sysicon.h"
#include "resultscanfixture.h"
#include "ui/cmenu.h"

using namespace resulttest;

namespace {

std::vector<std::string> g_iconAsked;
QImage CountingProvider(const CString& ext, int size) {
  g_iconAsked.push_back(ext.ToUtf8());
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(Qt::gray);
  return img;
}

}  // namespace

TEST(PicListGridTest, CellsVisibleRangeAndPlacement) {
  EXPECT_EQ(PicGridColumns(0), 1);
  EXPECT_EQ(PicGridColumns(125), 1);
  EXPECT_EQ(PicGridColumns(378), 3);
  EXPECT_EQ(PicCellRect(4, 3, 0), QRect(126, 150, 126, 150));
  EXPECT_EQ(PicCellRect(4, 3, 100), QRect(126, 50, 126, 150));
  const struct {
    int count, columns, scrollY, height, first, end;
  } ranges[] = {
      {10, 3, 0, 300, 0, 6},     // two whole rows
      {10, 3, 0, 301, 0, 9},     // a pixel of the third row counts
      {10, 3, 150, 150, 3, 6},   // scrolled by one row
      {10, 3, 149, 2, 0, 6},     // straddling rows 0 and 1
      {10, 3, 450, 400, 9, 10},  // the last, partly filled row
      {0, 3, 0, 300, 0, 0},
  };
  for (const auto& r : ranges) {
    const auto [first, end] = PicVisibleRange(r.count, r.columns, r.scrollY, r.height);
    EXPECT_EQ(first, r.first) << r.scrollY << "/" << r.height;
    EXPECT_EQ(end, r.end) << r.scrollY << "/" << r.height;
  }
  // A 118 x 39 thumbnail is centred in the 120 x 120 box at (x + 3, y).
  EXPECT_EQ(PicThumbOrigin(100, 200, 118, 39), QPoint(104, 240));
  EXPECT_EQ(PicThumbOrigin(0, 0, 48, 48), QPoint(39, 36));
  EXPECT_EQ(PicCheckRect(0, 0), QRect(7, 124, 16, 16));
}

TEST(SysIconTest, OneLookUpPerExtensionAndLinksTakeTheDefault) {
  g_iconAsked.clear();
  CSysIcon icons(&CountingProvider);
  const QImage* txt = &icons.FileIcon(u"a.TXT");
  EXPECT_EQ(&icons.FileIcon(u"b.txt"), txt);
  const QImage* plain = &icons.FileIcon(u"README");
  EXPECT_EQ(&icons.FileIcon(u"shortcut.LNK"), plain);
  EXPECT_EQ(&icons.FileIcon(nullptr), plain);
  icons.FileIcon(u"photo.jpg");
  EXPECT_EQ(icons.CachedCount(), 2u);
  EXPECT_EQ(g_iconAsked, (std::vector<std::string>{".txt", "", ".jpg"}));
  EXPECT_EQ(icons.FileIcon(u"a.txt").width(), SYS_ICON_SIZE);
}

TEST_F(ResultPageE2e, ThumbnailModeShowsThePicturesOfTheScan) {
  const std::string img = MakeImage();
  // Two pictures: red with a blue bar and plain green, as a camera would store them.
  const struct {
    const char* name;
    QColor colour;
  } pictures[] = {{"red.jpg", QColor(220, 30, 30)}, {"green.jpg", QColor(30, 200, 40)}};
  for (const auto& pic : pictures) {
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(pic.colour);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 600; ++x) picture.setPixel(x, y, qRgb(20, 20, 200));
    const fs::path local = dir_ / pic.name;
    ASSERT_TRUE(picture.save(QString::fromStdString(local.string()), "JPEG", 90));
    ASSERT_TRUE(testsupport::FatCopy(img, {local.string()}, std::string("pics/") + pic.name));
  }
  ASSERT_TRUE(StartPreviewWorker());
  CHostDlg host;
  CFdrexDlg page(&host);
  StartScan(host, page, img);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForResults(page));

  // Thumbnails are the start mode; the list-mode button switches back and forth.
  CFdrDlg& pane = page.Pane(0);
  EXPECT_TRUE(pane.IsThumbMode());
  EXPECT_FALSE(page.m_btnThumbMode.IsWindowEnabled());
  EXPECT_TRUE(pane.m_thumbs.isVisible());
  EXPECT_FALSE(pane.m_list.isVisible());
  page.SendMessage(WM_COMMAND, 1113);
  EXPECT_FALSE(pane.IsThumbMode());
  EXPECT_TRUE(pane.m_list.isVisible());
  page.SendMessage(WM_COMMAND, 1114);
  EXPECT_TRUE(pane.IsThumbMode());

  DWORD key = 0;
  CExplorerTreeCtrl& tree = pane.m_tree;
  HTREEITEM volume = VolumeRoot(tree, &key);
  ASSERT_NE(volume, nullptr);
  tree.Expand(volume, TVE_EXPAND);
  HTREEITEM pics = ChildNamed(tree, volume, "pics");
  ASSERT_NE(pics, nullptr);
  CPicListCtrl& thumbs = pane.m_thumbs;
  thumbs.TakeRepaintCount();
  tree.SelectItem(pics);
  Pump();
  ASSERT_EQ(thumbs.GetItemCount(), 3);  // green.jpg, holiday.dat, red.jpg by name
  EXPECT_EQ(thumbs.GetItemText(0), u"green.jpg");
  EXPECT_EQ(thumbs.GetItemText(2), u"red.jpg");

  // Drawing asks for the thumbnails; each ready one repaints its own cell.
  thumbs.viewport()->repaint();
  const auto ready = [&](int item) {
    auto guard = TheFileStore().Lock();
    const FileInfo* r = TheFileStore().ResolveEntry(key, pane.m_list.Rows()[size_t(item)]);
    return r && r->PreviewState() == PREVIEW_READY;
  };
  ASSERT_TRUE(PumpUntil([&] { return ready(0) && ready(2); }));
  // Each ready picture repaints the list once the event loop has handed it over.
  int repaints = 0;
  EXPECT_TRUE(PumpUntil([&] { return (repaints += thumbs.TakeRepaintCount()) >= 2; }));
  const QImage shot = thumbs.viewport()->grab().toImage();
  // A 600 x 400 picture becomes 118 x 78, centred: the box's middle is the picture's colour,
  // its top rows the blue bar.
  for (int item : {0, 2}) {
    const QRect cell = PicCellRect(item, PicGridColumns(thumbs.viewport()->width()), 0);
    const QColor mid = shot.pixelColor(cell.left() + 63, cell.top() + 70);
    const QColor bar = shot.pixelColor(cell.left() + 63, cell.top() + 24);
    const QColor want = pictures[item == 0 ? 1 : 0].colour;
    EXPECT_LT(std::abs(mid.red() - want.red()) + std::abs(mid.green() - want.green()), 40) << item;
    EXPECT_GT(bar.blue(), 150) << item;
    EXPECT_LT(bar.red(), 80) << item;
  }
  // The file without a picture keeps its type icon: no picture colour in its box.
  const QRect other = PicCellRect(1, PicGridColumns(thumbs.viewport()->width()), 0);
  EXPECT_NE(shot.pixelColor(other.left() + 63, other.top() + 70), pictures[0].colour);
  Shot(&host, "result-thumbnails.png");

  // A check in the cell's check picture reaches the store and the detail list.
  const QRect check =
      PicCheckRect(PicCellRect(2, PicGridColumns(thumbs.viewport()->width()), 0).topLeft().x(),
                   PicCellRect(2, PicGridColumns(thumbs.viewport()->width()), 0).top());
  Click(thumbs.viewport(), check.center());
  Pump();
  EXPECT_TRUE(pane.m_list.GetCheck(2));
  EXPECT_EQ(page.GetCheckedCount(), 1u);
  // A double-click on a picture asks for its preview.
  std::vector<DWORD> previewed;
  pane.m_list.m_onPreview = [&](DWORD k, DWORD i) {
    EXPECT_EQ(k, key);
    previewed.push_back(i);
    return true;
  };
  const QPoint middle = PicCellRect(0, PicGridColumns(thumbs.viewport()->width()), 0).center();
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(middle),
                  thumbs.viewport()->mapToGlobal(QPointF(middle)), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(thumbs.viewport(), &dbl);
  EXPECT_EQ(previewed, (std::vector<DWORD>{pane.m_list.Rows()[0]}));
  // The keyboard: Home, Right and Space check the second cell; End stops at the last.
  thumbs.setFocus();
  for (int key : {Qt::Key_Home, Qt::Key_Right, Qt::Key_Space}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&thumbs, &press);
  }
  EXPECT_EQ(thumbs.GetCurrentItem(), 1);
  EXPECT_TRUE(pane.m_list.GetCheck(1));
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QApplication::sendEvent(&thumbs, &end);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(&thumbs, &right);
  EXPECT_EQ(thumbs.GetCurrentItem(), 2);
  // A caption too long for its cell tells its whole text when hovered; one that fits tells nothing.
  const QPoint caption = PicCellRect(0, PicGridColumns(thumbs.viewport()->width()), 0).topLeft() +
                         QPoint(PIC_CAPTION_X + 10, PIC_BOX + 10);
  EXPECT_TRUE(thumbs.CutTextAt(caption).IsEmpty());
  const CString longName = u"a green picture with a name longer than its cell.jpg";
  ASSERT_TRUE(TheFileStore().RenameFile(key, pane.m_list.Rows()[0], longName));
  EXPECT_EQ(thumbs.CutTextAt(caption), longName);
  // "ShowDetail" from the cell's menu is the list mode.
  thumbs.OnContextCommand(0, 1235);
  EXPECT_FALSE(pane.IsThumbMode());
  StopPreviewWorkerThread();
  host.page = nullptr;
}
