// Small metafiles, written record by record, whose drawing costs far more than their bytes or
// their shapes' boxes show: outlines of many edges across the picture, curves far outside it,
// dashes, objects by the hundred thousand and long texts in huge fonts.
#pragma once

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

// The named cases, each far beyond the drawing budget but the pens' (that one is many records,
// each cheap once the free slot is found in one step).
struct CostlyMetafile {
  const char* name;
  std::vector<uint8_t> bytes;
  bool overBudget;
};

inline std::vector<CostlyMetafile> CostlyMetafiles() {
  return {
      {"wmf_zigzag_polygon", WmfZigZags(1), true},
      {"wmf_zigzag_polygons", WmfZigZags(4), true},
      {"wmf_dashed_zigzag_polylines", WmfZigZags(12, 1), true},
      {"wmf_huge_ellipses", WmfHugeEllipses(), true},
      {"emf_million_point_polygon", EmfMillionPoints(), true},
      {"wmf_many_pens", WmfManyPens(), false},
      {"wmf_long_texts_huge_font", WmfHugeTexts(), true},
  };
}

}  // namespace metafiletest
