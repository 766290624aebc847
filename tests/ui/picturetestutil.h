// Pictures for the decoder tests, made once per test run by tests/fixtures/make_pictures.sh
// (real tools), plus a camera raw (DNG) written with libtiff, since no tool here writes one.
#pragma once

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace picturetest {

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A progressive JPEG of a test picture, `size` like "4000x4000", `sampling` cjpeg's -sample
// ("1x1": 4:4:4), made by ffmpeg and cjpeg; empty when they are not installed or fail.
inline std::vector<uint8_t> ProgressiveJpeg(const std::string& size, const std::string& sampling) {
  if (!testsupport::HaveTool("ffmpeg") || !testsupport::HaveTool("cjpeg")) return {};
  testsupport::TempDir dir("vantomir-progressive");
  const std::string file = dir / "p.jpg";
  if (!testsupport::Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=" + size +
                          " -frames:v 1 -f image2pipe -vcodec ppm - | cjpeg -progressive -sample " +
                          sampling + " -outfile '" + file + "'"))
    return {};
  return ReadBytes(file);
}

// A DNG: a 32 x 24 RGB preview in IFD0 and, when withSensor, a 64 x 48 16-bit Bayer raster in
// a sub-IFD (or the raster alone in IFD0 without a preview).
inline bool WriteDng(const std::string& path, bool withPreview) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  static const uint8_t dngVersion[4] = {1, 4, 0, 0};
  auto common = [&](uint32_t subfile) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfile);
    TIFFSetField(t, TIFFTAG_MAKE, "Testmaker");
    TIFFSetField(t, TIFFTAG_MODEL, "Raw One");
    TIFFSetField(t, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Testmaker Raw One");
  };
  auto sensor = [&]() {
    const uint32_t w = 64, h = 48;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    static const uint16_t dim[2] = {2, 2};
    static const uint8_t pattern[4] = {0, 1, 1, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    std::vector<uint16_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) row[x] = uint16_t((x * 1000 + y * 300) & 0x0FFF);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
  };
  if (withPreview) {
    common(1);
    uint64_t sub[1] = {0};
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub);
    const uint32_t w = 32, h = 24;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> row(w * 3);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x)
        row[x * 3] = uint8_t(x * 8), row[x * 3 + 1] = uint8_t(y * 10), row[x * 3 + 2] = 90;
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFWriteDirectory(t);
    common(0);
    sensor();
  } else {
    common(0);
    sensor();
  }
  TIFFWriteDirectory(t);
  TIFFClose(t);
  return true;
}

// A real, well-compressing PNG of w x h (RGB or RGBA, 8 or 16 bits a sample): soft diagonal
// bands, written row by row with libpng so that the test never holds the whole picture.
inline std::vector<uint8_t> BigPng(uint32_t w, uint32_t h, int depth, bool alpha) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  const size_t channels = alpha ? 4 : 3, sampleBytes = size_t(depth) / 8;
  std::vector<uint8_t> row(size_t(w) * channels * sampleBytes);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x)
      for (size_t c = 0; c < channels; ++c) {
        const uint8_t v = c == 3 ? 255 : uint8_t((x + y) / 256 * 40 + c * 60);
        for (size_t k = 0; k < sampleBytes; ++k) row[(size_t(x) * channels + c) * sampleBytes + k] = v;
      }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The folder with the made pictures (made on first use).
inline const std::filesystem::path& PictureDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("vantomir-pictures-" + std::to_string(::getpid()));
    const std::string cmd =
        "bash '" VANTOMIR_SOURCE_DIR "/tests/fixtures/make_pictures.sh' '" + d.string() + "' >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    WriteDng((d / "raw_preview.dng").string(), true);
    WriteDng((d / "raw_sensor.dng").string(), false);
    // Not by this static, which is gone before an exit handler registered here would run.
    testsupport::RemoveAtExit(d);
    return d;
  }();
  return dir;
}

}  // namespace picturetest
