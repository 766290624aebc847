// The picture decoders over real files made by tools: every format whole, cut at several
// points and with damaged bytes (run under ASan/UBSan, that is where the faults would show).
#include <gtest/gtest.h>
#include <unistd.h>

#include "picturetestutil.h"
#include "support/tools.h"
#include "ui/picture.h"

using picturetest::PictureDir;
using picturetest::ReadBytes;

namespace {

struct DecodeCase {
  const char* file;
  int format;  // what the sniffer and the caller's table say
  // Expected size in pixels after decoding the whole file at full scale.
  int width, height;
  bool darkCorner;      // the black square at (4,4)-(20,20) of the source survives
  bool partialWhenCut;  // a cut file still gives the rows it had
};

const DecodeCase kCases[] = {
    {"jpeg.jpg", PICTURE_JPEG, 96, 64, true, true},
    {"jpeg_progressive.jpg", PICTURE_JPEG, 96, 64, true, true},
    {"jpeg_gray.jpg", PICTURE_JPEG, 96, 64, true, true},
    {"jpeg_cmyk.jpg", PICTURE_JPEG, 96, 64, true, true},
    {"jpeg_ffmpeg.jpg", PICTURE_JPEG, 96, 64, true, true},
    {"png.png", PICTURE_PNG, 96, 64, true, true},
    {"png_interlaced.png", PICTURE_PNG, 96, 64, true, false},
    {"png_palette.png", PICTURE_PNG, 96, 64, true, true},
    {"gif.gif", PICTURE_GIF, 96, 64, true, false},
    {"bmp.bmp", PICTURE_BMP, 96, 64, true, false},
    {"ico.ico", PICTURE_ICO, 48, 32, true, false},
    {"tiff.tif", PICTURE_TIFF, 96, 64, true, false},
    {"tiff_be.tif", PICTURE_TIFF, 96, 64, true, false} /* directory at the end */,
    {"jp2.jp2", PICTURE_JP2, 96, 64, true, false},
    {"j2k.j2k", PICTURE_JP2, 96, 64, true, false},
    {"ppm.ppm", PICTURE_PNM, 96, 64, true, true},
    {"pgm.pgm", PICTURE_PNM, 96, 64, true, true},
    {"pbm.pbm", PICTURE_PNM, 96, 64, true, true},
    {"ppm_plain.ppm", PICTURE_PNM, 96, 64, true, true},
    {"sun.ras", PICTURE_RAS, 96, 64, true, true},
    {"sun_palette.ras", PICTURE_RAS, 96, 64, true, true},
    {"psd.psd", PICTURE_PSD, 96, 64, true, false},
    {"psd_raw.psd", PICTURE_PSD, 96, 64, true, false},
    {"psd_rle.psd", PICTURE_PSD, 96, 64, true, false},
    {"mng.mng", PICTURE_MNG, 96, 64, true, false},
    {"webp.webp", PICTURE_WEBP, 96, 64, true, false},
    {"tga.tga", PICTURE_TGA, 96, 64, true, true},
    {"tga_rle.tga", PICTURE_TGA, 96, 64, true, true},
    {"tga_gray.tga", PICTURE_TGA, 96, 64, true, true},
    {"tga_palette.tga", PICTURE_TGA, 96, 64, true, true},
    {"tga_alpha.tga", PICTURE_TGA, 96, 64, true, true},
    {"tga_ffmpeg.tga", PICTURE_TGA, 96, 64, true, true},
    {"tga_ffmpeg_bgra.tga", PICTURE_TGA, 96, 64, true, true},
    {"tga_ffmpeg_gray.tga", PICTURE_TGA, 96, 64, true, true},
    {"raw_preview.dng", PICTURE_RAW, 32, 24, false, false},
    {"raw_sensor.dng", PICTURE_RAW, 32, 24, false, false},
};

// Qt's weighted grey value below 80 counts as dark, so the black square passes and a light
// background does not.
bool IsDark(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 80; }

class PictureDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PictureDecodeTest, WholeCutAndDamaged) {
  const DecodeCase& c = GetParam();
  const auto path = PictureDir() / c.file;
  // Files come from external tools at build time, so a missing one skips the case rather than
  // failing it.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << c.file << " not made (tool missing)";
  const std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_FALSE(bytes.empty());

