// Small metafiles, written record by record, whose drawing costs far more than their bytes show:
// outlines of many edges across the picture, shapes, pens, texts and bitmaps far bigger than it,
// dashes, objects by the hundred thousand and long texts in huge fonts.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/metafilewriter.h"

namespace metafiletest {

// x, y pairs of a zig-zag across a square of `side` units: `points` corners, every edge from
// the top to the bottom.
inline std::vector<int> ZigZag(int points, int side) {
  std::vector<int> xy;
  for (int i = 0; i < points; ++i)
    xy.push_back(int(int64_t(i) * side / points)), xy.push_back(i % 2 ? side : 0);
  return xy;
}

inline std::vector<uint8_t> Le16Words(const std::vector<int>& words) {
  Writer w;
  for (int v : words) w.S16(v);
  return w.b;
}

// A plain WMF of a 1000 x 1000 window: `polygons` zig-zag polygons of 32,767 corners each (131 kB
// apiece), filled and outlined; with `dashStyle` > 0, polylines in a pen of that style instead.
inline std::vector<uint8_t> WmfZigZags(int polygons, int dashStyle = 0) {
  WmfWriter w;
  w.Record(0x020B, {0, 0}), w.Record(0x020C, {1000, 1000});
  if (dashStyle) w.Record(0x02FA, {dashStyle, 1, 0, 0, 0}), w.Record(0x012D, {0});
  const std::vector<uint8_t> points = Le16Words(ZigZag(32767, 1000));
  for (int i = 0; i < polygons; ++i) w.Record(dashStyle ? 0x0325 : 0x0324, {32767}, points);
  return w.File(false, 0, 0, 0, 0, 0);
}

// 20,000 ellipses whose boxes reach far beyond a 100 x 100 window.
inline std::vector<uint8_t> WmfHugeEllipses() {
  WmfWriter w;
  w.Record(0x020B, {0, 0}), w.Record(0x020C, {100, 100});
  for (int i = 0; i < 20000; ++i) w.Record(0x0418, {32000 - i, 32000, -32000 + i, -32000});
  return w.File(false, 0, 0, 0, 0, 0);
}

// An EMF polygon of a million 16-bit points (4 MB), a zig-zag over the frame.
inline std::vector<uint8_t> EmfMillionPoints() {
  EmfWriter w;
  const int points = 1000000;
  Writer xy;
  for (int i = 0; i < points; ++i) xy.S16(int(int64_t(i) * 200 / points)), xy.S16(i % 2 ? 100 : 0);
  w.Record(86, {0, 0, 200, 100, points}, xy.b);  // POLYGON16: bounds, count, points
  return w.File(0, 0, 5080, 2540);
}

// 262,000 pens in a table the header sizes at 8: past 65,536 every new one finds no free slot.
// Then slot 8 is freed, a red brush takes it and fills a rectangle over the whole window.
inline std::vector<uint8_t> WmfManyPens() {
  WmfWriter w;
  w.Record(0x020B, {0, 0}), w.Record(0x020C, {100, 100});
  for (int i = 0; i < 262000; ++i) w.Record(0x02FA, {0, 1, 0, 0, 0});
  w.Record(0x01F0, {8}), w.Record(0x02FC, {0, 0x00FF, 0, 0}), w.Record(0x012D, {8});
  w.Record(0x041B, {100, 100, 0, 0});
  return w.File(false, 0, 0, 0, 0, 0);
}

// 300 texts of 4,096 characters each in a font as high as the records can say, in a small window.
inline std::vector<uint8_t> WmfHugeTexts() {
  WmfWriter w;
  w.Record(0x020B, {0, 0}), w.Record(0x020C, {100, 100});
  w.Record(0x02FB, {-32767, 0, 0, 0, 400, 0, 0, 0, 0}, Ascii("Sans", 32)), w.Record(0x012D, {0});
  for (int i = 0; i < 300; ++i)
    w.Record(0x0521, {4096}, Ascii(std::string(4096, 'W') + std::string("\x0A\0\x0A\0", 4), 4100));
  return w.File(false, 0, 0, 0, 0, 0);
}

// 324 bytes: a font whose escapement is the most negative 32-bit value, selected, and a text.
inline std::vector<uint8_t> EmfEscapement(int32_t escapement) {
  EmfWriter w;
  w.Record(82, {1, -40, 0, escapement, 0, 400, 0, 0}, Utf16("Sans", 32));
  w.Record(37, {1});
  w.Record(84, {0, 0, 0, 0, 1, 0, 0, 24, 112, 12, 76, 0, 0, 0, 0, 0, 0}, Utf16("HIHIHIHIHIHI", 12));
  return w.File(0, 0, 5080, 2540);
}

// How a costly file's picture comes out: whole, cut short by the work budget on any machine, or
// either (drawn until the drawing helper's CPU limit, which a fast machine may not reach).
enum class Cut { WHOLE, ALWAYS, EITHER };

struct CostlyMetafile {
  const char* name;
  std::vector<uint8_t> bytes;
  Cut cut;
};

inline std::vector<CostlyMetafile> CostlyMetafiles() {
  return {
      {"wmf_zigzag_polygon", WmfZigZags(1), Cut::EITHER},
      {"wmf_zigzag_polygons", WmfZigZags(4), Cut::EITHER},
      {"wmf_dashed_zigzag_polylines", WmfZigZags(12, 1), Cut::EITHER},
      {"wmf_huge_ellipses", WmfHugeEllipses(), Cut::ALWAYS},
      {"emf_million_point_polygon", EmfMillionPoints(), Cut::ALWAYS},
      {"wmf_many_pens", WmfManyPens(), Cut::WHOLE},
      {"wmf_long_texts_huge_font", WmfHugeTexts(), Cut::ALWAYS},
  };
}

// Files whose shapes cover far more than the picture once mapped onto it: each drawing stays
// within the child's CPU and memory limits, a picture cut short showing what was drawn.

// x, y pairs of a zig-zag over x in [0, width) whose corners go between -high and +high.
inline std::vector<int> TallZigZag(int points, int width, int high) {
  std::vector<int> xy;
  for (int i = 0; i < points; ++i)
    xy.push_back(int(int64_t(i) * width / points)), xy.push_back(i % 2 ? high : -high);
  return xy;
}

// A placeable 1000 x 1000 WMF whose window is then made `windowHigh` units high: a 300-point
// polygon (or, dashed, a polyline) of corners 30,000 units up and down spans millions of pixels.
inline std::vector<uint8_t> WmfFlatWindow(int windowHigh, bool dashedLine) {
  WmfWriter w;
  w.Record(0x020C, {windowHigh, 1000});
  if (dashedLine) w.Record(0x02FA, {1, 1, 0, 0, 0}), w.Record(0x012D, {0});
  w.Record(dashedLine ? 0x0325 : 0x0324, {300}, Le16Words(TallZigZag(300, 1000, 30000)));
  return w.File(true, 0, 0, 1000, 1000, 1440);
}

inline uint32_t FloatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

// An EMF path of two 300-point Bezier runs far out, stroked and filled with a pen 67 million units
// wide.
inline std::vector<uint8_t> EmfBezierHugePen() {
  EmfWriter w;
  w.Record(38, {1, 0, 67000000, 0, 0x0000FF}), w.Record(37, {1});  // pen
  w.Record(39, {2, 0, 0x00A000, 0}), w.Record(37, {2});            // brush
  w.Record(59, {});
  for (int run = 0; run < 2; ++run) {
    Writer xy;
    for (int i = 0; i < 301; ++i) {
      const int64_t far = (int64_t(1) << 30) - 1;
      xy.U32(uint32_t(int32_t((i * 7919 % 601 - 300) * far / 300))),
          xy.U32(uint32_t(int32_t(i % 2 ? far : -far)));
    }
    w.Record(run ? 5 : 2, {0, 0, 0, 0, 301}, xy.b);  // POLYBEZIER, then POLYBEZIERTO
  }
  w.Record(60, {}), w.Record(63, {0, 0, 0, 0});  // end the path, stroke and fill it
  return w.File(0, 0, 5080, 2540);
}

// Pies and chords with boxes and ends of +-2^30 in a picture 2 x 32,768 pixels.
inline std::vector<uint8_t> EmfHugePies() {
  EmfWriter w;
  const int64_t big = int64_t(1) << 30;
  for (int i = 0; i < 20; ++i) {
    const int64_t a = big - i, b = -big + i;
    w.Record(i % 2 ? 46 : 47, {b, b, a, a, a, i * 1000, b, -i * 1000});
  }
  return w.File(0, 0, 51, 832307);
}

// A plain WMF of a 10 x 10 window holding one ellipse of +-32,767 units.
inline std::vector<uint8_t> WmfHugeEllipse() {
  WmfWriter w;
  w.Record(0x020B, {0, 0}), w.Record(0x020C, {10, 10});
  w.Record(0x0418, {32767, 32767, -32767, -32767});
  return w.File(false, 0, 0, 0, 0, 0);
}

// An EMF polyline of 200,000 16-bit points in a pen 300 units wide.
inline std::vector<uint8_t> EmfLongWidePolyline() {
  EmfWriter w;
  w.Record(38, {1, 0, 300, 0, 0x000080}), w.Record(37, {1});
  const int points = 200000;
  Writer xy;
  for (int i = 0; i < points; ++i) xy.S16(int(int64_t(i) * 7 % 200)), xy.S16(int(int64_t(i) * 13 % 100));
  w.Record(87, {0, 0, 200, 100, points}, xy.b);  // POLYLINE16: bounds, count, points
  return w.File(0, 0, 5080, 2540);
}

// 40 texts of 4,096 characters each in a font 2^15 units high.
inline std::vector<uint8_t> EmfLongTextsTallFont() {
  EmfWriter w;
  w.Record(82, {1, -32768, 0, 0, 0, 400, 0, 0}, Utf16("Sans", 32)), w.Record(37, {1});
  for (int i = 0; i < 40; ++i)
    w.Record(84, {0, 0, 0, 0, 1, 0, 0, i * 5, 50, 4096, 76, 0, 0, 0, 0, 0, 0},
             Utf16(std::string(4096, 'W'), 4096));
  return w.File(0, 0, 5080, 2540);
}

// Bitmaps stretched over 32,768 x 32,768 units, each turned by another angle, in a picture
// 1 x 32,768 pixels.
inline std::vector<uint8_t> EmfTurnedStretches() {
  EmfWriter w;
  const std::vector<uint8_t> dib = Dib(255, 255, 0);
  for (int i = 0; i < 30; ++i) {
    const float angle = float(i) * 0.21f, c = std::cos(angle), s = std::sin(angle);
    w.Record(35, {FloatBits(c), FloatBits(s), FloatBits(-s), FloatBits(c), 0, 0});  // world transform
    w.Record(81, {0, 0, 0, 0, -16384, -16384, 0, 0, 4, 2, 80, 40, 120, 24, 0, 0x00CC0020, 32768, 32768}, dib);
  }
  return w.File(0, 0, 25, 832307);
}

struct NamedMetafile {
  const char* name;
  std::vector<uint8_t> bytes;
};

// One file of each kind whose shapes reach far beyond the picture or cover it many times over.
inline std::vector<NamedMetafile> FarReachingMetafiles() {
  return {
      {"wmf_polygon_one_unit_window", WmfFlatWindow(1, false)},
      {"wmf_dashed_polyline_three_unit_window", WmfFlatWindow(3, true)},
      {"emf_bezier_path_huge_pen", EmfBezierHugePen()},
      {"emf_pies_chords_2x32768", EmfHugePies()},
      {"wmf_ellipse_32767_in_10x10", WmfHugeEllipse()},
      {"emf_200000_point_polyline_wide_pen", EmfLongWidePolyline()},
      {"emf_long_texts_font_32768", EmfLongTextsTallFont()},
      {"emf_turned_stretches_1x32768", EmfTurnedStretches()},
      {"wmf_zigzag_32767_points", WmfZigZags(1)},
  };
}

}  // namespace metafiletest
