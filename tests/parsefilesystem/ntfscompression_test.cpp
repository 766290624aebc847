// NTFS compressed data: LZNT1 chunks decoded within their bounds, and a file's extents taken one
// compression unit at a time, each told apart by where its sparse runs lie.
#include "parsefilesystem/ntfscompression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parsefilesystem/lznt1.h"
#include "sources/device.h"

namespace {

std::vector<BYTE> Hex(const std::string& text) {
  std::vector<BYTE> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(BYTE(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The published worked example: 142 bytes (with the closing NUL) in one compressed chunk whose
// references reach into what they write.
const char kTune[] =
    "F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E E F# D E F# G F# D E F# G F# E D "
    "E A "
    "F# F# G A A G F# E D D E F# E D D";
const char kTuneChunk[] =
    "38b08846232000204720410010a24701a045204400084501507900c0452005241388"
    "05b4024a44ef0358028c091601484500be009e000401189000";

TEST(Lznt1, DecodesChunksIntoTheirOwnSlots) {
  const std::vector<BYTE> tune = Hex(kTuneChunk);
  ASSERT_EQ(tune.size(), 59u);
  std::vector<BYTE> out(3 * LZNT1_CHUNK_BYTES, 0xEE);
  ASSERT_TRUE(Lznt1Decompress(tune.data(), tune.size(), out.data(), out.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), sizeof kTune),
            std::string(kTune, sizeof kTune));
  // The rest of its slot and every slot after the last chunk are zeros.
  for (size_t i = sizeof kTune; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;

  // A chunk kept as it is, then the compressed one in the next slot, then a zero header.
  std::vector<BYTE> two = {0xFF, 0x3F};
  for (size_t i = 0; i < LZNT1_CHUNK_BYTES; ++i) two.push_back(BYTE(i * 7));
  two.insert(two.end(), tune.begin(), tune.end());
  two.insert(two.end(), {0, 0, 0x38, 0xB0});
  std::fill(out.begin(), out.end(), 0xEE);
  ASSERT_TRUE(Lznt1Decompress(two.data(), two.size(), out.data(), out.size()));
  for (size_t i = 0; i < LZNT1_CHUNK_BYTES; ++i) ASSERT_EQ(out[i], BYTE(i * 7)) << i;
  EXPECT_EQ(std::memcmp(out.data() + LZNT1_CHUNK_BYTES, kTune, sizeof kTune), 0);
  EXPECT_EQ(out[2 * LZNT1_CHUNK_BYTES], 0);

  // A destination shorter than the chunks: filled to its end, never past it.
  std::vector<BYTE> room(LZNT1_CHUNK_BYTES + 40 + 16, 0xEE);
  ASSERT_TRUE(Lznt1Decompress(two.data(), two.size(), room.data(), room.size() - 16));
  EXPECT_EQ(std::memcmp(room.data() + LZNT1_CHUNK_BYTES, kTune, 40), 0);
  for (size_t i = room.size() - 16; i < room.size(); ++i) EXPECT_EQ(room[i], 0xEE) << i;
}

TEST(Lznt1, DamagedChunksAreRefused) {
  const std::vector<BYTE> tune = Hex(kTuneChunk);
  auto with = [&](size_t at, std::vector<BYTE> bytes) {
    std::vector<BYTE> v = tune;
    std::copy(bytes.begin(), bytes.end(), v.begin() + ptrdiff_t(at));
    return v;
  };
  const struct {
    const char* what;
    std::vector<BYTE> in;
  } cases[] = {
      {"signature 7", with(0, {0x38, 0xF0})},
      {"signature 0", with(0, {0x38, 0x80})},
      {"chunk longer than the input", with(0, {0x39, 0xB0})},
      {"a reference before the chunk's start", with(2, {0x01, 0x00, 0x00})},
      // Header 0xB003: flags 0x01, a reference of offset 1 and length 4098 after one literal.
      {"a chunk decoding past 4096 bytes", {0x03, 0xB0, 0x02, 0x41, 0xFF, 0x0F}},
      {"a reference cut by the chunk's end", {0x02, 0xB0, 0x02, 0x41, 0xFF}},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> out(2 * LZNT1_CHUNK_BYTES + 8, 0xEE);
    EXPECT_FALSE(Lznt1Decompress(c.in.data(), c.in.size(), out.data(), out.size() - 8)) << c.what;
    for (size_t i = out.size() - 8; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << c.what;
  }
}

RunExtent Stored(UINT64 first, UINT64 sectors) {
  RunExtent e;
  e.firstSector = first;
  e.sectorCount = sectors;
  return e;
}
RunExtent Hole(UINT64 sectors) { return Stored(SPARSE_SECTOR_BASE + 1000, sectors); }

TEST(CompressionUnits, EachUnitByWhereItsSparseRunsLie) {
  // Units of 16 sectors.
  RunExtentList extents{Stored(100, 4),  Hole(12),  // compressed
                        Stored(200, 20),            // one unit kept as it is, and 4 sectors of the next
                        Stored(300, 2),  Hole(10),  // ...compressed with them
                        Hole(16),                   // sparse
                        Stored(400, 2),  Hole(2),  Stored(500, 12),  // clusters after a hole: broken
                        Stored(600, 5)};  // the extents end inside a unit kept as it is
  extents.unitSectors = 16;
  const struct {
    UnitStorage storage;
    UINT64 stored, covered, firstStored;
  } want[] = {{UnitStorage::Compressed, 4, 16, 100}, {UnitStorage::Plain, 16, 16, 200},
              {UnitStorage::Compressed, 6, 16, 216}, {UnitStorage::Sparse, 0, 16, 0},
              {UnitStorage::Broken, 14, 16, 400},    {UnitStorage::Plain, 5, 5, 600}};
  CompressionUnitWalker walker(extents);
  CompressionUnit u;
  for (const auto& w : want) {
    ASSERT_TRUE(walker.Next(u));
    EXPECT_EQ(u.storage, w.storage);
    EXPECT_EQ(u.storedSectors, w.stored);
    EXPECT_EQ(u.coveredSectors, w.covered);
    if (w.stored) {
      EXPECT_EQ(u.stored.front().firstSector, w.firstStored);
    }
  }
  EXPECT_FALSE(walker.Next(u));
  CompressionUnitWalker skipping(extents);
  ASSERT_TRUE(skipping.Skip(4));
  ASSERT_TRUE(skipping.Next(u));
  EXPECT_EQ(u.storage, UnitStorage::Broken);
  EXPECT_FALSE(skipping.Skip(2));
}

TEST(CompressionUnits, ExpandedUnitsStayWithinTheirBytes) {
  const std::vector<BYTE> tune = Hex(kTuneChunk);
  std::vector<BYTE> stored(2048, 0);
  std::copy(tune.begin(), tune.end(), stored.begin());
  CompressionUnit u;
  u.storedSectors = 4;
  u.coveredSectors = 16;
  std::vector<BYTE> out(16 * 512 + 8, 0xEE);
  const size_t unitBytes = 16 * 512;
  u.storage = UnitStorage::Compressed;
  ASSERT_TRUE(ExpandCompressionUnit(u, stored.data(), out.data(), unitBytes));
  EXPECT_EQ(std::memcmp(out.data(), kTune, sizeof kTune), 0);
  u.storage = UnitStorage::Plain;
  ASSERT_TRUE(ExpandCompressionUnit(u, stored.data(), out.data(), unitBytes));
  EXPECT_EQ(out[0], 0x38);
  EXPECT_EQ(out[2048], 0);
  u.storage = UnitStorage::Broken;
  EXPECT_FALSE(ExpandCompressionUnit(u, stored.data(), out.data(), unitBytes));
  stored[1] = 0xF0;  // a damaged header
  u.storage = UnitStorage::Compressed;
  EXPECT_FALSE(ExpandCompressionUnit(u, stored.data(), out.data(), unitBytes));
  for (size_t i = unitBytes; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
}

}  // namespace
