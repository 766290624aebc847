#include "ui/metafileclip.h"

#include <cmath>

namespace {

bool Finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

// Adds p unless it is within the step of the last point.
void Append(QPolygonF& out, QPointF p) {
  if (!out.isEmpty()) {
    const QPointF d = p - out.back();
    if (std::abs(d.x()) < METAFILE_CLIP_MIN_STEP && std::abs(d.y()) < METAFILE_CLIP_MIN_STEP) return;
  }
  out.push_back(p);
}

// One side of the rectangle: which side of it a point is on, and where an edge crosses it.
struct Side {
  int axis;  // 0: x, 1: y
  double at;
  bool keepBelow;
  bool Inside(QPointF p) const {
    const double v = axis ? p.y() : p.x();
    return keepBelow ? v <= at : v >= at;
  }
  QPointF Cross(QPointF a, QPointF b) const {
    const double av = axis ? a.y() : a.x(), bv = axis ? b.y() : b.x();
    const double t = (at - av) / (bv - av);
    return axis ? QPointF(a.x() + (b.x() - a.x()) * t, at) : QPointF(at, a.y() + (b.y() - a.y()) * t);
  }
};

// Sutherland-Hodgman against one side: the parts outside become runs along the side.
QPolygonF ClipToSide(const QPolygonF& in, const Side& side) {
  QPolygonF out;
  if (in.isEmpty()) return out;
  out.reserve(in.size());
  QPointF prev = in.back();
  bool prevIn = side.Inside(prev);
  for (const QPointF& p : in) {
    const bool pIn = side.Inside(p);
    if (pIn != prevIn) Append(out, side.Cross(prev, p));
    if (pIn) Append(out, p);
    prev = p, prevIn = pIn;
  }
  return out;
}

// The part of the segment inside the rectangle (Liang-Barsky); false when none is.
bool ClipSegment(QPointF& a, QPointF& b, const QRectF& r) {
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x() - r.left(), r.right() - a.x(), a.y() - r.top(), r.bottom() - a.y()};
  double t0 = 0, t1 = 1;
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  const QPointF start = a;
  a = QPointF(start.x() + dx * t0, start.y() + dy * t0);
  b = QPointF(start.x() + dx * t1, start.y() + dy * t1);
  return true;
}

void AddRun(QPainterPath& path, const QPolygonF& run) {
  if (run.size() < 2) return;
  path.moveTo(run[0]);
  for (qsizetype i = 1; i < run.size(); ++i) path.lineTo(run[i]);
}

}  // namespace

QPainterPath ClipFillOutlines(const QList<QPolygonF>& outlines, const QRectF& clip) {
  const Side sides[] = {
      {0, clip.left(), false}, {0, clip.right(), true}, {1, clip.top(), false}, {1, clip.bottom(), true}};
  QPainterPath path;
  for (const QPolygonF& outline : outlines) {
    QPolygonF poly;
    poly.reserve(outline.size());
    for (const QPointF& p : outline)
      if (Finite(p)) Append(poly, p);
    for (const Side& side : sides) poly = ClipToSide(poly, side);
    if (poly.size() < 3) continue;
    path.addPolygon(poly);
    path.closeSubpath();
  }
  return path;
}

QPainterPath ClipStrokeLines(const QList<QPolygonF>& lines, const QRectF& clip) {
  QPainterPath path;
  for (const QPolygonF& line : lines) {
    QPolygonF run;
    bool cut = false;
    for (qsizetype i = 1; i < line.size(); ++i) {
      QPointF a = line[i - 1], b = line[i];
      if (!Finite(a) || !Finite(b) || !ClipSegment(a, b, clip)) {
        AddRun(path, run), run.clear(), cut = true;
        continue;
      }
      // A segment that enters the rectangle starts a new run.
      if (!run.isEmpty() && a != line[i - 1]) AddRun(path, run), run.clear(), cut = true;
      if (run.isEmpty()) run.push_back(a);
      Append(run, b);
      // One that leaves it ends the run.
      if (b != line[i]) AddRun(path, run), run.clear(), cut = true;
    }
    // A closed outline wholly inside stays closed: its first corner is joined, not capped.
    if (!cut && run.size() >= 3 && line.size() >= 3 && line.front() == line.back()) {
      run.back() = run.front();
      path.addPolygon(run);
      path.closeSubpath();
    } else {
      AddRun(path, run);
    }
  }
  return path;
}

QList<QPainterPath> SplitPath(const QPainterPath& path, int most) {
  QList<QPainterPath> pieces;
  if (path.elementCount() <= most) return {path};
  QPainterPath piece;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (piece.elementCount() >= most) {
      const QPointF at = piece.currentPosition();
      pieces.push_back(piece);
      piece = QPainterPath();
      if (!e.isMoveTo()) piece.moveTo(at);
    }
    if (e.isMoveTo())
      piece.moveTo(e.x, e.y);
    else
      piece.lineTo(e.x, e.y);
  }
  if (!piece.isEmpty()) pieces.push_back(piece);
  return pieces;
}
