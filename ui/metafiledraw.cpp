// The metafile canvas's drawing: shapes, text and bitmaps in logical units, each counted against
// the painting budget before it is drawn.
#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "ui/metafilecanvas.h"
#include "ui/metafileclip.h"
#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

// The length of a path's lines, in picture pixels.
double Length(const QPainterPath& path) {
  double length = 0;
  for (int i = 1; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i), from = path.elementAt(i - 1);
    if (!e.isMoveTo()) length += std::hypot(e.x - from.x, e.y - from.y);
  }
  return length;
}

// The angle, as QPainterPath wants it, of the ellipse's point on the ray from its centre to p.
double ArcAngle(const QRectF& box, QPointF p) {
  const QPointF c = box.center();
  return std::atan2(-(p.y() - c.y()) / (box.height() / 2), (p.x() - c.x()) / (box.width() / 2)) * 180 / M_PI;
}

// Where a DIB's bits start after its header and colour table.
size_t DibBitsOffset(MetaBytes dib) {
  const uint32_t headerSize = dib.U32(0);
  if (headerSize == 12) {
    const uint16_t bpp = dib.U16(10);
    return 12 + (bpp <= 8 ? size_t(3) << bpp : 0);
  }
  const uint16_t bpp = dib.U16(14);
  const uint32_t compression = dib.U32(16);
  const uint32_t used = dib.U32(32);
  size_t colours = used ? std::min<uint32_t>(used, 256) : (bpp <= 8 ? size_t(1) << bpp : 0);
  const size_t masks =
      headerSize == 40 && (compression == 3 || compression == 6) ? (compression == 3 ? 12 : 16) : 0;
  return size_t(headerSize) + masks + colours * 4;
}

