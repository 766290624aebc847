#include "scan/containervalidators.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "parsefilesystem/fsdefs.h"
#include "scan/compoundfile.h"
#include "scan/docdetail.h"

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
    {"word/_rels/document.xml.rels", ZipNameKind::kType, FT_DOCX},
    {"xl/_rels/workbook.xml.rels", ZipNameKind::kType, FT_XLSX},
    {"ppt/_rels/presentation.xml.rels", ZipNameKind::kType, FT_PPTX},
    {"content/riffData.cdr", ZipNameKind::kCdrContent, FT_CDR},
    {"content/dataFileList.dat", ZipNameKind::kCdrContent, FT_CDR},
    {"links.xml", ZipNameKind::kCdrLinks, FT_CDR},
    {"META-INF/links.xml", ZipNameKind::kCdrLinks, FT_CDR},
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

// ---- Compound files ----

constexpr size_t OLE_FIRST_DIR_SECTOR = 48;

// The first directory entry with one of these names decides; for each entry the names are tried
// in this order.
struct OleStreamType {
  std::u16string_view name;
  DWORD type;
};
constexpr OleStreamType kOleStreamTypes[] = {
    {u"WordDocument", FT_DOC}, {u"Workbook", FT_XLS},      {u"Book", FT_XLS},
    {u"Props", FT_MPP},        {u"VisioDocument", FT_VSD}, {u"PowerPoint Document", FT_PPT},
    {u"Pictures", FT_PPT},
};

DWORD OleTypeFromDirectory(const std::vector<BYTE>& dir, DWORD& type) {
  if (dir.size() < CFB_DIR_ENTRY_BYTES || !IsRootEntry(dir.data())) return VALID_FAILED;
  for (size_t at = 0; at + CFB_DIR_ENTRY_BYTES <= dir.size(); at += CFB_DIR_ENTRY_BYTES) {
    const BYTE* e = dir.data() + at;
    if (!IsValidDirName(e)) continue;
    const std::u16string name = DirEntryName(e);
    for (const OleStreamType& t : kOleStreamTypes) {
      if (name != t.name) continue;
      type = t.type;
      return VALID_OK;
    }
  }
  return VALID_FAILED;
}

}  // namespace

// Reads the file from its first byte to the end of the scan block that holds its first sector,
// then 8 MiB more each time the structures or the size reach past what was read.
DWORD ValidCompoundCandidate(Candidate& c, const CarveView& view) {
  const UINT64 blockEnd = ((c.start >> BLOCK_SHIFT) + 1) << BLOCK_SHIFT;
  UINT64 length = c.readLength ? c.readLength : (blockEnd - c.start) * 512;
  for (;;) {
    if (length > CARVE_READ_LIMIT) return VALID_FAILED;
    c.position = 0;
    c.readLength = DWORD(length);
    std::unique_ptr<BYTE[]> data(new BYTE[length]);
    DWORD r = ReadCandidateData(c, view, data.get());
    if (r != 1) return r;
    DWORD type = 0, size = 0;
    r = ValidOleFile(data.get(), data.get() + length, type, size);
    if (r == VALID_FAILED) return r;
    if (r == VALID_OK && size <= length) {
      c.type = type;
      c.size = size;
      MakeDocFileDetail(c, data.get(), size);
      return VALID_OK;
    }
    length += OLE_READ_STEP;
  }
}

namespace {

// ---- AutoCAD drawings ----

constexpr const char* kDwgSizedVersions[] = {"AC1015", "AC1014", "AC1013", "AC1012"};
constexpr BYTE kDwgImageSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                        0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
constexpr size_t DWG_IMAGE_SEEKER = 13;
constexpr size_t DWG_LOCATOR_COUNT = 21;
constexpr size_t DWG_LOCATORS = 25;
constexpr size_t DWG_LOCATOR_BYTES = 9;
constexpr DWORD DWG_MAX_LOCATORS = 100;

// ---- MPEG program streams ----

constexpr DWORD MPS_STATE_HEADER = 0;
constexpr DWORD MPS_STATE_LAST_LOW = 1;  // offset of the last good packet, 64-bit in two words
constexpr DWORD MPS_STATE_LAST_HIGH = 2;
constexpr DWORD MPS_STATE_PACKETS = 3;
constexpr size_t MPS_PACK_HEADER_BYTES = 14;
constexpr BYTE MPS_PACK = 0xBA;
constexpr BYTE MPS_SEQUENCE_HEADER = 0xB3;

// 00 00 01 and a stream id from B0 on.
bool IsMpegStartCode(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0xB0; }

// ---- Matroska ----

constexpr BYTE kEbmlMagic[4] = {0x1A, 0x45, 0xDF, 0xA3};
constexpr UINT64 MKV_SEGMENT_ID = 0x18538067;

// A size whose value bits are all set is "unknown" (a stream written without going back).
bool IsUnknownEbmlSize(DWORD length, UINT64 value) { return value == (UINT64(1) << (7 * length)) - 1; }

}  // namespace

