// NTFS volumes patched where the tools cannot go: an MFT with too few numbered records to confirm
// its boot sector, and a $VOLUME_NAME longer than any label.
#include <gtest/gtest.h>

#include "ntfstestutil.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parsentfs.h"

namespace {
using namespace ntfstest;

class NtfsPatched : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs not installed";
    image_ = dir_ / "ntfs.img";
    ASSERT_EQ(ShellStatus("truncate -s 8M " + image_ + " && mkntfs -Q -F -q -H 255 -S 63 -c 4096 -L Short " +
                          image_),
              0);
    boot_ = ReadAt(image_, 0, 512);
    mft_ = Le64(boot_.data() + 48) * boot_[13] * 512;
  }
  // A record as the parser sees it (fix-up undone), and back.
  std::vector<BYTE> Record(DWORD n) {
    auto r = ReadAt(image_, mft_ + UINT64(n) * 1024, 1024);
    const size_t usa = Le16(&r[4]);
    for (size_t k = 1; k < 3; ++k) std::copy_n(&r[usa + 2 * k], 2, &r[512 * k - 2]);
    return r;
  }
  void WriteRecord(DWORD n, std::vector<BYTE> r) {
    const size_t usa = Le16(&r[4]);
    for (size_t k = 1; k < 3; ++k) {
      std::copy_n(&r[512 * k - 2], 2, &r[usa + 2 * k]);
      std::copy_n(&r[usa], 2, &r[512 * k - 2]);
    }
    PatchFile(image_, mft_ + UINT64(n) * 1024, r);
  }
  BOOL Confirmed() {
    DeviceHandle device;
    EXPECT_TRUE(OpenDeviceFile(CString::FromUtf8(image_), device, TRUE));
    const BOOL ok = IsNtfsBootAt(device, boot_.data(), 0);
    CloseDevice(device);
    return ok;
  }
  TempDir dir_;
  std::string image_;
  std::vector<uint8_t> boot_;
  UINT64 mft_ = 0;
};

TEST_F(NtfsPatched, BootSectorNeedsMoreThanSixteenNumberedRecords) {
  std::vector<DWORD> numbered;
  for (DWORD n = 0; n < 64; ++n)
    if (Le32(&Record(n)[44]) == n) numbered.push_back(n);
  ASSERT_GT(numbered.size(), 16u);
  EXPECT_TRUE(Confirmed());
  // Zero numbered records, a system one first, until exactly 17 are left: still confirmed; one
  // more gone and the boot sector stands alone. (A zeroed record 0 would still carry its number.)
  std::vector<DWORD> wipe = {5};
  for (auto n = numbered.rbegin(); n != numbered.rend() && numbered.size() - wipe.size() > 17; ++n)
    if (*n != 5) wipe.push_back(*n);
  for (DWORD n : wipe) WriteRecord(n, std::vector<BYTE>(1024, 0));
  EXPECT_TRUE(Confirmed());
  WriteRecord(1, std::vector<BYTE>(1024, 0));
  EXPECT_FALSE(Confirmed());
}

TEST_F(NtfsPatched, LongVolumeNameIsCutToTheLabelLimit) {
  // Record 3 rewritten to hold only a 300-character $VOLUME_NAME.
  std::vector<BYTE> r = Record(3);
  ASSERT_EQ(std::string(r.begin(), r.begin() + 4), "FILE");
  const size_t first = Le16(&r[20]);
  std::fill(r.begin() + first, r.end(), 0);
  std::u16string name;
  for (int i = 0; i < 300; ++i) name.push_back(char16_t(u'A' + i % 26));
  const size_t length = 24 + 2 * name.size();
  PutLe32(&r[first], 0x60);
  PutLe32(&r[first + 4], DWORD(length));
  PutLe32(&r[first + 16], DWORD(2 * name.size()));
  PutLe16(&r[first + 20], 24);
  for (size_t i = 0; i < name.size(); ++i) PutLe16(&r[first + 24 + 2 * i], name[i]);
  PutLe32(&r[first + length], 0xFFFFFFFF);
  PutLe32(&r[24], DWORD(first + length + 8));
  WriteRecord(3, r);

  DeviceHandle device;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(image_), device, TRUE));
  PartInfo disk, part;
  disk.devicePath = CString::FromUtf8(image_);
  ASSERT_TRUE(MakeNtfsPartInfo(disk, device, boot_.data(), 0, UINT64(1) << 40, part));
  CloseDevice(device);
  EXPECT_EQ(part.label, CString(name.substr(0, NTFS_LABEL_CHARS).c_str()));
}

}  // namespace
