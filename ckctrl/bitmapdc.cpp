/*
 * Loads pictures into memory surfaces and builds stretched copies of them. A CBitmapDC takes its
 * picture from a resource, from an in-memory skin image (BMP by signature, otherwise any format Qt
 * reads) or as a black blank. A CStretchDC keeps such a surface as its source, sets its margins
 * from the source size, and on Stretch cuts the requested size into nine parts with NineGrid,
 * draws them with DrawGrid and, when a key colour was set, flattens the see-through result back to
 * an opaque surface. CreateRegionFromBitmap turns every non-key pixel of a picture into a region
 * built from one-pixel-high runs.
 */
#include "ckctrl/bitmapdc.h"

#include <QPainter>
#include <QRegion>
#include <vector>

#include "ui/drawpic.h"
#include "ui/respictures.h"

BOOL CBitmapDC::LoadBitmap(UINT resourceId) {
  Release();
  QImage img;
  if (resourceId == 0 || !LoadResBitmap(resourceId, img)) return FALSE;
  SetImage(img);
  return TRUE;
}

BOOL CBitmapDC::LoadSkinImage(const SkinImage* image) {
  Release();
  if (!image || !image->data) return FALSE;
  QImage img;
  if (image->size >= 2 && image->data[0] == 'B' && image->data[1] == 'M') {
    if (!LoadBmpFromMem(img, image->data, image->size)) return FALSE;
  } else if (!img.loadFromData(image->data, int(image->size))) {
    return FALSE;
  }
  SetImage(img);
  return TRUE;
}

BOOL CBitmapDC::Create(int width, int height) {
  Release();
  if (width <= 0 || height <= 0) return FALSE;
  QImage img(width, height, QImage::Format_RGB32);
  if (img.isNull()) return FALSE;
  img.fill(Qt::black);
  SetImage(img);
  return TRUE;
}

void CBitmapDC::Release() { ReleaseImage(); }

void CStretchDC::SetMarginsFromSource() {
  // Margins sit just under half of each side, so only the middle one or two pixels of each axis
  // get stretched: a width of 21 gives 10 on each side and a 1-pixel centre, a width of 20 gives 9
  // and a 2-pixel centre, and a width of 1 gives 0.
  const int h = (m_source.GetWidth() - 1) / 2;
  const int v = (m_source.GetHeight() - 1) / 2;
  for (Margin m : {TL_CORNER_W, TR_CORNER_W, BL_CORNER_W, BR_CORNER_W, LEFT_EDGE_W, RIGHT_EDGE_W})
    m_margins[m] = h;
  for (Margin m : {TL_CORNER_H, BL_CORNER_H, TR_CORNER_H, BR_CORNER_H, TOP_EDGE_H, BOTTOM_EDGE_H})
    m_margins[m] = v;
}

BOOL CStretchDC::LoadBitmap(UINT resourceId) {
  // Release drops only the stretched copy; the source load releases the old source itself, so a
  // failed load leaves no source at all.
  Release();
  if (!m_source.LoadBitmap(resourceId)) return FALSE;
  SetMarginsFromSource();
  return TRUE;
}

BOOL CStretchDC::LoadSkinBitmap(const SkinImage* image) {
  Release();
  if (!m_source.LoadSkinImage(image)) return FALSE;
  SetMarginsFromSource();
  return TRUE;
}

BOOL CStretchDC::LoadSource(const QImage& picture) {
  Release();
  // The old source goes before the null check, so a null picture leaves the surface with no
  // source.
  m_source.Release();
  if (picture.isNull()) return FALSE;
  m_source.SetImage(picture);
  SetMarginsFromSource();
  return TRUE;
}

void CStretchDC::Release() { ReleaseImage(); }

