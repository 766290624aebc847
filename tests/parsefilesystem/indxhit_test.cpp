// Index blocks found by the deep scan, taken from a folder written through libntfs-3g: every
// named file entry whose type has a minimum size becomes a file known by name, whole entries
// left in the block's slack too; folders, small files and damaged blocks add nothing.
#include "parsefilesystem/indxhit.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ntfstestutil.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "sources/filetype.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace {
using namespace ntfstest;

std::string JpegName(int k) { return "holiday_photo_number_" + std::to_string(100 + k) + ".jpg"; }

class IndxHit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs is not installed";
    InitFileTypeTable();
    ResetNtfsScanLists();
    img_ = dir_.path() / "indx.img";
    ASSERT_EQ(
        ShellStatus("truncate -s 16M " + img_.string() + " && mkntfs -Q -F -q -c 4096 " + img_.string()), 0);
    NtfsBuilder* b = NtfsBuilderOpen(img_.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderMkdir(b, "Pics"), 0);
    ASSERT_EQ(NtfsBuilderMkdir(b, "Pics/holiday_photo_sub_folder.jpg"), 0);
    const std::vector<uint8_t> big = Pattern(5000, 1), small = Pattern(100, 2);
    for (int k = 0; k < 30; ++k) {
      const std::string path = "Pics/" + JpegName(k);
      ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
      ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), big.data(), big.size()), 0);
    }
    ASSERT_EQ(NtfsBuilderCreate(b, "Pics/holiday_photo_tiny.jpg"), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, "Pics/holiday_photo_tiny.jpg", small.data(), small.size()), 0);
    pics_ = DWORD(NtfsBuilderRecord(b, "Pics"));
    // The last entry of its block: its bytes stay behind the new end entry.
    ASSERT_EQ(NtfsBuilderDelete(b, ("Pics/" + JpegName(29)).c_str()), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    const std::vector<uint8_t> image = ReadAll(img_.string());
    for (size_t at = 0; at + INDX_BLOCK_BYTES <= image.size(); at += 512)
      if (std::memcmp(image.data() + at, "INDX", 4) == 0)
        blocks_.emplace_back(image.begin() + at, image.begin() + at + INDX_BLOCK_BYTES);
  }
  void TearDown() override { ResetNtfsScanLists(); }
  std::set<std::string> Listed() {
    std::set<std::string> names;
    std::lock_guard<std::mutex> g(FsScanListsLock);
    for (const FileInfo& f : IndxFileList) {
      if (CString(f.name).ToUtf8() != "holiday_photo_number_198.jpg") {
        EXPECT_EQ(f.parent, pics_);
      }
      EXPECT_EQ(f.size, 5000u);
      names.insert(CString(f.name).ToUtf8());
    }
    return names;
  }

  TempDir dir_{"indxhit"};
  std::filesystem::path img_;
  DWORD pics_ = 0;
  std::vector<std::vector<BYTE>> blocks_;
};

TEST_F(IndxHit, NamedFileEntriesAreListed) {
  ASSERT_FALSE(blocks_.empty());
  std::vector<BYTE> fixed(INDX_BLOCK_BYTES);
  for (const auto& block : blocks_) {
    ASSERT_TRUE(FixupIndxBlock(block.data(), fixed.data()));
    EXPECT_TRUE(ParseIndxHit(fixed.data()));
  }
  std::set<std::string> written;
  for (int k = 0; k < 29; ++k) written.insert(JpegName(k));
  const std::set<std::string> listed = Listed();
  // One name is the key of the folder's root node, which lives in its MFT record, not a block.
  EXPECT_GE(listed.size(), 27u);
  for (const std::string& name : listed) EXPECT_TRUE(written.count(name)) << name;
}

