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
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>

#include "core/config.h"
#include "core/timetext.h"
#include "platform/md5.h"
#include "platform/msgdlg.h"
#include "sources/unreadlist.h"

void AddSectorSpan(std::vector<SectorSpan>& spans, uint64_t first, uint64_t count) {
  if (count == 0) return;
  if (!spans.empty() && spans.back().first + spans.back().count == first) {
    spans.back().count += count;
    return;
  }
  spans.push_back({first, count});
}

namespace {

// A size text as the trailer writes them: "512(B)", "24.00(MB)".
constexpr const char kSizeText[] = R"((?:(?:0|[1-9][0-9]{0,3})\(B\)|[0-9]+\.[0-9]{2}\((?:KB|MB|GB|TB)\)))";

// The fields: 1 the failed size; 2, 3 the data's size and the mark; 4, 5 the sectors missing and
// their list's digest.
const std::regex& TrailerPattern() {
  static const std::regex pattern(
      std::string("^") + IMAGE_TRAILER_MAGIC + "   All: " + kSizeText + "   OK: " + kSizeText +
      "   Failed: (" + kSizeText +
      ")     (?:Success Rate: (?:100|[1-9]?[0-9])%|Not complete: (?:medium lost|writing failed) at " +
      kSizeText +
      ")(?:\r\nImage: ([0-9]{1,20}) bytes   Mark: ([0-9a-f]{16})"
      "(?:\r\nUnread: ([0-9]{1,20}) sectors   List: (none|[0-9a-f]{32}))?)?$");
  return pattern;
}

std::string HexText(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

bool ParseWholeNumber(std::string_view text, uint64_t* value) {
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

std::string ImageMarkText(uint64_t mark) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(mark));
  return text;
}

std::string ImageTrailerImageLine(uint64_t dataBytes, uint64_t mark) {
  return "\r\nImage: " + std::to_string(dataBytes) + " bytes   Mark: " + ImageMarkText(mark);
}

std::string UnreadListDigest(const std::vector<SectorSpan>& spans) {
  if (spans.empty()) return std::string();
  std::vector<uint8_t> bytes(spans.size() * 16);
  for (size_t i = 0; i < spans.size(); ++i)
    for (int b = 0; b < 8; ++b) {
      bytes[i * 16 + size_t(b)] = uint8_t(spans[i].first >> (8 * b));
      bytes[i * 16 + 8 + size_t(b)] = uint8_t(spans[i].count >> (8 * b));
    }
  uint8_t digest[SHA256_DIGEST_BYTES];
  if (!Sha256Digest(bytes.data(), bytes.size(), digest)) return "unknown";
  return HexText(digest, 16);
}

std::string ImageTrailerUnreadLine(const std::vector<SectorSpan>& spans) {
  uint64_t sectors = 0;
  for (const SectorSpan& s : spans) sectors += s.count;
  const std::string digest = UnreadListDigest(spans);
  return "\r\nUnread: " + std::to_string(sectors) + " sectors   List: " + (digest.empty() ? "none" : digest);
}

bool TrailerSaysSectorsMissing(const ImageTrailer& trailer) {
  return trailer.counted ? trailer.unreadSectors != 0 : trailer.failedText != "0(B)";
}

bool AddImageContent(ByteSource& image, uint64_t from, uint64_t to, Sha256Stream& digest) {
  constexpr size_t kPiece = 8388608;
  std::unique_ptr<uint8_t, decltype(&std::free)> bytes(
      static_cast<uint8_t*>(std::aligned_alloc(kIoAlign, kPiece)), &std::free);
  if (!bytes) return false;
  for (uint64_t at = from; at < to;) {
    const size_t piece = size_t(std::min<uint64_t>(kPiece, to - at));
    if (image.ReadAt(bytes.get(), piece, at) != int64_t(piece) || !digest.Add(bytes.get(), piece))
      return false;
    at += piece;
  }
  return true;
}

std::string ImageContentDigestText(Sha256Stream& digest) {
  uint8_t out[SHA256_DIGEST_BYTES];
  return digest.Finish(out) ? HexText(out, 16) : std::string();
}

std::string ImageContentDigest(ByteSource& image, uint64_t length) {
  // Every byte: images of one card differ only where their reads did, which may be anywhere.
  Sha256Stream digest;
  return AddImageContent(image, 0, length, digest) ? ImageContentDigestText(digest) : std::string();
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
  found.failedText = fields[1].str();
  if (fields[2].matched) {
    uint64_t said = 0;
    if (!ParseWholeNumber(fields[2].str(), &said) || said != dataBytes) return false;
    found.marked = true;
    found.mark = std::strtoull(fields[3].str().c_str(), nullptr, 16);
    if (fields[4].matched) {
      // No more sectors missing than the data has, and a digest exactly when some are.
      if (!ParseWholeNumber(fields[4].str(), &found.unreadSectors) || found.unreadSectors > dataBytes / 512 ||
          (found.unreadSectors == 0) != (fields[5].str() == "none"))
        return false;
      found.counted = true;
      if (found.unreadSectors != 0) found.listDigest = fields[5].str();
    }
  } else if (dataBytes % IMAGE_BLOCK_BYTES != 0) {
    return false;
  }
  if (trailer) *trailer = found;
  return true;
}

bool IsImageTrailer(const uint8_t* tail, uint64_t length) { return ReadImageTrailer(tail, length); }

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

// Whether the n bytes at p (at most a sector) are zeros.
bool AllZero(const uint8_t* p, size_t n) {
  static const uint8_t zeros[512] = {};
  return std::memcmp(p, zeros, n) == 0;
}

class ImageFileSource : public ByteSource {
 public:
  ImageFileSource(std::shared_ptr<ByteSource> file, uint64_t dataBytes, std::vector<SectorSpan> unread,
                  bool zerosUnknown, CString amount)
      : m_file(std::move(file)),
        m_dataBytes(dataBytes),
        m_unread(std::move(unread)),
        m_zerosUnknown(zerosUnknown),
        m_amount(std::move(amount)) {}

