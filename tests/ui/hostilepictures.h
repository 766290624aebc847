// Small picture files whose headers claim big pictures, and a way to measure what decoding
// them costs: the peak resident size of a child process that does only that.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/picturelimits.h"

namespace hostilepictures {

// What decoding one such file may add to a process's peak resident size.
constexpr long kPeakBoundKiB = 64 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif
// What a progressive JPEG that is shown may add: its decode budget, and under the address
// sanitizer the shadow byte kept for every eight the decoder sets aside.
constexpr long kProgressiveBoundKiB =
    long(PICTURE_JPEG_MULTISCAN_BUDGET_BYTES >> 10) * (kAddressSanitizer ? 9 : 8) / 8;
constexpr uint32_t kBig = 8192, kWide = 32768;  // inside the side and pixel caps

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) { Put16(b, v >> 16), Put16(b, v & 0xFFFF); }
inline void Le16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
inline void Le32(std::vector<uint8_t>& b, uint32_t v) { Le16(b, v & 0xFFFF), Le16(b, v >> 16); }
inline void Text(std::vector<uint8_t>& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A JPEG 2000 codestream: SIZ, COD (reversible, `levels` decompositions), QCD, one tile-part
// for tile 0 with `packets` empty packets. OpenJPEG decodes it as a flat grey picture.
inline std::vector<uint8_t> J2k(uint32_t w, uint32_t h, uint32_t tileW, uint32_t tileH, int comps, int levels,
                                size_t packets = 32) {
  std::vector<uint8_t> b = {0xFF, 0x4F, 0xFF, 0x51};
  Put16(b, uint32_t(38 + 3 * comps));
  Put16(b, 0);
  for (uint32_t v : {w, h, 0u, 0u, tileW, tileH, 0u, 0u}) Put32(b, v);
  Put16(b, uint32_t(comps));
  for (int c = 0; c < comps; ++c) b.insert(b.end(), {7, 1, 1});
  b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, uint8_t(levels), 4, 4, 0, 1});
  const int bands = 3 * levels + 1;
  b.insert(b.end(), {0xFF, 0x5C});
  Put16(b, uint32_t(3 + bands));
  b.push_back(0x40);
  for (int i = 0; i < bands; ++i) b.push_back(9 << 3);
  b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0x93});
  b.insert(b.end(), packets, 0);
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

// The same codestream in a JP2 file's boxes.
inline std::vector<uint8_t> Jp2(const std::vector<uint8_t>& codestream, uint32_t w, uint32_t h, int comps) {
  std::vector<uint8_t> b = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  Put32(b, 20), Text(b, "ftypjp2 "), Put32(b, 0), Text(b, "jp2 ");
  Put32(b, 8 + 22 + 15), Text(b, "jp2h");
  Put32(b, 22), Text(b, "ihdr"), Put32(b, h), Put32(b, w), Put16(b, uint32_t(comps));
  b.insert(b.end(), {7, 7, 0, 0});
  Put32(b, 15), Text(b, "colr"), b.insert(b.end(), {1, 0, 0}), Put32(b, comps == 1 ? 17 : 16);
  Put32(b, uint32_t(8 + codestream.size())), Text(b, "jp2c");
  b.insert(b.end(), codestream.begin(), codestream.end());
  return b;
}

struct Tag {
  uint16_t id, type;
  uint32_t value;
};

// A little-endian TIFF with one directory and nothing after it but `tail`.
inline std::vector<uint8_t> Tiff(const std::vector<Tag>& tags, size_t tail) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  Le16(b, uint32_t(tags.size()));
  for (const Tag& t : tags) {
    Le16(b, t.id), Le16(b, t.type), Le32(b, 1);
    if (t.type == 3)
      Le16(b, t.value), Le16(b, 0);
    else
      Le32(b, t.value);
  }
  Le32(b, 0);
  b.insert(b.end(), tail, 0x5A);
  return b;
}

// Strips (or tiles) that start right after the directory and claim far more bytes than the
// file has.
inline std::vector<uint8_t> TiffHugeStrips(uint16_t compression, uint32_t rowsPerStrip, uint16_t tileSide,
                                           uint32_t height = kBig) {
  std::vector<Tag> tags = {{256, 4, kBig}, {257, 4, height}, {258, 3, 8}, {259, 3, compression},
                           {262, 3, 2},    {277, 3, 3},      {284, 3, 1}};
  if (tileSide)
    tags.insert(tags.end(), {{322, 3, tileSide}, {323, 3, tileSide}, {324, 4, 0}, {325, 4, 0x7FFFFFF0}});
  else
    tags.insert(tags.end(), {{273, 4, 0}, {278, 4, rowsPerStrip}, {279, 4, 0x7FFFFFF0}});
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.id < b.id; });
  const uint32_t dataAt = uint32_t(8 + 2 + 12 * tags.size() + 4);
  for (Tag& t : tags)
    if (t.id == 273 || t.id == 324) t.value = dataAt;
  return Tiff(tags, 64);
}