// How a block transfer's raster operation puts the source over the picture; false for those that
// do not use the source.
bool RopMode(uint32_t rop, QPainter::CompositionMode& mode) {
  switch (rop) {
    case 0x00CC0020:  // SRCCOPY
    case 0x00C000CA:  // MERGECOPY
      mode = QPainter::CompositionMode_SourceOver;
      return true;
    case 0x00EE0086:  // SRCPAINT
      mode = QPainter::RasterOp_SourceOrDestination;
      return true;
    case 0x008800C6:  // SRCAND
      mode = QPainter::RasterOp_SourceAndDestination;
      return true;
    case 0x00660046:  // SRCINVERT
      mode = QPainter::RasterOp_SourceXorDestination;
      return true;
    case 0x00330008:  // NOTSRCCOPY
      mode = QPainter::RasterOp_NotSource;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool MetafileCanvas::Spend(uint64_t work) {
  if (m_stopped || work > METAFILE_MAX_WORK - m_work) {
    m_stopped = true;
    return false;
  }
  m_work += work;
  return true;
}

bool MetafileCanvas::Count(const QRectF& logical) {
  if (!m_transformOk || m_stopped || !m_painter) return false;
  const QRectF dev = m_full.mapRect(logical).adjusted(-1, -1, 1, 1) & QRectF(m_image.rect());
  const bool inside = dev.isValid();
  return Spend(1 + (inside ? uint64_t(dev.width() * dev.height()) : 0)) && inside;
}

QPen MetafileCanvas::EffectivePen() const {
  QPen pen = m_dc.pen;
  if (pen.style() == Qt::NoPen) return pen;
  // A device pixel at least, as the format's own drawing does.
  if (pen.widthF() * std::sqrt(std::abs(m_full.determinant())) < 1) pen.setWidthF(0);
  return pen;
}

double MetafileCanvas::PenPixels(const QPen& pen) const {
  const double px = pen.widthF() * std::sqrt(std::abs(m_full.determinant()));
  // Wider than twice the picture's diagonal, a pen covers all of it wherever it touches it.
  const double most = 2 * std::hypot(double(m_image.width()), double(m_image.height())) + 2;
  return std::isfinite(px) ? std::min(px, most) : most;
}

void MetafileCanvas::Paint(const QPainterPath& path, bool fill, bool stroke) {
  if (!m_transformOk || m_stopped || !m_painter) return;
  QPen pen = stroke ? EffectivePen() : QPen(Qt::NoPen);
  const bool stroked = pen.style() != Qt::NoPen;
  const bool filled = fill && m_dc.brush.style() != Qt::NoBrush;
  if (!filled && !stroked) {
    Spend(1 + uint64_t(path.elementCount()));
    return;
  }
  if (!Affords(size_t(path.elementCount()))) return;
  // The outline in picture pixels (curves flattened), cut to the picture: what is far outside it
  // never reaches the rasterizer. A pen is cut a pen's width out, where its joins end.
  const double penPx = stroked ? std::max(1.0, PenPixels(pen)) : 0;
  if (stroked && pen.widthF() > 0) pen.setWidthF(penPx);
  const QRectF picture(m_image.rect());
  // A shape whose box misses the picture costs its reading only.
  const QRectF box =
      m_full.mapRect(path.controlPointRect()).adjusted(-penPx - 2, -penPx - 2, penPx + 2, penPx + 2);
  if (!(box & picture).isValid()) {
    Spend(1 + uint64_t(path.elementCount()));
    return;
  }
  const QList<QPolygonF> outlines = path.toSubpathPolygons(m_full);
  QPainterPath area, lines;
  if (filled) {
    area = ClipFillOutlines(outlines, picture.adjusted(-2, -2, 2, 2));
    area.setFillRule(path.fillRule());
  }
  if (stroked)
    lines = ClipStrokeLines(outlines, picture.adjusted(-penPx - 2, -penPx - 2, penPx + 2, penPx + 2));
  if (area.isEmpty() && lines.isEmpty()) {
    Spend(1 + uint64_t(path.elementCount()));
    return;
  }
  // What is left costs its edges and the part of the picture it covers. The child's CPU limit
  // bounds whatever that leaves out of account (many edges across every row, say).
  const QRectF dev = (area.controlPointRect() | lines.controlPointRect())
                         .adjusted(-penPx - 1, -penPx - 1, penPx + 1, penPx + 1) &
                     picture;
  double work = double(area.elementCount() + lines.elementCount()) * double(METAFILE_WORK_PER_EDGE) +
                (dev.isValid() ? dev.width() * dev.height() : 0);
  // The shortest period of the dash styles: a dot and its gap, two pen widths. Dashing a line
  // far longer than the picture costs more than it shows.
  if (stroked && pen.style() != Qt::SolidLine) {
    const double dashes = Length(lines) / (2 * penPx);
    if (dashes > METAFILE_MAX_DASHES)
      pen.setStyle(Qt::SolidLine);
    else
      work += dashes * double(METAFILE_WORK_PER_DASH);
  }
  if (!Spend(work < double(METAFILE_MAX_WORK) ? uint64_t(work) : METAFILE_MAX_WORK + 1)) return;
  m_painter->setTransform(QTransform());
  m_painter->setBackgroundMode(m_dc.opaqueBk ? Qt::OpaqueMode : Qt::TransparentMode);
  m_painter->setBackground(m_dc.bkColor);
  if (!area.isEmpty()) {
    m_painter->setPen(Qt::NoPen);
    m_painter->setBrush(m_dc.brush);
    m_painter->drawPath(area);
  }
  if (!lines.isEmpty()) {
    m_painter->setPen(pen);
    m_painter->setBrush(Qt::NoBrush);
    for (const QPainterPath& piece : SplitPath(lines, METAFILE_STROKE_PIECE)) m_painter->drawPath(piece);
  }
  m_painter->setTransform(m_full);
}

void MetafileCanvas::Emit(const QPainterPath& path, bool closed, bool connect) {
  if (!m_inPath) return Paint(path, closed, true);
  if (m_path.elementCount() + path.elementCount() > METAFILE_MAX_PATH_ELEMENTS) {
    m_stopped = true;
    return;
  }
  if (connect && !m_path.isEmpty() && m_path.currentPosition() == path.elementAt(0))
    m_path.connectPath(path);
  else
    m_path.addPath(path);
}

void MetafileCanvas::MoveTo(QPointF p) {
  m_dc.cur = p;
  if (m_inPath) m_path.moveTo(p);
}

void MetafileCanvas::LineTo(QPointF p) {
  QPainterPath path(m_dc.cur);
  path.lineTo(p);
  Emit(path, false, true);
  m_dc.cur = p;
}

bool MetafileCanvas::Affords(size_t edges) {
  if (!m_stopped && (edges > size_t(METAFILE_MAX_PATH_ELEMENTS) ||
                     double(edges) * double(METAFILE_WORK_PER_EDGE) > double(METAFILE_MAX_WORK - m_work)))
    m_stopped = true;
  return !m_stopped;
}

void MetafileCanvas::Polyline(const QPolygonF& points, bool fromCurrent) {
  if (points.isEmpty() || !Affords(size_t(points.size()))) return;
  QPainterPath path(fromCurrent ? m_dc.cur : points[0]);
  for (qsizetype i = fromCurrent ? 0 : 1; i < points.size(); ++i) path.lineTo(points[i]);
  Emit(path, false, fromCurrent);
  if (fromCurrent) m_dc.cur = points.back();
}

void MetafileCanvas::PolyBezier(const QPolygonF& points, bool fromCurrent) {
  const qsizetype first = fromCurrent ? 0 : 1;
  if (points.size() < first + 3 || !Affords(size_t(points.size()))) return;
  QPainterPath path(fromCurrent ? m_dc.cur : points[0]);
  for (qsizetype i = first; i + 2 < points.size(); i += 3)
    path.cubicTo(points[i], points[i + 1], points[i + 2]);
  Emit(path, false, fromCurrent);
  if (fromCurrent) m_dc.cur = path.currentPosition();
}

void MetafileCanvas::Polygon(const QPolygonF& points) { PolyPolygon({points}); }

void MetafileCanvas::PolyPolygon(const std::vector<QPolygonF>& polygons) {
  size_t points = 0;
  for (const QPolygonF& p : polygons) points += size_t(p.size());
  if (!Affords(points)) return;
  QPainterPath path;
  path.setFillRule(m_dc.fillRule);
  for (const QPolygonF& p : polygons)
    if (p.size() >= 2) {
      path.addPolygon(p);
      path.closeSubpath();
    }
  if (!path.isEmpty()) Emit(path, true, false);
}

void MetafileCanvas::Rectangle(QRectF r) {
  QPainterPath path;
  path.addRect(r.normalized());
  Emit(path, true, false);
}

void MetafileCanvas::RoundRect(QRectF r, QSizeF corner) {
  QPainterPath path;
  path.addRoundedRect(r.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
  Emit(path, true, false);
}

void MetafileCanvas::Ellipse(QRectF r) {
  QPainterPath path;
  path.addEllipse(r.normalized());
  Emit(path, true, false);
}

void MetafileCanvas::Arc(ArcKind kind, QRectF box, QPointF start, QPointF end) {
  box = box.normalized();
  if (!(box.width() > 0 && box.height() > 0)) return;
  const double from = ArcAngle(box, start);
  double sweep = ArcAngle(box, end) - from;
  if (sweep <= 0) sweep += 360;  // counter-clockwise, a whole turn when both ends meet
  QPainterPath path;
  if (kind == PIE)
    path.moveTo(box.center());
  else if (kind == ARC_TO)
    path.moveTo(m_dc.cur);
  else
    path.arcMoveTo(box, from);
  path.arcTo(box, from, sweep);
  if (kind == PIE || kind == CHORD) path.closeSubpath();
  Emit(path, kind == PIE || kind == CHORD, kind == ARC_TO);
  if (kind == ARC_TO) m_dc.cur = path.currentPosition();
}

void MetafileCanvas::PatternBlt(QRectF r, uint32_t rop) {
  QBrush brush;
  if (rop == 0x00F00021)  // PATCOPY
    brush = m_dc.brush;
  else if (rop == 0x00000042 || rop == 0x00FF0062)  // BLACKNESS, WHITENESS
    brush = QBrush(rop == 0x00000042 ? Qt::black : Qt::white);
  else
    return;
  r = r.normalized();
  if (!Count(r)) return;
  m_painter->fillRect(r, brush);
}

void MetafileCanvas::Text(QPointF at, const QString& textIn, QRectF opaqueRect) {
  if (!opaqueRect.isEmpty() && Count(opaqueRect.normalized()))
    m_painter->fillRect(opaqueRect.normalized(), m_dc.bkColor);
  const QString text = textIn.left(METAFILE_MAX_TEXT_CHARS);
  // Fonts need the window system's application object; without one (a command-line caller) the
  // text is left out rather than stopping the program.
  if (text.isEmpty() || !m_transformOk || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return;
  const bool updateCp = m_dc.textAlign & 1;
  if (updateCp) at = m_dc.cur;
  // Text stands upright in the picture whatever the mapping: drawn in picture pixels.
  const MetaFont& f = m_dc.font;
  const double yScale = std::hypot(m_full.m21(), m_full.m22());
  double px = f.height == 0 ? 12 : std::abs(f.height) * yScale * (f.height > 0 ? 0.8 : 1);
  // A glyph higher than twice the picture shows no more of itself.
  px = std::min(px, 2.0 * std::max(m_image.width(), m_image.height()));
  if (!Spend(uint64_t(text.size()) * METAFILE_WORK_PER_CHAR)) return;
  if (px < 1 || !std::isfinite(px)) return;
  QFont font(f.family);
  font.setPixelSize(int(px));
  font.setWeight(QFont::Weight(std::clamp(f.weight == 0 ? 400 : f.weight, 100, 900)));
  font.setItalic(f.italic), font.setUnderline(f.underline), font.setStrikeOut(f.strikeOut);
  const QFontMetricsF metrics(font, &m_image);
  const double width = metrics.horizontalAdvance(text);
  const uint32_t horizontal = m_dc.textAlign & 6, vertical = m_dc.textAlign & 24;
  const double x = horizontal == 6 ? -width / 2 : horizontal == 2 ? -width : 0;
  const double y = vertical == 24 ? 0 : vertical == 8 ? -metrics.descent() : metrics.ascent();
  QTransform place = QTransform().rotate(-double(f.escapement) / 10) *
                     QTransform::fromTranslate(m_full.map(at).x(), m_full.map(at).y());
  const QRectF box(x, y - metrics.ascent(), width, metrics.height());
  if (Count(m_full.inverted().mapRect(place.mapRect(box)))) {
    // Only the characters that can reach the picture are laid out and drawn: the picture's
    // span along the line, a widest glyph either side.
    const QRectF seen = place.inverted().mapRect(QRectF(m_image.rect()));
    const double margin = metrics.maxWidth() + px;
    qsizetype first = 0, last = text.size();
    double left = x, run = x;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (run < seen.left() - margin) first = i + 1, left = run + metrics.horizontalAdvance(text[i]);
      if (run > seen.right() + margin) {
        last = i;
        break;
      }
      run += metrics.horizontalAdvance(text[i]);
    }
    m_painter->setTransform(place);
    if (m_dc.opaqueBk) m_painter->fillRect(box & seen.adjusted(-1, -1, 1, 1), m_dc.bkColor);
    m_painter->setBackgroundMode(Qt::TransparentMode);  // the box above is the text's background
    m_painter->setFont(font);
    m_painter->setPen(m_dc.textColor);
    if (first < last) m_painter->drawText(QPointF(left, y), text.mid(first, last - first));
    m_painter->setTransform(m_full);
  }
  if (updateCp) m_dc.cur = m_full.inverted().map(place.map(QPointF(x + width, 0)));
}

void MetafileCanvas::Dib(QRectF dest, QRectF src, MetaBytes dib, MetaBytes bits, bool srcFromBottom,
                         uint32_t rop) {
  QPainter::CompositionMode mode;
  if (!RopMode(rop, mode)) return;
  const uint32_t headerSize = dib.U32(0);
  if (headerSize != 12 && (headerSize < 40 || !dib.Has(0, 40))) return;
  const int64_t w = headerSize == 12 ? dib.U16(4) : dib.S32(4);
  const int64_t h = headerSize == 12 ? dib.S16(6) : dib.S32(8);
  const uint64_t pixels = uint64_t(std::abs(w)) * uint64_t(std::abs(h));
  if (w <= 0 || h == 0 || pixels > METAFILE_MAX_BITMAP_PIXELS - m_bitmapPixels) {
    m_stopped = m_stopped || (w > 0 && h != 0);  // a bitmap left out: the picture is partial
    return;
  }
  m_bitmapPixels += pixels;
  if (!Spend(pixels) || !Count(dest.normalized())) return;
  // A BMP file around the bitmap for the BMP reader.
  const size_t offset = 14 + (bits.p ? dib.n : std::min(dib.n, DibBitsOffset(dib)));
  std::vector<uint8_t> file(14 + dib.n + bits.n);
  const uint32_t fileSize = uint32_t(std::min<size_t>(file.size(), UINT32_MAX));
  const uint8_t head[14] = {'B',
                            'M',
                            uint8_t(fileSize),
                            uint8_t(fileSize >> 8),
                            uint8_t(fileSize >> 16),
                            uint8_t(fileSize >> 24),
                            0,
                            0,
                            0,
                            0,
                            uint8_t(offset),
                            uint8_t(offset >> 8),
                            uint8_t(offset >> 16),
                            uint8_t(offset >> 24)};
  std::copy(head, head + 14, file.begin());
  std::copy(dib.p, dib.p + dib.n, file.begin() + 14);
  if (bits.n) std::copy(bits.p, bits.p + bits.n, file.begin() + 14 + ptrdiff_t(dib.n));
  PictureResult decoded;
  if (!DecodeQtPicture(file.data(), file.size(), PICTURE_BMP, decoded)) return;
  QImage image = std::move(decoded.image);
  if (src.width() != 0 && src.height() != 0) {
    src = src.normalized();
    if (srcFromBottom && h > 0) src.moveTop(image.height() - src.bottom());
    const QRect part = src.toAlignedRect() & image.rect();
    if (part.isEmpty()) return;
    if (part != image.rect()) image = image.copy(part);
  }
  image = image.mirrored(dest.width() < 0, dest.height() < 0);
  // Only the bitmap's part that lands on the picture is stretched: the picture, mapped back onto
  // the destination, a source pixel more around it.
  dest = dest.normalized();
  const QRectF seen = m_full.inverted().mapRect(QRectF(m_image.rect())) & dest;
  if (seen.isEmpty()) return;
  const double sx = image.width() / dest.width(), sy = image.height() / dest.height();
  const QRect part = QRectF((seen.left() - dest.left()) * sx, (seen.top() - dest.top()) * sy,
                            seen.width() * sx, seen.height() * sy)
                         .toAlignedRect()
                         .adjusted(-1, -1, 1, 1) &
                     image.rect();
  if (part.isEmpty()) return;
  const QRectF target(dest.left() + part.left() / sx, dest.top() + part.top() / sy, part.width() / sx,
                      part.height() / sy);
  m_painter->setCompositionMode(mode);
  m_painter->drawImage(target, part == image.rect() ? image : image.copy(part));
  m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}
