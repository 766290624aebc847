// A device image this program wrote, read back: its trailer is never data, and the sectors its
// list names fail to read, as the medium's did.
#include "sources/imagemarks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "platform/msgdlg.h"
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

constexpr char kOldTrailer[] =
    "Kestrin Disk Clone!   All: 8.00(MB)   OK: 8.00(MB)   Failed: 0(B)     Success Rate: 100%";

// This build's trailer: the first line, then the data's size and the image's mark.
std::string NewTrailer(uint64_t dataBytes, uint64_t mark = 0x0123456789abcdefULL) {
  return Trailer(
      "Kestrin Disk Clone!   All: 8.00(MB)   OK: 4.00(MB)   Failed: 0(B)     Not complete: medium lost "
      "at 4.00(MB)" +
      ImageTrailerImageLine(dataBytes, mark));
}

TEST(ImageMarks, OnlyTheProgramsOwnTrailerInItsExactFormEndsTheData) {
  const std::string block = Block();
  const std::string trailer = Trailer(kOldTrailer);
  std::string junkAfterText = trailer;
  junkAfterText[500] = 'x';
  // A user's own image whose last sector begins with the trailer's words.
  std::string wordsOnly = Trailer(std::string(IMAGE_TRAILER_MAGIC) + " from a user's notes");
  std::string badField = Trailer(
      "Kestrin Disk Clone!   All: 8.00(MB)   OK: 8.00(MB)   Failed: 0(B)     Success Rate: 100% and more");
  const uint64_t part = 3000 * 512 + 12;  // this build ends the data where reading ended
  const struct {
    const char* what;
    std::string bytes;
    uint64_t length;  // what the image reads as
  } cases[] = {
      {"a block and an earlier build's trailer", block + trailer, IMAGE_BLOCK_BYTES},
      {"an earlier build's trailer alone", trailer, 0},
      {"an earlier build's trailer not after whole blocks", block.substr(512) + trailer, IMAGE_BLOCK_BYTES},
      {"bytes after the text", block + junkAfterText, IMAGE_BLOCK_BYTES + 512},
      {"no trailer", block + std::string(512, '\0'), IMAGE_BLOCK_BYTES + 512},
      {"the words alone, after whole blocks", block + wordsOnly, IMAGE_BLOCK_BYTES + 512},
      {"a field that is not the trailer's", block + badField, IMAGE_BLOCK_BYTES + 512},
      {"this build's trailer after part of a block", block.substr(0, part) + NewTrailer(part), part},
      {"this build's trailer alone", NewTrailer(0), 0},
      {"this build's trailer giving another size", block + NewTrailer(IMAGE_BLOCK_BYTES - 512),
       IMAGE_BLOCK_BYTES + 512},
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
    EXPECT_EQ(IsEmptyImageFile(path), c.bytes.size() == IMAGE_TRAILER_BYTES);
    // Everything up to there reads as it is; nothing past the data, the trailer least of all.
    const size_t room = (c.bytes.size() + 512 + kIoAlign - 1) / kIoAlign * kIoAlign;
    std::unique_ptr<uint8_t, decltype(&std::free)> all(
        static_cast<uint8_t*>(std::aligned_alloc(kIoAlign, room)), &std::free);
    EXPECT_EQ(source->ReadAt(all.get(), room, 0), int64_t(c.length));
    EXPECT_EQ(std::memcmp(all.get(), c.bytes.data(), size_t(c.length)), 0);
  }
}

// What the user is told, by key: the texts themselves are the language files'.
std::vector<std::u16string> Told;
BOOL RecordMessage(const CString& text, const CString&, const CString&) {
  Told.push_back(text.Str());
  return FALSE;
}

class ImageList : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCfgValue(LangTable, u"LsUnreadListNotOwn", u"not its own: %s");
    SetCfgValue(LangTable, u"LsUnreadListBad", u"unreadable: %s line %s");
    SetCfgValue(LangTable, u"LsUnreadListEarlier", u"earlier: %s");
    LangTableLoaded = TRUE;
    Told.clear();
    old = SetMessageDlgHook(RecordMessage);
  }
  void TearDown() override {
    SetMessageDlgHook(old);
    LangTable.ClearForTest();
    LangTableLoaded = FALSE;
  }
  MessageDlgHook old = nullptr;
  testsupport::TempDir dir{"imagelist"};
};

