// The drawing side of the metafile readers (WMF and EMF): a picture of bounded size, the device
// context's state as the records set it (objects, colours, modes, the window/viewport mapping and
// EMF's world transform) and the shapes, text and bitmaps drawn into it with QPainter. The record
// players (picwmf.cpp, picemf.cpp) only read records and call these.
#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QTransform>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/picturecodecs.h"
#include "ui/picturelimits.h"

// Records one metafile may play; the rest are left out and the picture is partial.
constexpr uint64_t METAFILE_MAX_RECORDS = uint64_t(1) << 18;
// Shapes reach the rasterizer cut to the picture (ui/metafileclip.h), pens, fonts and bitmaps no
// bigger than it can show; what they then cost is paid for in work units, each about what
// QPainter's raster engine spends on one pixel of a filled polygon, and past the budget the
// records left are not drawn. The hard bound is the child process's (ui/metafilechild.h); the
// budget leaves out the records a picture cannot afford, whole. What a record
// costs is counted before it is drawn:
constexpr uint64_t METAFILE_MAX_WORK = uint64_t(1) << 26;
// each record played (reading it, the object table, the state it sets),
constexpr uint64_t METAFILE_WORK_PER_RECORD = 64;
// each edge of an outline as the rasterizer gets it, cut to the picture (curves flattened), and
// each pixel of the picture a shape's box covers,
constexpr uint64_t METAFILE_WORK_PER_EDGE = 64;
// each dash of a dashed pen, on the line inside the picture,
constexpr uint64_t METAFILE_WORK_PER_DASH = 256;
// each character laid out and drawn (whatever the font's size: big glyphs cost no more, measured),
// each step of the object table's search for a free slot, and each pixel of a bitmap decoded.
constexpr uint64_t METAFILE_WORK_PER_CHAR = 256;
// A dashed line of more dashes than this is drawn solid: its dashes would cost more than they show.
constexpr double METAFILE_MAX_DASHES = 1 << 16;
// Pixels of the bitmaps one metafile may decode in all, each within the decode budget.
constexpr uint64_t METAFILE_MAX_BITMAP_PIXELS = 4 * PICTURE_DECODE_MAX_PIXELS;
// Object table slots (the headers count them in 16 bits).
constexpr size_t METAFILE_MAX_OBJECTS = 65536;
// Device contexts saved at once.
constexpr size_t METAFILE_MAX_SAVED = 64;
// The longer side of a whole (preview) picture; a thumbnail is drawn at the size it asks for.
constexpr double METAFILE_PREVIEW_SIDE = 1600;
// Pixels of one drawn picture at most, a thumbnail of a long thin picture too (16 MiB).
constexpr uint64_t METAFILE_MAX_CANVAS_PIXELS = PICTURE_DECODE_MAX_PIXELS / 4;
// Points one outline may have, a shape's or what an EMF path gathers until it is drawn: the
// outline as it is read, built and drawn takes some 40 bytes a point.
constexpr int METAFILE_MAX_PATH_ELEMENTS = 1 << 18;
// Characters of one text drawn.
constexpr int METAFILE_MAX_TEXT_CHARS = 4096;

// Little-endian reads inside one record; a read past its end gives 0, so a short record draws
// nothing wrong enough to matter and never reads outside the buffer.
struct MetaBytes {
  const uint8_t* p = nullptr;
  size_t n = 0;
  bool Has(size_t off, size_t len) const { return off <= n && len <= n - off; }
  uint16_t U16(size_t off) const { return Has(off, 2) ? uint16_t(p[off] | p[off + 1] << 8) : 0; }
  int16_t S16(size_t off) const { return int16_t(U16(off)); }
  uint32_t U32(size_t off) const {
    return Has(off, 4) ? uint32_t(U16(off)) | uint32_t(U16(off + 2)) << 16 : 0;
  }
  int32_t S32(size_t off) const { return int32_t(U32(off)); }
  float F32(size_t off) const {
    const uint32_t v = U32(off);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
};

// A colour as the records store it: 0x00BBGGRR.
inline QColor MetaColor(uint32_t ref) {
  return QColor(int(ref & 0xFF), int(ref >> 8 & 0xFF), int(ref >> 16 & 0xFF));
}

// Pens and brushes from the records' styles (the low bits the line style, then cap and join).
QPen MetaPen(uint32_t style, double width, QColor color);
QBrush MetaBrush(uint32_t style, QColor color, uint32_t hatch);

// A logical font: the size is in logical units (negative: the character height, positive: the
// cell's), the escapement in tenths of a degree.
struct MetaFont {
  QString family;
  double height = 0;
  int weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  int escapement = 0;
};

struct MetaObject {
  enum Kind { NONE, PEN, BRUSH, FONT, OTHER } kind = NONE;
  QPen pen;
  QBrush brush;
  MetaFont font;
  static MetaObject Of(Kind kind) {
    MetaObject o;
    o.kind = kind;
    return o;
  }
  static MetaObject Of(QPen pen) {
    MetaObject o = Of(PEN);
    o.pen = std::move(pen);
    return o;
  }
  static MetaObject Of(QBrush brush) {
    MetaObject o = Of(BRUSH);
    o.brush = std::move(brush);
    return o;
  }
};

// Map modes, text alignment and background modes as the records give them.
enum MetaMapMode {
  MM_TEXT = 1,
  MM_LOMETRIC,
  MM_HIMETRIC,
  MM_LOENGLISH,
  MM_HIENGLISH,
  MM_TWIPS,
  MM_ISOTROPIC,
  MM_ANISOTROPIC
};

struct MetaDc {
  QPen pen{QColor(Qt::black), 0};
  QBrush brush{Qt::white};
  MetaFont font;
  QColor textColor{Qt::black}, bkColor{Qt::white};
  bool opaqueBk = true;
  uint32_t textAlign = 0;
  Qt::FillRule fillRule = Qt::OddEvenFill;
  QPointF cur;
  int mapMode = MM_TEXT;
  QPointF winOrg, vpOrg;
  QSizeF winExt{1, 1}, vpExt{1, 1};
  QTransform world;
};

class MetafileCanvas {
 public:
  // frame: what maps onto the whole picture, in device units; naturalPx: its size at screen
  // resolution. The picture is drawn at that size, a thumbnail (minSide > 0) with its shorter side
  // at minSide, within the preview side and the canvas cap; into `pixels` when given. False for
  // an empty frame.
  bool Begin(const QRectF& frame, QSizeF naturalPx, int minSide, std::string& error,
             const MetafilePixels& pixels = {});
  // The picture; true in `partial` when the drawing stopped at a budget.
  QImage Finish(bool& partial);
  // Units of the metric map modes to device units (EMF gives the reference device's resolution).
  void SetDevicePerMm(QSizeF perMm) { m_devicePerMm = perMm; }

