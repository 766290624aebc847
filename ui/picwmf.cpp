// Windows metafiles, placeable and plain: the bounds from the placeable header (or, in a plain
// one, from its window records), then the records played onto the metafile canvas until the
// end-of-file record or the end of the bytes. Enhanced metafiles go to their own player.
#include <algorithm>
#include <cstring>

#include "ui/metafilecanvas.h"
#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kHeaderSize = 18;

// Calls play(function, parameters) for each record from `at` on; true when the end-of-file
// record ends them, false at a record that does not fit (or is too small to be one), at the end
// of the bytes or at the record cap.
template <class Play>
bool ForEachRecord(MetaBytes b, size_t at, Play play) {
  for (uint64_t n = 0; n < METAFILE_MAX_RECORDS; ++n) {
    if (!b.Has(at, 6)) return false;
    const uint64_t bytes = uint64_t(b.U32(at)) * 2;
    const uint16_t function = b.U16(at + 4);
    if (function == 0) return true;
    if (bytes < 6 || !b.Has(at, bytes)) return false;
    if (!play(function, MetaBytes{b.p + at + 6, size_t(bytes - 6)})) return true;
    at += bytes;
  }
  return false;
}

QPointF Point(MetaBytes r, size_t yAt) { return QPointF(r.S16(yAt + 2), r.S16(yAt)); }

// bottom, right, top, left: the order the records store a rectangle in.
QRectF Box(MetaBytes r, size_t at) {
  return QRectF(QPointF(r.S16(at + 6), r.S16(at + 4)), QPointF(r.S16(at + 2), r.S16(at)));
}

// `count` x, y pairs from `at`; false when they do not fit.
bool Points(MetaBytes r, size_t at, size_t count, QPolygonF& out) {
  if (!r.Has(at, count * 4)) return false;
  out.resize(qsizetype(count));
  for (size_t i = 0; i < count; ++i) out[qsizetype(i)] = QPointF(r.S16(at + i * 4), r.S16(at + i * 4 + 2));
  return true;
}

QString Latin1(MetaBytes r, size_t at, size_t count) {
  if (!r.Has(at, count)) count = r.n > at ? r.n - at : 0;
  const char* s = reinterpret_cast<const char*>(r.p + at);
  return QString::fromLatin1(s, qsizetype(strnlen(s, count)));
}

MetaObject Font(MetaBytes r) {
  MetaObject o = MetaObject::Of(MetaObject::FONT);
  o.font.height = r.S16(0);
  o.font.escapement = r.S16(4);
  o.font.weight = r.S16(8);
  o.font.italic = r.Has(10, 1) && r.p[10], o.font.underline = r.Has(11, 1) && r.p[11];
  o.font.strikeOut = r.Has(12, 1) && r.p[12];
  o.font.family = Latin1(r, 18, 32);
  return o;
}

// The records that draw shapes and lines; false when the function is not one of them.
bool PlayShape(MetafileCanvas& c, uint16_t function, MetaBytes r) {
  QPolygonF points;
  switch (function) {
    case 0x0214:  // MOVETO
      c.MoveTo(Point(r, 0));
      return true;
    case 0x0213:  // LINETO
      c.LineTo(Point(r, 0));
      return true;
    case 0x041B:  // RECTANGLE
      c.Rectangle(Box(r, 0));
      return true;
    case 0x061C:  // ROUNDRECT
      c.RoundRect(Box(r, 4), QSizeF(r.S16(2), r.S16(0)));
      return true;
    case 0x0418:  // ELLIPSE
      c.Ellipse(Box(r, 0));
      return true;
    case 0x0817:  // ARC
    case 0x081A:  // PIE
    case 0x0830:  // CHORD
      c.Arc(function == 0x0817   ? MetafileCanvas::ARC
            : function == 0x081A ? MetafileCanvas::PIE
                                 : MetafileCanvas::CHORD,
            Box(r, 8), Point(r, 4), Point(r, 0));
      return true;
    case 0x0325:  // POLYLINE
      if (c.Affords(r.U16(0)) && Points(r, 2, r.U16(0), points)) c.Polyline(points, false);
      return true;
    case 0x0324:  // POLYGON
      if (c.Affords(r.U16(0)) && Points(r, 2, r.U16(0), points)) c.Polygon(points);
      return true;
    case 0x0538: {  // POLYPOLYGON
      const size_t polygons = r.U16(0);
      size_t at = 2 + polygons * 2;
      std::vector<QPolygonF> all;
      for (size_t i = 0; i < polygons && Points(r, at, r.U16(2 + i * 2), points); ++i) {
        at += size_t(points.size()) * 4;
        all.push_back(points);
      }
      c.PolyPolygon(all);
      return true;
    }
    default:
      return false;
  }
}

