// Small hostile headers that claim big pictures: decoding them, at thumbnail size and whole,
// costs no more memory than the few bytes they hold can justify. Each case runs in a child
// process of its own, so that the peak resident size measured is this decode's alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostilepictures.h"
#include "picturetestutil.h"
#include "support/files.h"
#include "support/metafilewriter.h"
#include "support/tempdir.h"
#include "support/tools.h"
#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

using namespace hostilepictures;

constexpr int kThumbSide = 118;  // the thumbnail list's side

// A small JPEG whose frame header is then made to claim 8192 x 8192.
std::vector<uint8_t> JpegClaimingBig() {
  QImage small(16, 16, QImage::Format_RGB32);
  small.fill(qRgb(90, 120, 150));
  std::vector<uint8_t> b;
  EncodeJpegPicture(small, 90, b);
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = b[i + 7] = uint8_t(kBig >> 8), b[i + 6] = b[i + 8] = uint8_t(kBig);
      break;
    }
  }
  return b;
}

std::vector<uint8_t> MngCut(size_t keep) {
  std::vector<uint8_t> b = Mng(96, 64, 27000, 27000);
  b.resize(keep);
  return b;
}

// Metafiles whose bounds are as big as their headers can say, one with a bitmap that claims to
// be big over a few bytes.
std::vector<uint8_t> WmfHugeBounds() {
  metafiletest::WmfWriter w;
  w.Scene();
  return w.File(true, -32768, -32768, 32767, 32767, 1);
}
std::vector<uint8_t> EmfBigBitmap() {
  metafiletest::EmfWriter w;
  w.Scene();
  std::vector<uint8_t> dib = metafiletest::Dib(1, 2, 3);
  for (int i : {4, 8}) dib[size_t(i) + 1] = uint8_t(kBig >> 8);  // 8192 x 8192
  w.Record(81, {0, 0, 0, 0, 0, 0, 0, 0, kBig, kBig, 80, 40, 120, 24, 0, 0x00CC0020, 200, 100}, dib);
  return w.File(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
}

struct HostileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int format;
  bool thumbnail = false;  // enough bytes for a (reduced or cut) picture
};

