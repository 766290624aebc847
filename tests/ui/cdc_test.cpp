// Drawing rules of the device context: edges, keys, stretching bounds and text placement.
#include "ui/cdc.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontMetrics>
#include <cstring>

#include "ui/drawpic.h"

namespace {

// EndPainter is called before every read so the image holds what was drawn; masking with 0xFFFFFF
// drops alpha so expectations are plain 0xRRGGBB values.
QRgb At(CDC& dc, int x, int y) {
  dc.EndPainter();
  return dc.Image()->pixel(x, y) & 0xFFFFFF;
}

// Gives the context a w×h RGB32 image filled with one colour, and returns dc so calls can be
// chained.
CDC& Surface(CDC& dc, int w, int h, QColor fill) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(fill);
  dc.SetImage(img);
  return dc;
}

}  // namespace

TEST(CdcTest, FrameRectAndLinesLeaveOutRightAndBottomEdges) {
  CDC dc;
  Surface(dc, 12, 12, Qt::white);
  // With MakeRect(2, 2, 8, 8), pixels (7,7) and (2,5) are painted but (8,8) is not, so the frame
  // covers rows and columns 2 to 7; (4,4) stays white because only the border is drawn.
  dc.FrameRect(MakeRect(2, 2, 8, 8), RGB(255, 0, 0));
  EXPECT_EQ(At(dc, 7, 7), 0xFF0000u);
  EXPECT_EQ(At(dc, 2, 5), 0xFF0000u);
  EXPECT_EQ(At(dc, 8, 8), 0xFFFFFFu);
  EXPECT_EQ(At(dc, 4, 4), 0xFFFFFFu);
  // This line runs from x 0 to x 5, yet x 4 is coloured and x 5 is not: the end point is left out.
  dc.DrawLine(0, 10, 5, 10, RGB(0, 0, 255));
  EXPECT_EQ(At(dc, 4, 10), 0x0000FFu);
  EXPECT_EQ(At(dc, 5, 10), 0xFFFFFFu);
}

TEST(CdcTest, TransparentBltLeavesKeyPixelsAndStretchesExactly) {
  CDC src;
  // The 4×2 source has key colour in columns 0 and 1 and green 200 in columns 2 and 3.
  Surface(src, 4, 2, QColor(255, 0, 255));
  src.FillSolidRect(2, 0, 2, 2, RGB(0, 200, 0));
  CDC dst;
  Surface(dst, 8, 4, QColor(0, 0, 255));
  // Stretching 4×2 to 8×4 doubles every pixel, so destination columns 0 to 3 come from key pixels
  // and columns 4 to 7 from green, with no blended border column.
  ASSERT_TRUE(dst.TransparentBlt(0, 0, 8, 4, &src, 0, 0, 4, 2, RGB(255, 0, 255)));
  EXPECT_EQ(At(dst, 1, 1), 0x0000FFu);  // key: destination shows through
  EXPECT_EQ(At(dst, 3, 3), 0x0000FFu);
  EXPECT_EQ(At(dst, 4, 0), 0x00C800u);
  EXPECT_EQ(At(dst, 7, 3), 0x00C800u);
}

// A skin's cut corners as rows of letters: K the key, other letters colours.
TEST(CdcTest, FilledKeyCopyPaintsKeyPixelsLikeTheirInnerNeighbours) {
  struct Case {
    const char *row, *filled;
  };
  const Case cases[] = {{"KKabcdKK", "aaabcddd"},  // corners on both ends
                        {"KaKbcKdK", "aabbccdd"},  // a key between colours takes the one towards the middle
                        {"abcdKKKK", "abcddddd"},  // the middle itself from its nearest colour
                        {"abcdefgh", "abcdefgh"},
                        {"KKKKKKKK", "KKKKKKKK"}};
  // The key is magenta, and every other letter maps to its own colour from its character code,
  // e.g. 'a' (97) gives (97, 194, 40).
  const auto colour = [](char c) { return c == 'K' ? qRgb(255, 0, 255) : qRgb(c, 2 * c % 256, 40); };
  for (const Case& c : cases) {
    const int w = int(std::strlen(c.row));
    QImage img(w, 1, QImage::Format_RGB32);
    for (int x = 0; x < w; ++x) img.setPixel(x, 0, colour(c.row[x]));
    // The copy must keep the size and be opaque everywhere, including the all-K row where the key
    // colour survives.
    const QImage out = FilledKeyCopy(img, RGB(255, 0, 255));
    ASSERT_EQ(out.size(), img.size());
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(out.pixel(x, 0), colour(c.filled[x])) << c.row << " at " << x;
      EXPECT_EQ(qAlpha(out.pixel(x, 0)), 255);
    }
  }
}