// Text and bitmaps; false when the function is not one of them.
bool PlayTextAndBitmap(MetafileCanvas& c, uint16_t function, MetaBytes r) {
  auto dib = [&r](size_t at) { return MetaBytes{r.p + std::min(at, r.n), r.n - std::min(at, r.n)}; };
  switch (function) {
    case 0x0521: {  // TEXTOUT
      const size_t count = r.U16(0), at = 2 + (count + 1) / 2 * 2;
      c.Text(Point(r, at), Latin1(r, 2, count), QRectF());
      return true;
    }
    case 0x0A32: {  // EXTTEXTOUT
      const uint16_t options = r.U16(6);
      const bool hasRect = options & 0x0006;  // opaque or clipped
      const QRectF rect =
          hasRect ? QRectF(QPointF(r.S16(8), r.S16(10)), QPointF(r.S16(12), r.S16(14))) : QRectF();
      c.Text(Point(r, 0), Latin1(r, hasRect ? 16 : 8, r.U16(4)), options & 0x0002 ? rect : QRectF());
      return true;
    }
    case 0x061D:  // PATBLT
      c.PatternBlt(QRectF(r.S16(10), r.S16(8), r.S16(6), r.S16(4)), r.U32(0));
      return true;
    case 0x0F43:  // STRETCHDIB
      c.Dib(QRectF(r.S16(20), r.S16(18), r.S16(16), r.S16(14)),
            QRectF(r.S16(12), r.S16(10), r.S16(8), r.S16(6)), dib(22), {}, true, r.U32(0));
      return true;
    case 0x0B41:  // DIBSTRETCHBLT; without a bitmap, a pattern block transfer
      if (r.n == 22)
        c.PatternBlt(QRectF(r.S16(20), r.S16(18), r.S16(16), r.S16(14)), r.U32(0));
      else
        c.Dib(QRectF(r.S16(18), r.S16(16), r.S16(14), r.S16(12)),
              QRectF(r.S16(10), r.S16(8), r.S16(6), r.S16(4)), dib(20), {}, false, r.U32(0));
      return true;
    case 0x0940:  // DIBBITBLT; likewise
      if (r.n == 18)
        c.PatternBlt(QRectF(r.S16(16), r.S16(14), r.S16(12), r.S16(10)), r.U32(0));
      else
        c.Dib(QRectF(r.S16(14), r.S16(12), r.S16(10), r.S16(8)),
              QRectF(r.S16(6), r.S16(4), r.S16(10), r.S16(8)), dib(16), {}, false, r.U32(0));
      return true;
    case 0x0D33:  // SETDIBTODEV
      c.Dib(QRectF(r.S16(16), r.S16(14), r.S16(12), r.S16(10)),
            QRectF(r.S16(8), r.S16(6), r.S16(12), r.S16(10)), dib(18), {}, true, 0x00CC0020);
      return true;
    default:
      return false;
  }
}

// Records that make an object; false when the function is not one of them. A full table drops
// the new object: nothing is made for it.
bool PlayCreate(MetafileCanvas& c, uint16_t function, MetaBytes r) {
  static const uint16_t kCreates[] = {0x02FA, 0x02FC, 0x02FB, 0x0142, 0x01F9, 0x00F7, 0x06FF};
  if (std::find(std::begin(kCreates), std::end(kCreates), function) == std::end(kCreates)) return false;
  if (!c.CanAddObject()) return true;
  switch (function) {
    case 0x02FA:  // CREATEPENINDIRECT
      c.AddObject(MetaObject::Of(MetaPen(r.U16(0), r.S16(2), MetaColor(r.U32(6)))));
      return true;
    case 0x02FC:  // CREATEBRUSHINDIRECT
      c.AddObject(MetaObject::Of(MetaBrush(r.U16(0), MetaColor(r.U32(2)), r.U16(6))));
      return true;
    case 0x02FB:  // CREATEFONTINDIRECT
      c.AddObject(Font(r));
      return true;
    default:  // DIBCREATEPATTERNBRUSH, CREATEPATTERNBRUSH, CREATEPALETTE, CREATEREGION: not drawn
              // with, but each takes its slot
      c.AddObject(MetaObject::Of(MetaObject::OTHER));
      return true;
  }
}

// Objects and the device context's state; false when the function is not one of them.
bool PlayState(MetafileCanvas& c, uint16_t function, MetaBytes r) {
  MetaDc& dc = c.Dc();
  switch (function) {
    case 0x012D:  // SELECTOBJECT
      c.SelectObject(r.U16(0));
      return true;
    case 0x01F0:  // DELETEOBJECT
      c.DeleteObject(r.U16(0));
      return true;
    case 0x0201:  // SETBKCOLOR
      dc.bkColor = MetaColor(r.U32(0));
      return true;
    case 0x0102:  // SETBKMODE
      dc.opaqueBk = r.U16(0) == 2;
      return true;
    case 0x0106:  // SETPOLYFILLMODE
      dc.fillRule = r.U16(0) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
      return true;
    case 0x0209:  // SETTEXTCOLOR
      dc.textColor = MetaColor(r.U32(0));
      return true;
    case 0x012E:  // SETTEXTALIGN
      dc.textAlign = r.U16(0);
      return true;
    case 0x001E:  // SAVEDC
      c.SaveDc();
      return true;
    case 0x0127:  // RESTOREDC
      c.RestoreDc(r.S16(0));
      return true;
    default:
      return false;
  }
}

