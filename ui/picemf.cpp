// Enhanced metafiles: the header's frame (in hundredths of a millimetre, on the reference
// device), then the records played onto the metafile canvas until the end-of-file record or the
// end of the bytes.
#include "ui/metafilecanvas.h"
#include "ui/picturecodecs.h"

namespace {

// The header must be at least 88 bytes because the decoder reads the reference device's size
// fields up to offset 87.
constexpr uint32_t kSignature = 0x464D4520;  // " EMF"
constexpr size_t kHeaderMin = 88;

QPointF Point32(MetaBytes r, size_t at) { return QPointF(r.S32(at), r.S32(at + 4)); }
QRectF Rect32(MetaBytes r, size_t at) { return QRectF(Point32(r, at), Point32(r, at + 8)); }

// `count` points from `at`, 16 or 32 bits each coordinate; false when they do not fit.
bool Points(MetaBytes r, size_t at, uint64_t count, bool wide, QPolygonF& out) {
  const size_t step = wide ? 8 : 4;
  // Checking count against r.n / step first keeps size_t(count) * step from overflowing; a count
  // of 0xFFFFFFFF with step 8 is refused here before any multiplication.
  if (count > r.n / step || !r.Has(at, size_t(count) * step)) return false;
  out.resize(qsizetype(count));
  for (size_t i = 0; i < count; ++i) {
    const size_t p = at + i * step;
    out[qsizetype(i)] = wide ? Point32(r, p) : QPointF(r.S16(p), r.S16(p + 2));
  }
  return true;
}

// The bytes [off, off + length) of a record, empty when they are not inside it.
MetaBytes Part(MetaBytes r, uint32_t off, uint32_t length) {
  return r.Has(off, length) ? MetaBytes{r.p + off, length} : MetaBytes{};
}

QString Utf16(MetaBytes r, size_t at, size_t chars) {
  // The count is capped at the whole UTF-16 units left after `at`, or 0 when `at` is outside the
  // record; with n = 50 and at = 40, at most 5 characters are read.
  chars = std::min(chars, r.Has(at, 0) ? (r.n - at) / 2 : 0);
  QString s(qsizetype(chars), Qt::Uninitialized);
  for (size_t i = 0; i < chars; ++i) s[qsizetype(i)] = QChar(r.U16(at + i * 2));
  return s;
}

MetaObject Font(MetaBytes r) {
  MetaObject o = MetaObject::Of(MetaObject::FONT);
  o.font.height = r.S32(12);
  o.font.escapement = r.S32(20);
  o.font.weight = r.S32(28);
  // The comma joins two assignments, and each flag byte counts only when it lies inside the
  // record.
  o.font.italic = r.Has(32, 1) && r.p[32], o.font.underline = r.Has(33, 1) && r.p[33];
  o.font.strikeOut = r.Has(34, 1) && r.p[34];
  // The face name is 32 UTF-16 units at offset 40, and the family is cut at its first NUL, or kept
  // whole when there is none.
  const QString face = Utf16(r, 40, 32);
  o.font.family = face.left(face.indexOf(QChar(0)) < 0 ? face.size() : face.indexOf(QChar(0)));
  return o;
}

bool PlayPoly(MetafileCanvas& c, uint32_t type, MetaBytes r) {
  // Types 85 to 91 are the 16-bit forms, and subtracting 83 maps them onto the 32-bit kinds 2 to
  // 8; type 87 becomes kind 4 and draws as a polyline with 4-byte points.
  const bool wide = type < 85;
  const uint32_t kind = wide ? type : type - 83;  // the 16-bit records follow the 32-bit order
  QPolygonF points;
  if (kind >= 2 && kind <= 6) {
    // The point count sits at 24, after the bounds rectangle. A record refused by Affords, or
    // whose points do not fit, still returns true, so it is consumed without drawing and no later
    // player tries it.
    if (!c.Affords(r.U32(24)) || !Points(r, 28, r.U32(24), wide, points)) return true;
    if (kind == 2 || kind == 5) c.PolyBezier(points, kind == 5);
    if (kind == 3) c.Polygon(points);
    if (kind == 4 || kind == 6) c.Polyline(points, kind == 6);
    return true;
  }
  if (kind != 7 && kind != 8) return false;
  const uint64_t polys = r.U32(24);
  // Bounding polys by r.n / 4 keeps the count table from overflowing, and the total point count at
  // 28 goes to Affords.
  if (polys > r.n / 4 || !c.Affords(r.U32(28))) return true;
  // The points begin after the per-polygon count table; with two polygons they start at 32 + 2 * 4
  // = 40.
  size_t at = 32 + size_t(polys) * 4;
  std::vector<QPolygonF> all;
  // Each polygon's points follow the previous ones, and the loop stops at the first one that does
  // not fit; wide counts 3 and 2 put the second polygon at 40 + 3 * 8 = 64.
  for (size_t i = 0; i < polys && Points(r, at, r.U32(32 + i * 4), wide, points); ++i) {
    at += size_t(points.size()) * (wide ? 8 : 4);
    if (kind == 7)
      c.Polyline(points, false);
    else
      all.push_back(points);
  }
  // PolyPolygon receives whatever polygons were read, even when the loop stopped early.
  if (kind == 8) c.PolyPolygon(all);
  return true;
}

// Returns true for the types it handles. Other types reach PlayPoly, which returns false for
// non-polygon types so the decoder's chain moves on.
bool PlayShape(MetafileCanvas& c, uint32_t type, MetaBytes r) {
  switch (type) {
    case 27:  // MOVETOEX
      c.MoveTo(Point32(r, 8));
      return true;
    case 54:  // LINETO
      c.LineTo(Point32(r, 8));
      return true;
    case 42:  // ELLIPSE
      c.Ellipse(Rect32(r, 8));
      return true;
    case 43:  // RECTANGLE
      c.Rectangle(Rect32(r, 8));
      return true;
    case 44:  // ROUNDRECT
      c.RoundRect(Rect32(r, 8), QSizeF(r.S32(24), r.S32(28)));
      return true;
    case 45:  // ARC, CHORD, PIE, ARCTO
    case 46:
    case 47:
    case 55: {
      // Types 45, 46 and 47 index this array by type - 45, and 55 uses ARC_TO. The rectangle is at
      // 8, the start point at 24 and the end point at 32.
      const MetafileCanvas::ArcKind kinds[] = {MetafileCanvas::ARC, MetafileCanvas::CHORD,
                                               MetafileCanvas::PIE};
      c.Arc(type == 55 ? MetafileCanvas::ARC_TO : kinds[type - 45], Rect32(r, 8), Point32(r, 24),
            Point32(r, 32));
      return true;
    }
    case 59:  // BEGINPATH
      c.BeginPath();
      return true;
    case 60:  // ENDPATH
      c.EndPath();
      return true;
    case 61:  // CLOSEFIGURE
      c.CloseFigure();
      return true;
    case 62:  // FILLPATH, STROKEANDFILLPATH, STROKEPATH
    case 63:
    case 64:
      // The first flag is set for 62 and 63, and the second for 63 and 64.
      c.DrawPath(type != 64, type != 62);
      return true;
    case 67:  // SELECTCLIPPATH (clipping is not kept), ABORTPATH
    case 68:
      c.AbortPath();
      return true;
    default:
      return PlayPoly(c, type, r);
  }
}

bool PlayTextAndBitmap(MetafileCanvas& c, uint32_t type, MetaBytes r) {
  switch (type) {
    case 83:    // EXTTEXTOUTA
    case 84: {  // EXTTEXTOUTW
      // The reference point is at 36. When bit 0x0002 of the options is set, the rectangle at 56
      // goes with the text; otherwise an empty one does.
      const uint32_t chars = r.U32(44), off = r.U32(48), options = r.U32(52);
      QString text;
      if (type == 84) {
        text = Utf16(r, off, chars);
      } else if (r.Has(off, chars)) {
        text = QString::fromLatin1(reinterpret_cast<const char*>(r.p + off), qsizetype(chars));
      }
      c.Text(Point32(r, 36), text, options & 0x0002 ? Rect32(r, 56) : QRectF());
      return true;
    }
    case 76:  // BITBLT; without a bitmap, a pattern block transfer
    case 77:  // STRETCHBLT
      if (r.U32(88) == 0) {
        c.PatternBlt(QRectF(r.S32(24), r.S32(28), r.S32(32), r.S32(36)), r.U32(40));
      } else {
        // StretchBlt carries its own source size at 100 and 104, while BitBlt's source has the
        // destination size at 32 and 36.
        const QRectF src = type == 77 ? QRectF(r.S32(44), r.S32(48), r.S32(100), r.S32(104))
                                      : QRectF(r.S32(44), r.S32(48), r.S32(32), r.S32(36));
        c.Dib(QRectF(r.S32(24), r.S32(28), r.S32(32), r.S32(36)), src, Part(r, r.U32(84), r.U32(88)),
              Part(r, r.U32(92), r.U32(96)), false, r.U32(40));
      }
      return true;
    case 80:  // SETDIBITSTODEVICE
      // The destination takes the source extents at 40 and 44, and a fixed raster operation is
      // passed.
      c.Dib(QRectF(r.S32(24), r.S32(28), r.S32(40), r.S32(44)),
            QRectF(r.S32(32), r.S32(36), r.S32(40), r.S32(44)), Part(r, r.U32(48), r.U32(52)),
            Part(r, r.U32(56), r.U32(60)), true, 0x00CC0020);
      return true;
    case 81:  // STRETCHDIBITS
      // The destination size is at 72 and 76, separate from the source size, and the raster
      // operation is at 68.
      c.Dib(QRectF(r.S32(24), r.S32(28), r.S32(72), r.S32(76)),
            QRectF(r.S32(32), r.S32(36), r.S32(40), r.S32(44)), Part(r, r.U32(48), r.U32(52)),
            Part(r, r.U32(56), r.U32(60)), true, r.U32(68));
      return true;
    default:
      return false;
  }
}

bool PlayObject(MetafileCanvas& c, uint32_t type, MetaBytes r) {
  switch (type) {
    case 37:  // SELECTOBJECT
      // The high bit marks a stock object, whose index is the rest of the value, so 0x80000005
      // selects stock object 5; any other value is a table slot.
      if (r.U32(8) & 0x80000000)
        c.SelectStockObject(r.U32(8) & 0x7FFFFFFF);
      else
        c.SelectObject(r.U32(8));
      return true;
    case 40:  // DELETEOBJECT
      c.DeleteObject(r.U32(8));
      return true;
    case 38:  // CREATEPEN
      c.PutObject(r.U32(8), MetaObject::Of(MetaPen(r.U32(12), r.S32(16), MetaColor(r.U32(24)))));
      return true;
    case 95: {  // EXTCREATEPEN: a cosmetic one is a pixel wide; a null brush draws nothing
      const uint32_t style = r.U32(28);
      // The width at 32 is used only when bit 0x10000 of the style is set; otherwise it is 0. A
      // brush style of 1 at 36 turns the pen off.
      QPen pen = MetaPen(style, style & 0x10000 ? r.U32(32) : 0, MetaColor(r.U32(40)));
      if (r.U32(36) == 1) pen.setStyle(Qt::NoPen);
      c.PutObject(r.U32(8), MetaObject::Of(pen));
      return true;
    }
    case 39:  // CREATEBRUSHINDIRECT
      c.PutObject(r.U32(8), MetaObject::Of(MetaBrush(r.U32(12), MetaColor(r.U32(16)), r.U32(20))));
      return true;
    case 82:  // EXTCREATEFONTINDIRECTW
      c.PutObject(r.U32(8), Font(r));
      return true;
    case 49:  // CREATEPALETTE, CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT: slots not drawn with
    case 93:
    case 94:
      // A placeholder fills the slot so that a later select or delete of it finds an object.
      c.PutObject(r.U32(8), MetaObject::Of(MetaObject::OTHER));
      return true;
    default:
      return false;
  }
}

QTransform Xform(MetaBytes r, size_t at) {
  // The six floats occupy offsets at through at + 23; MODIFYWORLDTRANSFORM's mode follows them at
  // 32.
  return QTransform(r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16), r.F32(at + 20));
}