// An entry left past the end entry (a split or shrink leaves whole entries there) comes back
// when it names the block's folder; one that names another folder does not.
// Copies the last live entry of a block of the folder, fixed up into fixed, past the end entry
// once for each of digits (its name's number made those), each changed by change; false when
// the folder has no block or the tail no room.
template <class Change>
bool AddSlackCopies(const std::vector<std::vector<BYTE>>& blocks, DWORD folder, std::vector<BYTE>& fixed,
                    std::initializer_list<const char*> digits, Change&& change) {
  fixed.assign(INDX_BLOCK_BYTES, 0);
  BYTE* block = fixed.data();
  // A block of the folder (others belong to the system's indexes).
  for (const auto& b : blocks)
    if (FixupIndxBlock(b.data(), block) && Le32(block + 24 + Le32(block + 24) + 16) == folder) break;
  if (Le32(block + 24 + Le32(block + 24) + 16) != folder) return false;
  size_t pos = 24 + Le32(block + 24), last = 0;
  while (!(Le16(block + pos + 12) & 2)) last = pos, pos += Le16(block + pos + 8);
  const size_t length = Le16(block + last + 8);
  size_t slack = (pos + 16 + 7) & ~size_t(7);
  for (const char* d : digits) {
    if (slack + length >= INDX_BLOCK_BYTES) return false;
    std::memcpy(block + slack, block + last, length);
    for (int i = 0; i < 3; ++i) block[slack + 82 + 2 * (21 + i)] = BYTE(d[i]);
    change(block + slack, d);
    slack += length;
  }
  return true;
}

TEST_F(IndxHit, EntriesInTheSlackAreListed) {
  std::vector<BYTE> fixed;
  ASSERT_FALSE(blocks_.empty());
  ASSERT_TRUE(AddSlackCopies(blocks_, pics_, fixed, {"199", "198"}, [&](BYTE* entry, const char* d) {
    if (d[2] == '8') PutLe32(entry + 16, pics_ + 1);
  }));
  EXPECT_TRUE(ParseIndxHit(fixed.data()));
  const std::set<std::string> listed = Listed();
  EXPECT_TRUE(listed.count("holiday_photo_number_199.jpg"));
  EXPECT_FALSE(listed.count("holiday_photo_number_198.jpg"));
}

// A later deletion writes over the start of a copy: a reference that names a system or reserved
// record, or one past any volume (the low 32 bits then name some other record), is no file's.
TEST_F(IndxHit, SlackCopiesWhoseReferenceNamesNoUserRecordAreNotListed) {
  std::vector<BYTE> fixed;
  ASSERT_FALSE(blocks_.empty());
  // "193" keeps the reference of the entry it copies.
  const std::map<std::string, UINT64> references = {
      {"197", 0x10000000010ull}, {"196", 5}, {"195", 16}, {"194", 0}};
  ASSERT_TRUE(AddSlackCopies(blocks_, pics_, fixed, {"197", "196", "195", "194", "193"},
                             [&](BYTE* entry, const char* d) {
                               if (auto it = references.find(d); it != references.end())
                                 PutLe64(entry, it->second);
                             }));
  EXPECT_TRUE(ParseIndxHit(fixed.data()));
  const std::set<std::string> listed = Listed();
  EXPECT_TRUE(listed.count("holiday_photo_number_193.jpg"));
  for (const char* d : {"197", "196", "195", "194"})
    EXPECT_FALSE(listed.count(std::string("holiday_photo_number_") + d + ".jpg")) << d;
}

TEST_F(IndxHit, DamagedBlocksAddNothing) {
  ASSERT_FALSE(blocks_.empty());
  std::vector<BYTE> fixed(INDX_BLOCK_BYTES);
  for (const auto& original : blocks_) {
    std::vector<BYTE> block = original;
    block[1022] ^= 0xFF;  // a torn write: the second sector's update sequence no longer matches
    EXPECT_FALSE(FixupIndxBlock(block.data(), fixed.data()));
    ASSERT_TRUE(FixupIndxBlock(original.data(), fixed.data()));
    PutLe32(fixed.data() + 24, 0xFFFFFFF0u);  // entries offset past the block: 64-bit sum, no read
    EXPECT_TRUE(ParseIndxHit(fixed.data()));
    fixed[0] = 'X';
    EXPECT_FALSE(ParseIndxHit(fixed.data()));
  }
  EXPECT_TRUE(Listed().empty());
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