// The window/viewport mapping; false when the function is not one of its records.
bool PlayMapping(MetafileCanvas& c, uint16_t function, MetaBytes r) {
  MetaDc& dc = c.Dc();
  const QPointF p = Point(r, 0);
  switch (function) {
    case 0x0103:  // SETMAPMODE
      dc.mapMode = r.U16(0);
      break;
    case 0x020B:  // SETWINDOWORG
      dc.winOrg = p;
      break;
    case 0x020C:  // SETWINDOWEXT
      dc.winExt = QSizeF(p.x(), p.y());
      break;
    case 0x020D:  // SETVIEWPORTORG
      dc.vpOrg = p;
      break;
    case 0x020E:  // SETVIEWPORTEXT
      dc.vpExt = QSizeF(p.x(), p.y());
      break;
    case 0x020F:  // OFFSETWINDOWORG
      dc.winOrg += p;
      break;
    case 0x0410:  // SCALEWINDOWEXT
      if (r.S16(0) == 0 || r.S16(4) == 0) return true;
      dc.winExt = QSizeF(dc.winExt.width() * r.S16(6) / r.S16(4), dc.winExt.height() * r.S16(2) / r.S16(0));
      break;
    default:
      return false;
  }
  c.UpdateTransform();
  return true;
}

// A plain metafile's bounds: its first window origin and extent.
bool PlainFrame(MetaBytes b, size_t first, QRectF& frame) {
  QPointF org;
  bool haveExt = false;
  ForEachRecord(b, first, [&](uint16_t function, MetaBytes r) {
    if (function == 0x020B) org = Point(r, 0);
    if (function == 0x020C)
      frame = QRectF(QPointF(), QSizeF(Point(r, 0).x(), Point(r, 0).y())), haveExt = true;
    return !haveExt;
  });
  frame.moveTopLeft(org);
  return haveExt;
}

}  // namespace

bool DecodeWmfPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out,
                      const MetafilePixels& pixels) {
  const MetaBytes b{data, size};
  const bool placeable = b.U32(0) == kPlaceableKey;
  const size_t header = placeable ? kPlaceableSize : 0;
  const uint16_t type = b.U16(header);
  if (!b.Has(header, kHeaderSize) || (type != 1 && type != 2) || b.U16(header + 2) != 9) {
    out.error = "WMF: no header";
    return false;
  }
  const size_t first = header + kHeaderSize;
  QRectF frame;
  double unitsPerInch = 96;
  if (placeable) {
    frame = QRectF(QPointF(b.S16(6), b.S16(8)), QPointF(b.S16(10), b.S16(12)));
    unitsPerInch = b.U16(14) ? b.U16(14) : 1440;
  } else if (!PlainFrame(b, first, frame)) {
    out.error = "WMF: no bounds";
    return false;
  }
  MetafileCanvas canvas;
  const QSizeF natural = frame.normalized().size() * (96 / unitsPerInch);
  if (!canvas.Begin(frame, natural, minSide, out.error, pixels)) return false;
  canvas.SetDevicePerMm(QSizeF(unitsPerInch / 25.4, unitsPerInch / 25.4));
  canvas.SetObjectSlots(b.U16(header + 10));
  // The frame is the window at first, mapped onto the picture; the window records then change it.
  MetaDc& dc = canvas.Dc();
  dc.mapMode = MM_ANISOTROPIC;
  dc.winOrg = dc.vpOrg = frame.topLeft();
  dc.winExt = dc.vpExt = frame.size();
  canvas.UpdateTransform();
  const bool ended = ForEachRecord(b, first, [&canvas](uint16_t function, MetaBytes r) {
    if (!canvas.CountRecord()) return false;
    PlayShape(canvas, function, r) || PlayTextAndBitmap(canvas, function, r) ||
        PlayCreate(canvas, function, r) || PlayState(canvas, function, r) || PlayMapping(canvas, function, r);
    return !canvas.OverBudget();
  });
  bool partial = false;
  out.image = canvas.Finish(partial);
  out.partial = partial || !ended;
  return !out.image.isNull();
}

bool DecodeMetafilePicture(const uint8_t* data, size_t size, int minSide, PictureResult& out,
                           const MetafilePixels& pixels) {
  if (size >= 44 && std::memcmp(data + 41, "EMF", 3) == 0)
    return DecodeEmfPicture(data, size, minSide, out, pixels);
  return DecodeWmfPicture(data, size, minSide, out, pixels);
}