bool PlayState(MetafileCanvas& c, uint32_t type, MetaBytes r) {
  MetaDc& dc = c.Dc();
  const QPointF p = Point32(r, 8);
  switch (type) {
    case 9:  // SETWINDOWEXTEX
      dc.winExt = QSizeF(p.x(), p.y());
      break;
    case 10:  // SETWINDOWORGEX
      dc.winOrg = p;
      break;
    case 11:  // SETVIEWPORTEXTEX
      dc.vpExt = QSizeF(p.x(), p.y());
      break;
    case 12:  // SETVIEWPORTORGEX
      dc.vpOrg = p;
      break;
    case 17:  // SETMAPMODE
      dc.mapMode = int(r.U32(8));
      break;
    case 35:  // SETWORLDTRANSFORM
      dc.world = Xform(r, 8);
      break;
    case 36: {  // MODIFYWORLDTRANSFORM
      const uint32_t mode = r.U32(32);
      const QTransform x = Xform(r, 8);
      // Mode 1 resets to identity, 2 applies x before the current transform, 3 applies it after, 4
      // replaces the transform, and any other mode leaves it unchanged.
      dc.world = mode == 1   ? QTransform()
                 : mode == 2 ? x * dc.world
                 : mode == 3 ? dc.world * x
                 : mode == 4 ? x
                             : dc.world;
      break;
    }
    case 33:  // SAVEDC
      c.SaveDc();
      return true;
    case 34:  // RESTOREDC
      c.RestoreDc(r.S32(8));
      return true;
    case 18:  // SETBKMODE
      dc.opaqueBk = r.U32(8) == 2;
      return true;
    case 19:  // SETPOLYFILLMODE
      dc.fillRule = r.U32(8) == 2 ? Qt::WindingFill : Qt::OddEvenFill;
      return true;
    case 22:  // SETTEXTALIGN
      dc.textAlign = r.U32(8);
      return true;
    case 24:  // SETTEXTCOLOR
      dc.textColor = MetaColor(r.U32(8));
      return true;
    case 25:  // SETBKCOLOR
      dc.bkColor = MetaColor(r.U32(8));
      return true;
    default:
      return PlayObject(c, type, r);
  }
  // Only the cases that break change the mapping, so only they rebuild the canvas transform; the
  // cases that return skip this.
  c.UpdateTransform();
  return true;
}

}  // namespace