namespace {

// Two fixed parts that must share total pixels: kept when they fit, else shrunk in proportion.
void FitPair(int a, int b, int total, int& fa, int& fb) {
  if (a + b <= total) {
    fa = a;
    fb = b;
  } else {
    // Shares total in the ratio of the two sizes, and the remainder goes to the second part so the
    // two sum exactly to total: a=10, b=10, total=15 gives 7 and 8. The a+b>0 check avoids
    // dividing by zero.
    fa = a + b > 0 ? total * a / (a + b) : 0;
    fb = total - fa;
  }
}

}  // namespace

void CStretchDC::SetKeyColor(COLORREF key) {
  m_keyed = true;
  m_key = key;
}

namespace {

struct GridPart {
  QRect dst, src;
};

// The nine parts of a stretched copy in drawing order (later parts win where two meet).
std::vector<GridPart> NineGrid(int cx, int cy, int W, int H, const int* m) {
  using M = CStretchDC;
  // Destination sizes of the fixed parts, so no two parts overlap and none leaves the copy.
  int tlw, trw, blw, brw, tlh, blh, trh, brh, teh, beh, lew, rew;
  // Each opposite pair is fitted on its own axis. For a 21x21 source with margins of 10 stretched
  // to 100x15, the heights become 7 and 8, so the centre and side edges get a height of 0 and are
  // skipped, and only the corners and the top and bottom edges are drawn.
  FitPair(m[M::TL_CORNER_W], m[M::TR_CORNER_W], cx, tlw, trw);
  FitPair(m[M::BL_CORNER_W], m[M::BR_CORNER_W], cx, blw, brw);
  FitPair(m[M::LEFT_EDGE_W], m[M::RIGHT_EDGE_W], cx, lew, rew);
  FitPair(m[M::TL_CORNER_H], m[M::BL_CORNER_H], cy, tlh, blh);
  FitPair(m[M::TR_CORNER_H], m[M::BR_CORNER_H], cy, trh, brh);
  FitPair(m[M::TOP_EDGE_H], m[M::BOTTOM_EDGE_H], cy, teh, beh);
  return {
      // Centre.
      {{lew, teh, cx - lew - rew, cy - teh - beh},
       {m[M::LEFT_EDGE_W], m[M::TOP_EDGE_H], W - m[M::LEFT_EDGE_W] - m[M::RIGHT_EDGE_W],
        H - m[M::TOP_EDGE_H] - m[M::BOTTOM_EDGE_H]}},
      // Left and right edges.
      {{0, tlh, lew, cy - tlh - blh}, {0, m[M::TL_CORNER_H], lew, H - m[M::TL_CORNER_H] - m[M::BL_CORNER_H]}},
      {{cx - rew, trh, rew, cy - trh - brh},
       {W - m[M::RIGHT_EDGE_W], m[M::TR_CORNER_H], rew, H - m[M::TR_CORNER_H] - m[M::BR_CORNER_H]}},
      // Bottom edge and bottom corners.
      {{blw, cy - beh, cx - blw - brw, beh},
       {m[M::BL_CORNER_W], H - m[M::BOTTOM_EDGE_H], W - m[M::BL_CORNER_W] - m[M::BR_CORNER_W], beh}},
      {{0, cy - blh, blw, blh}, {0, H - blh, blw, blh}},
      {{cx - brw, cy - brh, brw, brh}, {W - brw, H - brh, brw, brh}},
      // Top edge and top corners.
      {{tlw, 0, cx - tlw - trw, teh}, {m[M::TL_CORNER_W], 0, W - m[M::TL_CORNER_W] - m[M::TR_CORNER_W], teh}},
      {{0, 0, tlw, tlh}, {0, 0, tlw, tlh}},
      {{cx - trw, 0, trw, trh}, {W - trw, 0, trw, trh}},
  };
}

// Copies each part; a part whose size changes is scaled smoothly from a cropped copy, so the
// smoothing never samples pixels outside its source rectangle.
void DrawGrid(QImage& surface, const QImage& source, const std::vector<GridPart>& parts) {
  QPainter p(&surface);
  // Source mode replaces destination pixels, alpha included, instead of blending them over the
  // black fill; the keyed path depends on this to carry see-through pixels onto the surface.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  for (const GridPart& part : parts) {
    // An empty part, as when the fitted corners use up the whole size, is skipped.
    if (part.dst.isEmpty() || part.src.isEmpty()) continue;
    // A part of unchanged size, such as an unshrunk corner, is copied pixel for pixel with no
    // resampling.
    if (part.dst.size() == part.src.size()) {
      p.drawImage(part.dst.topLeft(), source, part.src);
      continue;
    }
    p.drawImage(part.dst.topLeft(), source.copy(part.src).scaled(part.dst.size(), Qt::IgnoreAspectRatio,
                                                                 Qt::SmoothTransformation));
  }
}

