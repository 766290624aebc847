// What a thumbnail or a preview costs for a picture that is really big, or whose reader would
// set aside more than its header shows, or whose drawing is long work: a big picture is decoded
// scaled down, one beyond the budget not at all ("no preview"), by our readers and Qt's alike; a
// metafile is drawn by the helper within its bounds. Each decode runs in a child process that measures
// its own peak resident size.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ckctrl/picwnd.h"
#include "ckctrl/previewblob.h"
#include "ckctrl/previewtypes.h"
#include "ckctrl/thumbnail.h"
#include "support/costlymetafiles.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "ui/hostilepictures.h"
#include "ui/metafilecanvas.h"
#include "ui/metafilechild.h"
#include "ui/picture.h"
#include "ui/picturecodecs.h"
#include "ui/picturetestutil.h"

namespace {

using hostilepictures::ChildrenPeakKiB;
using hostilepictures::kPeakBoundKiB;
using hostilepictures::PeakGrowthKiB;

constexpr DWORD kPngType = FT_PNG;

struct BudgetCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool shown;  // a thumbnail and a preview, else "no preview" for both
  DWORD typeId = kPngType;
  // Drawn in part (records past the work budget left out), or either way for a metafile drawn
  // until the helper's CPU limit.
  metafiletest::Cut cut = metafiletest::Cut::WHOLE;
};

bool IsEmf(const std::vector<uint8_t>& b) {
  return b.size() > 44 && std::memcmp(b.data() + 41, "EMF", 3) == 0;
}

std::vector<BudgetCase> Cases() {
  std::vector<BudgetCase> cases = {
      // 121 bytes: the header says 96 x 64, the image object 27000 x 27000 (2.9 GB of RGBA).
      {"mng_object_bigger_than_frame", hostilepictures::Mng(96, 64, 27000, 27000), false},
      // Inside the caps, but over the budget for a reader that reads whole.
      {"mng_object_over_budget", hostilepictures::Mng(96, 64, 8000, 8000), false},
      {"png_8000_rgb8", picturetest::BigPng(8000, 8000, 8, false), true},
      {"png_8000_rgba16", picturetest::BigPng(8000, 8000, 16, true), true},
      // Our reader refuses its coefficients (384 MB) from the header alone; Qt's reader, tried
      // first in the preview and second for a thumbnail, must not read it whole either.
      {"jpeg_progressive_8000_444", picturetest::ProgressiveJpeg("8000x8000", "1x1"), false, FT_JPG},
      // Smaller, but still more than Qt's whole read may take: shown by our reader, scaled.
      {"jpeg_progressive_3000x2000_420", picturetest::ProgressiveJpeg("3000x2000", "2x2"), true, FT_JPG},
  };
  for (metafiletest::CostlyMetafile& m : metafiletest::CostlyMetafiles())
    cases.push_back({m.name, m.bytes, true, IsEmf(m.bytes) ? DWORD(FT_EMF) : DWORD(FT_WMF), m.cut});
  return cases;
}

