#include "sources/imagemarks.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

void AddSectorSpan(std::vector<SectorSpan>& spans, uint64_t first, uint64_t count) {
  if (count == 0) return;
  if (!spans.empty() && spans.back().first + spans.back().count == first) {
    spans.back().count += count;
    return;
  }
  spans.push_back({first, count});
}

std::string FormatUnreadList(const std::vector<SectorSpan>& spans) {
  std::string text = "# Sectors this image holds no data for (zeros in the image): first sector, count\n";
  for (const SectorSpan& s : spans) text += std::to_string(s.first) + " " + std::to_string(s.count) + "\n";
  return text;
}

std::vector<SectorSpan> ParseUnreadList(const std::string& text) {
  std::vector<SectorSpan> spans;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const char* p = line.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long first = std::strtoull(p, &end, 10);
    if (end == p || errno != 0) continue;
    p = end;
    const unsigned long long count = std::strtoull(p, &end, 10);
    if (end == p || errno != 0 || count == 0 || first + count < first) continue;
    spans.push_back({first, count});
  }
  // Sorted and merged, so that a look-up needs only the span before a sector and the one after.
  return MergeSectorSpans(std::move(spans));
}

std::vector<SectorSpan> MergeSectorSpans(std::vector<SectorSpan> spans, uint64_t from, uint64_t end) {
  std::sort(spans.begin(), spans.end(),
            [](const SectorSpan& a, const SectorSpan& b) { return a.first < b.first; });
  std::vector<SectorSpan> merged;
  for (const SectorSpan& s : spans) {
    // An open-ended count stops at end.
    const uint64_t first = std::max(s.first, from);
    const uint64_t last = s.first >= end ? end : s.first + std::min(s.count, end - s.first);
    if (first >= last) continue;
    if (!merged.empty() && first <= merged.back().first + merged.back().count) {
      SectorSpan& m = merged.back();
      m.count = std::max(m.first + m.count, last) - m.first;
    } else {
      merged.push_back({first, last - first});
    }
  }
  return merged;
}

bool IsImageTrailer(const uint8_t* tail, uint64_t length) {
  if (length < IMAGE_TRAILER_BYTES || (length - IMAGE_TRAILER_BYTES) % IMAGE_BLOCK_BYTES != 0) return false;
  const size_t magic = sizeof(IMAGE_TRAILER_MAGIC) - 1;
  if (std::memcmp(tail, IMAGE_TRAILER_MAGIC, magic) != 0) return false;
  // Text, then zeros to the end: a block of data that happens to begin with the words is not one.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(tail, 0, IMAGE_TRAILER_BYTES));
  return nul && std::all_of(nul, tail + IMAGE_TRAILER_BYTES, [](uint8_t b) { return b == 0; });
}

namespace {

class ImageFileSource : public ByteSource {
 public:
  ImageFileSource(std::shared_ptr<ByteSource> file, uint64_t dataBytes, std::vector<SectorSpan> unread)
      : m_file(std::move(file)), m_dataBytes(dataBytes), m_unread(std::move(unread)) {}

  int64_t ReadAt(void* dst, size_t len, uint64_t offset) override {
    if (offset >= m_dataBytes) return 0;
    len = size_t(std::min<uint64_t>(len, m_dataBytes - offset));
    if (TouchesUnread(offset, len)) return -EIO;
    return m_file->ReadAt(dst, len, offset);
  }
  int64_t ReadCachedAt(void* dst, size_t len, uint64_t offset) override {
    if (offset >= m_dataBytes || len > m_dataBytes - offset || TouchesUnread(offset, len)) return -EAGAIN;
    return m_file->ReadCachedAt(dst, len, offset);
  }
  uint64_t Length() override { return std::min(m_file->Length(), m_dataBytes); }
  uint32_t SectorBytes() override { return m_file->SectorBytes(); }
  bool IsGone(int err) override { return m_file->IsGone(err); }
  DeviceIdentity Identity() override {
    DeviceIdentity id = m_file->Identity();
    id.lengthBytes = std::min(id.lengthBytes, m_dataBytes);
    return id;
  }
  bool AllowsReadAhead() override { return m_file->AllowsReadAhead(); }

 private:
  bool TouchesUnread(uint64_t offset, size_t len) const {
    if (m_unread.empty() || len == 0) return false;
    const uint64_t firstSector = offset / 512, endSector = (offset + len + 511) / 512;
    // The spans are sorted and apart: only the one before firstSector can reach into the range.
    auto it = std::upper_bound(m_unread.begin(), m_unread.end(), firstSector,
                               [](uint64_t s, const SectorSpan& span) { return s < span.first; });
    if (it != m_unread.begin()) {
      const SectorSpan& before = *std::prev(it);
      if (before.first + before.count > firstSector) return true;
    }
    return it != m_unread.end() && it->first < endSector;
  }

  std::shared_ptr<ByteSource> m_file;
  uint64_t m_dataBytes;
  std::vector<SectorSpan> m_unread;  // sorted
};

}  // namespace

std::shared_ptr<ByteSource> ReadAsImageFile(std::shared_ptr<ByteSource> file, const std::string& path) {
  if (!file) return file;
  const uint64_t length = file->Length();
  uint64_t dataBytes = length;
  if (length >= IMAGE_TRAILER_BYTES && (length - IMAGE_TRAILER_BYTES) % IMAGE_BLOCK_BYTES == 0) {
    alignas(kIoAlign) uint8_t tail[IMAGE_TRAILER_BYTES];
    if (file->ReadAt(tail, IMAGE_TRAILER_BYTES, length - IMAGE_TRAILER_BYTES) ==
            int64_t(IMAGE_TRAILER_BYTES) &&
        IsImageTrailer(tail, length))
      dataBytes = length - IMAGE_TRAILER_BYTES;
  }
  std::vector<SectorSpan> unread;
  if (std::ifstream list(path + IMAGE_UNREAD_SUFFIX, std::ios::binary); list) {
    const std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    unread = ParseUnreadList(text);
  }
  if (dataBytes == length && unread.empty()) return file;
  return std::make_shared<ImageFileSource>(std::move(file), dataBytes, std::move(unread));
}
