/*
 * Tests the byte-order helpers against one nine-byte buffer. The checked reads take a span and an
 * offset and must return an empty optional once the field runs past the end. The unchecked reads
 * take a raw pointer and must give the same values. The writers must lay bytes out in order and
 * stop at the field's width. InBuffer is tested on its own for ranges whose end would wrap.
 */
#include "platform/byteorder.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace {

// The last byte has its high bit set, so a read that sign-extended it would not give 0xF908 for
// Le16 at offset 7.
constexpr std::array<BYTE, 9> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xF9};

using CheckedRead = std::function<std::optional<UINT64>(std::span<const BYTE>, size_t)>;
// Wraps a checked reader of any width into one CheckedRead that yields UINT64, so 16-, 32- and
// 64-bit readers share one case table; an empty result stays empty instead of becoming zero.
template <auto Read>
CheckedRead Widen() {
  return [](std::span<const BYTE> b, size_t at) -> std::optional<UINT64> {
    const auto v = Read(b, at);
    if (!v) return std::nullopt;
    return UINT64(*v);
  };
}

}  // namespace

TEST(ByteOrder, CheckedReadsInBothOrdersStopAtTheEnd) {
  struct Case {
    const char* name;
    CheckedRead read;
    size_t offset;
    std::optional<UINT64> want;
  };
  // Each width is tried at a start, at the last offset that still fits and just past it: Le32 at 5
  // reads bytes 5 to 8 of nine, while at 6 it would need a tenth byte. Little-endian puts the byte
  // at the offset lowest, so Le32 at 1 is 0x05040302 and Be32 at 1 is 0x02030405.
  const Case cases[] = {
      {"Le16 at 0", Widen<Le16At>(), 0, 0x0201},
      {"Le16 last two bytes", Widen<Le16At>(), 7, 0xF908},
      {"Le16 one byte left", Widen<Le16At>(), 8, std::nullopt},
      {"Le16 at the end", Widen<Le16At>(), 9, std::nullopt},
      {"Le32 at 1", Widen<Le32At>(), 1, 0x05040302},
      {"Le32 last four bytes", Widen<Le32At>(), 5, 0xF9080706},
      {"Le32 three bytes left", Widen<Le32At>(), 6, std::nullopt},
      {"Le64 at 0", Widen<Le64At>(), 0, 0x0807060504030201ull},
      {"Le64 last eight bytes", Widen<Le64At>(), 1, 0xF908070605040302ull},
      {"Le64 seven bytes left", Widen<Le64At>(), 2, std::nullopt},
      {"Be16 at 0", Widen<Be16At>(), 0, 0x0102},
      {"Be16 last two bytes", Widen<Be16At>(), 7, 0x08F9},
      {"Be16 one byte left", Widen<Be16At>(), 8, std::nullopt},
      {"Be32 at 1", Widen<Be32At>(), 1, 0x02030405},
      {"Be32 last four bytes", Widen<Be32At>(), 5, 0x060708F9},
      {"Be32 three bytes left", Widen<Be32At>(), 6, std::nullopt},
      {"Be64 at 1", Widen<Be64At>(), 1, 0x02030405060708F9ull},
      {"Be64 seven bytes left", Widen<Be64At>(), 2, std::nullopt},
      // An offset near SIZE_MAX must not wrap round into the buffer.
      {"Le32 huge offset", Widen<Le32At>(), SIZE_MAX - 1, std::nullopt},
      {"Be64 huge offset", Widen<Be64At>(), SIZE_MAX - 6, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(kBytes, c.offset), c.want) << c.name;
  // An empty span has no byte to read, so even offset 0 is out of range.
  EXPECT_EQ(Le32At({}, 0), std::nullopt);
}

TEST(ByteOrder, UncheckedFormsMatchAndWritesLayBytesOutInOrder) {
  const BYTE* p = kBytes.data();
  EXPECT_EQ(Le16(p + 7), 0xF908);
  EXPECT_EQ(Le32(p + 5), 0xF9080706u);
  EXPECT_EQ(Le64(p), 0x0807060504030201ull);
  EXPECT_EQ(Be16(p + 7), 0x08F9);
  EXPECT_EQ(Be24(p + 6), 0x0708F9u);
  EXPECT_EQ(Be32(p + 5), 0x060708F9u);
  EXPECT_EQ(Be64(p + 1), 0x02030405060708F9ull);
  // The N forms take a byte count: bytes 07 08 F9 read as 0xF90807 or 0x0708F9, and a count of
  // zero reads nothing and gives 0.
  EXPECT_EQ(LeN(p + 6, 3), 0xF90807u);
  EXPECT_EQ(BeN(p + 6, 3), 0x0708F9u);
  EXPECT_EQ(LeN(p, 0), 0u);

  struct Write {
    const char* name;
    std::function<void(BYTE*)> put;
    std::vector<BYTE> want;
  };
  const Write writes[] = {
      {"PutLe16", [](BYTE* b) { PutLe16(b, 0xA1B2); }, {0xB2, 0xA1}},
      {"PutLe32", [](BYTE* b) { PutLe32(b, 0xA1B2C3D4); }, {0xD4, 0xC3, 0xB2, 0xA1}},
      {"PutLe64", [](BYTE* b) { PutLe64(b, 0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"PutBe16", [](BYTE* b) { PutBe16(b, 0xA1B2); }, {0xA1, 0xB2}},
      {"PutBe32", [](BYTE* b) { PutBe32(b, 0xA1B2C3D4); }, {0xA1, 0xB2, 0xC3, 0xD4}},
      {"PutBe64", [](BYTE* b) { PutBe64(b, 0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"PutLeN 3", [](BYTE* b) { PutLeN(b, 0xA1B2C3D4, 3); }, {0xD4, 0xC3, 0xB2}},
      {"PutBeN 3", [](BYTE* b) { PutBeN(b, 0xA1B2C3D4, 3); }, {0xB2, 0xC3, 0xD4}},
  };
  for (const Write& w : writes) {
    // One guard byte of 0xEE past the field catches a writer that stores too much, such as PutLeN
    // with count 3 writing all four bytes of 0xA1B2C3D4.
    std::vector<BYTE> out(w.want.size() + 1, 0xEE);
    w.put(out.data());
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.end() - 1), w.want) << w.name;
    EXPECT_EQ(out.back(), 0xEE) << w.name << " wrote past its field";
  }
}

TEST(ByteOrder, InBufferRefusesRangesThatWrap) {
  // Arguments read as start, length and buffer size: 4+4 fits in 8 exactly and 5+4 does not. A
  // zero length starting past the end is still refused. 4+SIZE_MAX and SIZE_MAX+2 wrap to small
  // sums and must fail.
  EXPECT_TRUE(InBuffer(0, 0, 0));
  EXPECT_TRUE(InBuffer(4, 4, 8));
  EXPECT_FALSE(InBuffer(5, 4, 8));
  EXPECT_FALSE(InBuffer(9, 0, 8));
  EXPECT_FALSE(InBuffer(4, SIZE_MAX, 8));
  EXPECT_FALSE(InBuffer(SIZE_MAX, 2, 8));
}