TEST(CdcTest, StretchBltSamplesOnlyItsSourceRectangle) {
  CDC src;
  // The source row is red, green, blue, and only the green middle pixel is the source rectangle.
  Surface(src, 3, 1, Qt::red);
  src.FillSolidRect(1, 0, 1, 1, RGB(0, 255, 0));
  src.FillSolidRect(2, 0, 1, 1, RGB(0, 0, 255));
  CDC dst;
  Surface(dst, 20, 4, Qt::black);
  // Columns 0, 10 and 19 of the 20-wide result are all green, so neither the red nor the blue
  // neighbour bleeds in at the edges.
  ASSERT_TRUE(dst.StretchBlt(0, 0, 20, 4, &src, 1, 0, 1, 1));
  for (int x : {0, 10, 19}) EXPECT_EQ(At(dst, x, 2), 0x00FF00u) << x;
  // A zero destination width makes the call fail.
  EXPECT_FALSE(dst.StretchBlt(0, 0, 0, 4, &src, 0, 0, 1, 1));
}

TEST(CdcTest, DrawTextRecordsPlacementAndMeasuresWithSelectedFont) {
  std::vector<TextDrawRecord> log;
  // The recorder is a static hook, so it is cleared before any ASSERT can return early and leave
  // it pointing at log after log goes out of scope.
  CDC::SetTextRecorder(&log);
  CDC dc;
  Surface(dc, 200, 40, Qt::white);
  CFont font;
  font.CreateFont(20, FW_NORMAL, u"MS Shell Dlg");
  dc.SelectObject(&font);
  dc.SetTextColor(0x303030);
  RECT r = MakeRect(5, 6, 150, 30);
  // This single call must produce exactly one record, carrying the rectangle, the selected text
  // colour and the font's cell height.
  dc.DrawText(u"Sample", &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
  CDC::SetTextRecorder(nullptr);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rect, r);
  EXPECT_EQ(log[0].color, 0x303030u);
  EXPECT_EQ(log[0].cellHeight, dc.GetTextHeight());
  RECT calc = MakeRect(0, 0, 0, 0);
  // With DT_CALCRECT the call returns the text height and sets calc.right to the measured width of
  // the string.
  EXPECT_EQ(dc.DrawText(u"Sample", &calc, DT_SINGLELINE | DT_CALCRECT), dc.GetTextHeight());
  EXPECT_EQ(calc.right, dc.GetTextExtent(u"Sample").cx);
}

TEST(CdcTest, CellFontsFitTheirWindowsCellHeight) {
  // For each cell height, ascent plus descent must lie within 3 pixels below it, e.g. cell 15
  // allows 12 to 15, and never above it.
  for (int cell : {15, 19, 21, 36}) {
    QFontMetrics fm(MakeCellFont(u"Microsoft YaHei", cell));
    const int h = fm.ascent() + fm.descent();
    EXPECT_LE(h, cell);
    EXPECT_GE(h, cell - 3) << cell;
  }
}

namespace {

// Serialises an image to a complete BMP file in memory through QBuffer.
std::vector<BYTE> EncodeBmp(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "BMP");
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

}  // namespace

