#include "sources/unreadlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

constexpr const char kListComment[] =
    "# Sectors this image holds no data for (zeros in the image): first sector, count";
constexpr const char kListVersion[] = "unread-list 3";
// The version before names an image with a trailer as this one does; an image without one it tied
// by its first and last MiB alone, which two images of one card share: such a list is not used.
constexpr const char kPreviousVersion[] = "unread-list 2";
constexpr const char kNoTrailer[] = "no trailer";
constexpr size_t kReadChunk = 65536;

std::string ImageLinePrefix(uint64_t imageBytes) {
  return "image " + std::to_string(imageBytes) + " bytes, ";
}

// The image line of an image with a trailer.
std::string TrailerImageLine(uint64_t imageBytes, const ImageTrailer& trailer) {
  return ImageLinePrefix(imageBytes) + (trailer.marked ? "mark " + ImageMarkText(trailer.mark) : "no mark");
}

// The start of the image line of an image without one: what ties the list to the image.
std::string ContentImageLine(uint64_t imageBytes, const std::string& contentDigest) {
  return ImageLinePrefix(imageBytes) + kNoTrailer + ", content " + contentDigest;
}

// "first count" with count > 0, lying wholly within the image's data.
bool ParseSpan(std::string_view line, uint64_t dataSectors, SectorSpan* span) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  uint64_t first = 0, count = 0;
  if (!ParseWholeNumber(line.substr(0, space), &first) || !ParseWholeNumber(line.substr(space + 1), &count))
    return false;
  if (count == 0 || first > dataSectors || count > dataSectors - first) return false;
  *span = {first, count};
  return true;
}

// The list's lines, one at a time, as they are read; false at the end.
class ListParser {
 public:
  ListParser(uint64_t imageBytes, const ImageTrailer* trailer, uint64_t dataSectors,
             const std::function<std::string()>& contentDigest)
      : m_imageBytes(imageBytes),
        m_trailer(trailer),
        m_dataSectors(dataSectors),
        m_contentDigest(contentDigest) {}

  // False once the list's fit is decided without the rest of it.
  bool Line(std::string_view line) {
    ++m_line;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] == '#') return true;
    switch (m_stage) {
      case Stage::Version:
        if (line == kListVersion || (line == kPreviousVersion && m_trailer)) {
          m_stage = Stage::Image;
          return true;
        }
        if (line == kPreviousVersion) return Decide(UnreadListFit::NotOwn);
        // An earlier build's list names no image; only an image with an earlier build's trailer
        // can be its own.
        if (!m_trailer || m_trailer->marked) return Decide(UnreadListFit::NotOwn);
        m_earlier = true;
        m_stage = Stage::Spans;
        return Span(line);
      case Stage::Image:
        m_stage = Stage::Spans;
        return ImageLine(line);
      case Stage::Spans:
        return Span(line);
    }
    return false;
  }
  bool TooLong() {
    ++m_line;
    return Bad();
  }

  UnreadList Finish() {
    if (m_decided) return std::move(m_out);
    // A list of a version line alone names nothing.
    if (m_stage == Stage::Image) {
      m_out.badLine = m_line + 1;
      m_out.fit = UnreadListFit::Unreadable;
      return std::move(m_out);
    }
    // Whether the ranges are those the image (its trailer, or the list's own header) counted.
    const uint64_t* count = nullptr;
    const std::string* digest = nullptr;
    UnreadListFit mismatch = UnreadListFit::NotOwn;
    if (m_trailer && m_trailer->counted) {
      count = &m_trailer->unreadSectors;
      digest = &m_trailer->listDigest;
    } else if (!m_trailer && !m_earlier) {
      count = &m_claimedSectors;
      digest = &m_claimedDigest;
      mismatch = UnreadListFit::Altered;
    }
    if (count && (m_sum != *count || UnreadListDigest(m_spans) != *digest)) {
      m_out.fit = mismatch;
      return std::move(m_out);
    }
    // Sorted and merged, so that a look-up needs only the span before a sector and the one after.
    m_out.spans = MergeSectorSpans(std::move(m_spans));
    m_out.fit = m_earlier ? UnreadListFit::Earlier : UnreadListFit::Own;
    return std::move(m_out);
  }

 private:
  enum class Stage { Version, Image, Spans };

  bool Decide(UnreadListFit fit) {
    m_out.fit = fit;
    m_decided = true;
    return false;
  }
  bool Bad() {
    m_out.badLine = m_line;
    return Decide(UnreadListFit::Unreadable);
  }

  // Whom it belongs to comes first: a list of another image is not this one's, whatever else
  // it holds.
  bool ImageLine(std::string_view line) {
    if (line.substr(0, 6) != "image ") return Bad();
    if (m_trailer) {
      if (line != TrailerImageLine(m_imageBytes, *m_trailer)) return Decide(UnreadListFit::NotOwn);
      m_out.namesImage = true;
      return true;
    }
    // Without a trailer the list is tied to the image by its content, and carries its own count
    // and digest: "..., content D, unread C, list L". An earlier list that names a length alone
    // is not this image's.
    const std::string prefix = ImageLinePrefix(m_imageBytes) + kNoTrailer + ", content ";
    if (line.substr(0, prefix.size()) != prefix) return Decide(UnreadListFit::NotOwn);
    if (line.substr(0, prefix.size() + 32) != ContentImageLine(m_imageBytes, m_contentDigest()))
      return Decide(UnreadListFit::NotOwn);
    std::string_view rest = line.substr(prefix.size() + 32);
    constexpr std::string_view unread = ", unread ", list = " sectors, list ";
    const size_t at = rest.find(list);
    if (rest.substr(0, unread.size()) != unread || at == std::string_view::npos ||
        !ParseWholeNumber(rest.substr(unread.size(), at - unread.size()), &m_claimedSectors))
      return Bad();
    m_claimedDigest = std::string(rest.substr(at + list.size()));
    if (m_claimedDigest == "none") m_claimedDigest.clear();
    m_out.namesImage = true;
    m_out.claimedSectors = m_claimedSectors;
    return true;
  }

  bool Span(std::string_view line) {
    SectorSpan span;
    // No more ranges than the data has sectors: the size bound keeps this in reach too.
    if (!ParseSpan(line, m_dataSectors, &span) || m_spans.size() >= m_dataSectors) return Bad();
    m_spans.push_back(span);
    m_sum = span.count > UINT64_MAX - m_sum ? UINT64_MAX : m_sum + span.count;
    return true;
  }

  uint64_t m_imageBytes;
  const ImageTrailer* m_trailer;
  uint64_t m_dataSectors;
  const std::function<std::string()>& m_contentDigest;
  Stage m_stage = Stage::Version;
  size_t m_line = 0;
  bool m_earlier = false;
  bool m_decided = false;
  uint64_t m_claimedSectors = 0;
  std::string m_claimedDigest;
  std::vector<SectorSpan> m_spans;  // in the list's order, for its digest
  uint64_t m_sum = 0;
  UnreadList m_out;
};

