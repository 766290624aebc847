// The size caps every picture reader checks before it allocates pixels. Kept free of the
// program's own type names so that readers over third-party headers can include it.
#pragma once

#include <cstddef>
#include <cstdint>

// Caps checked before any pixel buffer is allocated.
constexpr uint32_t PICTURE_MAX_SIDE = 32768;
constexpr uint64_t PICTURE_MAX_PIXELS = uint64_t(64) << 20;
constexpr size_t PICTURE_MAX_INPUT = size_t(256) << 20;

inline bool PictureSizeAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= PICTURE_MAX_SIDE && height <= PICTURE_MAX_SIDE &&
         width * height <= PICTURE_MAX_PIXELS;
}