TEST(DrawPicTest, LoadBmpFromMemRefusesShortOrForeignOrTruncatedBlocks) {
  QImage img(6, 5, QImage::Format_RGB32);
  img.fill(QColor(10, 20, 30));
  std::vector<BYTE> bmp = EncodeBmp(img);
  QImage out;
  // The intact file loads with its size and colour, so (10,20,30) reads back as 0x0A141E.
  ASSERT_TRUE(LoadBmpFromMem(out, bmp.data(), DWORD(bmp.size())));
  EXPECT_EQ(out.size(), QSize(6, 5));
  EXPECT_EQ(out.pixel(3, 3) & 0xFFFFFF, 0x0A141Eu);

  struct Case {
    const char* name;
    std::vector<BYTE> data;
  };
  std::vector<BYTE> foreign = bmp;
  foreign[0] = 'X';
  // Dropping the last 10 bytes cuts into the pixel rows.
  std::vector<BYTE> truncated(bmp.begin(), bmp.end() - 10);
  std::vector<BYTE> badOffset = bmp;
  // Bytes 10 and 11 are the low half of the little-endian pixel-data offset, and 0xFFFF there
  // points past the end of this small file.
  badOffset[10] = 0xFF;
  badOffset[11] = 0xFF;
  // The first 14 bytes are the file header alone, with no info header after it.
  const Case cases[] = {{"14 bytes", std::vector<BYTE>(bmp.begin(), bmp.begin() + 14)},
                        {"not BM", foreign},
                        {"pixels cut", truncated},
                        {"offset past end", badOffset}};
  for (const Case& c : cases) {
    // Each refusal must leave the target untouched, which the 1×1 size shows.
    QImage keep(1, 1, QImage::Format_RGB32);
    EXPECT_FALSE(LoadBmpFromMem(keep, c.data.data(), DWORD(c.data.size()))) << c.name;
    EXPECT_EQ(keep.size(), QSize(1, 1)) << c.name;
  }
}

namespace {
// These are globals because the lookup is a plain function pointer; SkinImage holds a pointer and
// a length, so the vectors must outlive every use.
std::vector<BYTE> g_png, g_bmp24;
SkinImage g_pngImage, g_bmpImage;
// Maps two fixed names to the test images; any other name is not found.
const SkinImage* TestLookup(const CString& path) {
  if (path == u"a.png") return &g_pngImage;
  if (path == u"b.bmp") return &g_bmpImage;
  return nullptr;
}
}  // namespace

TEST(DrawPicTest, SkinPicturesArePremultipliedWithTruncation) {
  QImage argb(2, 2, QImage::Format_ARGB32);
  // At alpha 128 each channel is expected to become half of its value, giving 100, 50 and 25.
  argb.fill(qRgba(200, 100, 50, 128));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  argb.save(&buffer, "PNG");
  g_png.assign(bytes.begin(), bytes.end());
  g_pngImage = SkinImage{g_png.data(), DWORD(g_png.size())};
  QImage rgb(2, 2, QImage::Format_RGB32);
  rgb.fill(QColor(200, 100, 50));
  g_bmp24 = EncodeBmp(rgb);
  g_bmpImage = SkinImage{g_bmp24.data(), DWORD(g_bmp24.size())};
  // The previous lookup is kept and restored at the end so later tests see the usual one.
  SkinImageLookup old = SetSkinImageLookup(&TestLookup);

  QImage out;
  ASSERT_TRUE(LoadSkinCImage(u"a.png", out));
  // pixel() would un-premultiply: read the raw bits.
  const QRgb raw = reinterpret_cast<const QRgb*>(out.constScanLine(0))[0];
  EXPECT_EQ(qRed(raw), 100);
  EXPECT_EQ(qGreen(raw), 50);
  EXPECT_EQ(qBlue(raw), 25);
  EXPECT_EQ(qAlpha(raw), 128);
  ASSERT_TRUE(LoadSkinCImage(u"b.bmp", out));
  EXPECT_EQ(out.pixel(1, 1) & 0xFFFFFF, 0xC86432u);
  EXPECT_FALSE(LoadSkinCImage(u"missing.bmp", out));

  CDC dc;
  Surface(dc, 4, 4, Qt::black);
  // Drawn at (1,1), the 2×2 picture covers (1..2, 1..2), so (2,2) takes its colour and (0,0) stays
  // black.
  DrawPic(&dc, &g_bmpImage, 1, 1);
  EXPECT_EQ(At(dc, 2, 2), 0xC86432u);
  EXPECT_EQ(At(dc, 0, 0), 0x000000u);
  SetSkinImageLookup(old);
}
