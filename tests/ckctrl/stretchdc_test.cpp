// Nine-grid stretching and regions cut by a key colour.
#include <gtest/gtest.h>

#include <QRegion>
#include <QWidget>

#include "ckctrl/bitmapdc.h"
#include "ckctrl/skinbase.h"
#include "testskin.h"

using testskin::Solid;

namespace {

// Four distinct corner quadrants around a grey cross.
QImage Quadrants(int w, int h) {
  // Starts all grey; with (w - 1) / 2 as the quadrant size an odd side leaves a one-pixel grey
  // cross: 5 x 5 gives 2 x 2 quadrants around row and column 2, and 21 x 21 gives 10 x 10
  // quadrants.
  QImage img = Solid(w, h, 0xFF808080);
  const int mw = (w - 1) / 2, mh = (h - 1) / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x < mw && y < mh) img.setPixel(x, y, 0xFFFF0000);
      if (x >= w - mw && y < mh) img.setPixel(x, y, 0xFF00FF00);
      if (x < mw && y >= h - mh) img.setPixel(x, y, 0xFF0000FF);
      if (x >= w - mw && y >= h - mh) img.setPixel(x, y, 0xFFFFFF00);
    }
  img.setPixel(0, 0, 0xFF400000);  // outer corner pixels mark the orientation
  img.setPixel(w - 1, 0, 0xFF004000);
  img.setPixel(0, h - 1, 0xFF000040);
  img.setPixel(w - 1, h - 1, 0xFF404000);
  return img;
}

// Drops alpha so the expectations compare RGB only.
QRgb Px(CStretchDC& dc, int x, int y) { return dc.Image()->pixel(x, y) & 0xFFFFFF; }

}  // namespace

TEST(StretchDcTest, MarginsCutThePictureThroughItsMiddle) {
  // Each margin of a square source is (side - 1) / 2: 1 and 2 give 0, 5 and 6 give 2, 41 gives 20,
  // so all four margins meet at the middle.
  const int cases[][2] = {{1, 0}, {2, 0}, {5, 2}, {6, 2}, {41, 20}};
  for (auto& c : cases) {
    CStretchDC dc;
    ASSERT_TRUE(dc.LoadSource(Solid(c[0], c[0], 0xFF000000)));
    for (int m = 0; m < CStretchDC::MARGIN_COUNT; ++m)
      EXPECT_EQ(dc.GetMargin(CStretchDC::Margin(m)), c[1]) << c[0];
  }
}

TEST(StretchDcTest, StretchFailsWithoutSizeOrSource) {
  CStretchDC dc;
  // Stretch fails with no source loaded, and with a zero size, which also leaves the result empty;
  // a small positive size such as 3 x 9 then succeeds.
  EXPECT_FALSE(dc.Stretch(10, 10));
  ASSERT_TRUE(dc.LoadSource(Solid(5, 5, 0xFF000000)));
  EXPECT_FALSE(dc.Stretch(0, 0));
  EXPECT_TRUE(dc.IsEmpty());
  EXPECT_TRUE(dc.Stretch(3, 9));
}

TEST(StretchDcTest, CornersStayUnscaledAndTheCrossFillsTheMiddle) {
  CStretchDC dc;
  ASSERT_TRUE(dc.LoadSource(Quadrants(5, 5)));
  // A 5 x 5 source has 2-pixel margins, so at 40 x 30 columns 0-1 and 38-39 and rows 0-1 and 28-29
  // are copied unscaled, and everything from (2, 2) to (37, 27) comes from the stretched grey
  // cross.
  ASSERT_TRUE(dc.Stretch(40, 30));
  EXPECT_EQ(Px(dc, 0, 0), 0x400000u);
  EXPECT_EQ(Px(dc, 1, 1), 0xFF0000u);
  EXPECT_EQ(Px(dc, 39, 0), 0x004000u);
  EXPECT_EQ(Px(dc, 38, 1), 0x00FF00u);
  EXPECT_EQ(Px(dc, 0, 29), 0x000040u);
  EXPECT_EQ(Px(dc, 39, 29), 0x404000u);
  EXPECT_EQ(Px(dc, 2, 2), 0x808080u);
  EXPECT_EQ(Px(dc, 20, 15), 0x808080u);
  EXPECT_EQ(Px(dc, 37, 27), 0x808080u);
}

