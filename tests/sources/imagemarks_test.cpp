// A device image this program wrote, read back: its trailer is never data, and the sectors its
// list names fail to read, as the medium's did.
#include "sources/imagemarks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sources/device.h"
#include "support/tempdir.h"

namespace {

std::string Trailer(const std::string& text) {
  return text + std::string(IMAGE_TRAILER_BYTES - text.size(), '\0');
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Data of one 8 MiB block whose every sector says which it is.
std::string Block() {
  std::string data(IMAGE_BLOCK_BYTES, '\x55');
  for (size_t s = 0; s < IMAGE_BLOCK_BYTES / 512; ++s) std::memcpy(&data[s * 512], &s, sizeof(s));
  return data;
}

TEST(ImageMarks, OnlyTheProgramsOwnTrailerAtItsPlaceEndsTheData) {
  const std::string block = Block();
  const std::string trailer =
      Trailer("Kestrin Disk Clone!   All: 8.00(MB)   OK: 8.00(MB)   Failed: 0(B)     Success Rate: 100%");
  std::string junkAfterText = trailer;
  junkAfterText[500] = 'x';
  const struct {
    const char* what;
    std::string bytes;
    uint64_t length;  // what the image reads as
  } cases[] = {
      {"a block and the trailer", block + trailer, IMAGE_BLOCK_BYTES},
      {"the trailer alone", trailer, 0},
      {"not after whole blocks", block.substr(512) + trailer, IMAGE_BLOCK_BYTES},
      {"bytes after the text", block + junkAfterText, IMAGE_BLOCK_BYTES + 512},
      {"no trailer", block + std::string(512, '\0'), IMAGE_BLOCK_BYTES + 512},
  };
  testsupport::TempDir dir("imagemarks");
  const std::string path = (dir.path() / "Disk.img").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    int err = 0;
    auto source = OpenByteSource(path, true, &err);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Length(), c.length);
    EXPECT_EQ(source->Identity().lengthBytes, c.length);
    // Nothing past the data is read, the trailer least of all.
    alignas(kIoAlign) uint8_t buf[1024];
    if (c.length < c.bytes.size()) EXPECT_EQ(source->ReadAt(buf, 512, c.length), 0);
  }
}

TEST(ImageMarks, TheListedSectorsFailToReadAndTheOthersRead) {
  EXPECT_EQ(FormatUnreadList({{5, 1}, {10, 5}}),
            "# Sectors this image holds no data for (zeros in the image): first sector, count\n5 1\n10 5\n");
  // Sorted and merged; what is not two numbers is passed over.
  const std::vector<SectorSpan> spans = ParseUnreadList("# comment\n10 2\nnot a span\n5 1\n11 4\n7 0\n");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].first, 5u);
  EXPECT_EQ(spans[0].count, 1u);
  EXPECT_EQ(spans[1].first, 10u);
  EXPECT_EQ(spans[1].count, 5u);

  testsupport::TempDir dir("imagemarks");
  const std::string path = (dir.path() / "cut.img").string();
  const std::string block = Block();
  WriteFile(path, block);
  WriteFile(path + IMAGE_UNREAD_SUFFIX, FormatUnreadList(spans));
  DeviceHandle h;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(path), h, TRUE));
  std::vector<uint8_t> buf(16 * 512);
  const struct {
    UINT64 first;
    DWORD count;
    bool reads;
  } reads[] = {{0, 5, true}, {4, 2, false}, {6, 4, true}, {9, 2, false}, {14, 1, false}, {15, 1, true}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.first);
    EXPECT_EQ(ReadSectors(h, buf.data(), r.first, r.count) != FALSE, r.reads);
    if (r.reads) EXPECT_EQ(std::memcmp(buf.data(), &block[r.first * 512], r.count * 512), 0);
  }
  // A failed piece read again sector by sector: exactly the listed ones stay unread.
  const RereadOutcome again = RereadInPieces(h, buf.data(), 3, 13);
  EXPECT_EQ(again.unreadable, 6u);
  ASSERT_EQ(again.unreadSpans.size(), 2u);
  EXPECT_EQ(again.unreadSpans[1].first, 10u);
  EXPECT_EQ(again.unreadSpans[1].count, 5u);
  CloseDevice(h);
}

// Reads of a found file's data end at the source: what lies past it fails and counts as
// unreadable, never as zeros read.
TEST(ImageMarks, PastTheEndIsUnreadableWhereAskedFor) {
  DeviceHandle h;
  ASSERT_TRUE(OpenMemoryDevice(std::vector<uint8_t>(10 * 512, 7), u"mem:short", h));
  std::vector<uint8_t> buf(8 * 512);
  EXPECT_TRUE(ReadSectors(h, buf.data(), 6, 8));  // the scan's block reads run to the end as before
  h.pastEndUnreadable = true;
  EXPECT_FALSE(ReadSectors(h, buf.data(), 6, 8));
  EXPECT_EQ(LastReadError.load(), DWORD(DEVERR_HANDLE_EOF));
  EXPECT_EQ(buf[4 * 512 - 1], 7);  // what lies before the end is read
  EXPECT_EQ(buf[4 * 512], 0);
  const RereadOutcome keep = RereadInPieces(h, buf.data(), 6, 8, true);
  EXPECT_EQ(keep.leadingRead, 4u);
  EXPECT_EQ(keep.unreadable, 4u);
}

}  // namespace
