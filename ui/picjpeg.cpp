// JPEG through libjpeg-turbo, called directly: a carved JPEG is often cut short, and the
// library's memory source then ends the data with a fake end marker, so the rows that were
// there are kept and the rest stays grey.
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

constexpr int JPEG_MAX_SCANS = 500;         // a progressive file with more is hostile
constexpr long JPEG_MAX_WARNINGS = 100000;  // corrupt data warns once per bad block

struct JpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = {};
  long warnings = 0;
};

void OnJpegError(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, e->text);
  longjmp(e->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  if (level < 0 && ++e->warnings > JPEG_MAX_WARNINGS) {
    std::snprintf(e->text, sizeof e->text, "too many warnings");
    longjmp(e->jump, 1);
  }
}

void OnJpegProgress(j_common_ptr info) {
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->is_decompressor && d->input_scan_number > JPEG_MAX_SCANS) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    std::snprintf(e->text, sizeof e->text, "too many scans");
    longjmp(e->jump, 1);
  }
}

void InstallErrors(jpeg_error_mgr* base, JpegError& e) {
  jpeg_std_error(base);
  base->error_exit = OnJpegError;
  base->emit_message = OnJpegMessage;
  (void)e;
}

// 1/8 .. 8/8: the smallest DCT scale whose sides both stay >= minSide, and at least the one that
// keeps the picture within maxPixels.
unsigned ScaleDenominator(unsigned width, unsigned height, int minSide, uint64_t maxPixels) {
  unsigned denom = 1;
  if (minSide > 0) {
    while (denom < 8 && width / (denom * 2) >= unsigned(minSide) && height / (denom * 2) >= unsigned(minSide))
      denom *= 2;
  }
  while (denom < 8 && uint64_t((width + denom - 1) / denom) * ((height + denom - 1) / denom) > maxPixels)
    denom *= 2;
  return denom;
}

// What libjpeg keeps of a multi-scan JPEG: every block of every component, rounded up to whole
// MCUs.
uint64_t CoefficientBytes(const jpeg_decompress_struct& info) {
  uint64_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    const uint64_t h = uint64_t(std::max(1, comp.h_samp_factor)),
                   v = uint64_t(std::max(1, comp.v_samp_factor));
    const uint64_t across = (uint64_t(comp.width_in_blocks) + h - 1) / h * h;
    const uint64_t down = (uint64_t(comp.height_in_blocks) + v - 1) / v * v;
    bytes += across * down * sizeof(JBLOCK);
  }
  return bytes;
}

// Multi-scan decodes each take up to PICTURE_JPEG_MULTISCAN_BUDGET_BYTES: the thumbnail worker
// and the preview window take turns rather than hold two such budgets at once.
std::mutex& MultiScanDecodeLock() {
  static auto* lock = new std::mutex();  // never destroyed: a decode may run at exit
  return *lock;
}
std::atomic<int> MultiScanDecodesRunning{0};
std::atomic<int> MostMultiScanDecodes{0};

// Counts a multi-scan decode while it holds its budget.
class MultiScanTurn {
 public:
  explicit MultiScanTurn(bool multiScan) : m_turn(MultiScanDecodeLock(), std::defer_lock) {
    if (!multiScan) return;
    m_turn.lock();
    const int now = ++MultiScanDecodesRunning;
    int most = MostMultiScanDecodes.load();
    while (now > most && !MostMultiScanDecodes.compare_exchange_weak(most, now)) {
    }
  }
  ~MultiScanTurn() {
    if (m_turn.owns_lock()) --MultiScanDecodesRunning;
  }

 private:
  std::unique_lock<std::mutex> m_turn;
};

// Adobe CMYK JPEGs store inverted values.
void CmykRowToRgb32(const JSAMPLE* in, uchar* out, unsigned width, bool inverted) {
  for (unsigned x = 0; x < width; ++x) {
    int c = in[4 * x], m = in[4 * x + 1], y = in[4 * x + 2], k = in[4 * x + 3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    out[4 * x + 0] = uchar(y * k / 255);
    out[4 * x + 1] = uchar(m * k / 255);
    out[4 * x + 2] = uchar(c * k / 255);
    out[4 * x + 3] = 255;
  }
}

}  // namespace

int MostMultiScanDecodesAtOnce() { return MostMultiScanDecodes.load(); }

