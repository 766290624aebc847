#include "scan/containervalidators.h"

#include <cstring>
#include <string_view>

#include "parsefilesystem/fsdefs.h"

namespace {

// ---- Zip family ----

constexpr DWORD ZIP_LOCAL_HEADER = 0x04034B50;
constexpr DWORD ZIP_CENTRAL_HEADER = 0x02014B50;
constexpr DWORD ZIP_END_OF_CENTRAL = 0x06054B50;
constexpr WORD ZIP64_EXTRA_ID = 0x0001;

// State words the dispatch leaves to the zip walk (0-6 keep its place).
constexpr DWORD ZIP_STATE_MEMBERS = 7;
constexpr DWORD ZIP_STATE_CDR = 8;
constexpr DWORD ZIP_CDR_CONTENT = 1;  // a CorelDraw content member was seen
constexpr DWORD ZIP_CDR_LINKS = 2;    // a CorelDraw links member was seen

// What a member name tells of a plain zip.
enum class ZipNameKind { kType, kCdrContent, kCdrLinks };
struct ZipName {
  std::string_view name;
  ZipNameKind kind;
  DWORD type;
};
constexpr ZipName kZipNames[] = {
    {"word/_rels/document.xml.rels", ZipNameKind::kType, 37},
    {"xl/_rels/workbook.xml.rels", ZipNameKind::kType, 38},
    {"ppt/_rels/presentation.xml.rels", ZipNameKind::kType, 89},
    {"content/riffData.cdr", ZipNameKind::kCdrContent, 118},
    {"content/dataFileList.dat", ZipNameKind::kCdrContent, 118},
    {"links.xml", ZipNameKind::kCdrLinks, 118},
    {"META-INF/links.xml", ZipNameKind::kCdrLinks, 118},
};

// A CorelDraw file holds both a content member and a links member, in either order.
void NoteZipMemberName(Candidate& c, std::string_view name) {
  for (const ZipName& z : kZipNames) {
    if (z.name != name) continue;
    DWORD& seen = c.state[ZIP_STATE_CDR];
    switch (z.kind) {
      case ZipNameKind::kType:
        c.type = z.type;
        break;
      case ZipNameKind::kCdrContent:
        if (seen & ZIP_CDR_LINKS) c.type = z.type;
        seen |= ZIP_CDR_CONTENT;
        break;
      case ZipNameKind::kCdrLinks:
        if (seen & ZIP_CDR_CONTENT) c.type = z.type;
        seen |= ZIP_CDR_LINKS;
        break;
    }
    return;
  }
}

// The compressed size of a local header; a zip64 member keeps the true one in its extra field.
UINT64 LocalCompressedSize(const BYTE* h, DWORD length) {
  const DWORD size = Le32(h + 18);
  if (size != 0xFFFFFFFFu) return size;
  size_t at = 30 + size_t(Le16(h + 26));
  const size_t end = at + Le16(h + 28);
  while (at + 4 <= end && at + 4 <= length) {
    const WORD id = Le16(h + at), bytes = Le16(h + at + 2);
    // Both sizes are present in a local header's zip64 field: uncompressed, then compressed.
    if (id == ZIP64_EXTRA_ID && bytes >= 16 && at + 20 <= length) return Le64(h + at + 12);
    at += 4 + size_t(bytes);
  }
  return size;
}

// Where "PK" starts in the bytes, or length when it does not.
DWORD FindPk(const BYTE* h, DWORD length) {
  for (DWORD i = 0; i + 1 < length; ++i)
    if (h[i] == 'P' && h[i + 1] == 'K') return i;
  return length;
}

DWORD ValidZipCandidate(Candidate& c, const CarveView& view) { return ValidZipFile(c, view); }

struct Registration {
  DWORD type;
  ValidatorFn fn;
};
constexpr Registration kContainerValidators[] = {
    {37, ValidZipCandidate}, {38, ValidZipCandidate},  {61, ValidZipCandidate},
    {89, ValidZipCandidate}, {118, ValidZipCandidate},
};

}  // namespace

void InstallContainerValidators() {
  for (const Registration& r : kContainerValidators)
    if (!GetValidator(r.type)) RegisterValidator(r.type, r.fn);
}

DWORD ValidZipFile(Candidate& c, const CarveView& view) {
  BYTE h[ZIP_READ_BYTES];
  for (;;) {
    c.readLength = ZIP_READ_BYTES;
    const DWORD r = ReadCandidateData(c, view, h);
    if (r != 1) return r;
    UINT64 step;
    switch (Le32(h)) {
      case ZIP_LOCAL_HEADER: {
        const WORD nameLength = Le16(h + 26);
        step = 30 + UINT64(nameLength) + Le16(h + 28) + LocalCompressedSize(h, ZIP_READ_BYTES);
        if (c.type == 61 && c.state[ZIP_STATE_MEMBERS] < ZIP_CLASSIFY_MEMBERS) {
          ++c.state[ZIP_STATE_MEMBERS];
          if (30 + size_t(nameLength) <= ZIP_READ_BYTES)
            NoteZipMemberName(c, std::string_view(reinterpret_cast<const char*>(h + 30), nameLength));
        }
        break;
      }
      case ZIP_CENTRAL_HEADER:
        step = 46 + UINT64(Le16(h + 28)) + Le16(h + 30) + Le16(h + 32);
        break;
      case ZIP_END_OF_CENTRAL:
        c.size = c.position + 22 + Le16(h + 20);
        return VALID_OK;
      default: {
        // An unknown record ("PK" 07 08 data descriptors and the like) or member data that a
        // header without sizes left us in: go on at the next "PK".
        const DWORD at = FindPk(h, ZIP_READ_BYTES);
        if (at == ZIP_READ_BYTES) return VALID_FAILED;
        step = at == 0 ? 4 : at;
        break;
      }
    }
    c.position += step;
  }
}