TEST_F(ImageList, AListIsUsedOnlyBesideTheImageItNamesAndOnlyWhenItParsesWhole) {
  const std::string block = Block();
  const uint64_t dataBytes = IMAGE_BLOCK_BYTES, mark = 0x1122334455667788ULL;
  const std::string image = block + NewTrailer(dataBytes, mark);
  ImageTrailer own{dataBytes, true, mark}, other{dataBytes, true, mark + 1};
  const std::string ownHeader = FormatUnreadList({}, image.size(), &own);
  const struct {
    const char* what;
    std::string image;
    std::string list;
    bool opens;
    std::vector<SectorSpan> unreadable;  // the sectors that fail to read
    std::u16string told;                 // the one message, after the path
  } cases[] = {
      {"its own list",
       image,
       FormatUnreadList({{5, 1}, {10, 5}}, image.size(), &own),
       true,
       {{5, 1}, {10, 5}},
       u""},
      {"unsorted and overlapping spans",
       image,
       ownHeader + "10 2\n5 1\n11 4\n# a note\n",
       true,
       {{5, 1}, {10, 5}},
       u""},
      {"another image's (same name, same size)",
       image,
       FormatUnreadList({{0, 16384}}, image.size(), &other),
       true,
       {},
       u"not its own"},
      {"an image of another size",
       image,
       FormatUnreadList({{0, 16384}}, image.size() + 512, &own),
       true,
       {},
       u"not its own"},
      {"an earlier build's beside this build's image",
       image,
       "# comment\n0 16384\n",
       true,
       {},
       u"not its own"},
      {"an earlier build's beside an earlier build's image",
       block + Trailer(kOldTrailer),
       "# comment\n5 1\n",
       true,
       {{5, 1}},
       u"earlier"},
      {"an earlier build's beside an image without a trailer",
       block,
       "# comment\n5 1\n",
       true,
       {},
       u"not its own"},
      {"a line that does not parse", image, ownHeader + "5 1\nnot a span\n", false, {}, u"unreadable"},
      {"a negative count", image, ownHeader + "0 -1\n", false, {}, u"unreadable"},
      {"a zero count", image, ownHeader + "7 0\n", false, {}, u"unreadable"},
      {"a span past the data", image, ownHeader + "16380 5\n", false, {}, u"unreadable"},
      {"no image line", image, "# c\nunread-list 2\n5 1\n", false, {}, u"unreadable"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Told.clear();
    // A new name for each: the user is told once of each list.
    const std::string path = (dir.path() / ("img" + std::to_string(++n) + ".img")).string();
    WriteFile(path, c.image);
    WriteFile(path + IMAGE_UNREAD_SUFFIX, c.list);
    DeviceHandle h;
    ASSERT_EQ(OpenDeviceFile(CString::FromUtf8(path), h, TRUE) != FALSE, c.opens);
    if (c.told.empty()) {
      EXPECT_TRUE(Told.empty());
    } else {
      ASSERT_EQ(Told.size(), 1u);
      EXPECT_TRUE(Told[0].starts_with(c.told + u": " + CString::FromUtf8(path).Str()))
          << CString(Told[0]).ToUtf8();
    }
    if (!c.opens) continue;
    std::vector<uint8_t> buf(512);
    for (uint64_t s = 0; s < 20; ++s) {
      const bool listed = std::any_of(c.unreadable.begin(), c.unreadable.end(), [&](const SectorSpan& u) {
        return s >= u.first && s < u.first + u.count;
      });
      EXPECT_EQ(ReadSectors(h, buf.data(), s, 1) == FALSE, listed) << s;
      if (!listed) EXPECT_EQ(std::memcmp(buf.data(), &block[s * 512], 512), 0) << s;
    }
    CloseDevice(h);
    // Opened again, nothing more is said.
    ASSERT_EQ(OpenDeviceFile(CString::FromUtf8(path), h, TRUE) != FALSE, c.opens);
    CloseDevice(h);
    EXPECT_EQ(Told.size(), c.told.empty() ? 0u : 1u);
  }
}

TEST(ImageMarks, ReadingAgainInPiecesLeavesExactlyTheListedSectorsUnread) {
  testsupport::TempDir dir("imagemarks");
  const std::string path = (dir.path() / "cut.img").string();
  const std::string block = Block();
  const ImageTrailer own{IMAGE_BLOCK_BYTES, true, 42};
  WriteFile(path, block + NewTrailer(IMAGE_BLOCK_BYTES, 42));
  WriteFile(path + IMAGE_UNREAD_SUFFIX, FormatUnreadList({{5, 1}, {10, 5}}, block.size() + 512, &own));
  DeviceHandle h;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(path), h, TRUE));
  std::vector<uint8_t> buf(16 * 512);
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