// An opaque surface again: what the stretch left mostly see-through is the key, the rest its
// own colour with none of the key mixed in.
QImage FlattenKeyed(const QImage& premultiplied, COLORREF key) {
  QImage out(premultiplied.size(), QImage::Format_RGB32);
  const QRgb keyRgb = qRgb(GetRValue(key), GetGValue(key), GetBValue(key));
  for (int y = 0; y < out.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(premultiplied.constScanLine(y));
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      line[x] = qAlpha(in[x]) < 128 ? keyRgb : (qUnpremultiply(in[x]) | 0xFF000000u);
  }
  return out;
}

}  // namespace

BOOL CStretchDC::Stretch(int cx, int cy) {
  // Releasing first means every failed return leaves no stretched copy.
  Release();
  if (cx <= 0 || cy <= 0 || m_source.IsEmpty()) return FALSE;
  const std::vector<GridPart> parts = NineGrid(cx, cy, m_source.GetWidth(), m_source.GetHeight(), m_margins);
  if (!m_keyed) {
    QImage surface(cx, cy, QImage::Format_RGB32);
    if (surface.isNull()) return FALSE;
    surface.fill(Qt::black);
    DrawGrid(surface, *m_source.Image(), parts);
    SetImage(surface);
    return TRUE;
  }
  // Keyed: stretch with the key see-through, so smoothing mixes colours only with colours.
  QImage surface(cx, cy, QImage::Format_ARGB32_Premultiplied);
  if (surface.isNull()) return FALSE;
  surface.fill(Qt::black);
  DrawGrid(surface, KeyedCopy(*m_source.Image(), m_key), parts);
  // The stored copy is RGB32 again, like the unkeyed path, with the key restored where the stretch
  // left pixels mostly see-through.
  SetImage(FlattenKeyed(surface, m_key));
  return TRUE;
}

BOOL CreateRegionFromBitmap(const QImage& picture, COLORREF key, QRegion& region) {
  if (picture.isNull()) return FALSE;
  // Conversion to RGB32 lets each pixel be read as one QRgb word; the low 24 bits are compared so
  // alpha plays no part.
  const QImage img =
      picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
  const QRgb keyRgb = qRgb(GetRValue(key), GetGValue(key), GetBValue(key)) & 0xFFFFFF;
  std::vector<QRect> rects;
  rects.reserve(size_t(img.height()));
  for (int y = 0; y < img.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    int runStart = -1;
    for (int x = 0; x < img.width(); ++x) {
      const bool opaque = (line[x] & 0xFFFFFF) != keyRgb;
      // A run opens at the first non-key pixel and closes at the next key pixel. For a row reading
      // key, A, A, key, A with width 5, this yields (1,y,2,1) and then (4,y,1,1) from the
      // end-of-row flush.
      if (opaque && runStart < 0) runStart = x;
      if (!opaque && runStart >= 0) {
        rects.emplace_back(runStart, y, x - runStart, 1);
        runStart = -1;
      }
    }
    if (runStart >= 0) rects.emplace_back(runStart, y, img.width() - runStart, 1);
  }
  QRegion r;
  // A picture that is entirely the key colour gives an empty region and still returns TRUE.
  if (!rects.empty()) r.setRects(rects.data(), int(rects.size()));
  region = r;
  return TRUE;
}
