#include "sources/imagemarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "core/config.h"
#include "platform/msgdlg.h"

void AddSectorSpan(std::vector<SectorSpan>& spans, uint64_t first, uint64_t count) {
  if (count == 0) return;
  if (!spans.empty() && spans.back().first + spans.back().count == first) {
    spans.back().count += count;
    return;
  }
  spans.push_back({first, count});
}

namespace {

constexpr const char kListComment[] =
    "# Sectors this image holds no data for (zeros in the image): first sector, count";
constexpr const char kListVersion[] = "unread-list 2";

// A size text as the trailer writes them: "512(B)", "24.00(MB)".
constexpr const char kSizeText[] = R"((?:(?:0|[1-9][0-9]{0,3})\(B\)|[0-9]+\.[0-9]{2}\((?:KB|MB|GB|TB)\)))";

const std::regex& TrailerPattern() {
  static const std::regex pattern(std::string("^") + IMAGE_TRAILER_MAGIC + "   All: " + kSizeText +
                                  "   OK: " + kSizeText + "   Failed: " + kSizeText +
                                  "     (?:Success Rate: (?:100|[1-9]?[0-9])%|Not complete: medium lost at " +
                                  kSizeText + ")(?:\r\nImage: ([0-9]{1,20}) bytes   Mark: ([0-9a-f]{16}))?$");
  return pattern;
}

// A whole decimal number of digits alone (no sign, no spaces), that fits.
bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

std::string MarkText(uint64_t mark) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(mark));
  return text;
}

std::string ImageLine(uint64_t imageBytes, const ImageTrailer* trailer) {
  std::string line = "image " + std::to_string(imageBytes) + " bytes, ";
  if (!trailer) return line + "no trailer";
  return line + (trailer->marked ? "mark " + MarkText(trailer->mark) : "no mark");
}

// "first count" with count > 0, lying wholly within the image's data.
bool ParseSpan(const std::string& line, uint64_t dataSectors, SectorSpan* span) {
  const size_t space = line.find(' ');
  if (space == std::string::npos) return false;
  uint64_t first = 0, count = 0;
  if (!ParseNumber(line.substr(0, space), &first) || !ParseNumber(line.substr(space + 1), &count))
    return false;
  if (count == 0 || first > dataSectors || count > dataSectors - first) return false;
  *span = {first, count};
  return true;
}

}  // namespace

std::string ImageTrailerImageLine(uint64_t dataBytes, uint64_t mark) {
  return "\r\nImage: " + std::to_string(dataBytes) + " bytes   Mark: " + MarkText(mark);
}

uint64_t NewImageMark() {
  std::random_device random;
  const uint64_t now = uint64_t(std::chrono::system_clock::now().time_since_epoch().count());
  return (uint64_t(random()) << 32 ^ random()) ^ now * 0x9E3779B97F4A7C15ULL;
}

bool ReadImageTrailer(const uint8_t* tail, uint64_t length, ImageTrailer* trailer) {
  if (length < IMAGE_TRAILER_BYTES) return false;
  if (std::memcmp(tail, IMAGE_TRAILER_MAGIC, sizeof(IMAGE_TRAILER_MAGIC) - 1) != 0) return false;
  // Text, then zeros to the end.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(tail, 0, IMAGE_TRAILER_BYTES));
  if (!nul || !std::all_of(nul, tail + IMAGE_TRAILER_BYTES, [](uint8_t b) { return b == 0; })) return false;
  const std::string text(reinterpret_cast<const char*>(tail), size_t(nul - tail));
  std::smatch fields;
  if (!std::regex_match(text, fields, TrailerPattern())) return false;
  const uint64_t dataBytes = length - IMAGE_TRAILER_BYTES;
  ImageTrailer found;
  found.dataBytes = dataBytes;
  if (fields[1].matched) {
    uint64_t said = 0;
    if (!ParseNumber(fields[1].str(), &said) || said != dataBytes) return false;
    found.marked = true;
    found.mark = std::strtoull(fields[2].str().c_str(), nullptr, 16);
  } else if (dataBytes % IMAGE_BLOCK_BYTES != 0) {
    return false;
  }
  if (trailer) *trailer = found;
  return true;
}

bool IsImageTrailer(const uint8_t* tail, uint64_t length) { return ReadImageTrailer(tail, length); }

std::string FormatUnreadList(const std::vector<SectorSpan>& spans, uint64_t imageBytes,
                             const ImageTrailer* trailer) {
  std::string text =
      std::string(kListComment) + "\n" + kListVersion + "\n" + ImageLine(imageBytes, trailer) + "\n";
  for (const SectorSpan& s : spans) text += std::to_string(s.first) + " " + std::to_string(s.count) + "\n";
  return text;
}