  // Whole: by the caller's format and by sniffing (format 0).
  for (int format : {c.format, int(PICTURE_UNKNOWN)}) {
    // A fresh CPicture for each format, so the sniffed decode cannot lean on state from the first.
    CPicture picture;
    ASSERT_TRUE(picture.Decode(bytes.data(), bytes.size(), format)) << c.file << ": " << picture.LastError();
    EXPECT_EQ(picture.Width(), c.width) << c.file;
    EXPECT_EQ(picture.Height(), c.height) << c.file;
    // The probe point scales with the width: (8,8) on a 96-wide picture and (4,4) on the 48-wide
    // icon, both inside the square. The width is used for y as well.
    if (c.darkCorner) EXPECT_TRUE(IsDark(picture.Image(), 8 * c.width / 96, 8 * c.width / 96)) << c.file;
    // The centre, (48,32) on a 96x64 picture, lies outside the square and must not be dark.
    if (c.darkCorner) EXPECT_FALSE(IsDark(picture.Image(), c.width / 2, c.height / 2)) << c.file;
  }

  // Cut short: never a fault; the row-wise readers still give the top of the picture.
  for (size_t cut :
       {size_t(1), size_t(9), bytes.size() / 4, bytes.size() / 2, bytes.size() * 9 / 10, bytes.size() - 1}) {
    CPicture picture;
    // Cut decodes use only the caller's format; the outcome may be failure, but must never be a
    // crash.
    const bool ok = picture.Decode(bytes.data(), cut, c.format);
    // Only the two longest cuts must succeed, and only for row-wise formats: for a 10000-byte
    // file, the cuts at 9000 and 9999 bytes. Shorter cuts may fail.
    if (c.partialWhenCut && cut >= bytes.size() * 9 / 10) {
      EXPECT_TRUE(ok) << c.file << " cut at " << cut << ": " << picture.LastError();
      if (ok) EXPECT_EQ(picture.Width(), c.width);
    }
    // A cut decode that reports success must still have produced a picture.
    if (ok) EXPECT_GT(picture.Width(), 0);
  }

  // Damaged bytes (deterministic), in the header and in the data.
  uint32_t x = uint32_t(bytes.size()) * 2654435761u;
  // 64 rounds, each changing 1 to 6 bytes (1 + round % 6). The generator is seeded from the file
  // size, so every run damages the same bytes.
  for (int round = 0; round < 64; ++round) {
    std::vector<uint8_t> damaged = bytes;
    for (int k = 0; k < 1 + round % 6; ++k) {
      x = x * 1103515245u + 12345u;
      // Rounds 0 to 31 hit only the first 64 bytes, where the headers are; the rest hit anywhere.
      // The min keeps files shorter than 64 bytes in range.
      const size_t at =
          round < 32 ? (x >> 8) % std::min<size_t>(damaged.size(), 64) : (x >> 8) % damaged.size();
      // The new byte value comes from higher bits of x than the position does.
      damaged[at] = uint8_t(x >> 20);
    }
    // Odd rounds decode by the caller's format and even rounds by sniffing. Any success must stay
    // within the size limit that PictureSizeAllowed sets.
    CPicture picture;
    if (picture.Decode(damaged.data(), damaged.size(), round % 2 ? c.format : int(PICTURE_UNKNOWN)))
      EXPECT_TRUE(PictureSizeAllowed(uint64_t(picture.Width()), uint64_t(picture.Height())));
  }
}