DWORD ValidMatroska(Candidate& c, const CarveView& view) {
  BYTE h[MKV_READ_BYTES];
  c.position = 0;
  c.readLength = MKV_READ_BYTES;
  const DWORD r = ReadCandidateData(c, view, h);
  if (r != 1) return r;
  if (std::memcmp(h, kEbmlMagic, 4) != 0) return VALID_FAILED;
  DWORD n = 0, idLength = 0, m = 0;
  UINT64 headerSize = 0, id = 0, segmentSize = 0;
  if (!ReadEbmlVint(h + 4, n, headerSize, false)) return VALID_FAILED;
  const UINT64 d = 4 + n + headerSize;
  if (d > MKV_READ_BYTES - 32) return VALID_FAILED;
  if (!ReadEbmlVint(h + d, idLength, id, true) || idLength != 4 || id != MKV_SEGMENT_ID) return VALID_FAILED;
  if (!ReadEbmlVint(h + d + 4, m, segmentSize, false)) return VALID_FAILED;
  // An unknown size leaves the file unsized: the found files then end it at the next record.
  c.size = IsUnknownEbmlSize(m, segmentSize) ? 0 : d + 4 + m + segmentSize;
  return VALID_OK;
}

// A document of the family gets its details when its bytes are in the view, as they are on the
// first look or once the view holds the file from its first sector.
DWORD ValidZipCandidate(Candidate& c, const CarveView& view) {
  const DWORD r = ValidZipFile(c, view);
  if (r != VALID_OK || !IsDocDetailType(c.type) || c.size > CARVE_READ_LIMIT || c.start < view.firstSector)
    return r;
  std::unique_ptr<BYTE[]> data(new BYTE[c.size]);
  c.position = 0;
  c.readLength = DWORD(c.size);
  if (ReadCandidateData(c, view, data.get()) == 1) MakeDocFileDetail(c, data.get(), size_t(c.size));
  return r;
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
        if (c.type == FT_ZIP && c.state[ZIP_STATE_MEMBERS] < ZIP_CLASSIFY_MEMBERS) {
          ++c.state[ZIP_STATE_MEMBERS];
          if (30 + size_t(nameLength) <= ZIP_READ_BYTES)
            NoteZipMemberName(c, std::string_view(reinterpret_cast<const char*>(h + 30), nameLength));
        }
        break;
      }
      case ZIP_CENTRAL_HEADER:
        step = 46 + UINT64(Le16(h + 28)) + Le16(h + 30) + Le16(h + 32);
        break;
      case ZIP_END_OF_CENTRAL: {
        // A checked file's central directory ends where its end record starts (unless zip64
        // keeps the numbers elsewhere): an end record of another zip does not end this one.
        const DWORD cdSize = Le32(h + 12), cdOffset = Le32(h + 16);
        if (c.checkedSize && cdOffset != 0xFFFFFFFFu && cdSize != 0xFFFFFFFFu &&
            UINT64(cdOffset) + cdSize != c.position)
          return VALID_FAILED;
        c.size = c.position + 22 + Le16(h + 20);
        return VALID_OK;
      }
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

DWORD ValidOleFile(const BYTE* begin, const BYTE* end, DWORD& type, DWORD& size) {
  if (end <= begin || !HasCfbHeader(begin, size_t(end - begin))) return VALID_FAILED;
  std::vector<DWORD> fatSectors, fat;
  DWORD r = ReadDifat(begin, end, fatSectors);
  if (r != VALID_OK) return r;
  r = ReadFat(begin, end, fatSectors, fat);
  if (r != VALID_OK) return r;
  // The header and every sector up to the highest one in use.
  size_t used = fat.size();
  while (used > 0 && fat[used - 1] == CFB_FREE) --used;
  size = DWORD((UINT64(used) + 1) * CFB_SECTOR_BYTES);
  // The directory's sectors are in use, so they lie inside that size: when they are not all at
  // hand, more data may still bring them.
  std::vector<DWORD> chain;
  if (!GetSectorChain(fat, Le32(begin + OLE_FIRST_DIR_SECTOR), chain, CFB_MAX_CHAIN)) return VALID_FAILED;
  const UINT64 length = UINT64(end - begin);
  if (UINT64(chain.size()) * CFB_SECTOR_BYTES > length) return size > length ? VALID_GET_MORE : VALID_FAILED;
  std::vector<BYTE> dir(chain.size() * CFB_SECTOR_BYTES);
  r = CopyChainSectors(begin, end, chain, dir, CFB_SECTOR_BYTES);
  if (r != VALID_OK) return r;
  return OleTypeFromDirectory(dir, type);
}

