// The picture and audio validators over byte-built files (markers, IFDs, tags and frames placed
// where each rule looks) and over files made by convert and ffmpeg, carved by a deep scan of a
// memory device and listed in the found-files source with their exact sizes.
#include "scan/picturevalidators.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/byteorder.h"
#include "scan/filedetail.h"
#include "scan/foundsource.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

constexpr UINT64 kBlock = SECTORS_PER_BLOCK;

void Append(Bytes& v, const Bytes& w) { v.insert(v.end(), w.begin(), w.end()); }
void Append(Bytes& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  Append(a, b);
  return a;
}
// Appends x as an n-byte field in the given byte order.
void AppendField(Bytes& v, UINT64 x, size_t n, bool bigEndian = true) {
  const size_t at = v.size();
  v.resize(at + n);
  if (bigEndian)
    PutBeN(v.data() + at, x, n);
  else
    PutLeN(v.data() + at, x, n);
}

// A TIFF structure in either byte order: IFDs whose longer values follow them.
class TiffBuilder {
 public:
  struct Entry {
    WORD tag, type;
    DWORD count;
    Bytes value;
  };
  static Entry Ascii(WORD tag, const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return {tag, 2, DWORD(b.size()), b};
  }
  Entry Longs(WORD tag, const std::vector<DWORD>& v) const {
    Bytes b;
    for (DWORD x : v) Put32(b, x);
    return {tag, 4, DWORD(v.size()), b};
  }

  explicit TiffBuilder(bool be) : be_(be) {
    Append(bytes, be ? std::string("MM\0\x2A", 4) : std::string("II\x2A\0", 4));
    Put32(bytes, 8);
  }
  // Appends an IFD and its values; returns its offset.
  size_t AddIfd(const std::vector<Entry>& entries, DWORD next = 0) {
    const size_t at = bytes.size();
    size_t data = at + 2 + 12 * entries.size() + 4;
    Bytes ifd, values;
    Put16(ifd, WORD(entries.size()));
    for (const Entry& e : entries) {
      Put16(ifd, e.tag);
      Put16(ifd, e.type);
      Put32(ifd, e.count);
      if (e.value.size() > 4) {
        Put32(ifd, DWORD(data + values.size()));
        Append(values, e.value);
      } else {
        Bytes v = e.value;
        v.resize(4, 0);
        Append(ifd, v);
      }
    }
    Put32(ifd, next);
    Append(bytes, ifd);
    Append(bytes, values);
    return at;
  }
  // The in-entry value of entry i of the IFD at `ifd`.
  void PatchValue(size_t ifd, size_t i, DWORD v) {
    Bytes b;
    Put32(b, v);
    std::memcpy(bytes.data() + ifd + 2 + 12 * i + 8, b.data(), 4);
  }
  void Put16(Bytes& b, WORD x) const { AppendField(b, x, 2, be_); }
  void Put32(Bytes& b, DWORD x) const { AppendField(b, x, 4, be_); }
  Bytes bytes;

 private:
  bool be_;
};

