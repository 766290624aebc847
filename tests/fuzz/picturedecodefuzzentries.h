// Entry functions of the picture-decoder fuzz targets, one per reader. The libFuzzer targets
// fuzz_decode_<name>.cpp call them, and the window-layer tests replay their seed corpora.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace picturedecodefuzz {

// The input in a buffer of exactly its size, so that any read past it is caught. Metafiles are
// played in this process, where the sanitizers watch, not in the drawing helper.
inline int Decode(const uint8_t* data, size_t size, int format) {
  const std::vector<uint8_t> exact(data, data + size);
  CPicture picture;
  PictureResult metafile;
  if (format == PICTURE_WMF ? DecodeMetafilePicture(exact.data(), exact.size(), 0, metafile) &&
                                  (picture.SetImage(std::move(metafile.image)), picture.IsValid())
                            : picture.Decode(exact.data(), exact.size(), format)) {
    // What the thumbnail path does next.
    picture.IncreaseBpp24();
    if (picture.Width() > 118 || picture.Height() > 118) picture.Resample(59, 59);
  }
  return 0;
}

struct Target {
  const char* name;
  int format;
};

inline const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"decode_jpeg", PICTURE_JPEG}, {"decode_png", PICTURE_PNG}, {"decode_tiff", PICTURE_TIFF},
      {"decode_jp2", PICTURE_JP2},   {"decode_raw", PICTURE_RAW}, {"decode_qt", PICTURE_UNKNOWN},
      {"decode_pnm", PICTURE_PNM},   {"decode_ras", PICTURE_RAS}, {"decode_psd", PICTURE_PSD},
      {"decode_ani", PICTURE_ANI},   {"decode_wmf", PICTURE_WMF}, {"decode_emf", PICTURE_WMF},
  };
  return targets;
}

}  // namespace picturedecodefuzz