TEST(PictureBudget, BigPicturesDecodeScaledOrNotAtAll) {
  for (const BudgetCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (c.typeId == FT_JPG && c.bytes.empty()) {
      std::printf("%s: ffmpeg or cjpeg is not installed, left out\n", c.name);
      continue;
    }
    ASSERT_FALSE(c.bytes.empty());
    // The thumbnail's decodes, as MakeThumbnail does them (its own scaling to the thumbnail side
    // runs on Qt's thread pool, which a forked child does not have: that step is checked below).
    PreviewRequest r;
    r.typeId = c.typeId;
    const long thumbGrowth = PeakGrowthKiB([&] {
      CPicture picture;
      PictureResult any;
      if (!picture.Decode(c.bytes.data(), c.bytes.size(), FileTypeToCxImageType(r.typeId),
                          CPicture::Options{THUMB_MAX_SIDE}))
        DecodeQtPicture(c.bytes.data(), c.bytes.size(), PICTURE_UNKNOWN, any);
    });
    ASSERT_GE(thumbGrowth, 0) << "the thumbnail child failed";
    EXPECT_LT(thumbGrowth, kPeakBoundKiB) << "thumbnail: peak grew " << thumbGrowth / 1024 << " MiB";
    // The preview window, Qt's readers first, as a found file's preview shows it.
    CPicWnd view;
    const long previewGrowth =
        PeakGrowthKiB([&] { view.SetImage(c.bytes.data(), c.bytes.size(), c.typeId); });
    ASSERT_GE(previewGrowth, 0) << "the preview child failed";
    EXPECT_LT(previewGrowth, kPeakBoundKiB) << "preview: peak grew " << previewGrowth / 1024 << " MiB";
    // Any reader, the format guessed from the bytes.
    const long anyGrowth = PeakGrowthKiB([&] {
      CPicture picture;
      picture.Decode(c.bytes.data(), c.bytes.size(), PICTURE_UNKNOWN);
    });
    ASSERT_GE(anyGrowth, 0) << "the decoding child failed";
    EXPECT_LT(anyGrowth, 2 * kPeakBoundKiB) << "whole decode: peak grew " << anyGrowth / 1024 << " MiB";

    // What the user sees: a thumbnail and a scaled preview, or "no preview".
    PreviewBlob* blob = MakeThumbnail(r, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(blob != nullptr, c.shown);
    if (blob) {
      CPicture thumb;
      ASSERT_TRUE(thumb.Decode(blob->Picture(), blob->pictureLength, PICTURE_JPEG));
      EXPECT_EQ(std::max(thumb.Width(), thumb.Height()), THUMB_MAX_SIDE);
      FreePreviewBlob(blob);
    }
    view.SetImage(c.bytes.data(), c.bytes.size(), c.typeId);
    EXPECT_EQ(view.Picture().IsValid(), c.shown);
    if (view.Picture().IsValid()) {
      if (c.cut != metafiletest::Cut::EITHER) {
        EXPECT_EQ(view.Picture().IsPartial(), c.cut == metafiletest::Cut::ALWAYS);
      }
      if (c.typeId == kPngType)
        EXPECT_GE(std::min(view.Picture().Width(), view.Picture().Height()), PREVIEW_PICTURE_MIN_SIDE);
      EXPECT_LE(uint64_t(view.Picture().Width()) * uint64_t(view.Picture().Height()),
                PICTURE_DECODE_MAX_PIXELS);
    }
  }
}

// Without a helper that runs (none at its path, or a file there that cannot run) no metafile is
// drawn in this process: the thumbnail is left to the type's icon at once and the preview says
// why, however costly the file.
TEST(PictureBudget, WithoutItsHelperNoMetafileIsDrawnHere) {
  testsupport::TempDir folder("nohelper");
  const std::string notRunnable = folder.str() + "/vantomir-metafile";
  testsupport::WriteAll(notRunnable, std::string("not a program"));
  std::vector<metafiletest::NamedMetafile> files = metafiletest::FarReachingMetafiles();
  for (metafiletest::CostlyMetafile& m : metafiletest::CostlyMetafiles()) files.push_back({m.name, m.bytes});
  for (const std::string& helper : {folder.str() + "/none/vantomir-metafile", notRunnable}) {
    SCOPED_TRACE(helper);
    SetMetafileHelperForTest(helper);
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    for (const metafiletest::NamedMetafile& m : files) {
      SCOPED_TRACE(m.name);
      PreviewRequest r;
      r.typeId = IsEmf(m.bytes) ? DWORD(FT_EMF) : DWORD(FT_WMF);
      PreviewBlob* blob = MakeThumbnail(r, m.bytes.data(), m.bytes.size());
      EXPECT_EQ(blob, nullptr);
      if (blob) FreePreviewBlob(blob);
      CPicWnd view;
      view.SetImage(m.bytes.data(), m.bytes.size(), r.typeId);
      EXPECT_FALSE(view.Picture().IsValid());
      EXPECT_EQ(view.Picture().NoteKey(), METAFILE_NO_HELPER_KEY);
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const double cpu = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    EXPECT_LT(cpu, 0.5) << "drawn in this process";
  }
  SetMetafileHelperForTest(VANTOMIR_METAFILE_HELPER);
}

// Metafiles whose shapes reach far beyond the picture, or cover it many times over: through the
// thumbnail's and the preview's entries each is shown, and neither this process nor the drawing
// helper grows by more than the bound (the helper against its own peak for a one-shape file).
TEST(PictureBudget, FarReachingMetafilesWithinTheMemoryBound) {
  ASSERT_EQ(access(VANTOMIR_METAFILE_HELPER, X_OK), 0) << "the drawing helper was not built";
  const std::vector<uint8_t> plain = metafiletest::WmfHugeEllipse();
  const long helperBase = ChildrenPeakKiB([&] {
    CPicture picture;
    picture.Decode(plain.data(), plain.size(), PICTURE_WMF);
  });
  ASSERT_GT(helperBase, 0);
  for (const metafiletest::NamedMetafile& m : metafiletest::FarReachingMetafiles()) {
    const DWORD type = IsEmf(m.bytes) ? DWORD(FT_EMF) : DWORD(FT_WMF);
    PreviewRequest r;
    r.typeId = type;
    CPicWnd view;
    const std::pair<const char*, std::function<void()>> entries[] = {
        {"thumbnail",
         [&] {
           PreviewBlob* blob = MakeThumbnail(r, m.bytes.data(), m.bytes.size());
           if (!blob) _exit(3);  // no thumbnail: the child reports a failure
           FreePreviewBlob(blob);
         }},
        {"preview",
         [&] {
           view.SetImage(m.bytes.data(), m.bytes.size(), type);
           if (!view.Picture().IsValid()) _exit(3);
         }},
    };
    for (const auto& [entry, draw] : entries) {
      SCOPED_TRACE(std::string(m.name) + " " + entry);
      const long self = PeakGrowthKiB(draw);
      ASSERT_GE(self, 0) << "no picture";
      EXPECT_LT(self, kPeakBoundKiB) << "this process grew " << self / 1024 << " MiB";
      const long helper = ChildrenPeakKiB(draw);
      ASSERT_GE(helper, 0) << "no picture";
      EXPECT_LT(helper - helperBase, kPeakBoundKiB)
          << "the helper grew " << (helper - helperBase) / 1024 << " MiB";
      std::printf("%-40s %-9s this process +%ld KiB, helper +%ld KiB\n", m.name, entry, self,
                  helper - helperBase);
    }
  }
}

}  // namespace