// An APP1 Exif segment: make, model and date in the first IFD, the original date in the Exif
// IFD, and a thumbnail-like FF D8 ... FF D9 after them, which must not end the file.
Bytes ExifApp1(bool be, bool badByteOrder = false) {
  TiffBuilder t(be);
  const size_t ifd0 =
      t.AddIfd({TiffBuilder::Ascii(0x010F, "NIKON CORPORATION"), TiffBuilder::Ascii(0x0110, "NIKON D750"),
                TiffBuilder::Ascii(0x0132, "2021:03:04 10:11:12"), t.Longs(0x8769, {0})});
  t.PatchValue(ifd0, 3, DWORD(t.bytes.size()));
  t.AddIfd({TiffBuilder::Ascii(0x9003, "2020:01:02 03:04:05")});
  Append(t.bytes, Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  if (badByteOrder) t.bytes[0] = t.bytes[1] = 'X';
  Bytes s{0xFF, 0xE1};
  AppendField(s, WORD(2 + 6 + t.bytes.size()), 2);
  Append(s, std::string("Exif\0\0", 6));
  Append(s, t.bytes);
  return s;
}

Bytes Segment(BYTE marker, size_t bodyBytes) {
  Bytes s{0xFF, marker};
  AppendField(s, WORD(2 + bodyBytes), 2);
  s.resize(s.size() + bodyBytes, 0x11);
  return s;
}

// SOI, the given segments, a start of scan and scan data holding stuffed FF 00 and a restart
// marker, then the end marker.
Bytes MiniJpeg(const std::vector<Bytes>& segments, size_t scanBytes = 3000) {
  Bytes f{0xFF, 0xD8};
  for (const Bytes& s : segments) Append(f, s);
  Append(f, Segment(0xDA, 10));
  for (size_t i = 0; i < scanBytes; ++i) f.push_back(BYTE(i * 7 % 251));
  Append(f, Bytes{0xFF, 0x00, 0x12, 0xFF, 0xD0, 0x34, 0xFF, 0xD9});
  return f;
}

class PictureValidators : public testing::Test {
 protected:
  // The file at `sector` of a zeroed block, validated with that block as the view.
  DWORD Carve(const Bytes& file, UINT64 sector, Candidate& c, DWORD type) {
    block.assign(SCAN_BLOCK_BYTES, 0);
    std::memcpy(block.data() + sector * 512, file.data(), std::min(file.size(), block.size() - sector * 512));
    c.type = type;
    c.start = sector;
    return ValidFile(c, CarveView::OneBlock(block.data(), 0));
  }
  static CString Text(const char16_t* f, size_t n) { return FileDetailText(f, n); }
  Bytes block;
};

TEST_F(PictureValidators, JpegEndsAtTheEndMarkerAfterItsStartOfScan) {
  const Bytes plain = MiniJpeg({Segment(0xE0, 14), Segment(0xDB, 65)});
  Bytes filled = plain;
  filled.insert(filled.begin() + 2, 5, 0xFF);  // fill bytes before a marker
  Bytes broken = plain;
  broken[2 + 18] = 0x00;  // the byte after the APP0 segment is no marker
  Bytes zeroLength = MiniJpeg({Segment(0xE0, 14)});
  zeroLength[4] = zeroLength[5] = 0;
  struct Case {
    const char* what;
    Bytes file;
    DWORD result;
    bool detail;
  } cases[] = {
      {"plain", plain, VALID_OK, false},
      {"fill bytes", filled, VALID_OK, false},
      {"Exif, little-endian", MiniJpeg({Segment(0xE0, 14), ExifApp1(false)}), VALID_OK, true},
      {"Exif, big-endian", MiniJpeg({ExifApp1(true), Segment(0xDB, 65)}), VALID_OK, true},
      {"Exif, unknown byte order", MiniJpeg({ExifApp1(false, true)}), VALID_OK, false},
      {"no marker", broken, VALID_FAILED, false},
      {"zero segment length", zeroLength, VALID_FAILED, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Candidate c;
    EXPECT_EQ(Carve(k.file, 3, c, 46), k.result);
    if (k.result == VALID_OK) {
      EXPECT_EQ(c.size, k.file.size());
    }
    EXPECT_EQ(c.payload != nullptr, k.detail);
    if (!k.detail || !c.payload) continue;
    const FileDetail& d = *static_cast<const FileDetail*>(c.payload.get());
    EXPECT_EQ(Text(d.text1, 32), CString(u"NIKON CORPORATION"));
    EXPECT_EQ(Text(d.text2, 32), CString(u"NIKON D750"));
    EXPECT_EQ(Text(d.date, 12), CString(u"2020:01:02"));  // the Exif IFD's date came last
  }
}

TEST_F(PictureValidators, ExifWalkStopsAtDamagedEntriesAndNeverReadsPastItsBuffer) {
  const Bytes app1 = ExifApp1(false);
  const BYTE* tiff = app1.data() + 10;
  CString make, model, date;
  // The buffer ends inside the first IFD's entries.
  EXPECT_FALSE(ReadExifIfd(tiff + 8 + 2 + 12 * 2 + 5, tiff, tiff + 8, 1000, false, make, model, date));
  EXPECT_EQ(make, CString(u""));  // the make text lies past that end
  // A whole buffer: walked, with a budget too small for the texts' offsets.
  make.Empty();
  EXPECT_FALSE(ReadExifIfd(app1.data() + app1.size(), tiff, tiff + 8, 8, false, make, model, date));
  EXPECT_TRUE(ReadExifIfd(app1.data() + app1.size(), tiff, tiff + 8, 1000, false, make, model, date));
  EXPECT_EQ(make, CString(u"NIKON CORPORATION"));
  // An Exif IFD pointer back to the first IFD is not followed round.
  Bytes loop = app1;
  const size_t exifEntryValue = 10 + 8 + 2 + 12 * 3 + 8;
  loop[exifEntryValue] = 8;
  EXPECT_TRUE(ReadExifIfd(loop.data() + loop.size(), loop.data() + 10, loop.data() + 18, 1000, false, make,
                          model, date));
}

TEST_F(PictureValidators, JpegAcrossBlocksWaitsAndResumes) {
  const Bytes bigHeader = MiniJpeg({Segment(0xE0, 14), Segment(0xE2, 60000), Segment(0xE2, 60000)}, 500);
  const Bytes longScan = MiniJpeg({Segment(0xE0, 14)}, 3 * 512 * 1024);
  struct Case {
    const char* what;
    const Bytes& file;
    UINT64 sector;
  } cases[] = {{"markers past the block", bigHeader, kBlock - 20},
               {"end marker past the block", longScan, kBlock - 1000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes two(2 * SCAN_BLOCK_BYTES, 0);
    std::memcpy(two.data() + k.sector * 512, k.file.data(), k.file.size());
    Candidate c;
    c.type = FT_JPG;
    c.start = k.sector;
    ASSERT_EQ(ValidFile(c, CarveView::OneBlock(two.data(), 0)), VALID_GET_MORE);
    EXPECT_LE(c.neededFirst, k.sector + k.file.size() / 512);
    EXPECT_GE(c.neededEnd, kBlock);
    EXPECT_LT(c.neededEnd, 2 * kBlock);  // the next block is enough to go on
    CarveView v = CarveView::OneBlock(two.data(), 0);
    v.blocks[1] = two.data() + SCAN_BLOCK_BYTES;
    v.count = 2;
    ASSERT_EQ(ValidFile(c, v), VALID_OK);
    EXPECT_EQ(c.size, k.file.size());
  }
}

TEST_F(PictureValidators, JpegMustEndWithinSixBlocksFromItsFirst) {
  // Views of six blocks: the header block, four empty ones and one with the end marker.
  const UINT64 sector = 100;
  const Bytes head = MiniJpeg({Segment(0xE0, 14)}, 0);
  Bytes first(SCAN_BLOCK_BYTES, 0), empty(SCAN_BLOCK_BYTES, 0), last(SCAN_BLOCK_BYTES, 0);
  std::memcpy(first.data() + sector * 512, head.data(), head.size() - 2);  // no end marker here
  const UINT64 limit = 6 * SCAN_BLOCK_BYTES - sector * 512;
  for (const size_t ffAt : {SCAN_BLOCK_BYTES - 2, SCAN_BLOCK_BYTES - 1}) {
    std::fill(last.begin(), last.end(), 0);
    last[ffAt] = 0xFF;
    if (ffAt + 1 < last.size()) last[ffAt + 1] = 0xD9;
    CarveView v;
    v.blocks[0] = first.data();
    for (int i = 1; i < 5; ++i) v.blocks[i] = empty.data();
    v.blocks[5] = last.data();
    v.count = 6;
    Candidate c;
    c.type = FT_JPG;
    c.start = sector;
    const DWORD r = ValidFile(c, v);
    if (ffAt == SCAN_BLOCK_BYTES - 2) {
      EXPECT_EQ(r, VALID_OK);
      EXPECT_EQ(c.size, limit);
    } else {
      EXPECT_EQ(r, VALID_FAILED);
    }
  }
}

// ---- TIFF ----

// A TIFF whose second strip ends at `end`, with the make (when given) and a date.
Bytes StripTiff(bool be, const std::string& make, UINT64 end) {
  TiffBuilder t(be);
  std::vector<TiffBuilder::Entry> e;
  if (!make.empty()) e.push_back(TiffBuilder::Ascii(0x010F, make));
  e.push_back(t.Longs(0x0111, {1000, DWORD(end - 5000)}));
  e.push_back(t.Longs(0x0117, {4000, 5000}));
  e.push_back(TiffBuilder::Ascii(0x0132, "2019:05:06 07:08:09"));
  t.AddIfd(e);
  return t.bytes;
}

// A first IFD whose sub-IFD holds the furthest strip (3 MiB on) and whose Exif IFD holds the
// date; with `loop` the sub-IFD names the first IFD again as its own sub-IFD.
Bytes SubIfdTiff(bool loop) {
  TiffBuilder t(false);
  const size_t ifd0 = t.AddIfd(
      {t.Longs(0x0111, {1000}), t.Longs(0x0117, {1000}), t.Longs(0x014A, {0}), t.Longs(0x8769, {0})});
  t.PatchValue(ifd0, 2, DWORD(t.bytes.size()));
  t.AddIfd({t.Longs(0x0111, {0x300000}), t.Longs(0x0117, {4096}), t.Longs(0x014A, {loop ? 8u : 0u})});
  t.PatchValue(ifd0, 3, DWORD(t.bytes.size()));
  t.AddIfd({TiffBuilder::Ascii(0x9003, "2018:01:01 00:00:00")});
  return t.bytes;
}

// 512 sub-IFD entries of 512 offsets each, every one naming the first IFD again: a walk that
// followed them all would not end in any useful time.
Bytes SelfNamingTiff() {
  TiffBuilder t(false);
  const std::vector<DWORD> toFirst(TIFF_MAX_SUB_IFDS, 8);
  std::vector<TiffBuilder::Entry> e(TIFF_MAX_ENTRIES, t.Longs(0x014A, toFirst));
  t.AddIfd(e);
  return t.bytes;
}

TEST_F(PictureValidators, TiffSizeIsTheFurthestEndItsIfdsReferTo) {
  struct Case {
    const char* what;
    Bytes file;
    DWORD result, type;
    UINT64 size;
  } cases[] = {
      {"ends at 2 MiB - 1", StripTiff(false, "", TIFF_MIN_SIZE - 1), VALID_FAILED, 51, 0},
      {"ends at 2 MiB", StripTiff(false, "", TIFF_MIN_SIZE), VALID_OK, 51, TIFF_MIN_SIZE},
      {"big-endian", StripTiff(true, "", 0x500000), VALID_OK, 51, 0x500000},
      {"Nikon", StripTiff(false, "NIKON CORPORATION", 0x300000), VALID_OK, 92, 0x300000},
      {"Canon, big-endian", StripTiff(true, "Canon", 0x300000), VALID_OK, 49, 0x300000},
      {"an unknown camera", StripTiff(false, "Leica Camera AG", 0x300000), VALID_OK, 50, 0x300000},
      {"sub-IFD and Exif IFD", SubIfdTiff(false), VALID_OK, 51, 0x300000 + 4096},
      {"sub-IFD naming its parent", SubIfdTiff(true), VALID_OK, 51, 0x300000 + 4096},
      {"every sub-IFD naming the first", SelfNamingTiff(), VALID_FAILED, 51, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Candidate c;
    EXPECT_EQ(Carve(k.file, 7, c, 51), k.result);
    EXPECT_EQ(c.type, k.type);
    if (k.result == VALID_OK) {
      EXPECT_EQ(c.size, k.size);
    }
  }
  Candidate c;
  ASSERT_EQ(Carve(StripTiff(true, "NIKON CORPORATION", 0x300000), 7, c, 51), VALID_OK);
  ASSERT_TRUE(c.payload);
  const FileDetail& d = *static_cast<const FileDetail*>(c.payload.get());
  EXPECT_EQ(Text(d.text1, 32), CString(u"NIKON CORPORATION"));
  EXPECT_EQ(Text(d.date, 12), CString(u"2019:05:06"));
  Candidate e;
  ASSERT_EQ(Carve(SubIfdTiff(false), 7, e, 51), VALID_OK);
  ASSERT_TRUE(e.payload);
  EXPECT_EQ(Text(static_cast<const FileDetail*>(e.payload.get())->date, 12), CString(u"2018:01:01"));
}

TEST_F(PictureValidators, TiffWithItsIfdAtTheEndIsReadAsFarAsTheIfd) {
  // As libtiff writes it: the image data first, the IFD and its values last.
  TiffBuilder t(false);
  t.bytes.resize(0x300000, 0x5A);
  const DWORD at = DWORD(t.bytes.size());
  std::memcpy(t.bytes.data() + 4, &at, 4);
  t.AddIfd({TiffBuilder::Ascii(0x010F, "SONY"), t.Longs(0x0111, {8, 0x100000}),
            t.Longs(0x0117, {0x100000 - 8, 0x200000})});
  const Bytes& f = t.bytes;
  const UINT64 sector = kBlock - 100;
  Bytes two(2 * SCAN_BLOCK_BYTES, 0);
  std::memcpy(two.data() + sector * 512, f.data(), f.size());
  Candidate c;
  c.type = FT_TIF;
  c.start = sector;
  ASSERT_EQ(ValidFile(c, CarveView::OneBlock(two.data(), 0)), VALID_GET_MORE);
  EXPECT_LT(c.neededEnd, 2 * kBlock);  // the next block holds the IFD: no need to wait for 40 MiB
  CarveView v = CarveView::OneBlock(two.data(), 0);
  v.blocks[1] = two.data() + SCAN_BLOCK_BYTES;
  v.count = 2;
  ASSERT_EQ(ValidFile(c, v), VALID_OK);
  EXPECT_EQ(c.size, f.size());
  EXPECT_EQ(c.type, FT_SR2);
}

// Validators read the view's bytes where they lie: two blocks held in separate buffers (a read
// past the first buffer's end is an overflow), with the file across their boundary.
TEST_F(PictureValidators, FilesAcrossTwoSeparateBlockBuffers) {
  // 42 bytes around the scan data: 51159 of it make the file end one byte into the second
  // block when it starts at a sector, so that its end marker straddles the boundary.
  const Bytes splitEnd = MiniJpeg({Segment(0xE0, 14)}, 51159);
  ASSERT_EQ(splitEnd.size() % 512, 1u);
  const Bytes bigHeader = MiniJpeg({Segment(0xE0, 14), Segment(0xE2, 60000), Segment(0xE2, 60000)}, 500);
  const struct {
    const char* what;
    const Bytes& file;
    UINT64 sector;
    DWORD type;
    UINT64 size;
  } cases[] = {
      {"end marker across the boundary", splitEnd, kBlock - splitEnd.size() / 512, 46, splitEnd.size()},
      {"markers across the boundary", bigHeader, kBlock - 20, 46, bigHeader.size()},
      {"scan data across the boundary", bigHeader, kBlock - 200, 46, bigHeader.size()},
      {"JPEG in the first block", bigHeader, 8, 46, bigHeader.size()},
      {"TIFF across the boundary", StripTiff(false, "", 0x300000), kBlock - 3, 51, 0x300000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<BYTE> first(SCAN_BLOCK_BYTES, 0), second(SCAN_BLOCK_BYTES, 0);
    const size_t at = size_t(k.sector * 512), inFirst = std::min(k.file.size(), first.size() - at);
    std::memcpy(first.data() + at, k.file.data(), inFirst);
    std::memcpy(second.data(), k.file.data() + inFirst, std::min(k.file.size() - inFirst, second.size()));
    CarveView v = CarveView::OneBlock(first.data(), 0);
    v.blocks[1] = second.data();
    v.count = 2;
    Candidate c;
    c.type = k.type;
    c.start = k.sector;
    ASSERT_EQ(ValidFile(c, v), VALID_OK);
    EXPECT_EQ(c.size, k.size);
  }
}

TEST(TiffValues, OffsetAndCountEntriesGiveTheirNumbers) {
  TiffBuilder t(true);
  const size_t ifd = t.AddIfd({{0x0111, 3, 2, {0, 7, 0, 9}},          // two SHORTs in the entry
                               t.Longs(0x0117, {10, 20, 30}),         // LONGs after the IFD
                               {0x011A, 5, 1, Bytes(8, 1)},           // a RATIONAL: not a number here
                               {0x0111, 4, 1000, {0, 0, 0x10, 0}}});  // values past the data
  const UINT64 e0 = ifd + 2, e1 = e0 + 12, e2 = e1 + 12, e3 = e2 + 12;
  DWORD value = 0, index = 0;
  const BYTE* d = t.bytes.data();
  const size_t n = t.bytes.size();
  ASSERT_TRUE(GetTiffLastValue(true, d, n, e0, value, index));
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(index, 1u);
  ASSERT_TRUE(GetTiffLastValue(true, d, n, e1, value, index));
  EXPECT_EQ(value, 30u);
  EXPECT_EQ(index, 2u);
  ASSERT_TRUE(GetTiffIndexedValue(true, d, n, e1, value, 1));
  EXPECT_EQ(value, 20u);
  EXPECT_FALSE(GetTiffIndexedValue(true, d, n, e1, value, 3));
  EXPECT_FALSE(GetTiffLastValue(true, d, n, e2, value, index));
  EXPECT_FALSE(GetTiffLastValue(true, d, n, e3, value, index));
  EXPECT_FALSE(GetTiffLastValue(true, d, e1 + 11, e1, value, index));  // the entry itself is cut
}

// ---- MP3 ----

TEST(Mp3Frames, LengthFollowsTheStandardTables) {
  struct Case {
    BYTE h[4];
    bool valid;
    DWORD length;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, true, 417},  // MPEG 1 layer III, 128 kbit/s, 44.1 kHz
      {{0xFF, 0xFB, 0x92, 0x64}, true, 418},  // the same with padding
      {{0xFF, 0xF3, 0x70, 0xC0}, true, 182},  // MPEG 2 layer III, 56 kbit/s, 22.05 kHz
      {{0xFF, 0xE3, 0x20, 0xC0}, true, 104},  // MPEG 2.5 layer III, 16 kbit/s, 11.025 kHz
      {{0xFF, 0xFF, 0x90, 0x00}, true, 312},  // MPEG 1 layer I, 288 kbit/s: 4-byte slots
      {{0xFF, 0xFD, 0x90, 0x00}, true, 522},  // MPEG 1 layer II, 160 kbit/s
      {{0xFF, 0xF5, 0x90, 0x00}, true, 522},  // MPEG 2 layer II, 80 kbit/s, 22.05 kHz
      {{0xFF, 0xEB, 0x90, 0x64}, false, 0},   // reserved version
      {{0xFF, 0xF9, 0x90, 0x64}, false, 0},   // reserved layer
      {{0xFF, 0xFB, 0x9C, 0x64}, false, 0},   // reserved sample rate
      {{0xFF, 0xFB, 0x00, 0x64}, false, 0},   // free format
      {{0xFF, 0xFB, 0xF0, 0x64}, false, 0},   // bad bitrate
      {{0xFF, 0x7B, 0x90, 0x64}, false, 0},   // no sync
  };
  for (const Case& k : cases) {
    DWORD length = 99;
    EXPECT_EQ(GetMp3FrameLength(k.h, length), k.valid) << std::hex << int(k.h[1]) << " " << int(k.h[2]);
    if (k.valid) {
      EXPECT_EQ(length, k.length) << std::hex << int(k.h[1]) << " " << int(k.h[2]);
    }
  }
}

TEST(Mp3Frames, Id3TextsByTheirEncoding) {
  struct Case {
    const char* what;
    Bytes data;
    const char16_t* text;
  } cases[] = {
      {"ISO-8859 (ANSI)", {0, 'A', 'b', 'c', 0}, u"Abc"},
      {"UTF-16 with BOM", {1, 0xFF, 0xFE, 'H', 0, 'i', 0, 0, 0}, u"Hi"},
      {"UTF-16 big-endian BOM", {1, 0xFE, 0xFF, 0, 'H', 0, 'i'}, nullptr},
      {"UTF-8", {3, 0xC5, 0xBB, 'o', 0xC5, 0x82, 'w'}, u"\u017Bo\u0142w"},
      {"UTF-16 without BOM", {2, 'H', 0, 'i', 0}, nullptr},
      {"empty", {3, 0}, nullptr},
      {"too short", {3}, nullptr},
  };
  for (const Case& k : cases) {
    CString text;
    EXPECT_EQ(ReadId3Text(k.data.data(), DWORD(k.data.size()), text), k.text != nullptr) << k.what;
    if (k.text) {
      EXPECT_EQ(text, CString(k.text)) << k.what;
    }
  }
  Bytes longText(260, 'x');
  longText[0] = 0;
  CString text;
  EXPECT_FALSE(ReadId3Text(longText.data(), 260, text));
  EXPECT_TRUE(ReadId3Text(longText.data(), 259, text));
}

Bytes Id3Frame(const char* id, const Bytes& data, bool synchsafe) {
  Bytes f(id, id + 4);
  const DWORD n = DWORD(data.size());
  if (synchsafe)
    Append(f, Bytes{BYTE(n >> 21 & 0x7F), BYTE(n >> 14 & 0x7F), BYTE(n >> 7 & 0x7F), BYTE(n & 0x7F)});
  else
    AppendField(f, n, 4);
  Append(f, Bytes{0, 0});
  Append(f, data);
  return f;
}

// An ID3v2 tag of the version with the frames, padded to tagBytes after its header.
Bytes Id3Tag(BYTE version, const std::vector<Bytes>& frames, DWORD tagBytes = 400) {
  Bytes t{'I', 'D', '3', version, 0, 0};
  Append(t, Bytes{BYTE(tagBytes >> 21 & 0x7F), BYTE(tagBytes >> 14 & 0x7F), BYTE(tagBytes >> 7 & 0x7F),
                  BYTE(tagBytes & 0x7F)});
  for (const Bytes& f : frames) Append(t, f);
  t.resize(10 + tagBytes, 0);
  return t;
}

// Frames of 417 bytes (MPEG 1 layer III, 128 kbit/s, 44.1 kHz); `first` replaces the first
// header (a stream without a tag starts with the matcher's header).
Bytes Mp3Frames(int count, const Bytes& first = {}) {
  Bytes f;
  for (int i = 0; i < count; ++i) {
    Bytes h = i == 0 && !first.empty() ? first : Bytes{0xFF, 0xFB, 0x90, 0x64};
    DWORD length = 0;
    GetMp3FrameLength(h.data(), length);
    Append(f, h);
    f.resize(f.size() + length - 4, BYTE(0x20 + i % 64));
  }
  return f;
}

Bytes ApeTag() {
  Bytes t;
  for (int part = 0; part < 2; ++part) {  // header and footer; 20 bytes of items between
    Append(t, std::string("APETAGEX"));
    Append(t, Bytes{0xD0, 0x07, 0, 0, 52, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    if (part == 0) t.resize(t.size() + 20, 'i');
  }
  return t;
}

TEST_F(PictureValidators, Mp3EndsWhereItsFramesAndTagsStop) {
  const Bytes titled = Id3Tag(3, {Id3Frame("TPE1", {0, 'W', 'r', 'i', 't', 'e', 'r', '1'}, false),
                                  Id3Frame("TIT2", {3, 'S', 'o', 'n', 'g', ':', ' ', 'A', '/', 'B'}, false)});
  // Version 4 counts frame sizes in 7-bit bytes: a long frame before the artist is stepped
  // over only when that is heeded.
  const Bytes v4 =
      Id3Tag(4, {Id3Frame("TXXX", Bytes(200, 'x'), true), Id3Frame("TPE1", {3, 'V', '4'}, true)});
  Bytes hugeTag = Id3Tag(3, {});
  hugeTag[6] = 0x05;  // 10 MiB and a bit
  hugeTag[9] = 0x01;
  Bytes badSize = Id3Tag(3, {});
  badSize[8] = 0x80;
  Bytes withTags = titled;
  Append(withTags, Mp3Frames(12));
  Append(withTags, ApeTag());
  Bytes v1(128, 0);
  std::memcpy(v1.data(), "TAG", 3);
  Append(withTags, v1);
  struct Case {
    const char* what;
    Bytes file;
    DWORD result;
    const char16_t* artist;
  } cases[] = {
      {"eleven frames", titled + Mp3Frames(11), VALID_OK, u"Writer1"},
      {"ten frames", titled + Mp3Frames(10), VALID_FAILED, nullptr},
      {"APE and ID3v1 tags after the frames", withTags, VALID_OK, u"Writer1"},
      {"version 4 frame sizes", v4 + Mp3Frames(20), VALID_OK, u"V4"},
      {"tag over 10 MiB", hugeTag + Mp3Frames(20), VALID_FAILED, nullptr},
      {"tag size not synchsafe", badSize + Mp3Frames(20), VALID_FAILED, nullptr},
      {"no tag, the matcher's frame first", Mp3Frames(20, {0xFF, 0xFA, 0x90, 0x40}), VALID_OK, nullptr},
      {"neither tag nor frame", Bytes(2000, 0x41), VALID_FAILED, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Candidate c;
    EXPECT_EQ(Carve(k.file, 5, c, 54), k.result);
    if (k.result == VALID_OK) {
      EXPECT_EQ(c.size, k.file.size());
    }
    if (!k.artist) continue;
    ASSERT_TRUE(c.payload);
    const FileDetail& d = *static_cast<const FileDetail*>(c.payload.get());
    EXPECT_EQ(Text(d.text1, 32), CString(k.artist));
  }
  Candidate c;
  ASSERT_EQ(Carve(titled + Mp3Frames(11), 5, c, 54), VALID_OK);
  const FileDetail& d = *static_cast<const FileDetail*>(c.payload.get());
  EXPECT_EQ(Text(d.text3, 64), CString(u"Song: A/B"));
  EXPECT_EQ(Text(d.text2, 32), CString(u""));
}

// ---- Files made by the tools, carved by a deep scan ----

using testsupport::ReadAll;
using testsupport::Shell;
using testsupport::WriteAll;

struct Planted {
  std::string name;
  UINT64 sector;
  DWORD type;
  const char16_t* listedAs = nullptr;  // the carved name, when the test cares
  UINT64 size = 0;
};

// Plants the files on a memory device, runs a deep scan, and lists the records in a found-files
// source; every file must be listed under its type's folder, by its first sector, with its size.
void ScanAndList(const fs::path& dir, std::vector<Planted>& files, UINT64 sectors) {
  Bytes bytes(sectors * 512, 0);
  for (Planted& p : files) {
    const Bytes f = ReadAll(dir / p.name);
    ASSERT_FALSE(f.empty()) << p.name;
    ASSERT_LE(p.sector * 512 + f.size(), bytes.size()) << p.name;
    std::memcpy(bytes.data() + p.sector * 512, f.data(), f.size());
    p.size = f.size();
  }
  const std::string path = "mem:pictures";
  ScanObserver obs;
  ASSERT_TRUE(RunMemoryDeepScan(path, bytes, sectors, obs));
  SectorInfoVector records;
  for (const auto& list : testsupport::CurrentRun().records.blocks)
    if (list) records.insert(records.end(), list->begin(), list->end());
  std::vector<PartInfo> out;
  MakeFindFileSource(CString::FromUtf8(path), records, out);
  ASSERT_EQ(out.size(), 1u);
  for (const Planted& p : files) {
    SCOPED_TRACE(p.name);
    const FileInfo* listed = nullptr;
    for (DWORD i = FIRST_FOUND_FILE_INDEX; i < out[0].NextIndex(); ++i)
      if (const FileInfo* f = out[0].GetFile(i); f && f->IsFile() && f->firstLba == p.sector) listed = f;
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->typeId, p.type);
    EXPECT_EQ(listed->size, p.size);
    EXPECT_EQ(listed->parent, FoundTypeFolder(p.type));
    if (p.listedAs) {
      EXPECT_EQ(CString(listed->name), CString(p.listedAs));
    }
  }
  out[0].FreeFiles();
  EndMemoryDeepScan(path);
}

TEST_F(PictureValidators, ToolMadeJpegsAreCarvedWhole) {
  if (!Shell("command -v convert")) GTEST_SKIP() << "convert missing";
  storetest::LoadConfig();
  testsupport::TempDir folder("pictures");
  const fs::path dir = folder.path();
  const std::string d = dir.string();
  ASSERT_TRUE(Shell("convert -size 640x480 xc: +noise Random -quality 85 " + d + "/a.jpg"));
  ASSERT_TRUE(Shell("convert -size 300x200 plasma:fractal -seed 4 -quality 70 " + d + "/b.jpg"));
  // Exif: the byte-built block spliced in after the start of image, which convert keeps.
  Bytes e = ReadAll(dir / "b.jpg");
  const Bytes app1 = ExifApp1(false);
  e.insert(e.begin() + 2, app1.begin(), app1.end());
  WriteAll(dir / "e0.jpg", e);
  ASSERT_TRUE(Shell("convert " + d + "/e0.jpg -quality 80 " + d + "/e.jpg"));
  std::vector<Planted> files = {
      {"a.jpg", 8, 46}, {"e.jpg", 1000, 46, u"3e8.jpg"}, {"a.jpg", kBlock - 200, 46}};
  ScanAndList(dir, files, 2 * kBlock);
}

TEST_F(PictureValidators, ToolMadeMp3sAreCarvedWhole) {
  if (!Shell("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  storetest::LoadConfig();
  testsupport::TempDir folder("mp3s");
  const fs::path dir = folder.path();
  const std::string d = dir.string();
  const std::string sine = "ffmpeg -y -f lavfi -i sine=frequency=440:duration=";
  ASSERT_TRUE(Shell(
      sine + "3 -c:a libmp3lame -b:a 128k -metadata artist=\"Writer One\" -metadata title=\"Song: A/B\" " +
      d + "/a.mp3"));
  ASSERT_TRUE(Shell(sine + "2 -ar 22050 -c:a libmp3lame -write_id3v1 1 -metadata artist=X " + d + "/v1.mp3"));
  ASSERT_TRUE(Shell(sine + "20 -c:a libmp3lame -b:a 192k " + d + "/long.mp3"));
  std::vector<Planted> files = {{"a.mp3", 16, 54, u"Writer One__Song_ A_B__10.mp3"},
                                {"v1.mp3", 400, 54},
                                {"long.mp3", kBlock - 900, 54}};
  ScanAndList(dir, files, 2 * kBlock);
}

TEST_F(PictureValidators, ToolMadeTiffsAreCarvedWhole) {
  if (!Shell("command -v convert")) GTEST_SKIP() << "convert missing";
  storetest::LoadConfig();
  testsupport::TempDir folder("tiffs");
  const fs::path dir = folder.path();
  const std::string d = dir.string();
  ASSERT_TRUE(Shell("convert -size 1200x800 xc: +noise Random -depth 8 -compress none " + d + "/a.tif"));
  ASSERT_TRUE(Shell("convert -size 1200x800 gradient:red-blue " + d + "/b.tif"));  // 16 bits a sample
  // The second one crosses into the next block; the device holds 40 MiB after both.
  std::vector<Planted> files = {{"a.tif", 64, 51}, {"b.tif", kBlock - 2000, 51}};
  ScanAndList(dir, files, 7 * kBlock);
}

}  // namespace