bool DecodeJpegPicture(const BYTE* data, size_t size, int minSide, PictureResult& out) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
    out.error = "JPEG: no start marker";
    return false;
  }
  // The header alone tells what a multi-scan decode would keep: one over the budget is refused
  // before libjpeg sets anything aside, one within it waits for any other to finish.
  JpegWork work;
  const bool measured = MeasureJpegWork(data, size, work);
  if (measured && work.multiScan && work.coefficientBytes > PICTURE_JPEG_MAX_COEFFICIENT_BYTES) {
    out.error = "JPEG: " + std::to_string(work.coefficientBytes >> 20) + " MiB of coefficients refused";
    return false;
  }
  const bool multiScan = measured && work.multiScan;
  const MultiScanTurn turn(multiScan);
  jpeg_decompress_struct info;
  JpegError err;
  info.err = &err.base;
  InstallErrors(&err.base, err);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnJpegProgress;
  // Everything the jump can reach is declared before setjmp and not changed in between.
  QImage* volatile image = new QImage();
  std::vector<JSAMPLE>* volatile cmykRow = new std::vector<JSAMPLE>();
  volatile unsigned rowsDone = 0;
  volatile bool started = false;
  bool ok = false;
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&info);
    // Beyond it libjpeg fails (it has no backing store) before it decodes anything.
    info.mem->max_memory_to_use = multiScan ? PICTURE_JPEG_MULTISCAN_WORK_BYTES : PICTURE_JPEG_MAX_WORK_BYTES;
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (!PictureSizeAllowed(info.image_width, info.image_height)) {
      std::snprintf(err.text, sizeof err.text, "JPEG: size %ux%u refused", info.image_width,
                    info.image_height);
      longjmp(err.jump, 1);
    }
    info.scale_num = 1;
    // A progressive file holds its coefficients besides the picture: the picture is kept smaller.
    info.scale_denom =
        ScaleDenominator(info.image_width, info.image_height, minSide,
                         multiScan ? PICTURE_JPEG_MULTISCAN_MAX_PIXELS : PICTURE_DECODE_MAX_PIXELS);
    const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    started = true;
    // Only the rows the file's bytes can make get pixels.
    const uint32_t rows = PictureRowsPresent(
        size, PICTURE_MAX_EXPANSION, uint64_t(info.output_width) * (gray ? 1 : 4), info.output_height);
    if (rows == 0) {
      std::snprintf(err.text, sizeof err.text, "JPEG: more rows than its data can make");
      longjmp(err.jump, 1);
    }
    *image =
        QImage(int(info.output_width), int(rows), gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (image->isNull()) {
      std::snprintf(err.text, sizeof err.text, "JPEG: no memory");
      longjmp(err.jump, 1);
    }
    image->fill(gray ? 0x80 : 0xFF808080u);
    if (cmyk) cmykRow->resize(size_t(info.output_width) * 4);
    const bool inverted = info.saw_Adobe_marker;
    while (info.output_scanline < rows) {
      uchar* line = image->scanLine(int(info.output_scanline));
      JSAMPROW row = cmyk ? cmykRow->data() : line;
      if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
      if (cmyk) CmykRowToRgb32(cmykRow->data(), line, info.output_width, inverted);
      rowsDone = info.output_scanline;
    }
    out.partial = err.warnings > 0 || info.output_scanline < info.output_height;
    if (info.output_scanline < info.output_height)
      jpeg_abort_decompress(&info);
    else
      jpeg_finish_decompress(&info);
    ok = true;
  } else {
    // A damaged file that already gave rows is still worth showing.
    ok = started && rowsDone > 0 && !image->isNull();
    out.partial = true;
    if (!ok) out.error = std::string("JPEG: ") + err.text;
  }
  jpeg_destroy_decompress(&info);
  if (ok) out.image = std::move(*image);
  delete image;
  delete cmykRow;
  return ok;
}

bool MeasureJpegWork(const uint8_t* data, size_t size, JpegWork& out) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  jpeg_decompress_struct info;
  JpegError err;
  info.err = &err.base;
  InstallErrors(&err.base, err);
  bool ok = false;
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    out.width = info.image_width, out.height = info.image_height;
    // A first scan without every component, or a progressive one, means more scans over the
    // whole picture: libjpeg then keeps every block of every component, rounded up to whole MCUs.
    out.multiScan = info.progressive_mode || info.comps_in_scan < info.num_components;
    out.coefficientBytes = CoefficientBytes(info);
    ok = true;
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

bool EncodeJpegPicture(const QImage& source, int quality, std::vector<BYTE>& out) {
  const bool gray = source.format() == QImage::Format_Grayscale8;
  const QImage image = gray ? source : source.convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return false;
  jpeg_compress_struct info;
  JpegError err;
  info.err = &err.base;
  InstallErrors(&err.base, err);
  unsigned char* volatile buffer = nullptr;
  unsigned long length = 0;
  bool ok = false;
  if (setjmp(err.jump) == 0) {
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, const_cast<unsigned char**>(&buffer), &length);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = gray ? 1 : 4;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(info.next_scanline)));
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    out.assign(buffer, buffer + length);
    ok = true;
  }
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return ok;
}