bool DecodeEmfPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out,
                      const MetafilePixels& pixels) {
  const MetaBytes b{data, size};
  const uint32_t headerSize = b.U32(4);
  if (b.U32(0) != 1 || b.U32(40) != kSignature || headerSize < kHeaderMin || !b.Has(0, headerSize)) {
    out.error = "EMF: no header";
    return false;
  }
  // The reference device's pixels per millimetre map the frame onto the device units records use.
  const double devW = b.S32(72), devH = b.S32(76), mmW = b.S32(80), mmH = b.S32(84);
  // When any device size is missing or not positive, 96 dpi is assumed, which is about 3.78 units
  // per millimetre.
  const QSizeF perMm = devW > 0 && devH > 0 && mmW > 0 && mmH > 0 ? QSizeF(devW / mmW, devH / mmH)
                                                                  : QSizeF(96 / 25.4, 96 / 25.4);
  const QRectF frameMm = Rect32(b, 24).normalized();
  // The frame is divided by 100 to get millimetres, then scaled per axis; a 21000-wide frame at
  // 3.78 per mm is 793.7 units.
  QRectF frame(frameMm.x() / 100 * perMm.width(), frameMm.y() / 100 * perMm.height(),
               frameMm.width() / 100 * perMm.width(), frameMm.height() / 100 * perMm.height());
  // The natural size uses 96 dpi whatever the reference device is.
  QSizeF natural = frameMm.size() / 100 * (96 / 25.4);
  if (frame.isEmpty()) {  // no frame: the bounds, in device units, edges included
    // The bounds are inclusive, so 0..99 spans 100 units.
    frame = QRectF(Point32(b, 8), Point32(b, 16) + QPointF(1, 1));
    natural = frame.normalized().size();
  }
  MetafileCanvas canvas;
  canvas.SetDevicePerMm(perMm);
  if (!canvas.Begin(frame, natural, minSide, out.error, pixels)) return false;
  // The slot count is the 16-bit field at offset 56 of the header.
  canvas.SetObjectSlots(b.U16(56));
  bool ended = false;
  size_t at = headerSize;
  // The loop stops at the record cap, at the canvas budget, or when no 8-byte type and length
  // remain.
  for (uint64_t n = 0; n < METAFILE_MAX_RECORDS && !canvas.OverBudget() && b.Has(at, 8); ++n) {
    const uint32_t type = b.U32(at), length = b.U32(at + 4);
    // A bad length ends playback, and the picture is then marked partial because no end-of-file
    // record was seen.
    if (length < 8 || length % 4 || !b.Has(at, length)) break;
    if (type == 14) {  // EOF
      ended = true;
      break;
    }
    const MetaBytes r{data + at, length};
    if (!canvas.CountRecord()) break;
    // Each player returns false for types it does not know, so unknown records are skipped
    // silently.
    PlayShape(canvas, type, r) || PlayTextAndBitmap(canvas, type, r) || PlayState(canvas, type, r);
    at += length;
  }
  bool partial = false;
  out.image = canvas.Finish(partial);
  out.partial = partial || !ended;
  // A partial picture still counts as success as long as an image was produced.
  return !out.image.isNull();
}
