// Progressive photos as cameras, editors and web exports write them: up to 24 Mpixels of 4:2:0 and
// 16 of 4:4:4 get a thumbnail and a reduced preview, each decode within the progressive budget
// (libjpeg keeps every coefficient of the picture, whatever size it is shown at), and two of them
// at once take their turns rather than twice that budget. Each decode runs in a child process
// that measures its own peak resident size.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <thread>
#include <vector>

#include "ckctrl/picwnd.h"
#include "ckctrl/previewblob.h"
#include "ckctrl/previewtypes.h"
#include "ckctrl/thumbnail.h"
#include "ui/hostilepictures.h"
#include "ui/picture.h"
#include "ui/picturecodecs.h"
#include "ui/picturetestutil.h"

namespace {

using hostilepictures::kProgressiveBoundKiB;
using hostilepictures::PeakGrowthKiB;

struct Photo {
  const char* name;
  const char* size;
  const char* sampling;
};

// A 24 Mpixel camera's 3:2 frame, a 16 Mpixel one's 4:3.
constexpr Photo kPhotos[] = {
    {"24 Mpixels 4:2:0", "6000x4000", "2x2"},
    {"16 Mpixels 4:4:4", "4608x3456", "1x1"},
};

TEST(ProgressiveJpeg, CommonPhotosGetAThumbnailAndAReducedPreviewWithinTheBudget) {
  for (const Photo& photo : kPhotos) {
    SCOPED_TRACE(photo.name);
    const std::vector<uint8_t> bytes = picturetest::ProgressiveJpeg(photo.size, photo.sampling);
    if (bytes.empty()) GTEST_SKIP() << "ffmpeg or cjpeg is not installed";
    JpegWork work;
    ASSERT_TRUE(MeasureJpegWork(bytes.data(), bytes.size(), work));
    ASSERT_TRUE(work.multiScan);

    PreviewRequest r;
    r.typeId = FT_JPG;
    // Each entry's decodes in a child (the thumbnail's last scaling step runs on Qt's thread
    // pool, which a forked child does not have: it is made in full below).
    const long thumbGrowth = PeakGrowthKiB([&] {
      CPicture picture;
      picture.Decode(bytes.data(), bytes.size(), FileTypeToCxImageType(r.typeId),
                     CPicture::Options{THUMB_MAX_SIDE});
    });
    ASSERT_GE(thumbGrowth, 0) << "the thumbnail child failed";
    EXPECT_LT(thumbGrowth, kProgressiveBoundKiB) << "thumbnail: peak grew " << thumbGrowth / 1024 << " MiB";
    CPicWnd view;
    const long previewGrowth = PeakGrowthKiB([&] { view.SetImage(bytes.data(), bytes.size(), FT_JPG); });
    ASSERT_GE(previewGrowth, 0) << "the preview child failed";
    EXPECT_LT(previewGrowth, kProgressiveBoundKiB) << "preview: peak grew " << previewGrowth / 1024 << " MiB";
    std::printf("%s: %llu MiB of coefficients, peak grew %ld MiB (thumbnail), %ld MiB (preview)\n",
                photo.name, (unsigned long long)(work.coefficientBytes >> 20), thumbGrowth / 1024,
                previewGrowth / 1024);

    PreviewBlob* blob = MakeThumbnail(r, bytes.data(), bytes.size());
    ASSERT_NE(blob, nullptr);
    CPicture thumb;
    ASSERT_TRUE(thumb.Decode(blob->Picture(), blob->pictureLength, PICTURE_JPEG));
    EXPECT_EQ(std::max(thumb.Width(), thumb.Height()), THUMB_MAX_SIDE);
    FreePreviewBlob(blob);

    view.SetImage(bytes.data(), bytes.size(), FT_JPG);
    ASSERT_TRUE(view.Picture().IsValid());
    EXPECT_FALSE(view.Picture().IsPartial());
    EXPECT_GE(std::min(view.Picture().Width(), view.Picture().Height()), PREVIEW_PICTURE_MIN_SIDE / 2);
    EXPECT_LE(uint64_t(view.Picture().Width()) * uint64_t(view.Picture().Height()),
              PICTURE_JPEG_MULTISCAN_MAX_PIXELS);
  }
}

// The thumbnail worker and the preview window may both decode one: the second waits for the first,
// so no more than one budget is held at a time. (Peak memory cannot show it under the address
// sanitizer, whose quarantine keeps the first decode's memory while the second runs.)
TEST(ProgressiveJpeg, TwoDecodesAtOnceTakeTurns) {
  const std::vector<uint8_t> bytes = picturetest::ProgressiveJpeg("4608x3456", "1x1");
  if (bytes.empty()) GTEST_SKIP() << "ffmpeg or cjpeg is not installed";
  std::barrier start(2);
  bool decoded[2] = {false, false};
  auto decode = [&](int i) {
    start.arrive_and_wait();
    CPicture picture;
    decoded[i] = picture.Decode(bytes.data(), bytes.size(), PICTURE_JPEG, CPicture::Options{THUMB_MAX_SIDE});
  };
  std::thread other(decode, 1);
  decode(0);
  other.join();
  EXPECT_TRUE(decoded[0] && decoded[1]);
  EXPECT_EQ(MostMultiScanDecodesAtOnce(), 1);
}

}  // namespace
