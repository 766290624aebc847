/*
 * Turns metafile records into a bounded QImage drawn with QPainter. Begin sizes the picture, fills
 * it white and sets up the painter; the record players then change the device-context state, the
 * object table and any open path, and Finish ends the painter and hands the image back. The
 * painter's transform combines three parts: the world transform, the logical-to-device mapping and
 * the device-to-picture scale. UpdateTransform must run whenever any of them changes. Saved
 * contexts and object slots are capped, and the free slots are kept in a set so the first free one
 * is found in one step.
 */
#include "ui/metafilecanvas.h"

#include <algorithm>
#include <cmath>

namespace {

// All nine entries must be finite, because a NaN or infinity coming from a record's extents or
// world transform would make any painter transform meaningless.
bool Finite(const QTransform& t) {
  for (double v : {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()})
    if (!std::isfinite(v)) return false;
  return true;
}

// Logical to device units by the map mode, the window and the viewport.
QTransform LogicalToDevice(const MetaDc& dc, QSizeF devicePerMm) {
  double sx = 1, sy = 1;
  switch (dc.mapMode) {
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
      // A zero window extent would divide by zero, so this returns an all-zero matrix;
      // UpdateTransform then finds it not invertible and does not apply it.
      if (dc.winExt.width() == 0 || dc.winExt.height() == 0) return QTransform(0, 0, 0, 0, 0, 0);
      sx = dc.vpExt.width() / dc.winExt.width();
      sy = dc.vpExt.height() / dc.winExt.height();
      // Both axes take the smaller magnitude but keep their own signs, so sx = 2 and sy = -0.5
      // both become 0.5 in size: 0.5 and -0.5.
      if (dc.mapMode == MM_ISOTROPIC) {
        const double m = std::min(std::abs(sx), std::abs(sy));
        sx = std::copysign(m, sx), sy = std::copysign(m, sy);
      }
      break;
    case MM_LOMETRIC:
    case MM_HIMETRIC:
    case MM_LOENGLISH:
    case MM_HIENGLISH:
    case MM_TWIPS: {
      // Logical units per millimetre, indexed in the enum's order from MM_LOMETRIC to MM_TWIPS.
      static const double kUnitsPerMm[] = {10, 100, 100 / 25.4, 1000 / 25.4, 1440 / 25.4};
      const double units = kUnitsPerMm[dc.mapMode - MM_LOMETRIC];
      sx = devicePerMm.width() / units, sy = -devicePerMm.height() / units;  // y grows upwards
      break;
    }
    // MM_TEXT and unknown modes keep scale 1, so only the origins move points.
    default:
      break;
  }
  // The window origin is moved to zero, the result is scaled, and then the viewport origin is
  // added, in that order.
  return QTransform::fromTranslate(-dc.winOrg.x(), -dc.winOrg.y()) * QTransform::fromScale(sx, sy) *
         QTransform::fromTranslate(dc.vpOrg.x(), dc.vpOrg.y());
}

// The sides of the picture: the natural size, or a thumbnail's, within the caps.
QSize PictureSide(QSizeF natural, double aspect, int minSide) {
  // Without a natural width the picture starts at 256 wide, with its height taken from the aspect.
  double w = natural.width() > 0 ? natural.width() : 256;
  double h = w / aspect;
  // A thumbnail's shorter side becomes minSide, which may enlarge it; otherwise the picture is
  // only shrunk. For example, 3200x800 gives a scale of 1600/3200 = 0.5, so 1600x400.
  const double scale =
      minSide > 0 ? minSide / std::min(w, h) : std::min(1.0, METAFILE_PREVIEW_SIDE / std::max(w, h));
  w *= scale, h *= scale;
  if (w > PICTURE_MAX_SIDE) h *= PICTURE_MAX_SIDE / w, w = PICTURE_MAX_SIDE;
  if (h > PICTURE_MAX_SIDE) w *= PICTURE_MAX_SIDE / h, h = PICTURE_MAX_SIDE;
  // A uniform square-root factor brings the area under the cap without changing the aspect.
  if (w * h > double(METAFILE_MAX_CANVAS_PIXELS)) {
    const double f = std::sqrt(double(METAFILE_MAX_CANVAS_PIXELS) / (w * h));
    w *= f, h *= f;
  }
  // Each side is at least one pixel.
  return QSize(std::max(1, int(std::lround(w))), std::max(1, int(std::lround(h))));
}

}  // namespace

