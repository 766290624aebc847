// A device image this program wrote, read back: its trailer is never data, and the sectors its
// list names fail to read, as the medium's did.
#include "sources/imagemarks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "platform/msgdlg.h"
#include "sources/device.h"
#include "sources/unreadlist.h"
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

// This build's trailer: it counts the sectors the image holds no data for and names their list.
std::string CountedTrailer(uint64_t dataBytes, uint64_t mark, const std::vector<SectorSpan>& unread) {
  return Trailer(
      "Kestrin Disk Clone!   All: 8.00(MB)   OK: 8.00(MB)   Failed: 3.00(KB)     Success Rate: 99%" +
      ImageTrailerImageLine(dataBytes, mark) + ImageTrailerUnreadLine(unread));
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
      {"this build's trailer counting what is missing", block + CountedTrailer(IMAGE_BLOCK_BYTES, 1, {}),
       IMAGE_BLOCK_BYTES},
      {"a count past the data",
       block + Trailer(kOldTrailer + ImageTrailerImageLine(IMAGE_BLOCK_BYTES, 1) +
                       "\r\nUnread: 16385 sectors   List: " + std::string(32, 'a')),
       IMAGE_BLOCK_BYTES + 512},
      {"a count without a digest",
       block + Trailer(kOldTrailer + ImageTrailerImageLine(IMAGE_BLOCK_BYTES, 1) +
                       "\r\nUnread: 5 sectors   List: none"),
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

// The sector of Block() that is zeros throughout, as a sector of a medium may be.
constexpr uint64_t kZeroSector = 7;
std::string BlockWithZeros() {
  std::string block = Block();
  std::memset(&block[kZeroSector * 512], 0, 512);
  return block;
}

class ImageList : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCfgValue(LangTable, u"LsUnreadListIgnored", u"ignored: %s (%s) %s");
    SetCfgValue(LangTable, u"LsImageUnreadUnknown", u"unknown: %s, %s, %s (%s)");
    SetCfgValue(LangTable, u"LsUnreadListEarlier", u"earlier: %s");
    SetCfgValue(LangTable, u"LsUnreadAmount", u"%s sectors");
    SetCfgValue(LangTable, u"LsUnreadAmountFailed", u"failed %s");
    SetCfgValue(LangTable, u"LsUnreadAmountUnknown", u"some");
    for (const char16_t* why : {u"LsUnreadWhyMissing", u"LsUnreadWhyNotOwn", u"LsUnreadWhyAltered",
                                u"LsUnreadWhyNotFile", u"LsUnreadWhyTooLarge"})
      SetCfgValue(LangTable, why, why + 11);
    SetCfgValue(LangTable, u"LsUnreadWhyBad", u"Bad %s");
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

// What lies beside an image under its list's name: a list's text, or something else.
using MakeList = std::function<void(const std::string& listPath)>;
MakeList Text(const std::string& text) {
  return [text](const std::string& at) { WriteFile(at, text); };
}

// A list is used only beside the image it names, and only when it matches what the image says
// of it in every respect; when the image says sectors are missing and no list of it says which,
// every sector of zeros may be one never read, and the user is told: read for a file it is
// unreadable, read for a scan it is zeros counted as a sector the image may lack.
TEST_F(ImageList, AListIsUsedOnlyWhenItIsTheImagesOwnInEveryRespect) {
  const std::string block = BlockWithZeros();
  const uint64_t dataBytes = IMAGE_BLOCK_BYTES, mark = 0x1122334455667788ULL;
  const std::vector<SectorSpan> spans = {{5, 1}, {10, 5}};
  const std::vector<SectorSpan> zeros = {{kZeroSector, 1}};
  // The previous build's image (no count in its trailer) and this build's.
  const std::string previous = block + NewTrailer(dataBytes, mark);
  const std::string counted = block + CountedTrailer(dataBytes, mark, spans);
  const std::string complete = block + CountedTrailer(dataBytes, mark, {});
  const uint64_t size = previous.size();
  ImageTrailer own{dataBytes, true, mark}, other{dataBytes, true, mark + 1};
  const std::string ownHeader = FormatUnreadList({}, size, &own);
  const std::string ownList = FormatUnreadList(spans, size, &own);
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = ownList;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The list of an image without a trailer is tied to it by its content.
  const std::string content =
      ImageContentDigest(*MakeMemoryByteSource({block.begin(), block.end()}), block.size());
  ASSERT_EQ(content.size(), 32u);
  const std::string bareList = FormatUnreadList(spans, block.size(), nullptr, content);
  std::string otherContent = block;
  otherContent[3] ^= 1;
  // Another image of the same card: the same first and last MiB, a sector apart in the middle.
  std::string sameEnds = block;
  sameEnds[IMAGE_BLOCK_BYTES / 2] ^= 1;
  auto bareEdited = [&](const std::string& from, const std::string& to) {
    std::string text = bareList;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  auto folder = [](const std::string& at) { std::filesystem::create_directory(at); };
  auto pipe = [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); };
  const struct {
    const char* what;
    std::string image;
    MakeList list;
    std::u16string told;  // the one message, before the image's path; empty: none
    std::vector<SectorSpan> unreadable;
    std::u16string why;  // what the message says of the list
  } cases[] = {
      {"the previous build's own list", previous, Text(ownList), u"", spans},
      {"unsorted and overlapping spans", previous, Text(ownHeader + "10 2\n5 1\n11 4\n# a note\n"), u"",
       spans},
      // A file under the list's name that cannot be used may stand for sectors missing.
      {"the previous build's, another image's", previous, Text(FormatUnreadList({{0, 16384}}, size, &other)),
       u"unknown", zeros, u"NotOwn"},
      {"the previous build's, an image of another size", previous,
       Text(FormatUnreadList({{0, 16384}}, size + 512, &own)), u"unknown", zeros, u"NotOwn"},
      {"an earlier build's beside the previous build's image", previous, Text("# comment\n0 16384\n"),
       u"unknown", zeros, u"NotOwn"},
      {"an earlier build's beside an earlier build's image",
       block + Trailer(kOldTrailer),
       Text("# comment\n5 1\n"),
       u"earlier",
       {{5, 1}}},
      {"the previous build's with a line that does not parse", previous,
       Text(ownHeader + "5 1\nnot a span\n"), u"unknown", zeros, u"Bad 5"},
      {"a negative count", previous, Text(ownHeader + "0 -1\n"), u"unknown", zeros, u"Bad 4"},
      {"a zero count", previous, Text(ownHeader + "7 0\n"), u"unknown", zeros, u"Bad 4"},
      {"a span past the data", previous, Text(ownHeader + "16380 5\n"), u"unknown", zeros, u"Bad 4"},
      {"no image line", previous, Text("# c\nunread-list 3\n5 1\n"), u"unknown", zeros, u"Bad 3"},
      // This build's image counts what its list holds.
      {"this build's own list", counted, Text(ownList), u"", spans},
      {"no list", counted, MakeList(), u"unknown", zeros, u"Missing"},
      {"another image's list", counted, Text(FormatUnreadList(spans, size, &other)), u"unknown", zeros,
       u"NotOwn"},
      {"its mark changed in one digit", counted,
       Text(edited(ImageMarkText(mark), ImageMarkText(mark ^ 0x100))), u"unknown", zeros, u"NotOwn"},
      {"a range line removed", counted, Text(edited("5 1\n", "")), u"unknown", zeros, u"NotOwn"},
      {"a range changed", counted, Text(edited("10 5\n", "10 4\n")), u"unknown", zeros, u"NotOwn"},
      {"another version", counted, Text(edited("unread-list 3", "unread-list 4")), u"unknown", zeros,
       u"NotOwn"},
      {"the version before names an image with a trailer as ever", counted,
       Text(edited("unread-list 3", "unread-list 2")), u"", spans},
      {"a folder", counted, [](const std::string& at) { std::filesystem::create_directory(at); }, u"unknown",
       zeros, u"NotFile"},
      {"a named pipe", counted, [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
       u"unknown", zeros, u"NotFile"},
      {"a link to /dev/zero", counted,
       [](const std::string& at) { std::filesystem::create_symlink("/dev/zero", at); }, u"unknown", zeros,
       u"NotFile"},
      {"a list larger than the image's sectors allow", counted,
       [&](const std::string& at) {
         WriteFile(at, ownList);
         std::filesystem::resize_file(at, UNREAD_LIST_HEADER_BYTES + 16384 * UNREAD_LIST_LINE_BYTES + 1);
       },
       u"unknown", zeros, u"TooLarge"},
      {"a list beside an image that lacks no sector", complete, Text(ownList), u"ignored", {}, u"NotOwn"},
      {"a folder beside an image that lacks no sector",
       complete,
       [](const std::string& at) { std::filesystem::create_directory(at); },
       u"ignored",
       {},
       u"NotFile"},
      // An image without a trailer (its writing failed, or a user's own).
      {"a list tied to the image by its content", block, Text(bareList), u"", spans},
      // Without a trailer, whatever stands under the list's name and cannot be used fails closed.
      {"a list naming a length alone", block,
       Text(ownHeader.substr(0, ownHeader.find("image ")) + "image " + std::to_string(block.size()) +
            " bytes, no trailer\n5 1\n"),
       u"unknown", zeros, u"NotOwn"},
      {"a list tied to other content", otherContent, Text(bareList), u"unknown", zeros, u"NotOwn"},
      {"the list of another image of the same card", sameEnds, Text(bareList), u"unknown", zeros, u"NotOwn"},
      {"its version line one byte off", block, Text(bareEdited("unread-list 3", "unread-list 4")), u"unknown",
       zeros, u"NotOwn"},
      {"the version before's list, tied by the ends alone", block,
       Text(bareEdited("unread-list 3", "unread-list 2")), u"unknown", zeros, u"NotOwn"},
      {"a link to its own list", block,
       [&](const std::string& at) {
         WriteFile(at + ".real", bareList);
         std::filesystem::create_symlink(at + ".real", at);
       },
       u"unknown", zeros, u"NotFile"},
      {"a folder beside an image without a trailer", block, folder, u"unknown", zeros, u"NotFile"},
      {"a named pipe beside an image without a trailer", block, pipe, u"unknown", zeros, u"NotFile"},
      {"a list larger than an image without a trailer allows", block,
       [&](const std::string& at) {
         WriteFile(at, bareList);
         std::filesystem::resize_file(at, UNREAD_LIST_HEADER_BYTES + 16384 * UNREAD_LIST_LINE_BYTES + 1);
       },
       u"unknown", zeros, u"TooLarge"},
      {"a tied list with a range removed", block, Text(bareList.substr(0, bareList.rfind("10 5\n"))),
       u"unknown", zeros, u"Altered"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Told.clear();
    // A new name for each: the user is told once of each list.
    const std::string path = (dir.path() / ("img" + std::to_string(++n) + ".img")).string();
    WriteFile(path, c.image);
    if (c.list) c.list(path + IMAGE_UNREAD_SUFFIX);
    DeviceHandle h;
    h.imageZerosUnreadable = true;
    ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(path), h, TRUE));
    const std::u16string image = CString::FromUtf8(path).Str();
    if (c.told.empty()) {
      EXPECT_TRUE(Told.empty()) << CString(Told.empty() ? u"" : Told[0]).ToUtf8();
    } else {
      ASSERT_EQ(Told.size(), 1u);
      EXPECT_TRUE(Told[0].starts_with(c.told + u": ")) << CString(Told[0]).ToUtf8();
      EXPECT_NE(Told[0].find(image), std::u16string::npos);
      if (!c.why.empty()) {
        EXPECT_NE(Told[0].find(u"(" + c.why + u")"), std::u16string::npos) << CString(Told[0]).ToUtf8();
      }
    }
    // Not complete, and said with the count the trailer gives.
    CString amount;
    EXPECT_EQ(ImageUnreadState(h.handle.get(), &amount) == ImageUnread::Unknown, c.told == u"unknown");
    if (c.told == u"unknown") {
      EXPECT_NE(Told[0].find(u", " + amount.Str() + u", "), std::u16string::npos);
      if (c.image == counted) {
        EXPECT_EQ(amount, CString(u"6 sectors"));
      }
    }
    std::vector<uint8_t> buf(512);
    for (uint64_t s = 0; s < 20; ++s) {
      const bool listed = std::any_of(c.unreadable.begin(), c.unreadable.end(), [&](const SectorSpan& u) {
        return s >= u.first && s < u.first + u.count;
      });
      EXPECT_EQ(ReadSectors(h, buf.data(), s, 1) == FALSE, listed) << s;
      if (!listed) EXPECT_EQ(std::memcmp(buf.data(), &c.image[s * 512], 512), 0) << s;
    }
    // A read of many sectors that holds one of them fails as a whole.
    std::vector<uint8_t> many(64 * 512);
    EXPECT_EQ(ReadSectors(h, many.data(), 0, 64) == FALSE, !c.unreadable.empty());
    CloseDevice(h);
    // Read for a scan, only the listed sectors fail; sectors of zeros that may be missing read as
    // zeros and are counted.
    DeviceHandle scan;
    ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(path), scan, TRUE));
    const bool unknown = c.told == u"unknown";
    EXPECT_EQ(ReadSectors(scan, many.data(), 0, 64) == FALSE, !unknown && !c.unreadable.empty());
    if (unknown) {
      EXPECT_EQ(std::memcmp(many.data(), c.image.data(), many.size()), 0);
      EXPECT_EQ(SectorsImageMayLack(scan.handle.get(), many.data(), 64), 1u);
    }
    EXPECT_EQ(SectorsImageMayLack(h.handle.get(), many.data(), 64), 0u);  // closed: nothing
    CloseDevice(scan);
    // Opened again, nothing more is said.
    ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(path), h, TRUE));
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

