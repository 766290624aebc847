#include "scan/jpegcoded.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

constexpr int JPEG_CHECK_MAX_SCANS = 500;  // a progressive file with more is no photo

struct CheckError {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// Any fault or warning ends the decode: the first one is where the data broke.
[[noreturn]] void OnFault(j_common_ptr info) { longjmp(reinterpret_cast<CheckError*>(info->err)->jump, 1); }

void OnMessage(j_common_ptr info, int level) {
  if (level < 0) OnFault(info);
}

void OnProgress(j_common_ptr info) {
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->is_decompressor && d->input_scan_number > JPEG_CHECK_MAX_SCANS) OnFault(info);
}

// What libjpeg keeps of a multi-scan file: every block of every component, in whole MCUs.
UINT64 CoefficientBytes(const jpeg_decompress_struct& info) {
  UINT64 bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    const UINT64 h = UINT64(comp.h_samp_factor > 0 ? comp.h_samp_factor : 1);
    const UINT64 v = UINT64(comp.v_samp_factor > 0 ? comp.v_samp_factor : 1);
    bytes += (UINT64(comp.width_in_blocks) + h - 1) / h * h *
             ((UINT64(comp.height_in_blocks) + v - 1) / v * v) * sizeof(JBLOCK);
  }
  return bytes;
}

// The byte after the last restart marker in order, in the scan that holds `brokeAt`: restart
// markers run RST0 to RST7 and round again from each start of scan. Markers at or just before
// `brokeAt` are the decoder's last read and may be where it lost step.
UINT64 LastRestartEnd(const BYTE* data, UINT64 brokeAt) {
  UINT64 scan = 0;
  for (UINT64 i = 2; i + 4 <= brokeAt;) {
    if (data[i] != 0xFF) {
      ++i;
      continue;
    }
    const BYTE m = data[i + 1];
    if (m == 0xDA) {
      scan = i + 2 + ((UINT64(data[i + 2]) << 8) | data[i + 3]);
      i = scan;
    } else if (scan == 0 && m != 0x00 && m != 0xFF && m != 0xD8 && !(m >= 0xD0 && m <= 0xD7)) {
      i += 2 + ((UINT64(data[i + 2]) << 8) | data[i + 3]);  // a segment before the first scan
    } else {
      ++i;
    }
  }
  if (scan == 0) return 0;
  UINT64 last = 0;
  BYTE expected = 0;
  for (UINT64 i = scan; i + 2 + 2 <= brokeAt; ++i) {
    if (data[i] != 0xFF || data[i + 1] == 0x00 || data[i + 1] == 0xFF) continue;
    if (data[i + 1] != 0xD0 + expected) break;
    expected = BYTE((expected + 1) & 7);
    last = i + 2;
    ++i;
  }
  return last;
}

}  // namespace

JpegCoded DecodeJpegCodedData(const BYTE* data, UINT64 size) {
  JpegCoded out;
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return out;
  jpeg_decompress_struct info;
  CheckError err;
  info.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnFault;
  err.base.emit_message = OnMessage;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnProgress;
  // Everything the jump can reach is declared before setjmp and not changed in between.
  std::vector<JSAMPLE>* volatile row = new std::vector<JSAMPLE>();
  volatile bool headerRead = false;
  if (setjmp(err.jump) == 0) {
    jpeg_create_decompress(&info);
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    headerRead = true;
    const bool multiScan = info.progressive_mode || info.comps_in_scan < info.num_components;
    if (multiScan && CoefficientBytes(info) > JPEG_CHECK_MAX_COEFFICIENT_BYTES) {
      jpeg_destroy_decompress(&info);
      delete row;
      return out;
    }
    // Every code is decoded; the smallest picture keeps the rest of the work small.
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    row->resize(size_t(info.output_width) * size_t(info.output_components));
    JSAMPROW line = row->data();
    while (info.output_scanline < info.output_height)
      if (jpeg_read_scanlines(&info, &line, 1) != 1) OnFault(reinterpret_cast<j_common_ptr>(&info));
    jpeg_finish_decompress(&info);
    out.verdict = JpegCoded::Whole;
    out.end = size - info.src->bytes_in_buffer;
  } else if (headerRead) {
    out.verdict = JpegCoded::Broken;
    out.brokeAt = size - info.src->bytes_in_buffer;
    out.lastRestartEnd = LastRestartEnd(data, out.brokeAt);
  }
  jpeg_destroy_decompress(&info);
  delete row;
  return out;
}
