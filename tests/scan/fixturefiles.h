// File contents for rebuild fixtures: text and 24-bit BMPs, each different by its seed, that the
// carver finds and sizes from their headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byteorder.h"

namespace fixturefiles {

inline std::vector<uint8_t> Text(int seed, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t('a' + (i * 7 + size_t(seed) * 3) % 26);
  return v;
}

inline std::vector<uint8_t> Bmp(int seed, uint32_t width, uint32_t height) {
  const uint32_t row = (width * 3 + 3) / 4 * 4, size = 54 + row * height;
  std::vector<uint8_t> v(size, 0);
  v[0] = 'B';
  v[1] = 'M';
  PutLe32(v.data() + 2, size);
  PutLe32(v.data() + 10, 54);
  PutLe32(v.data() + 14, 40);
  PutLe32(v.data() + 18, width);
  PutLe32(v.data() + 22, height);
  v[26] = 1;
  v[28] = 24;
  PutLe32(v.data() + 34, row * height);
  for (size_t i = 54; i < size; ++i) v[i] = uint8_t(i * 13 + size_t(seed));
  return v;
}

}  // namespace fixturefiles