// Reads fd's lines into the parser, no further than bound bytes; false when the list holds more.
bool FeedLines(int fd, uint64_t bound, ListParser& parser) {
  std::string pending;
  std::vector<char> chunk(kReadChunk);
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return parser.TooLong(), true;
    if (n == 0) break;
    total += uint64_t(n);
    if (total > bound) return false;
    std::string_view data(chunk.data(), size_t(n));
    for (size_t nl; (nl = data.find('\n')) != std::string_view::npos; data.remove_prefix(nl + 1)) {
      pending.append(data.substr(0, nl));
      const bool more =
          pending.size() <= UNREAD_LIST_LINE_BYTES + 200 ? parser.Line(pending) : parser.TooLong();
      pending.clear();
      if (!more) return true;
    }
    pending.append(data);
    if (pending.size() > UNREAD_LIST_LINE_BYTES + 200) return parser.TooLong(), true;
  }
  if (!pending.empty()) parser.Line(pending);
  return true;
}

}  // namespace

std::string FormatUnreadList(const std::vector<SectorSpan>& spans, uint64_t imageBytes,
                             const ImageTrailer* trailer, const std::string& contentDigest) {
  uint64_t sectors = 0;
  for (const SectorSpan& s : spans) sectors += s.count;
  const std::string digest = UnreadListDigest(spans);
  const std::string imageLine = trailer ? TrailerImageLine(imageBytes, *trailer)
                                        : ContentImageLine(imageBytes, contentDigest) + ", unread " +
                                              std::to_string(sectors) + " sectors, list " +
                                              (digest.empty() ? "none" : digest);
  std::string text = std::string(kListComment) + "\n" + kListVersion + "\n" + imageLine + "\n";
  for (const SectorSpan& s : spans) text += std::to_string(s.first) + " " + std::to_string(s.count) + "\n";
  return text;
}

UnreadList ReadUnreadList(const std::string& listPath, uint64_t imageBytes, const ImageTrailer* trailer,
                          uint64_t dataSectors, const std::function<std::string()>& contentDigest) {
  UnreadList out;
  // Never a link (one to /dev/zero reads for ever), never waiting on a pipe to open.
  const int fd = ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    out.fit = errno == ENOENT ? UnreadListFit::Missing : UnreadListFit::NotFile;
    return out;
  }
  struct stat st {};
  const uint64_t bound = UNREAD_LIST_HEADER_BYTES + dataSectors * UNREAD_LIST_LINE_BYTES;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.fit = UnreadListFit::NotFile;
  } else if (uint64_t(st.st_size) > bound) {
    out.fit = UnreadListFit::TooLarge;
  } else {
    ListParser parser(imageBytes, trailer, dataSectors, contentDigest);
    // A list that grows while it is read is bounded all the same.
    if (FeedLines(fd, bound, parser))
      out = parser.Finish();
    else
      out.fit = UnreadListFit::TooLarge;
  }
  ::close(fd);
  return out;
}