DWORD ValidDwgFile(Candidate& c, const CarveView& view) {
  std::vector<BYTE> h(DWG_READ_BYTES);
  c.position = 0;
  c.readLength = DWG_READ_BYTES;
  const DWORD r = ReadCandidateData(c, view, h.data());
  if (r != 1) return r;
  bool sized = false;
  for (const char* v : kDwgSizedVersions)
    sized = sized || (std::memcmp(h.data(), v, 6) == 0 && h[6] == 0 && h[7] == 0);
  // Other versions are taken without a measured size.
  if (!sized) return VALID_OK;
  c.size = 0;
  const DWORD image = Le32(h.data() + DWG_IMAGE_SEEKER), count = Le32(h.data() + DWG_LOCATOR_COUNT);
  if (image == 0 || image > DWG_READ_BYTES - 16 || count < 1 || count > DWG_MAX_LOCATORS ||
      std::memcmp(h.data() + image, kDwgImageSentinel, 16) != 0)
    return VALID_OK;
  // The section that starts last ends the file; on equal addresses the first record counts.
  UINT64 lastAddress = 0, lastSize = 0;
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* rec = h.data() + DWG_LOCATORS + DWG_LOCATOR_BYTES * i;
    const DWORD address = Le32(rec + 1);
    if (i == 0 || address > lastAddress) {
      lastAddress = address;
      lastSize = Le32(rec + 5);
    }
  }
  c.size = lastAddress + lastSize;
  return VALID_OK;
}

DWORD ValidMpegPsFile(Candidate& c, const CarveView& view) {
  BYTE h[MPEG_PS_READ_BYTES];
  for (;;) {
    c.readLength = MPEG_PS_READ_BYTES;
    const DWORD r = ReadCandidateData(c, view, h);
    if (r != 1) return r;
    if (!c.state[MPS_STATE_HEADER]) {
      // A pack header, then a system header, then the first packet.
      const DWORD e = 20 + Be16(h + 18);
      if (e > MPEG_PS_READ_BYTES - 6 || !IsMpegStartCode(h + e)) return VALID_FAILED;
      c.state[MPS_STATE_HEADER] = 1;
      c.position = e + 6 + Be16(h + e + 4);
      continue;
    }
    if (!IsMpegStartCode(h)) break;
    size_t skip = 0;
    if (h[3] == MPS_PACK || h[3] == MPS_SEQUENCE_HEADER) {
      if (!IsMpegStartCode(h + MPS_PACK_HEADER_BYTES)) break;
      skip = MPS_PACK_HEADER_BYTES;
    }
    c.state[MPS_STATE_LAST_LOW] = DWORD(c.position);
    c.state[MPS_STATE_LAST_HIGH] = DWORD(c.position >> 32);
    ++c.state[MPS_STATE_PACKETS];
    c.position += skip + 6 + Be16(h + skip + 4);
  }
  if (c.state[MPS_STATE_PACKETS] < MPEG_PS_MIN_PACKETS) return VALID_FAILED;
  c.size = c.state[MPS_STATE_LAST_LOW] | (UINT64(c.state[MPS_STATE_LAST_HIGH]) << 32);
  return VALID_OK;
}

bool ReadEbmlVint(const BYTE* bytes, DWORD& length, UINT64& value, bool keepMarker) {
  const BYTE first = bytes[0];
  if (first == 0) return false;
  length = 1;
  while (!(first & (0x80 >> (length - 1)))) ++length;
  if (length != 1 && length != 2 && length != 4 && length != 8) return false;
  value = keepMarker ? first : first & (0xFF >> length);
  for (DWORD i = 1; i < length; ++i) value = (value << 8) | bytes[i];
  return true;
}
