// CPicture: a picture decoded from bytes held in memory (found files, thumbnails), with the
// few operations the previews need: resample, grey test, JPEG encode, draw into a rectangle.
// Bytes from a damaged disk are hostile: every reader checks lengths itself, refuses sizes
// above the caps below before it allocates, and gives a partial picture where the format
// lets one be had (a truncated JPEG keeps the rows it has). Where the declared size is more
// than the bytes present can make, the row-wise readers (JPEG, PNG, TIFF, PSD, PNM, Sun
// raster) allocate and give only the rows those bytes can hold, and JPEG 2000 decodes at a
// reduced resolution.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "ui/picturelimits.h"

// Format codes (the values persist in callers' tables).
enum PictureFormat : int {
  PICTURE_UNKNOWN = 0,  // sniff, then try every reader in PictureTryOrder()
  PICTURE_BMP = 1,
  PICTURE_GIF = 2,
  PICTURE_JPEG = 3,
  PICTURE_PNG = 4,
  PICTURE_ICO = 5,
  PICTURE_TIFF = 6,
  PICTURE_TGA = 7,
  PICTURE_WMF = 10,  // placeable and plain WMF, and EMF
  PICTURE_JP2 = 11,
  PICTURE_PNM = 14,
  PICTURE_RAS = 15,
  PICTURE_MNG = 17,
  PICTURE_RAW = 19,
  PICTURE_PSD = 20,
  PICTURE_ANI = 21,
  PICTURE_WEBP = 22,
};

// The format from the first bytes; a test that needs bytes beyond size does not match.
int GetImageFormatFromHeader(const BYTE* data, size_t size);
// The readers format 0 tries after the sniffed one, in this order.
const std::vector<int>& PictureTryOrder();

class CPicture {
 public:
  // A hint for thumbnails and previews: readers that can decode at a reduced size (JPEG's DCT
  // scaling, PNG rows averaged while they are read, JPEG 2000's resolution levels, a camera
  // raw's embedded preview) stop at the smallest size with both sides >= minSide. Whatever the
  // hint, they go below PICTURE_DECODE_MAX_PIXELS, and the readers that read whole refuse a
  // picture above it.
  struct Options {
    int minSide = 0;
  };

  // False for no bytes, an unknown format or a picture no reader could decode; the picture
  // is then empty and LastError() says why.
  bool Decode(const BYTE* data, size_t size, int format);
  bool Decode(const BYTE* data, size_t size, int format, const Options& options);

  bool IsValid() const { return !m_image.isNull(); }
  int Width() const { return m_image.width(); }
  int Height() const { return m_image.height(); }
  int Bpp() const { return m_image.isNull() ? 0 : m_image.depth(); }
  // True when the rows came to an end early (truncated or damaged data).
  bool IsPartial() const { return m_partial; }
  bool IsGrayScale() const;
  // A palette or grey picture becomes 24-bit colour unless it is grey-scale; deeper ones stay.
  void IncreaseBpp24();
  // Smooth resample; refuses a side <= 0 and leaves the picture as it was.
  bool Resample(int width, int height);
  // JPEG at the given quality; false for an empty picture.
  bool EncodeJpeg(std::vector<BYTE>& out, int quality = 90) const;

  const QImage& Image() const { return m_image; }
  void SetImage(QImage image, bool partial = false);
  void Clear();
  const std::string& LastError() const { return m_error; }
  // Why no picture could be made when that is the program's doing (a missing drawing helper):
  // a language key for the user, else null.
  const char16_t* NoteKey() const { return m_noteKey; }

 private:
  QImage m_image;
  bool m_partial = false;
  std::string m_error;
  const char16_t* m_noteKey = nullptr;
};