UnreadList ParseUnreadList(const std::string& text, uint64_t imageBytes, const ImageTrailer* trailer,
                           uint64_t dataSectors) {
  UnreadList out;
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
    }
  }
  size_t at = 0;
  auto skipComments = [&] {
    while (at < lines.size() && !lines[at].empty() && lines[at][0] == '#') ++at;
  };
  skipComments();
  bool earlier = false;
  if (at < lines.size() && lines[at] == kListVersion) {
    ++at;
    skipComments();
    // Whom it belongs to comes first: a list of another image is not this one's, whatever else it holds.
    if (at >= lines.size() || lines[at].rfind("image ", 0) != 0) {
      out.badLine = at + 1;
      return out;
    }
    if (lines[at] != ImageLine(imageBytes, trailer)) {
      out.fit = UnreadListFit::NotOwn;
      return out;
    }
    ++at;
  } else {
    // An earlier build's list names no image; only an image with an earlier build's trailer can
    // be its own.
    earlier = true;
    if (!trailer || trailer->marked) {
      out.fit = UnreadListFit::NotOwn;
      return out;
    }
  }
  std::vector<SectorSpan> spans;
  for (; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    if (!line.empty() && line[0] == '#') continue;
    SectorSpan span;
    if (!ParseSpan(line, dataSectors, &span)) {
      out.badLine = at + 1;
      return out;
    }
    spans.push_back(span);
  }
  // Sorted and merged, so that a look-up needs only the span before a sector and the one after.
  out.spans = MergeSectorSpans(std::move(spans));
  out.fit = earlier ? UnreadListFit::Earlier : UnreadListFit::Own;
  return out;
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

bool SpansHoldSector(const std::vector<SectorSpan>& spans, uint64_t sector) {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const SectorSpan& s) { return sector >= s.first && sector - s.first < s.count; });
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

namespace {

// Tells the user once how a list fits its image (an image is opened many times in a run): the
// text of key with the image's path, and the line where a line is told.
void TellOnce(const std::string& path, const char16_t* key, const CString& line = CString()) {
  static std::mutex lock;
  static std::set<std::string> told;
  struct stat st {};
  const std::string listPath = path + IMAGE_UNREAD_SUFFIX;
  ::stat(listPath.c_str(), &st);
  const std::string id = Utf16ToUtf8(key) + "\n" + path + "\n" + std::to_string(st.st_size) + "\n" +
                         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  {
    std::lock_guard<std::mutex> g(lock);
    if (!told.insert(id).second) return;
  }
  ShowMessageDlg(
      FormatText(GetLangText(key).GetString(), CString::FromUtf8(path).GetString(), line.GetString()),
      CString(), CString());
}

// The file's trailer, when it ends with one.
bool FileTrailer(ByteSource& file, uint64_t length, ImageTrailer* trailer) {
  if (length < IMAGE_TRAILER_BYTES) return false;
  alignas(kIoAlign) uint8_t tail[IMAGE_TRAILER_BYTES];
  return file.ReadAt(tail, IMAGE_TRAILER_BYTES, length - IMAGE_TRAILER_BYTES) ==
             int64_t(IMAGE_TRAILER_BYTES) &&
         ReadImageTrailer(tail, length, trailer);
}

}  // namespace

std::shared_ptr<ByteSource> ReadAsImageFile(std::shared_ptr<ByteSource> file, const std::string& path,
                                            int* err) {
  if (!file) return file;
  const uint64_t length = file->Length();
  ImageTrailer trailer;
  const bool hasTrailer = FileTrailer(*file, length, &trailer);
  const uint64_t dataBytes = hasTrailer ? trailer.dataBytes : length;
  std::vector<SectorSpan> unread;
  if (std::ifstream list(path + IMAGE_UNREAD_SUFFIX, std::ios::binary); list) {
    const std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    UnreadList parsed = ParseUnreadList(text, length, hasTrailer ? &trailer : nullptr, dataBytes / 512);
    switch (parsed.fit) {
      case UnreadListFit::Own:
        unread = std::move(parsed.spans);
        break;
      case UnreadListFit::Earlier:
        TellOnce(path, u"LsUnreadListEarlier");
        unread = std::move(parsed.spans);
        break;
      case UnreadListFit::NotOwn:
        TellOnce(path, u"LsUnreadListNotOwn");
        break;
      case UnreadListFit::Unreadable:
        TellOnce(path, u"LsUnreadListBad", CString::FromUtf8(std::to_string(parsed.badLine)));
        if (err) *err = EBADMSG;
        return nullptr;
    }
  }
  if (dataBytes == length && unread.empty()) return file;
  return std::make_shared<ImageFileSource>(std::move(file), dataBytes, std::move(unread));
}

bool IsEmptyImageFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  uint8_t tail[IMAGE_TRAILER_BYTES];
  const bool empty = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     uint64_t(st.st_size) == IMAGE_TRAILER_BYTES &&
                     ::pread(fd, tail, sizeof(tail), 0) == ssize_t(sizeof(tail)) &&
                     ReadImageTrailer(tail, IMAGE_TRAILER_BYTES);
  ::close(fd);
  return empty;
}