  MetaDc& Dc() { return m_dc; }
  // After the mapping or the world transform changed.
  void UpdateTransform();
  bool OverBudget() const { return m_stopped; }
  // A record played: its own share of the budget; false when none is left for it.
  bool CountRecord() { return Spend(METAFILE_WORK_PER_RECORD); }
  // The work units counted so far, and those left out for the budget (the rest of the records).
  uint64_t Work() const { return m_work; }
  // Whether a shape of that many edges could still be drawn; when not, nothing more is. A shape
  // of a million points is left out before its points are read.
  bool Affords(size_t edges);

  // The object table: WMF puts a new object in the first free slot, EMF at its index.
  void SetObjectSlots(size_t n);
  void AddObject(MetaObject o);
  bool CanAddObject() const { return !m_freeSlots.empty() || m_objects.size() < METAFILE_MAX_OBJECTS; }
  void PutObject(uint32_t index, MetaObject o);
  void SelectObject(uint32_t index);
  void SelectStockObject(uint32_t stock);
  void DeleteObject(uint32_t index);
  void SaveDc();
  // n < 0: that many back; n > 0: the n-th saved.
  void RestoreDc(int n);

  // Paths (EMF): while one is open, lines and shapes go into it instead of the picture.
  void BeginPath();
  void EndPath() { m_inPath = false; }
  void CloseFigure() { m_path.closeSubpath(); }
  void AbortPath();
  void DrawPath(bool fill, bool stroke);

  // Drawing, in logical units.
  void MoveTo(QPointF p);
  void LineTo(QPointF p);
  void Polyline(const QPolygonF& points, bool fromCurrent);
  void PolyBezier(const QPolygonF& points, bool fromCurrent);
  void Polygon(const QPolygonF& points);
  // One path of several closed figures.
  void PolyPolygon(const std::vector<QPolygonF>& polygons);
  void Rectangle(QRectF r);
  void RoundRect(QRectF r, QSizeF corner);
  void Ellipse(QRectF r);
  enum ArcKind { ARC, CHORD, PIE, ARC_TO };
  void Arc(ArcKind kind, QRectF box, QPointF start, QPointF end);
  // The brush over a rectangle (a pattern block transfer): PATCOPY, BLACKNESS, WHITENESS.
  void PatternBlt(QRectF r, uint32_t rop);
  // Text at a point (the current position when the alignment says so); an opaque rectangle, when
  // not empty, is filled with the background colour first.
  void Text(QPointF at, const QString& text, QRectF opaqueRect);
  // A device-independent bitmap: its header and colour table, then its bits (bits null: they follow
  // the colour table in `dib`). An empty source is the whole bitmap; srcFromBottom: its rows count
  // from the bitmap's last (StretchDIBits).
  // rop: the raster operation, which says how the bitmap meets what is drawn below it.
  void Dib(QRectF dest, QRectF src, MetaBytes dib, MetaBytes bits, bool srcFromBottom, uint32_t rop);

 private:
  // Adds work to the budget; false (and nothing more drawn) when it goes over.
  bool Spend(uint64_t work);
  // Counts what a shape covers against the budget; false when it is not to be drawn.
  bool Count(const QRectF& logical);
  QPen EffectivePen() const;
  // The pen's width in picture pixels, at most what covers the whole picture.
  double PenPixels(const QPen& pen) const;
  // A shape (closed: filled too) into the open path, or drawn; `connect`: it goes on from the
  // current position, so in a path it continues the figure there.
  void Emit(const QPainterPath& path, bool closed, bool connect);
  void Paint(const QPainterPath& path, bool fill, bool stroke);

  QImage m_image;
  std::unique_ptr<QPainter> m_painter;
  QRectF m_frame;
  QTransform m_toImage, m_full;
  bool m_transformOk = true;
  QSizeF m_devicePerMm{96 / 25.4, 96 / 25.4};
  MetaDc m_dc;
  std::vector<MetaDc> m_saved;
  std::vector<MetaObject> m_objects;
  // The free slots below m_objects.size(), the first one first.
  std::set<uint32_t> m_freeSlots;
  QPainterPath m_path;
  bool m_inPath = false;
  uint64_t m_work = 0;
  uint64_t m_bitmapPixels = 0;
  bool m_stopped = false;
};