// Each case is named after its file, so a failure names the format.
INSTANTIATE_TEST_SUITE_P(Formats, PictureDecodeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                           // gtest names allow only letters, digits and underscores, so
                           // "jpeg_progressive.jpg" becomes "jpeg_progressive_jpg". The cast
                           // avoids passing a negative char to isalnum.
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(PictureSniff, HeaderTable) {
  struct Row {
    std::vector<uint8_t> head;
    int format;
  } rows[] = {
      {{0xFF, 0xD8, 0xFF}, PICTURE_JPEG},
      {{'B', 'M', 0}, PICTURE_BMP},
      {{0x89, 'P', 'N', 'G'}, PICTURE_PNG},
      {{0x89, 'P', 'N'}, PICTURE_UNKNOWN},  // 3 bytes of a PNG head are not enough
      {{'G', 'I', 'F', '8', '9', 'a'}, PICTURE_GIF},
      {{'I', 'I', 0x2A, 0}, PICTURE_TIFF},
      {{'M', 'M', 0, 0x2A}, PICTURE_TIFF},
      {{'I', 'I', 0x2B, 0}, PICTURE_UNKNOWN},
      {{0, 0, 1, 0, 1, 0}, PICTURE_ICO},
      {{0, 0, 1, 0, 1, 1}, PICTURE_UNKNOWN},
      {{7, 7, 7, 0, 0, 1, 0}, PICTURE_ICO},
      {{'8', 'B', 'P', 'S'}, PICTURE_PSD},
      {{0xD7, 0xCD, 0xC6, 0x9A}, PICTURE_WMF},
      {{1, 0, 9, 0}, PICTURE_WMF},
      {{2, 0, 9, 0}, PICTURE_WMF},
      {{'P', '6', '\n'}, PICTURE_PNM},
      {{0x59, 0xA6, 0x6A, 0x95}, PICTURE_RAS},
      {{0xFF, 0x4F, 0xFF, 0x51}, PICTURE_JP2},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'C', 'O', 'N'}, PICTURE_ANI},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, PICTURE_WEBP},
      {{0x8A, 'M', 'N', 'G'}, PICTURE_MNG},
      // TGA has no signature: a header of a known kind without stray colour-map fields.
      {{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0, 0x40, 0, 24, 0}, PICTURE_TGA},
      {{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0, 0x40, 0, 32, 0x28}, PICTURE_TGA},
      {{0, 1, 1, 0, 0, 16, 0, 24, 0, 0, 0, 0, 0x60, 0, 0x40, 0, 8, 0}, PICTURE_TGA},
      {{0, 0, 2, 0, 0, 16, 0, 24, 0, 0, 0, 0, 0x60, 0, 0x40, 0, 24, 0}, PICTURE_UNKNOWN},
      {{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0, 0x40, 0, 24, 0x40}, PICTURE_UNKNOWN},
      {{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 24, 0}, PICTURE_UNKNOWN},
      {{0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0, 0x40, 0, 24, 0}, PICTURE_UNKNOWN},
      {{}, PICTURE_UNKNOWN},
  };
  // The last row passes an empty vector, so the sniffer must return unknown for zero bytes.
  for (const Row& r : rows) EXPECT_EQ(GetImageFormatFromHeader(r.head.data(), r.head.size()), r.format);
  // 44 filler bytes with "EMF" at 41 to 43 are recognised. Cut to 43 bytes, the final letter falls
  // outside the buffer and the result is unknown.
  std::vector<uint8_t> emf(44, 0x11);
  emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  EXPECT_EQ(GetImageFormatFromHeader(emf.data(), 44), PICTURE_WMF);
  EXPECT_EQ(GetImageFormatFromHeader(emf.data(), 43), PICTURE_UNKNOWN);
}

