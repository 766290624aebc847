// The readers behind CPicture::Decode, one per format family; each fills `out` only on
// success (a partial picture counts) and says why it failed in `error`.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/picturelimits.h"

struct PictureResult {
  QImage image;
  bool partial = false;
  std::string error;
  // No picture for a reason of the program's, not of the bytes: a language key telling the user.
  const char16_t* noteKey = nullptr;
};

bool DecodeJpegPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out);
// The most multi-scan JPEG decodes that ever ran at once in this process (each holds its budget).
int MostMultiScanDecodesAtOnce();
// What libjpeg keeps while it decodes a JPEG: for a progressive (or otherwise multi-scan) one,
// every DCT coefficient of the whole picture, whatever the scale. False without a readable header.
struct JpegWork {
  uint32_t width = 0, height = 0;
  bool multiScan = false;
  uint64_t coefficientBytes = 0;
};
bool MeasureJpegWork(const uint8_t* data, size_t size, JpegWork& out);
// A big picture (or any, for a thumbnail: minSide > 0) is read scaled down by a whole factor
// (PictureScaleFactor); an interlaced one only whole, within the decode budget.
bool DecodePngPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out);
bool DecodeTiffPicture(const uint8_t* data, size_t size, PictureResult& out);
// JPEG 2000 decodes at a reduced resolution: for minSide > 0 the smallest with both sides
// >= minSide, and always one whose planes stay within the decode caps.
bool DecodeJp2Picture(const uint8_t* data, size_t size, int minSide, PictureResult& out);
bool DecodeRawPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out);
// TGA: true-colour, grey or colour-mapped, raw or run-length coded; a big one scaled down by a
// whole factor (PictureScaleFactor) as it is read.
bool DecodeTgaPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out);
// TGA has no signature: its footer, or a header strict enough to be one.
bool LooksLikeTga(const uint8_t* data, size_t size);
// GIF, BMP, ICO and what the installed Qt image plugins read (WebP, MNG); format is a
// PictureFormat code, PICTURE_UNKNOWN lets Qt guess.
bool DecodeQtPicture(const uint8_t* data, size_t size, int format, PictureResult& out);
bool DecodePnmPicture(const uint8_t* data, size_t size, PictureResult& out);
bool DecodeSunRasterPicture(const uint8_t* data, size_t size, PictureResult& out);
bool DecodePsdPicture(const uint8_t* data, size_t size, PictureResult& out);
bool DecodeAniPicture(const uint8_t* data, size_t size, PictureResult& out);
// Where a metafile's picture of width x height RGB32 pixels (rows of width * 4 bytes) is drawn, when
// not in a picture of its own; null: no memory for it.
using MetafilePixels = std::function<uint8_t*(int width, int height)>;
// Windows metafiles (placeable, plain) and enhanced metafiles, drawn at their natural size or, for
// a thumbnail, with the shorter side at minSide; by the signature, the WMF or the EMF player. In
// this process: CPicture draws them through DrawMetafileBounded (ui/metafilechild.h).
bool DecodeMetafilePicture(const uint8_t* data, size_t size, int minSide, PictureResult& out,
                           const MetafilePixels& pixels = {});
bool DecodeWmfPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out,
                      const MetafilePixels& pixels = {});
bool DecodeEmfPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out,
                      const MetafilePixels& pixels = {});

bool EncodeJpegPicture(const QImage& image, int quality, std::vector<uint8_t>& out);
