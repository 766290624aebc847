// Metafiles written record by record for the tests (the layouts are public): a placeable WMF, a
// plain WMF and an EMF of one scene, and what a test needs to look at the drawn picture. The
// scene, in units of a 200 x 100 frame: a red rectangle, a green ellipse, a blue line, magenta
// text and a small yellow bitmap.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace metafiletest {

struct Sample {
  double x, y;  // in scene units
  uint8_t r, g, b;
};
// Inside the rectangle, the ellipse, the line and the bitmap.
inline const Sample kSamples[] = {{50, 30, 255, 0, 0},
                                  {150, 30, 0, 160, 0},
                                  {100, 80, 0, 0, 255},
                                  {150, 66, 255, 255, 0},
                                  {100, 95, 255, 255, 255}};
// Where the text's glyphs are, in scene units.
struct Area {
  double left, top, right, bottom;
};
inline const Area kTextArea{10, 54, 70, 78};

struct Writer {
  std::vector<uint8_t> b;
  void U16(uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
  void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
  void S16(int v) { U16(uint16_t(int16_t(v))); }
  void Raw(const std::vector<uint8_t>& bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); }
  void Pad(size_t to) {
    while (b.size() % to) b.push_back(0);
  }
};

// A 4 x 2 bottom-up 24-bit DIB of one colour.
inline std::vector<uint8_t> Dib(uint8_t r, uint8_t g, uint8_t bl) {
  Writer w;
  for (uint32_t v : {40u, 4u, 2u}) w.U32(v);
  w.U16(1), w.U16(24);
  for (uint32_t v : {0u, 24u, 0u, 0u, 0u, 0u}) w.U32(v);
  for (int i = 0; i < 8; ++i) w.b.insert(w.b.end(), {bl, g, r});
  return w.b;
}

// WMF records: the parameters in 16-bit words, then bytes.
class WmfWriter {
 public:
  void Record(uint16_t function, std::initializer_list<int> words, std::vector<uint8_t> tail = {}) {
    if (tail.size() % 2) tail.push_back(0);
    m_body.U32(uint32_t(3 + words.size() + tail.size() / 2));
    m_body.U16(function);
    for (int v : words) m_body.S16(v);
    m_body.Raw(tail);
  }
  // A record whose size field is zero.
  void ZeroSizeRecord() { m_body.Raw({0, 0, 0, 0, 0x1B, 0x04}); }
  void Scene(int windowWidth = 200, int windowHeight = 100);
  // The file: the placeable header when asked, the header, the records, the end record.
  std::vector<uint8_t> File(bool placeable, int left, int top, int right, int bottom, int inch) const {
    Writer w;
    if (placeable) {
      w.U32(0x9AC6CDD7), w.U16(0);
      for (int v : {left, top, right, bottom, inch}) w.S16(v);
      w.U32(0);
      uint16_t sum = 0;
      for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(w.b[i] | w.b[i + 1] << 8);
      w.U16(sum);
    }
    w.U16(1), w.U16(9), w.U16(0x0300), w.U32(uint32_t(9 + m_body.b.size() / 2 + 3)), w.U16(8), w.U32(64),
        w.U16(0);
    w.Raw(m_body.b);
    w.U32(3), w.U16(0);
    return w.b;
  }

 private:
  Writer m_body;
};

inline std::vector<uint8_t> Ascii(const std::string& s, size_t size) {
  std::vector<uint8_t> out(s.begin(), s.end());
  out.resize(size, 0);
  return out;
}

// The scene in logical units of the window (the window records first when its size is given).
inline void WmfWriter::Scene(int windowWidth, int windowHeight) {
  if (windowWidth) Record(0x020B, {0, 0}), Record(0x020C, {windowHeight, windowWidth});
  Record(0x02FA, {5, 0, 0, 0, 0});    // 0: null pen
  Record(0x02FC, {0, 0x00FF, 0, 0});  // 1: red brush
  Record(0x012D, {0}), Record(0x012D, {1});
  Record(0x041B, {50, 90, 10, 10});   // rectangle
  Record(0x02FC, {0, 0xA000, 0, 0});  // 2: green brush
  Record(0x012D, {2}), Record(0x01F0, {1});
  Record(0x0418, {50, 190, 10, 110});    // ellipse
  Record(0x02FA, {0, 4, 0, 0, 0x00FF});  // blue pen, into the freed slot 1
  Record(0x012D, {1});
  Record(0x0214, {80, 10}), Record(0x0213, {80, 190});
  Record(0x02FB, {-20, 0, 0, 0, 700, 0, 0, 0, 0}, Ascii("Sans", 32));  // 3: bold font
  Record(0x012D, {3});
  Record(0x0209, {0x00FF, 0x00FF});                 // magenta text
  Record(0x0102, {1});                              // transparent background
  Record(0x0521, {2}, {'H', 'I', 0x38, 0, 12, 0});  // "HI" at (12, 56)
  Record(0x0F43, {0x0020, 0x00CC, 0, 2, 4, 0, 0, 16, 60, 58, 120}, Dib(255, 255, 0));
}