QPen MetaPen(uint32_t style, double width, QColor color) {
  static const Qt::PenStyle kStyles[] = {Qt::SolidLine,      Qt::DashLine, Qt::DotLine,  Qt::DashDotLine,
                                         Qt::DashDotDotLine, Qt::NoPen,    Qt::SolidLine};
  // The low nibble indexes the line styles; a value past the table's end is drawn solid.
  const uint32_t line = style & 0x0F;
  QPen pen(color, std::max(0.0, width), line < std::size(kStyles) ? kStyles[line] : Qt::SolidLine);
  const uint32_t cap = style & 0x0F00, join = style & 0xF000;
  pen.setCapStyle(cap == 0x100 ? Qt::SquareCap : cap == 0x200 ? Qt::FlatCap : Qt::RoundCap);
  pen.setJoinStyle(join == 0x1000 ? Qt::BevelJoin : join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
  return pen;
}

QBrush MetaBrush(uint32_t style, QColor color, uint32_t hatch) {
  static const Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                            Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
  // Style 1 has no brush, style 2 is hatched by its index, and any other style is the plain
  // colour.
  if (style == 1) return QBrush(Qt::NoBrush);  // BS_NULL
  if (style == 2 && hatch < std::size(kHatches)) return QBrush(color, kHatches[hatch]);
  return QBrush(color);  // solid, and the patterns drawn as their colour
}

bool MetafileCanvas::Begin(const QRectF& frameIn, QSizeF naturalPx, int minSide, std::string& error,
                           const MetafilePixels& pixels) {
  // Normalising lets flipped bounds with a negative width or height still pass; the negated test
  // below also rejects NaN.
  const QRectF frame = frameIn.normalized();
  if (!(frame.width() > 0 && frame.height() > 0) || !std::isfinite(frame.width()) ||
      !std::isfinite(frame.height())) {
    error = "metafile: empty bounds";
    return false;
  }
  const QSize side = PictureSide(naturalPx, frame.width() / frame.height(), minSide);
  if (pixels) {
    // The callback's buffer is used with a stride of four bytes a pixel; a null return leaves
    // m_image null, which is reported below.
    uint8_t* at = pixels(side.width(), side.height());
    if (at) m_image = QImage(at, side.width(), side.height(), side.width() * 4, QImage::Format_RGB32);
  } else {
    m_image = QImage(side, QImage::Format_RGB32);
  }
  if (m_image.isNull()) {
    error = "metafile: no memory for the picture";
    return false;
  }
  m_image.fill(Qt::white);
  m_frame = frame;
  m_toImage = QTransform::fromTranslate(-frame.x(), -frame.y()) *
              QTransform::fromScale(side.width() / frame.width(), side.height() / frame.height());
  m_painter = std::make_unique<QPainter>(&m_image);
  m_painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                            QPainter::TextAntialiasing);
  UpdateTransform();
  return true;
}

QImage MetafileCanvas::Finish(bool& partial) {
  if (m_painter) m_painter->end();
  m_painter.reset();
  partial = m_stopped;
  return std::move(m_image);
}

void MetafileCanvas::UpdateTransform() {
  // World is applied first, then the mapping, then the scale to the picture.
  m_full = m_dc.world * LogicalToDevice(m_dc, m_devicePerMm) * m_toImage;
  m_transformOk = Finite(m_full) && m_full.isInvertible();
  // When the result is unusable, the painter keeps its previous transform.
  if (m_painter && m_transformOk) m_painter->setTransform(m_full);
}

void MetafileCanvas::SetObjectSlots(size_t n) {
  // Every slot starts free, up to the cap.
  m_objects.assign(std::min(n, METAFILE_MAX_OBJECTS), MetaObject{});
  m_freeSlots.clear();
  for (size_t i = 0; i < m_objects.size(); ++i) m_freeSlots.insert(m_freeSlots.end(), uint32_t(i));
}