std::vector<HostileCase> Cases() {
  return {
      {"j2k_wide_siz", J2k(kWide, 2048, kWide, 2048, 3, 5), PICTURE_JP2},
      {"j2k_big_one_tile", J2k(kBig, kBig, kBig, kBig, 3, 5), PICTURE_JP2},
      {"j2k_tiny_tiles", J2k(kBig, kBig, 64, 64, 3, 5), PICTURE_JP2},
      {"j2k_many_tiles_small", J2k(4096, 4096, 16, 16, 1, 0, 60000), PICTURE_JP2},
      {"j2k_one_level", J2k(kBig, kBig, kBig, kBig, 1, 1, 8000), PICTURE_JP2},
      {"j2k_flat_reduced", J2k(4096, 4096, 4096, 4096, 3, 5, 2200), PICTURE_JP2, true},
      {"jp2_big", Jp2(J2k(kBig, kBig, kBig, kBig, 3, 5), kBig, kBig, 3), PICTURE_JP2},
      {"tiff_huge_strip_raw", TiffHugeStrips(1, kBig, 0), PICTURE_TIFF},
      {"tiff_huge_strip_lzw", TiffHugeStrips(5, kBig, 0), PICTURE_TIFF},
      {"tiff_huge_strip_deflate", TiffHugeStrips(8, 1, 0), PICTURE_TIFF},
      {"tiff_huge_tile_lzw", TiffHugeStrips(5, 0, 4096), PICTURE_TIFF},
      {"tiff_tall_strips", TiffHugeStrips(1, 1, 0, 30000000), PICTURE_TIFF},
      {"psd_huge_layer", Psd(kBig, kBig, true, 0, 100), PICTURE_PSD},
      {"psd_raw_no_rows", Psd(kBig, kBig, false, 0, 16), PICTURE_PSD},
      {"psd_rle_zero_counts", Psd(kBig, 2048, false, 1, 3 * 2048 * 2 + 64), PICTURE_PSD},
      {"jpeg_frame_big", JpegClaimingBig(), PICTURE_JPEG, true},
      {"mng_object_bigger_than_frame", Mng(96, 64, 27000, 27000), PICTURE_MNG},
      // Cut inside the image object's header: its size is there, its CRC is not.
      {"mng_object_header_cut", MngCut(64), PICTURE_MNG},
      {"png_header_only", Png(kBig, kBig, 0, 0), PICTURE_PNG},
      {"png_short_data", Png(kBig, kBig, 0, 300), PICTURE_PNG},
      {"png_interlaced_short", Png(kBig, kBig, 1, 300), PICTURE_PNG},
      {"pnm_p6", Bytes("P6\n8192 8192\n255\n", 64), PICTURE_PNM},
      {"pnm_p5_one_row", Bytes("P5 8192 8192 255\n", 8192 + 100), PICTURE_PNM, true},
      {"pnm_p5_16bit_wide", Bytes("P5 32768 2048 65535 ", 64), PICTURE_PNM},
      {"pnm_p4", Bytes("P4\n8192 8192\n", 64), PICTURE_PNM},
      {"pnm_p1_plain", Bytes("P1\n8192 8192\n1 0 1 0 1 1\n"), PICTURE_PNM},
      {"ras_one_row",
       Bytes(std::string("\x59\xA6\x6A\x95\0\0\x20\0\0\0\x20\0\0\0\0\x08", 16) + std::string(16, '\0'),
             8192 + 64),
       PICTURE_RAS, true},
      {"wmf_huge_bounds", WmfHugeBounds(), PICTURE_WMF, true},
      {"emf_huge_bounds_big_bitmap", EmfBigBitmap(), PICTURE_WMF, true},
      // 8192 x 8192 true colour: raw with one row's bytes, run-length coded with a few packets
      // (0x33: raw packets of 52 pixels).
      {"tga_raw_one_row",
       Bytes(std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\0\x20\0\x20\x18\0", 18), 3 * 8192 + 64), PICTURE_TGA,
       true},
      {"tga_rle_few_packets", Bytes(std::string("\0\0\x0A\0\0\0\0\0\0\0\0\0\0\x20\0\x20\x18\x20", 18), 4096),
       PICTURE_TGA, false},
  };
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class PictureMemoryTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(PictureMemoryTest, HostileHeaderStaysSmall) {
  const HostileCase& c = GetParam();
  ASSERT_LT(c.bytes.size(), size_t(64 * 1024)) << "the case must stay small";
  for (int minSide : {kThumbSide, 0}) {
    const long grown = PeakGrowthKiB([&] {
      // Only the decoders run here: Qt's own worker threads (smooth scaling) are not in a
      // forked child.
      for (int format : {c.format, int(PICTURE_UNKNOWN)}) {
        CPicture picture;
        picture.Decode(c.bytes.data(), c.bytes.size(), format, CPicture::Options{minSide});
      }
    });
    ASSERT_GE(grown, 0) << c.name << ": the decoding child failed";
    ASSERT_LT(grown, kPeakBoundKiB) << c.name << (minSide ? " (thumbnail)" : " (whole)") << ": peak grew "
                                    << grown / 1024 << " MiB";
  }
  // Within that bound, what the bytes hold is still shown.
  CPicture picture;
  EXPECT_EQ(picture.Decode(c.bytes.data(), c.bytes.size(), c.format, CPicture::Options{kThumbSide}),
            c.thumbnail)
      << c.name << ": " << picture.LastError();
  if (picture.IsValid()) {
    EXPECT_GE(std::min(picture.Width(), picture.Height()), 1);
    EXPECT_LE(uint64_t(picture.Width()) * uint64_t(picture.Height()), uint64_t(kBig) * kBig / 16) << c.name;
  }
}

// Progressive JPEGs made by real encoders: libjpeg keeps every coefficient of such a picture,
// whatever scale it is decoded at, so one as big as common photos is shown within the progressive
// budget, a smaller one within the same bound as any picture, and a bigger one not at all, refused
// before its coefficients are set aside.
TEST(PictureMemory, ProgressiveJpegsStayWithinTheBound) {
  for (const char* tool : {"ffmpeg", "cjpeg"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const struct {
    const char* what;
    const char* size;
    const char* sampling;  // cjpeg's -sample
    bool shown;
    long boundKiB = kPeakBoundKiB;
  } cases[] = {
      {"8000x8000 4:2:0", "8000x8000", "2x2", false},
      {"8000x8000 4:4:4", "8000x8000", "1x1", false},
      {"4000x4000 4:4:4", "4000x4000", "1x1", true, kProgressiveBoundKiB},  // 96 MB of coefficients
      {"3000x2000 4:2:0", "3000x2000", "2x2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = picturetest::ProgressiveJpeg(c.size, c.sampling);
    ASSERT_GT(bytes.size(), 100000u) << "the encoders made no picture";
    const uint8_t* data = bytes.data();
    for (int minSide : {kThumbSide, 0}) {
      const long grown = PeakGrowthKiB([&] {
        CPicture picture;
        picture.Decode(data, bytes.size(), PICTURE_UNKNOWN, CPicture::Options{minSide});
      });
      ASSERT_GE(grown, 0) << "the decoding child failed";
      EXPECT_LT(grown, c.boundKiB) << (minSide ? "thumbnail" : "preview") << ": peak grew " << grown / 1024
                                   << " MiB";
      CPicture picture;
      EXPECT_EQ(picture.Decode(data, bytes.size(), PICTURE_JPEG, CPicture::Options{minSide}), c.shown)
          << picture.LastError();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, PictureMemoryTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