// EMF records: a type, then 32-bit values and bytes (the size is filled in).
class EmfWriter {
 public:
  void Record(uint32_t type, std::initializer_list<int64_t> values, const std::vector<uint8_t>& tail = {}) {
    Writer r;
    r.U32(type), r.U32(0);
    for (int64_t v : values) r.U32(uint32_t(v));
    r.Raw(tail);
    r.Pad(4);
    const uint32_t size = uint32_t(r.b.size());
    std::memcpy(r.b.data() + 4, &size, 4);
    m_body.Raw(r.b);
    ++m_records;
  }
  void ZeroSizeRecord() { m_body.Raw({43, 0, 0, 0, 0, 0, 0, 0}); }
  // The scene drawn at twice its units, mapped back by the window and the viewport.
  void Scene();
  // frame in hundredths of a millimetre; the reference device 1000 pixels on 254 mm both ways.
  std::vector<uint8_t> File(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
    Writer w;
    w.U32(1), w.U32(88);
    for (int32_t v : {0, 0, 199, 99}) w.U32(uint32_t(v));  // bounds, in device pixels
    for (int32_t v : {left, top, right, bottom}) w.U32(uint32_t(v));
    w.U32(0x464D4520), w.U32(0x10000), w.U32(uint32_t(88 + m_body.b.size() + 20)), w.U32(m_records + 2);
    w.U16(8), w.U16(0);
    for (uint32_t v : {0u, 0u, 0u, 1000u, 1000u, 254u, 254u}) w.U32(v);
    w.Raw(m_body.b);
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) w.U32(v);
    return w.b;
  }

 private:
  Writer m_body;
  uint32_t m_records = 0;
};

inline std::vector<uint8_t> Utf16(const std::string& s, size_t chars) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < chars; ++i) out.push_back(i < s.size() ? uint8_t(s[i]) : 0), out.push_back(0);
  return out;
}

inline void EmfWriter::Scene() {
  Record(17, {8});                                // anisotropic
  Record(9, {400, 200}), Record(11, {200, 100});  // window, viewport extents
  Record(38, {1, 5, 0, 0, 0});                    // 1: null pen
  Record(39, {2, 0, 0x0000FF, 0});                // 2: red brush
  Record(37, {1}), Record(37, {2});
  Record(43, {20, 20, 180, 100});   // rectangle
  Record(39, {3, 0, 0x00A000, 0});  // 3: green brush
  Record(37, {3}), Record(40, {2});
  Record(42, {220, 20, 380, 100});     // ellipse
  Record(38, {4, 0, 8, 0, 0xFF0000});  // 4: blue pen
  Record(37, {4});
  Record(27, {20, 160}), Record(54, {380, 160});
  Record(82, {5, -40, 0, 0, 0, 700, 0, 0}, Utf16("Sans", 32));  // 5: bold font
  Record(37, {5});
  Record(24, {0xFF00FF}), Record(18, {1});
  // "HI" at (24, 112): bounds, graphics mode, scales, then the text's reference, length, offsets.
  Record(84, {0, 0, 0, 0, 1, 0, 0, 24, 112, 2, 76, 0, 0, 0, 0, 0, 80},
         {'H', 0, 'I', 0, 20, 0, 0, 0, 20, 0, 0, 0});
  // The bitmap: its header at 80, its bits at 120.
  std::vector<uint8_t> dib = Dib(255, 255, 0);
  Record(81, {0, 0, 0, 0, 240, 116, 0, 0, 4, 2, 80, 40, 120, 24, 0, 0x00CC0020, 120, 32}, dib);
}

}  // namespace metafiletest
