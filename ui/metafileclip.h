// A metafile's outlines cut to the picture before the rasterizer sees them: whatever the
// coordinates and the mapping, a shape then costs what it covers of the picture, not its size.
#pragma once

#include <QList>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>

// Points closer than this (picture pixels) to the last one kept are dropped: they change no pixel.
constexpr double METAFILE_CLIP_MIN_STEP = 0.125;

// The closed outlines (in picture pixels) cut to the rectangle, each one on its own, so that every
// point inside keeps its winding number: filled by either rule, inside it they fill the same.
QPainterPath ClipFillOutlines(const QList<QPolygonF>& outlines, const QRectF& clip);
// The lines (in picture pixels) cut to the rectangle: the runs inside it, each one its own figure.
QPainterPath ClipStrokeLines(const QList<QPolygonF>& lines, const QRectF& clip);

// Points of one piece a line is stroked in: the stroker's outline of a whole long line in a wide
// pen would take hundreds of bytes a point at once.
constexpr int METAFILE_STROKE_PIECE = 1024;
// The path in pieces of at most `most` elements, a figure going on from one into the next.
QList<QPainterPath> SplitPath(const QPainterPath& path, int most);