  int64_t ReadAt(void* dst, size_t len, uint64_t offset) override {
    if (offset >= m_dataBytes) return 0;
    len = size_t(std::min<uint64_t>(len, m_dataBytes - offset));
    if (TouchesUnread(offset, len)) return -EIO;
    const int64_t got = m_file->ReadAt(dst, len, offset);
    if (got > 0 && ZerosFail() && HoldsZeroSector(static_cast<const uint8_t*>(dst), size_t(got), offset))
      return -EIO;
    return got;
  }
  int64_t ReadCachedAt(void* dst, size_t len, uint64_t offset) override {
    if (offset >= m_dataBytes || len > m_dataBytes - offset || TouchesUnread(offset, len)) return -EAGAIN;
    const int64_t got = m_file->ReadCachedAt(dst, len, offset);
    // A read that fails is left to ReadAt, which says so.
    if (got > 0 && ZerosFail() && HoldsZeroSector(static_cast<const uint8_t*>(dst), size_t(got), offset))
      return -EAGAIN;
    return got;
  }
  uint64_t Length() override { return std::min(m_file->Length(), m_dataBytes); }
  uint64_t HeldBytes() override { return std::min(m_file->HeldBytes(), m_dataBytes); }
  uint32_t SectorBytes() override { return m_file->SectorBytes(); }
  bool IsGone(int err) override { return m_file->IsGone(err); }
  DeviceIdentity Identity() override {
    DeviceIdentity id = m_file->Identity();
    id.lengthBytes = std::min(id.lengthBytes, m_dataBytes);
    return id;
  }
  bool AllowsReadAhead() override { return m_file->AllowsReadAhead(); }

  ImageUnread State(CString* amount) const {
    if (amount) *amount = m_amount;
    return m_zerosUnknown ? ImageUnread::Unknown : m_unread.empty() ? ImageUnread::None : ImageUnread::Listed;
  }
  void FailZeros() { m_zerosFail = true; }
  bool ZerosFail() const { return m_zerosUnknown && m_zerosFail; }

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

