// Stored form of the video records' payloads: what a saved scan writes is what it reads back.
#include "scan/videorecords.h"

#include <gtest/gtest.h>

#include "parsefilesystem/fsdefs.h"

namespace {

// Copies the values of table t; at() throws on a missing index, so a short list fails the test
// instead of reading past it.
std::vector<DWORD> Values(const SampleTableList& list, size_t t) { return list.tables.at(t)->values; }

TEST(SampleTableStoredForm, RoundTripKeepsEveryTableValueAndTag) {
  std::unique_ptr<SampleTableList> list;
  SampleTableList::Push(list, MakeSampleTable({0x101, 0x202, 0x303, 0x404, 0x505, 0x606}, 5));
  SampleTableList::Push(list, MakeSampleTable({7}, 1));
  SampleTableList::Push(list, MakeSampleTable({1, 2}, 5));  // too few values: no table
  // Push leaves out the two-value table, so only the first two tables are in the list.
  ASSERT_EQ(list->tables.size(), 2u);
  std::vector<BYTE> out;
  WriteSampleTableList(out, list.get());
  // u32 count, then per table u32 n, the values and five tag bytes.
  ASSERT_EQ(out.size(), 4 + (4 + 24 + 5) + (4 + 4 + 5));
  // Offsets follow the layout: the table count at 0, the first table's n at 4, its first value at
  // 8.
  EXPECT_EQ(Le32(out.data()), 2u);
  EXPECT_EQ(Le32(out.data() + 4), 6u);
  EXPECT_EQ(Le32(out.data() + 8), 0x101u);
  const BYTE tags[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  // The tag bytes start at 32: the 4-byte count, the 4-byte n and six 4-byte values.
  EXPECT_EQ(0, std::memcmp(out.data() + 32, tags, 5));
  // 4 + 33 is where the second table starts; 4 more bytes for its n and 4 for its single value put
  // its first tag byte at +8.
  EXPECT_EQ(out[4 + 33 + 8], 7);  // k = 1: one tag byte, the rest zero
  EXPECT_EQ(out[4 + 33 + 9], 0);

  out.push_back(0xAB);  // what follows in the stream stays in place
  size_t at = 0;
  std::unique_ptr<SampleTableList> back;
  ASSERT_TRUE(ReadSampleTableList(out, at, back));
  // The reader stops one byte short of the end, so it consumes exactly the list and leaves the
  // appended 0xAB unread.
  EXPECT_EQ(at, out.size() - 1);
  ASSERT_EQ(back->tables.size(), 2u);
  EXPECT_EQ(Values(*back, 0), Values(*list, 0));
  EXPECT_EQ(Values(*back, 1), Values(*list, 1));
  EXPECT_EQ(0, std::memcmp(back->tables[0]->tags, tags, 5));

  std::vector<BYTE> none;
  // A null list writes nothing at all, not even a zero count.
  WriteSampleTableList(none, nullptr);
  EXPECT_TRUE(none.empty());
}

TEST(SampleTableStoredForm, OversizedTableIsSkippedAndTruncatedListRefused) {
  std::vector<BYTE> in;
  auto put32 = [&](DWORD v) {
    BYTE b[4];
    PutLe32(b, v);
    in.insert(in.end(), b, b + 4);
  };
  put32(2);
  // The first table claims one value more than the limit and is followed by that many values and
  // five tags, all filled with 0x11.
  put32(SAMPLE_TABLE_MAX_STORED + 1);
  in.resize(in.size() + 4 * size_t(SAMPLE_TABLE_MAX_STORED + 1) + 5, 0x11);
  put32(SAMPLE_TABLE_MAX_STORED);  // the largest that loads
  in.resize(in.size() + 4 * size_t(SAMPLE_TABLE_MAX_STORED) + 5, 0x22);
  size_t at = 0;
  std::unique_ptr<SampleTableList> back;
  ASSERT_TRUE(ReadSampleTableList(in, at, back));
  // Reading runs to the very end, so the skipped table's bytes are still stepped over.
  EXPECT_EQ(at, in.size());
  ASSERT_EQ(back->tables.size(), 1u);
  EXPECT_EQ(back->tables[0]->values.size(), SAMPLE_TABLE_MAX_STORED);
  // Every value byte is 0x22, so the last value reads as 0x22222222.
  EXPECT_EQ(back->tables[0]->values.back(), 0x22222222u);

  // Cuts fall in an empty buffer, inside the count, just after the first n, and one tag byte
  // short; each refused read leaves pos at 0 and the list null.
  for (size_t cut : {size_t(0), size_t(3), size_t(8), in.size() - 1}) {
    std::vector<BYTE> part(in.begin(), in.begin() + ptrdiff_t(cut));
    size_t pos = 0;
    std::unique_ptr<SampleTableList> none;
    EXPECT_FALSE(ReadSampleTableList(part, pos, none)) << cut;
    EXPECT_EQ(pos, 0u);
    EXPECT_FALSE(none);
  }
  // A count of tables far beyond the data asks for nothing it cannot read.
  std::vector<BYTE> huge(4, 0xFF);
  size_t pos = 0;
  EXPECT_FALSE(ReadSampleTableList(huge, pos, back));
}

TEST(VideoPayloadStoredForm, MoovAndMdatInfoRoundTrip) {
  MoovInfo m;
  // Setting the high 32 bits checks that 64-bit positions survive the stored form.
  m.position = (UINT64(3) << 32) + 17;
  m.atomSize = 5504;
  m.created = MakePackedTime(2021, 3, 4, 5, 6, 7);
  m.duration = 3600;
  SampleTableList::Push(m.samples, MakeSampleTable({10, 20, 30, 40, 50}, 5));
  MdatInfo d{(UINT64(9) << 32) + 40, UINT64(5) << 32};
  std::vector<BYTE> out;
  WriteMoovInfo(out, m);
  // After the fixed part comes the sample list: a 4-byte count, a 4-byte n, five 4-byte values and
  // five tags.
  ASSERT_EQ(out.size(), MOOV_INFO_STORED_BYTES + 4 + 4 + 20 + 5);
  WriteMdatInfo(out, d);
  size_t at = 0;
  MoovInfo m2;
  MdatInfo d2;
  ASSERT_TRUE(ReadMoovInfo(out, at, m2));
  // The MdatInfo read picks up where the MoovInfo read left at.
  ASSERT_TRUE(ReadMdatInfo(out, at, d2));
  EXPECT_EQ(at, out.size());
  EXPECT_EQ(m2.position, m.position);
  EXPECT_EQ(m2.atomSize, m.atomSize);
  EXPECT_EQ(m2.created, m.created);
  EXPECT_EQ(m2.duration, m.duration);
  ASSERT_TRUE(m2.samples);
  EXPECT_EQ(Values(*m2.samples, 0), Values(*m.samples, 0));
  EXPECT_EQ(d2.position, d.position);
  EXPECT_EQ(d2.size, d.size);
  at = 0;
  // The cut ends two bytes into the sample list's count, so the read fails and at is not moved.
  std::vector<BYTE> cut(out.begin(), out.begin() + MOOV_INFO_STORED_BYTES + 2);
  EXPECT_FALSE(ReadMoovInfo(cut, at, m2));
  EXPECT_EQ(at, 0u);
}

}  // namespace