TEST(StretchDcTest, TargetSmallerThanTwoCornersNeverMirrorsOrOverflows) {
  CStretchDC dc;
  ASSERT_TRUE(dc.LoadSource(Quadrants(21, 21)));  // corners 10 x 10
  // Each target is under 20, twice the 10-pixel corner, on at least one side, so the corners
  // cannot fit whole and must be cut.
  const int sizes[][2] = {{10, 6}, {7, 19}, {1, 1}, {19, 3}};
  for (auto& s : sizes) {
    ASSERT_TRUE(dc.Stretch(s[0], s[1]));
    const int w = s[0], h = s[1];
    EXPECT_EQ(dc.Image()->size(), QSize(w, h));
    // Each outer corner keeps its own outer pixel: nothing is flipped.
    if (w >= 2 && h >= 2) {
      EXPECT_EQ(Px(dc, 0, 0), 0x400000u) << w << "x" << h;
      EXPECT_EQ(Px(dc, w - 1, 0), 0x004000u) << w << "x" << h;
      EXPECT_EQ(Px(dc, 0, h - 1), 0x000040u) << w << "x" << h;
      EXPECT_EQ(Px(dc, w - 1, h - 1), 0x404000u) << w << "x" << h;
    }
    // Left-half pixels come from left quadrants, right-half from right ones.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // With w odd the middle column x = w / 2 belongs to neither half and stays unchecked; for
        // 7 x 19, columns 0-2 are left and 4-6 right.
        const QRgb p = Px(dc, x, y);
        if (x < w / 2 && y < h / 2) {
          EXPECT_TRUE(p == 0xFF0000u || p == 0x400000u) << x << "," << y;
        }
        if (x >= (w + 1) / 2 && y >= (h + 1) / 2) {
          EXPECT_TRUE(p == 0xFFFF00u || p == 0x404000u) << x << "," << y;
        }
      }
  }
}

TEST(RegionTest, KeyColourPixelsAreCutAway) {
  QImage img = Solid(8, 4, 0xFF102030);
  img.setPixel(0, 0, 0xFF00FF00);
  img.setPixel(7, 3, 0xFF00FF00);
  img.setPixel(3, 1, 0xFF00FF00);
  QRegion r;
  // 0x00FF00 is the key colour; the region keeps every pixel that is not exactly that colour.
  ASSERT_TRUE(CreateRegionFromBitmap(img, 0x00FF00, r));
  EXPECT_FALSE(r.contains(QPoint(0, 0)));
  EXPECT_FALSE(r.contains(QPoint(3, 1)));
  EXPECT_FALSE(r.contains(QPoint(7, 3)));
  EXPECT_TRUE(r.contains(QPoint(7, 0)));  // a run ending opaque reaches the full width
  EXPECT_TRUE(r.contains(QPoint(4, 1)));
  // With no key pixel the region is the whole 8 x 4 rectangle, so its xor with that rectangle is
  // empty.
  ASSERT_TRUE(CreateRegionFromBitmap(Solid(8, 4, 0xFF102030), 0x00FF00, r));
  EXPECT_TRUE(r.xored(QRegion(0, 0, 8, 4)).isEmpty());
  // A null image gives false.
  EXPECT_FALSE(CreateRegionFromBitmap(QImage(), 0x00FF00, r));
}

namespace {
// A CWnd without a skin, used as a child whose parent draws no skin background.
class PlainChild : public QWidget, public CWnd {
 public:
  explicit PlainChild(QWidget* parent) : QWidget(parent), CWnd(this) {}
};
}  // namespace

TEST(SkinBaseTest, CopyFromUnskinnedParentFailsAndCopyFontWithoutSourceDeletes) {
  QWidget parent;
  PlainChild child(&parent);
  CBitmapDC target;
  ASSERT_TRUE(target.Create(4, 4));
  target.FillSolidRect(0, 0, 4, 4, 0x123456);
  // Copying from a parent without a skin fails and leaves the target as filled; the colour's low
  // byte lands in the red channel, so 0x123456 reads back as 0x563412.
  EXPECT_FALSE(CopyParentBackground(&target, &child));
  target.EndPainter();
  EXPECT_EQ(target.Image()->pixel(2, 2) & 0xFFFFFF, 0x563412u);

  CFont source;
  source.CreateFont(21, FW_BOLD, u"MS Shell Dlg");
  CFont* copy = nullptr;
  // CopyFont allocates a copy with the same pixel size; a null source sets the copy pointer back
  // to nullptr and still returns true.
  ASSERT_TRUE(CopyFont(&source, &copy));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Font().pixelSize(), source.Font().pixelSize());
  EXPECT_TRUE(CopyFont(nullptr, &copy));
  EXPECT_EQ(copy, nullptr);
}