// A TGA bigger than the decode budget (ffmpeg's, run-length coded) is read whole and kept scaled
// down by a whole factor: to the budget for a preview, near the thumbnail's side for one.
TEST(PictureDecode, BigTgaIsScaledDownAsItIsRead) {
  // The big picture comes from ffmpeg, so the test needs it installed.
  if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  testsupport::TempDir dir("vantomir-tga");
  const std::string file = dir / "big.tga";
  // A single 8000x6000 frame of one colour, written as TGA from the file name's extension.
  ASSERT_TRUE(testsupport::Shell(
      "ffmpeg -nostdin -v error -f lavfi -i color=c=0x2050C0:s=8000x6000 -frames:v 1 '" + file + "'"));
  const std::vector<uint8_t> bytes = ReadBytes(file);
  // With minSide 0 the picture is halved to 4000x3000. With minSide 118 it is divided by 50,
  // giving 160x120, whose short side is close to 118.
  const struct { int minSide, width, height; } cases[] = {{0, 4000, 3000}, {118, 160, 120}};
  for (const auto& c : cases) {
    CPicture picture;
    ASSERT_TRUE(picture.Decode(bytes.data(), bytes.size(), PICTURE_UNKNOWN, CPicture::Options{c.minSide}))
        << picture.LastError();
    EXPECT_EQ(picture.Width(), c.width) << c.minSide;
    EXPECT_EQ(picture.Height(), c.height) << c.minSide;
    // The colour through ffmpeg's own conversion, within a step or two.
    const QRgb px = picture.Image().pixel(c.width / 2, c.height - 1);
    EXPECT_NEAR(qRed(px), 0x20, 4) << c.minSide;
    EXPECT_NEAR(qGreen(px), 0x50, 4) << c.minSide;
    EXPECT_NEAR(qBlue(px), 0xC0, 4) << c.minSide;
  }
}

// Headers that claim a huge picture are refused before anything is allocated.
TEST(PictureDecode, HugeHeadersRefused) {
  // A PNM header claiming 100000 x 100000 with no pixel data after it.
  const std::string pnm = "P6\n100000 100000\n255\n";
  CPicture picture;
  EXPECT_FALSE(picture.Decode(reinterpret_cast<const uint8_t*>(pnm.data()), pnm.size(), PICTURE_UNKNOWN));
  std::vector<uint8_t> ras(64, 0);
  // A Sun raster head, with the sniffer's signature, whose size fields claim a huge picture. The
  // rest of the 64 bytes are zero.
  const uint8_t head[] = {0x59, 0xA6, 0x6A, 0x95, 0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 0, 0, 0, 24};
  std::copy(std::begin(head), std::end(head), ras.begin());
  EXPECT_FALSE(picture.Decode(ras.data(), ras.size(), PICTURE_RAS));
  // A null pointer with a nonzero length must fail rather than be read.
  EXPECT_FALSE(picture.Decode(nullptr, 10, PICTURE_JPEG));
  const uint8_t wmf[] = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0};
  EXPECT_FALSE(picture.Decode(wmf, sizeof wmf, PICTURE_UNKNOWN));  // a metafile's key without its header
}

TEST(PictureDecode, AnimatedCursorFirstFrame) {
  const auto ico = ReadBytes(PictureDir() / "ico.ico");
  if (ico.empty()) GTEST_SKIP();
  // An ACON RIFF file with its size field left at 0 and a single LIST chunk.
  std::vector<uint8_t> ani = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'C', 'O', 'N', 'L', 'I', 'S', 'T'};
  // LIST length covers "fram" (4 bytes), the icon sub-chunk's id and length (8 bytes), and the
  // icon data.
  const uint32_t listLength = uint32_t(4 + 8 + ico.size());
  // Lengths are written little-endian, one byte at a time.
  for (int i = 0; i < 4; ++i) ani.push_back(uint8_t(listLength >> (8 * i)));
  for (char ch : std::string("framicon")) ani.push_back(uint8_t(ch));
  for (int i = 0; i < 4; ++i) ani.push_back(uint8_t(ico.size() >> (8 * i)));
  ani.insert(ani.end(), ico.begin(), ico.end());
  CPicture picture;
  // Sniffed as an animated cursor; the first frame is the 48x32 icon.
  ASSERT_TRUE(picture.Decode(ani.data(), ani.size(), PICTURE_UNKNOWN)) << picture.LastError();
  EXPECT_EQ(picture.Width(), 48);
  // Cut at 13 (inside "LIST"), 30 (inside the "icon" id), half and one short of whole. The results
  // are ignored: these decodes only must not fault.
  for (size_t cut : {size_t(13), size_t(30), ani.size() / 2, ani.size() - 1})
    picture.Decode(ani.data(), cut, PICTURE_ANI);
}