// A layered picture file: header, empty colour data and resources, a layer section with one
// layer that claims a huge rectangle and huge channels, then the composite's compression and
// whatever rows follow (`tail`).
inline std::vector<uint8_t> Psd(uint32_t w, uint32_t h, bool hugeLayer, uint16_t compression, size_t tail) {
  std::vector<uint8_t> b;
  Text(b, "8BPS"), Put16(b, 1), b.insert(b.end(), 6, 0);
  Put16(b, 3), Put32(b, h), Put32(b, w), Put16(b, 8), Put16(b, 3);
  Put32(b, 0), Put32(b, 0);
  std::vector<uint8_t> layers;
  if (hugeLayer) {
    std::vector<uint8_t> info;
    Put16(info, 1);
    for (uint32_t v : {0u, 0u, 30000u, 30000u}) Put32(info, v);
    Put16(info, 3);
    for (uint16_t ch = 0; ch < 3; ++ch) Put16(info, ch), Put32(info, 0x7FFFFFF0);
    Text(info, "8BIMnorm"), info.insert(info.end(), {255, 0, 0, 0}), Put32(info, 0);
    Put32(layers, uint32_t(info.size())), layers.insert(layers.end(), info.begin(), info.end());
  }
  Put32(b, uint32_t(layers.size())), b.insert(b.end(), layers.begin(), layers.end());
  Put16(b, compression);
  b.insert(b.end(), tail, 0);
  return b;
}

// A PNG (or MNG) chunk: length, type, body and its CRC.
inline void Chunk(std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& body) {
  Put32(b, uint32_t(body.size()));
  const size_t from = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < b.size(); ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  Put32(b, ~crc);
}

// A PNG with its header chunk only (and `idat` bytes of image data that are no deflate stream).
inline std::vector<uint8_t> Png(uint32_t w, uint32_t h, uint8_t interlace, size_t idat) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, w), Put32(ihdr, h), ihdr.insert(ihdr.end(), {8, 2, 0, 0, interlace});
  Chunk(b, "IHDR", ihdr);
  if (idat) Chunk(b, "IDAT", std::vector<uint8_t>(idat, 0));
  return b;
}

// An MNG whose frame (its header) is frameW x frameH and whose one image object is objW x objH
// (8-bit RGBA), with a few bytes of image data: the object's size is what its reader allocates.
inline std::vector<uint8_t> Mng(uint32_t frameW, uint32_t frameH, uint32_t objW, uint32_t objH) {
  std::vector<uint8_t> b = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> mhdr;
  for (uint32_t v : {frameW, frameH, 1u, 0u, 0u, 0u, 0u}) Put32(mhdr, v);
  Chunk(b, "MHDR", mhdr);
  std::vector<uint8_t> ihdr;
  Put32(ihdr, objW), Put32(ihdr, objH), ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Chunk(b, "IHDR", ihdr);
  Chunk(b, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});  // deflate of one zero byte
  Chunk(b, "IEND", {});
  Chunk(b, "MEND", {});
  return b;
}

// A 24-bit BMP header with no pixels after it.
inline std::vector<uint8_t> Bmp(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {'B', 'M'};
  Le32(b, 54 + 64), Le32(b, 0), Le32(b, 54), Le32(b, 40), Le32(b, w), Le32(b, h);
  Le16(b, 1), Le16(b, 24), Le32(b, 0), Le32(b, 0), Le32(b, 2835), Le32(b, 2835), Le32(b, 0), Le32(b, 0);
  b.insert(b.end(), 64, 0x77);
  return b;
}

inline std::vector<uint8_t> Bytes(const std::string& s, size_t tail = 0) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.insert(b.end(), tail, 0x33);
  return b;
}

// Whether another thread of this process runs, and so may hold a lock: threads that sleep (an
// idle OpenMP pool) hold none.
inline bool OtherThreadRunning() {
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // it ended meanwhile
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() &&
        (line[close + 2] == 'R' || line[close + 2] == 'D'))
      return true;
  }
  return false;
}

// Runs `decode` in a child process; returns the growth of the child's peak resident size in
// KiB, or -1 when the child did not end normally.
template <class F>
long PeakGrowthKiB(F decode) {
  // The child has no threads but this one: Qt's pool (smooth scaling draws with it) must not
  // believe it has idle ones there, or a task handed to them never runs and the child hangs.
  QThreadPool::globalInstance()->waitForDone();
  // Nor may another thread hold a lock the child needs (the address sanitizer's allocator has no
  // fork handler): a thread an earlier test left to end on its own ends first.
  while (OtherThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    decode();
    getrusage(RUSAGE_SELF, &after);
    const long grown = after.ru_maxrss - before.ru_maxrss;
    const bool sent = write(fds[1], &grown, sizeof grown) == ssize_t(sizeof grown);
    _exit(sent ? 0 : 1);  // no exit handlers: the parent's state belongs to the parent
  }
  close(fds[1]);
  long grown = -1;
  if (pid < 0 || read(fds[0], &grown, sizeof grown) != ssize_t(sizeof grown)) grown = -1;
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? grown : -1;
}

// The peak resident size of the largest process `decode` starts and waits for (the picture
// helpers), run in a forked child, which counts only its own children; -1 when it failed.
template <class F>
long ChildrenPeakKiB(F decode) {
  QThreadPool::globalInstance()->waitForDone();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    decode();
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const long peak = children.ru_maxrss;
    const bool sent = write(fds[1], &peak, sizeof peak) == ssize_t(sizeof peak);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  long peak = -1;
  if (pid < 0 || read(fds[0], &peak, sizeof peak) != ssize_t(sizeof peak)) peak = -1;
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

}  // namespace hostilepictures
