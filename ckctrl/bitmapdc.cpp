#include "ckctrl/bitmapdc.h"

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
  const int h = (m_source.GetWidth() - 1) / 2;
  const int v = (m_source.GetHeight() - 1) / 2;
  for (Margin m : {TL_CORNER_W, TR_CORNER_W, BL_CORNER_W, BR_CORNER_W, LEFT_EDGE_W, RIGHT_EDGE_W})
    m_margins[m] = h;
  for (Margin m : {TL_CORNER_H, BL_CORNER_H, TR_CORNER_H, BR_CORNER_H, TOP_EDGE_H, BOTTOM_EDGE_H})
    m_margins[m] = v;
}

BOOL CStretchDC::LoadBitmap(UINT resourceId) {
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
    fa = a + b > 0 ? total * a / (a + b) : 0;
    fb = total - fa;
  }
}

}  // namespace

BOOL CStretchDC::Stretch(int cx, int cy) {
  Release();
  if (cx <= 0 || cy <= 0 || m_source.IsEmpty()) return FALSE;
  QImage surface(cx, cy, QImage::Format_RGB32);
  if (surface.isNull()) return FALSE;
  surface.fill(Qt::black);
  SetImage(surface);

  const int W = m_source.GetWidth();
  const int H = m_source.GetHeight();
  const int* m = m_margins;
  // Destination sizes of the fixed parts, so no two parts overlap and none leaves the copy.
  int tlw, trw, blw, brw, tlh, blh, trh, brh, teh, beh, lew, rew;
  FitPair(m[TL_CORNER_W], m[TR_CORNER_W], cx, tlw, trw);
  FitPair(m[BL_CORNER_W], m[BR_CORNER_W], cx, blw, brw);
  FitPair(m[LEFT_EDGE_W], m[RIGHT_EDGE_W], cx, lew, rew);
  FitPair(m[TL_CORNER_H], m[BL_CORNER_H], cy, tlh, blh);
  FitPair(m[TR_CORNER_H], m[BR_CORNER_H], cy, trh, brh);
  FitPair(m[TOP_EDGE_H], m[BOTTOM_EDGE_H], cy, teh, beh);

  const CDC* src = &m_source;
  // Centre.
  StretchBlt(lew, teh, cx - lew - rew, cy - teh - beh, src, m[LEFT_EDGE_W], m[TOP_EDGE_H],
             W - m[LEFT_EDGE_W] - m[RIGHT_EDGE_W], H - m[TOP_EDGE_H] - m[BOTTOM_EDGE_H]);
  // Left and right edges.
  StretchBlt(0, tlh, lew, cy - tlh - blh, src, 0, m[TL_CORNER_H], lew, H - m[TL_CORNER_H] - m[BL_CORNER_H]);
  StretchBlt(cx - rew, trh, rew, cy - trh - brh, src, W - m[RIGHT_EDGE_W], m[TR_CORNER_H], rew,
             H - m[TR_CORNER_H] - m[BR_CORNER_H]);
  // Bottom edge and bottom corners.
  StretchBlt(blw, cy - beh, cx - blw - brw, beh, src, m[BL_CORNER_W], H - m[BOTTOM_EDGE_H],
             W - m[BL_CORNER_W] - m[BR_CORNER_W], beh);
  BitBlt(0, cy - blh, blw, blh, src, 0, H - blh);
  BitBlt(cx - brw, cy - brh, brw, brh, src, W - brw, H - brh);
  // Top edge and top corners.
  StretchBlt(tlw, 0, cx - tlw - trw, teh, src, m[TL_CORNER_W], 0, W - m[TL_CORNER_W] - m[TR_CORNER_W], teh);
  BitBlt(0, 0, tlw, tlh, src, 0, 0);
  BitBlt(cx - trw, 0, trw, trh, src, W - trw, 0);
  EndPainter();
  return TRUE;
}

BOOL CreateRegionFromBitmap(const QImage& picture, COLORREF key, QRegion& region) {
  if (picture.isNull()) return FALSE;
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
      if (opaque && runStart < 0) runStart = x;
      if (!opaque && runStart >= 0) {
        rects.emplace_back(runStart, y, x - runStart, 1);
        runStart = -1;
      }
    }
    if (runStart >= 0) rects.emplace_back(runStart, y, img.width() - runStart, 1);
  }
  QRegion r;
  if (!rects.empty()) r.setRects(rects.data(), int(rects.size()));
  region = r;
  return TRUE;
}
