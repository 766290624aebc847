// The read-only memory stream: reads, seeks, statistics, copies and refusals.
#include "ui/cstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Ten bytes, with every position in the tests below counted from the start of this array.
const BYTE kData[] = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8};

// A target that keeps what is written to it.
class Sink : public ISequentialStream {
 public:
  // Only Write is exercised; Read reports nothing read.
  HRESULT Read(void*, ULONG, ULONG* read) override {
    if (read) *read = 0;
    return S_OK;
  }
  // Appends every byte and reports the full count, so CopyTo never sees a short write.
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    const auto* p = static_cast<const BYTE*>(buffer);
    bytes.insert(bytes.end(), p, p + count);
    if (written) *written = count;
    return S_OK;
  }
  std::vector<BYTE> bytes;
};

TEST(CStreamTest, ReadsAdvanceAndStopAtTheEnd) {
  CStream s(kData, sizeof kData);
  BYTE buf[16] = {};
  ULONG n = 99;
  EXPECT_EQ(s.Read(buf, 4, &n), S_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(buf, kData, 4), 0);
  // After 4 bytes, a 16-byte request gets only the remaining 6, the first of which is kData[4] =
  // 3.
  EXPECT_EQ(s.Read(buf, 16, &n), S_OK);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(s.Read(buf, 16, &n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(s.Read(nullptr, 1, &n), STG_E_INVALIDPOINTER);
}

TEST(CStreamTest, SeekByOriginWithoutClamping) {
  CStream s(kData, sizeof kData);
  uint64_t pos = 0;
  struct Case {
    int64_t offset;
    DWORD origin;
    uint64_t want;
  } cases[] = {
      {3, STREAM_SEEK_SET, 3},
      {2, STREAM_SEEK_CUR, 5},
      {0, STREAM_SEEK_END, 10},
      {4, STREAM_SEEK_END, 6},
      {7, 9, 6},  // unknown origin: unchanged
      {100, STREAM_SEEK_SET, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.Seek(c.offset, c.origin, &pos), S_OK);
    EXPECT_EQ(pos, c.want) << c.offset << " " << c.origin;
  }
  BYTE b;
  ULONG n = 99;
  // The position is now 100, past the end: the read succeeds and returns zero bytes.
  EXPECT_EQ(s.Read(&b, 1, &n), S_OK);  // past the end: nothing, no error
  EXPECT_EQ(n, 0u);
}

TEST(CStreamTest, StatNamesTheStreamOnlyWhenAsked) {
  CStream s(kData, sizeof kData);
  STATSTG st{};
  ASSERT_EQ(s.Stat(&st, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(st.pwcsName, nullptr);
  EXPECT_EQ(std::u16string(st.pwcsName), u"Memory IStream");
  EXPECT_EQ(st.cbSize, sizeof kData);
  EXPECT_EQ(st.type, STGTY_STREAM);
  // The modified and created times are equal and nonzero.
  EXPECT_EQ(st.mtime, st.ctime);
  EXPECT_GT(st.mtime, 0u);
  // The name is allocated for the caller, who frees it with CoTaskMemFree.
  CoTaskMemFree(st.pwcsName);
  ASSERT_EQ(s.Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.pwcsName, nullptr);
  // A flag that is neither DEFAULT nor NONAME is refused.
  EXPECT_EQ(s.Stat(&st, 7), STG_E_INVALIDFLAG);
  EXPECT_EQ(s.Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
}

TEST(CStreamTest, CopyToTakesTheBlockFromItsStartAndLeavesThePosition) {
  CStream s(kData, sizeof kData);
  uint64_t pos = 0, read = 0, written = 0;
  // The position is moved to 5 first, to show that CopyTo still starts at offset 0.
  s.Seek(5, STREAM_SEEK_SET, nullptr);
  Sink sink;
  EXPECT_EQ(s.CopyTo(&sink, 3, &read, &written), S_OK);
  EXPECT_EQ(sink.bytes, (std::vector<BYTE>{'B', 'M', 1}));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(written, 3u);
  // A request for 1000 bytes copies only the 10 the stream holds.
  EXPECT_EQ(s.CopyTo(&sink, 1000, &read, &written), S_OK);
  EXPECT_EQ(read, sizeof kData);
  // Seeking 0 from the current position reads it back, and it is still 5.
  s.Seek(0, STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos, 5u);
}

TEST(CStreamTest, WritingLockingAndCloningAreRefused) {
  CStream s(kData, sizeof kData);
  EXPECT_EQ(s.Write(kData, 1, nullptr), E_NOTIMPL);
  EXPECT_EQ(s.Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s.LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s.UnlockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  CStream* clone = &s;
  // Clone fails and also sets the out pointer to null, which started out non-null.
  EXPECT_EQ(s.Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(s.SetSize(1), S_OK);
  EXPECT_EQ(s.Commit(0), S_OK);
  EXPECT_EQ(s.Revert(), S_OK);

  // A stream made with new goes with its last reference.
  auto* heap = new CStream(kData, sizeof kData);
  // A new stream starts with one reference, so AddRef returns 2 and two Releases bring it to 0.
  EXPECT_EQ(heap->AddRef(), 2u);
  EXPECT_EQ(heap->Release(), 1u);
  EXPECT_EQ(heap->Release(), 0u);  // deleted; the sanitizer build would catch a leak
}

}  // namespace