void MetafileCanvas::AddObject(MetaObject o) {
  // The first free slot in one step, not by a walk over the table: a file of many objects in a
  // full table would otherwise cost the table's size for each. The step is counted like any work.
  if (!Spend(1)) return;
  // When the budget is spent, the object is not stored.
  if (!m_freeSlots.empty()) {
    m_objects[*m_freeSlots.begin()] = std::move(o);
    m_freeSlots.erase(m_freeSlots.begin());
    return;
  }
  // More objects than the header said: the next slot is where a larger table would put it.
  if (m_objects.size() < METAFILE_MAX_OBJECTS) m_objects.push_back(std::move(o));
}

void MetafileCanvas::PutObject(uint32_t index, MetaObject o) {
  if (index >= METAFILE_MAX_OBJECTS) return;
  // Slots skipped over by a large index become free, so a later AddObject can fill them.
  for (size_t i = m_objects.size(); i < index; ++i) m_freeSlots.insert(m_freeSlots.end(), uint32_t(i));
  if (index >= m_objects.size()) m_objects.resize(index + 1);
  m_freeSlots.erase(index);
  m_objects[index] = std::move(o);
}

void MetafileCanvas::SelectObject(uint32_t index) {
  // An index out of range is ignored, and NONE or OTHER objects change nothing.
  if (index >= m_objects.size()) return;
  const MetaObject& o = m_objects[index];
  if (o.kind == MetaObject::PEN) m_dc.pen = o.pen;
  if (o.kind == MetaObject::BRUSH) m_dc.brush = o.brush;
  if (o.kind == MetaObject::FONT) m_dc.font = o.font;
}

void MetafileCanvas::SelectStockObject(uint32_t stock) {
  // Stock objects 0 to 4 are brushes running from white to black.
  static const int kGrey[] = {255, 192, 128, 64, 0};
  if (stock <= 4) m_dc.brush = QBrush(QColor(kGrey[stock], kGrey[stock], kGrey[stock]));
  if (stock == 5) m_dc.brush = QBrush(Qt::NoBrush);
  if (stock == 6 || stock == 7) m_dc.pen = QPen(stock == 6 ? Qt::white : Qt::black, 0);
  if (stock == 8) m_dc.pen = QPen(Qt::NoPen);
  if (stock >= 10 && stock <= 17) m_dc.font = MetaFont{};
}

void MetafileCanvas::DeleteObject(uint32_t index) {
  if (index >= m_objects.size()) return;
  // The pen, brush or font already copied into m_dc stays in use.
  m_objects[index] = MetaObject{};
  m_freeSlots.insert(index);
}

void MetafileCanvas::SaveDc() {
  // Saves past the cap are dropped.
  if (m_saved.size() < METAFILE_MAX_SAVED) m_saved.push_back(m_dc);
}

void MetafileCanvas::RestoreDc(int n) {
  const size_t count = m_saved.size();
  size_t keep;
  // A negative n counts back: with 5 saved, n = -2 restores m_saved[3] and keeps 3. A positive n
  // is absolute: n = 2 restores m_saved[1]. Any other n does nothing, and the int64 negation
  // cannot overflow.
  if (n < 0 && size_t(-int64_t(n)) <= count)
    keep = count - size_t(-int64_t(n));
  else if (n > 0 && size_t(n) <= count)
    keep = size_t(n) - 1;
  else
    return;
  m_dc = m_saved[keep];
  m_saved.resize(keep);
  // The restored context may have a different mapping, so the transform is rebuilt.
  UpdateTransform();
}

void MetafileCanvas::BeginPath() {
  m_path = QPainterPath();
  m_inPath = true;
}

void MetafileCanvas::AbortPath() {
  m_path = QPainterPath();
  m_inPath = false;
}

void MetafileCanvas::DrawPath(bool fill, bool stroke) {
  m_inPath = false;
  m_path.setFillRule(m_dc.fillRule);
  Paint(m_path, fill, stroke);
  // Clearing the path means a second DrawPath draws nothing.
  m_path = QPainterPath();
}