TEST(PictureDecode, JpegScaledForThumbnailsAndRoundTrip) {
  const auto jpeg = ReadBytes(PictureDir() / "jpeg.jpg");
  if (jpeg.empty()) GTEST_SKIP();
  CPicture picture;
  ASSERT_TRUE(picture.Decode(jpeg.data(), jpeg.size(), PICTURE_JPEG, CPicture::Options{24}));
  // With minSide 24, 96x64 halves to 48x32; a quarter would give 24x16, whose height is below 24.
  EXPECT_EQ(picture.Width(), 48);  // 1/2: 1/4 would make the height 16
  EXPECT_EQ(picture.Height(), 32);
  // A zero side is refused and leaves the picture as it was.
  EXPECT_FALSE(picture.Resample(0, 10));
  EXPECT_EQ(picture.Width(), 48);
  // A 30x20 resample, encoded to JPEG and sniffed back, keeps its size through the round trip.
  ASSERT_TRUE(picture.Resample(30, 20));
  std::vector<BYTE> out;
  ASSERT_TRUE(picture.EncodeJpeg(out));
  CPicture again;
  ASSERT_TRUE(again.Decode(out.data(), out.size(), PICTURE_UNKNOWN));
  EXPECT_EQ(again.Width(), 30);
  EXPECT_EQ(again.Height(), 20);
}

// JPEG 2000 halves its resolution for a thumbnail as often as both sides stay >= the side asked.
TEST(PictureDecode, Jpeg2000ReducedForThumbnails) {
  for (const char* file : {"jp2.jp2", "j2k.j2k"}) {
    const auto bytes = ReadBytes(PictureDir() / file);
    // The skip ends the whole test, so a missing first file also leaves the second one untested.
    if (bytes.empty()) GTEST_SKIP() << file << " not made (tool missing)";
    CPicture picture;
    ASSERT_TRUE(picture.Decode(bytes.data(), bytes.size(), PICTURE_UNKNOWN, CPicture::Options{24})) << file;
    EXPECT_EQ(picture.Width(), 48) << file;  // 1/2: 1/4 would make the height 16
    EXPECT_EQ(picture.Height(), 32) << file;
    // At half size the square falls at about (2,2)-(10,10), so (4,4) is inside it and the centre
    // (24,16) is not.
    EXPECT_TRUE(IsDark(picture.Image(), 4, 4)) << file;
    EXPECT_FALSE(IsDark(picture.Image(), 24, 16)) << file;
  }
}

TEST(PictureDecode, PaletteBecomesColourUnlessGrey) {
  QImage palette(4, 4, QImage::Format_Indexed8);
  palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
  // Every pixel uses index 1 (blue), so the image is not grey and IncreaseBpp24 must raise it to
  // at least 24 bits.
  palette.fill(1);
  CPicture picture;
  picture.SetImage(palette);
  picture.IncreaseBpp24();
  EXPECT_GE(picture.Bpp(), 24);
  // Both table entries are now greys, so the picture counts as greyscale and IncreaseBpp24 leaves
  // it at 8 bits.
  palette.setColorTable({qRgb(10, 10, 10), qRgb(200, 200, 200)});
  picture.SetImage(palette);
  EXPECT_TRUE(picture.IsGrayScale());
  picture.IncreaseBpp24();
  EXPECT_EQ(picture.Bpp(), 8);
}

}  // namespace
