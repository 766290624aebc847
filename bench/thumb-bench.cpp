// thumb-bench DIR [ROUNDS]: thumbnails per second for every JPEG in DIR, made by the preview
// worker's thumbnail path (MakeThumbnail: decode with DCT scaling, resample to 118 px, encode
// the JPEG thumbnail) against a plain libjpeg-turbo decode at full size and a smooth scale to
// the same size (no encode). Rounds are interleaved; the median counts.
#include <QImage>
#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ckctrl/thumbnail.h"
#include "ui/metafilechild.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

using Clock = std::chrono::steady_clock;

struct PeerError {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// The peer: what a program without the thumbnail path would do.
bool PlainDecodeAndScale(const std::vector<BYTE>& file) {
  jpeg_decompress_struct info;
  PeerError err;
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<PeerError*>(c->err)->jump, 1); };
  err.base.emit_message = [](j_common_ptr, int) {};
  QImage* volatile image = new QImage();
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    *image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = image->scanLine(int(info.output_scanline));
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  bool ok = false;
  if (!image->isNull()) {
    const ThumbSize t = ThumbnailSize(image->width(), image->height());
    ok = !image->scaled(t.width, t.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).isNull();
  }
  delete image;
  return ok;
}

bool OurThumbnail(const std::vector<BYTE>& file) {
  PreviewRequest r;
  r.typeId = 46;
  r.size = file.size();
  PreviewBlob* blob = MakeThumbnail(r, file.data(), file.size());
  FreePreviewBlob(blob);
  return blob != nullptr;
}

template <typename F>
double Seconds(const std::vector<std::vector<BYTE>>& files, F make, size_t& made) {
  made = 0;
  const auto start = Clock::now();
  for (const auto& f : files) made += make(f) ? 1 : 0;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: thumb-bench DIR [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  SetMetafileHelperForTest(VANTOMIR_METAFILE_HELPER);
  std::vector<std::vector<BYTE>> files;
  size_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(e.path(), std::ios::binary);
    files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes += files.back().size();
  }
  if (files.empty()) return 1;
  std::vector<double> ours, peer;
  size_t madeOurs = 0, madePeer = 0;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(Seconds(files, OurThumbnail, madeOurs));
    peer.push_back(Seconds(files, PlainDecodeAndScale, madePeer));
  }
  const double o = Median(ours), p = Median(peer);
  std::printf("files %zu (%.1f MiB), rounds %d\n", files.size(), double(bytes) / 1048576.0, rounds);
  std::printf("ours (MakeThumbnail, incl. JPEG encode): %zu made, %.1f thumbnails/s\n", madeOurs,
              double(files.size()) / o);
  std::printf("plain libjpeg-turbo decode + smooth scale: %zu made, %.1f thumbnails/s\n", madePeer,
              double(files.size()) / p);
  std::printf("ratio ours/plain: %.2f\n", p / o);
  return 0;
}