  // Whether a sector touched by the bytes read at offset is zeros throughout: a sector the image
  // may hold no data for. A sector only partly read is read whole to tell.
  bool HoldsZeroSector(const uint8_t* data, size_t len, uint64_t offset) {
    const uint64_t end = offset + len;
    for (uint64_t sector = offset / 512 * 512; sector < end; sector += 512) {
      const uint64_t from = std::max(sector, offset), to = std::min(sector + 512, end);
      if (!AllZero(data + (from - offset), size_t(to - from))) continue;
      if (from == sector && to == sector + 512) return true;
      alignas(kIoAlign) uint8_t whole[kIoAlign];
      const uint64_t wholeEnd = std::min(sector + 512, m_dataBytes);
      if (m_file->ReadAt(whole, size_t(wholeEnd - sector), sector) != int64_t(wholeEnd - sector) ||
          AllZero(whole, size_t(wholeEnd - sector)))
        return true;
    }
    return false;
  }

  std::shared_ptr<ByteSource> m_file;
  uint64_t m_dataBytes;
  std::vector<SectorSpan> m_unread;  // sorted
  bool m_zerosUnknown;
  // Set before the source is shared, by whoever opened it (ReadImageZerosAsUnreadable).
  bool m_zerosFail = false;
  CString m_amount;
};

// Tells the user once of each text about an image (an image is opened many times in a run): a
// list changed since is told again.
void TellOnce(const std::string& path, const CString& text) {
  static std::mutex lock;
  static std::set<std::string> told;
  struct stat st {};
  const std::string listPath = path + IMAGE_UNREAD_SUFFIX;
  ::lstat(listPath.c_str(), &st);
  const std::string id = text.ToUtf8() + "\n" + std::to_string(st.st_size) + "\n" +
                         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  {
    std::lock_guard<std::mutex> g(lock);
    if (!told.insert(id).second) return;
  }
  ShowMessageDlg(text, CString(), CString());
}

// The file's trailer, when it ends with one.
bool FileTrailer(ByteSource& file, uint64_t length, ImageTrailer* trailer) {
  if (length < IMAGE_TRAILER_BYTES) return false;
  alignas(kIoAlign) uint8_t tail[IMAGE_TRAILER_BYTES];
  return file.ReadAt(tail, IMAGE_TRAILER_BYTES, length - IMAGE_TRAILER_BYTES) ==
             int64_t(IMAGE_TRAILER_BYTES) &&
         ReadImageTrailer(tail, length, trailer);
}

// Why a list is not used, as the user reads it.
CString WhyNotUsed(const UnreadList& list) {
  switch (list.fit) {
    case UnreadListFit::Missing:
      return GetLangText(u"LsUnreadWhyMissing");
    case UnreadListFit::NotOwn:
      return GetLangText(u"LsUnreadWhyNotOwn");
    case UnreadListFit::Altered:
      return GetLangText(u"LsUnreadWhyAltered");
    case UnreadListFit::NotFile:
      return GetLangText(u"LsUnreadWhyNotFile");
    case UnreadListFit::TooLarge:
      return GetLangText(u"LsUnreadWhyTooLarge");
    case UnreadListFit::Unreadable:
      return FormatText(GetLangText(u"LsUnreadWhyBad").GetString(),
                        CString::FromUtf8(std::to_string(list.badLine)).GetString());
    default:
      return CString();
  }
}

// What the trailer (or a list that names the image) says is missing, as the user reads it.
CString MissingAmount(const ImageTrailer* trailer, const UnreadList& list) {
  uint64_t sectors = list.claimedSectors;
  if (trailer && !trailer->counted) {
    // An earlier trailer counts only the sectors that failed, not those never read.
    if (!TrailerSaysSectorsMissing(*trailer)) return GetLangText(u"LsUnreadAmountUnknown");
    return FormatText(GetLangText(u"LsUnreadAmountFailed").GetString(),
                      CString::FromUtf8(trailer->failedText).GetString());
  }
  if (trailer) sectors = trailer->unreadSectors;
  // A list that does not name the image says nothing of it.
  if (!trailer && !list.namesImage) return GetLangText(u"LsUnreadAmountUnknown");
  return FormatText(GetLangTextForCount(sectors, u"LsUnreadAmountOne", u"LsUnreadAmount").GetString(),
                    CString::FromUtf8(std::to_string(sectors)).GetString(),
                    GetSizeText(sectors * 512).GetString());
}

// The image's content digest, worked out once a run for each state of the file: the image is
// opened many times, and the digest reads all of it.
std::string CachedContentDigest(ByteSource& file, const std::string& path, uint64_t length) {
  static std::mutex lock;
  static std::map<std::string, std::string> known;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ImageContentDigest(file, length);
  const std::string key = path + "\n" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                          std::to_string(length) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
                          std::to_string(st.st_ctim.tv_nsec);
  {
    std::lock_guard<std::mutex> g(lock);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  std::string digest = ImageContentDigest(file, length);
  if (!digest.empty()) {
    std::lock_guard<std::mutex> g(lock);
    known[key] = digest;
  }
  return digest;
}

}  // namespace

std::shared_ptr<ByteSource> ReadAsImageFile(std::shared_ptr<ByteSource> file, const std::string& path,
                                            int* err) {
  if (!file) return file;
  const uint64_t length = file->Length();
  ImageTrailer trailer;
  const bool hasTrailer = FileTrailer(*file, length, &trailer);
  const uint64_t dataBytes = hasTrailer ? trailer.dataBytes : length;
  const std::string listPath = path + IMAGE_UNREAD_SUFFIX;
  const UnreadList list = ReadUnreadList(listPath, length, hasTrailer ? &trailer : nullptr, dataBytes / 512,
                                         [&] { return CachedContentDigest(*file, path, length); });
  const CString imageText = CString::FromUtf8(path), listText = CString::FromUtf8(listPath);
  std::vector<SectorSpan> unread;
  bool zerosUnknown = false;
  CString amount;
  switch (list.fit) {
    case UnreadListFit::Own:
      unread = list.spans;
      break;
    case UnreadListFit::Earlier:
      TellOnce(path, FormatText(GetLangText(u"LsUnreadListEarlier").GetString(), imageText.GetString()));
      unread = list.spans;
      break;
    default:
      // Sectors are missing (the trailer says so; where it cannot count them, a list that names
      // this image) and no list says which: any sector of zeros may be one of them.
      // A file under the list's name that cannot be used may stand for sectors missing, whoever
      // wrote it: only a trailer that counts none proves the image complete without it.
      if (hasTrailer && trailer.counted
              ? trailer.unreadSectors != 0
              : (hasTrailer && TrailerSaysSectorsMissing(trailer)) || list.fit != UnreadListFit::Missing) {
        zerosUnknown = true;
        amount = MissingAmount(hasTrailer ? &trailer : nullptr, list);
        TellOnce(path, FormatText(GetLangText(u"LsImageUnreadUnknown").GetString(), imageText.GetString(),
                                  amount.GetString(), listText.GetString(), WhyNotUsed(list).GetString()));
      } else if (list.fit != UnreadListFit::Missing) {
        TellOnce(path, FormatText(GetLangText(u"LsUnreadListIgnored").GetString(), listText.GetString(),
                                  WhyNotUsed(list).GetString(), imageText.GetString()));
      }
      break;
  }
  if (dataBytes == length && unread.empty() && !zerosUnknown) return file;
  return std::make_shared<ImageFileSource>(std::move(file), dataBytes, std::move(unread), zerosUnknown,
                                           std::move(amount));
}

void ReadImageZerosAsUnreadable(ByteSource& source) {
  if (auto* image = dynamic_cast<ImageFileSource*>(&source)) image->FailZeros();
}

uint64_t SectorsImageMayLack(const ByteSource* source, const uint8_t* data, uint64_t count) {
  const auto* image = dynamic_cast<const ImageFileSource*>(source);
  if (!image || image->State(nullptr) != ImageUnread::Unknown || image->ZerosFail()) return 0;
  uint64_t n = 0;
  for (uint64_t k = 0; k < count; ++k) n += AllZero(data + k * 512, 512) ? 1 : 0;
  return n;
}

ImageUnread ImageUnreadState(const ByteSource* source, CString* amount) {
  const auto* image = dynamic_cast<const ImageFileSource*>(source);
  if (amount) amount->Empty();
  return image ? image->State(amount) : ImageUnread::None;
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