// Read for a file, an image whose every sector of zeros fails is read again piece by piece and a
// failed piece sector by sector: its failures lie among readable sectors throughout, which
// stepping over failed pieces would pass by.
TEST(ImageMarks, AnImageWhoseZerosFailIsReadAgainEverySectorOfIt) {
  testsupport::TempDir dir("imagemarks");
  const std::string path = (dir.path() / "bare.img").string();
  std::string block = Block();
  uint64_t zeros = 0;
  for (size_t s = 7; s < IMAGE_BLOCK_BYTES / 512; s += 200, ++zeros) std::memset(&block[s * 512], 0, 512);
  // Its trailer counts a sector missing and its list is not there.
  WriteFile(path, block + CountedTrailer(IMAGE_BLOCK_BYTES, 42, {{7, 1}}));
  DeviceHandle h;
  h.imageZerosUnreadable = true;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(path), h, TRUE));
  ASSERT_EQ(ImageUnreadState(h.handle.get()), ImageUnread::Unknown);
  std::vector<uint8_t> buf(IMAGE_BLOCK_BYTES, 0xEE);
  const RereadOutcome again = RereadInPieces(h, buf.data(), 0, IMAGE_BLOCK_BYTES / 512);
  EXPECT_EQ(again.unreadable, zeros);
  EXPECT_EQ(std::memcmp(buf.data(), block.data(), block.size()), 0);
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
