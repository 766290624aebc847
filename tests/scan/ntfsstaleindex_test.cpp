// A folder's index block keeps, in its unused tail, copies of entries its deletions moved; a later
// deletion writes over the start of some, so their file references name another record (a
// reserved one, one past any volume) or a record the file never had. A deleted file of that folder
// is listed and recovered once, whatever the copies say.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ntfswipedtestutil.h"
#include "parsefilesystem/indxhit.h"
#include "platform/byteorder.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadString;
using testsupport::Shell;

constexpr size_t kFixupStride = 512;

// The fixed-up block written back as the disk holds it: each stride's last two bytes into the
// update sequence array, the sequence number in their place.
void UnfixIndxBlock(BYTE* block) {
  const WORD usn = Le16(block + 40);
  for (size_t s = 1; s <= INDX_BLOCK_BYTES / kFixupStride; ++s) {
    std::memcpy(block + 40 + 2 * s, block + s * kFixupStride - 2, 2);
    PutLe16(block + s * kFixupStride - 2, usn);
  }
}

// The offset of the named entry in a fixed-up block, or 0.
size_t EntryNamed(const BYTE* block, const std::u16string& name) {
  for (size_t pos = 24 + Le32(block + 24); pos + 82 < INDX_BLOCK_BYTES && !(Le16(block + pos + 12) & 2);
       pos += Le16(block + pos + 8)) {
    if (Le16(block + pos + 8) == 0) break;
    std::u16string here;
    for (size_t i = 0; i < block[pos + 80]; ++i) here.push_back(char16_t(Le16(block + pos + 82 + 2 * i)));
    if (here == name) return pos;
  }
  return 0;
}

// Where the end entry of a fixed-up block ends.
size_t LiveEnd(const BYTE* block) {
  size_t pos = 24 + Le32(block + 24);
  while (pos + 16 <= INDX_BLOCK_BYTES && !(Le16(block + pos + 12) & 2) && Le16(block + pos + 8) != 0)
    pos += Le16(block + pos + 8);
  return pos + 16;
}

class NtfsStaleIndex : public ntfswiped::WipedNtfsTest {
 protected:
  NtfsStaleIndex() : WipedNtfsTest("ntfsstaleindex") {}
};

TEST_F(NtfsStaleIndex, StaleCopiesOfAnEntryGiveOneFile) {
  if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // Real pictures, so the scan carves them and the index entries find their data.
  ASSERT_TRUE(Shell("ffmpeg -v quiet -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -q:v 3 " +
                    (dir_ / "p%02d.jpg").string()));
  ASSERT_TRUE(Shell("truncate -s 16M " + vol_ + " && mkntfs -F -q -Q -c 4096 " + vol_));
  NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(NtfsBuilderMkdir(b, "Scans"), 0);
  std::string gone;
  for (int k = 0; k < 30; ++k) {
    char frame[16];
    std::snprintf(frame, sizeof frame, "p%02d.jpg", k + 1);
    const std::string path = "Scans/scan-" + std::to_string(6850 + k) + ".jpg";
    const std::string data = ReadString(dir_ / frame);
    ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
    if (k == 17) gone = data;
  }
  const DWORD folder = DWORD(NtfsBuilderRecord(b, "Scans"));
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  // The folder's block and the entry of the file about to be deleted, as they were.
  std::string image = ReadString(vol_);
  std::vector<BYTE> block(INDX_BLOCK_BYTES);
  size_t at = 0, entry = 0;
  for (; at + INDX_BLOCK_BYTES <= image.size(); at += 512)
    if (FixupIndxBlock(reinterpret_cast<const BYTE*>(image.data()) + at, block.data()) &&
        Le32(block.data() + 24 + Le32(block.data() + 24) + 16) == folder &&
        (entry = EntryNamed(block.data(), u"scan-6867.jpg")) != 0)
      break;
  ASSERT_NE(entry, 0u) << "no index block holds the entry";
  const std::vector<BYTE> copy(block.begin() + entry, block.begin() + entry + Le16(block.data() + entry + 8));
  b = NtfsBuilderOpen(vol_.c_str());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(NtfsBuilderDelete(b, "Scans/scan-6867.jpg"), 0);
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  image = ReadString(vol_);
  ASSERT_TRUE(FixupIndxBlock(reinterpret_cast<const BYTE*>(image.data()) + at, block.data()));
  // Copies of the deleted entry past the live ones, with references read as a record of no file,
  // the entry's own, a reserved record and one past any volume.
  size_t slack = (LiveEnd(block.data()) + 7) & ~size_t(7);
  for (const UINT64 reference :
       {UINT64(40), Le64(copy.data()), UINT64(0x10000000010ull), UINT64(0x10000005000ull)}) {
    ASSERT_LE(slack + copy.size(), INDX_BLOCK_BYTES) << "no room in the block's tail";
    std::memcpy(block.data() + slack, copy.data(), copy.size());
    PutLe64(block.data() + slack, reference);
    slack += copy.size();
  }
  UnfixIndxBlock(block.data());
  image.replace(at, INDX_BLOCK_BYTES, reinterpret_cast<const char*>(block.data()), INDX_BLOCK_BYTES);
  testsupport::WriteAll(vol_, image);

  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ScanImageFile(vol_, MODE_DEEP, state));
  size_t listed = 0;
  FileStore& store = TheFileStore();
  for (DWORD id = 0; id < store.SourceCount(); ++id) {
    const PartInfo* p = store.SourceRecord(id);
    if (!p || p->fsCode != FS_NTFS) continue;
    for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p->NextIndex(); ++i)
      if (const FileInfo* f = p->GetFile(i, TRUE); f && f->name && f->IsFile() && f->index == i &&
                                                   CString(f->name).ToUtf8().rfind("scan-6867", 0) == 0)
        ++listed;
  }
  EXPECT_EQ(listed, 1u);
  Recover();
  size_t back = 0;
  for (const auto& [path, data] : recovered_)
    if (fs::path(path).filename().string().rfind("scan-6867", 0) == 0) {
      EXPECT_TRUE(data == gone) << path;
      ++back;
    }
  EXPECT_EQ(back, 1u);
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
