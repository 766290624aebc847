// FAT32 and exFAT volumes whose boot sectors are gone, inside a partitioned image at a start other
// than 0, rebuilt by a whole deep scan from what it found: each is named by its root directory's
// volume-label entry, and its caption says where it starts on the image, as the table entry that
// holds it does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/cfgtable.h"
#include "core/config.h"
#include "core/timetext.h"
#include "fixturefiles.h"
#include "fixtures/exfatwriter.h"
#include "parsefilesystem/parseexfat.h"
#include "platform/byteorder.h"
#include "scan/founddata.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Shell;

constexpr UINT64 kVolumeStart = 6144;      // 3 MiB into the image
constexpr UINT64 kVolumeSectors = 131072;  // 64 MiB: large enough for a table entry to count

using fixturefiles::Bmp;
using fixturefiles::Text;

bool Wipe(const std::string& vol, UINT64 sectors) {
  return Shell("dd if=/dev/zero of='" + vol + "' bs=512 count=" + std::to_string(sectors) +
               " conv=notrunc status=none");
}

// FAT32 with folders of files; everything before the root (boot sectors, their backups and
// both tables) wiped.
bool MakeLostFat(const std::string& vol, const std::string& work) {
  if (!testsupport::MakeFatImage(vol, std::to_string(kVolumeSectors / 2) + "K", "-F 32 -s 1 -n FATLOST"))
    return false;
  for (int d = 0; d < 6; ++d) {
    const std::string dir = "d" + std::to_string(d);
    if (!testsupport::FatMkdir(vol, {dir})) return false;
    for (int k = 0; k < 3; ++k) {
      const std::vector<uint8_t> t = Text(d * 10 + k, 900 + 1500 * k);
      const std::string local = work + "/f";
      std::ofstream(local, std::ios::binary) << std::string(t.begin(), t.end());
      if (!testsupport::FatCopy(vol, {local}, dir + "/file" + std::to_string(k) + ".txt")) return false;
    }
  }
  std::string boot(512, '\0');
  std::ifstream(vol, std::ios::binary).read(boot.data(), 512);
  const BYTE* b = reinterpret_cast<const BYTE*>(boot.data());
  return Wipe(vol, Le16(b + 14) + UINT64(b[16]) * Le32(b + 36));
}

// exFAT with folders of texts and pictures; both boot regions (12 sectors each) wiped.
bool MakeLostExfat(const std::string& vol, const std::string&) {
  if (!Shell("truncate -s " + std::to_string(kVolumeSectors * 512) + " '" + vol +
             "' && mkfs.exfat -c 4K -L EXLOST '" + vol + "' >/dev/null"))
    return false;
  exfatfixture::ExfatWriter w(vol);
  const uint32_t docs = w.AddDir(w.Root(), "docs");
  const uint32_t pics = w.AddDir(w.Root(), "pics");
  w.AddFile(w.Root(), "top.txt", Text(1, 3000), true);
  w.AddFile(docs, "notes.txt", Text(2, 9000), true);
  w.AddFile(docs, "scan.bmp", Bmp(3, 40, 30), true);
  w.AddFile(pics, "cat.bmp", Bmp(5, 64, 50), true);
  w.AddFile(pics, "dog.bmp", Bmp(6, 33, 20), true);
  w.Save();
  return Wipe(vol, 24);
}

struct LostVolumeCase {
  const char* name;
  const char* tools;
  std::function<bool(const std::string&, const std::string&)> make;
  BYTE tableType;
  DWORD fsCode;
  const char16_t* label;
};

class RebuiltVolumeName : public ::testing::TestWithParam<LostVolumeCase> {
 protected:
  void SetUp() override {
    if (!Shell(std::string("command -v ") + GetParam().tools + " >/dev/null"))
      GTEST_SKIP() << GetParam().tools << " missing";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    AddLangLine(u"DlVolumeAt:%s at %s");
    langLoaded_ = LangTableLoaded.exchange(TRUE);
  }
  void TearDown() override {
    LangTableLoaded = langLoaded_;
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    ResetParsedExfatLbas();
  }

  testsupport::TempDir folder_{"rebuiltname"};
  BOOL langLoaded_ = FALSE;
};

TEST_P(RebuiltVolumeName, LabelFromRootAndCaptionWithItsStart) {
  const LostVolumeCase& c = GetParam();
  const std::string work = folder_.path().string(), vol = work + "/vol", disk = work + "/disk.img";
  ASSERT_TRUE(c.make(vol, work));
  char entry[64];
  std::snprintf(entry, sizeof entry, "start=%llu, size=%llu, type=%x\n", (unsigned long long)kVolumeStart,
                (unsigned long long)kVolumeSectors, c.tableType);
  ASSERT_TRUE(Shell("truncate -s 72M '" + disk + "' && printf '" + std::string(entry) + "' | sfdisk -q '" +
                    disk + "' && dd if='" + vol + "' of='" + disk +
                    "' bs=512 seek=" + std::to_string(kVolumeStart) + " conv=notrunc status=none"));

  InstallFoundDataReaders();
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(disk, obs, state));
  PartInfo rebuilt;
  bool found = false;
  FileStore& store = TheFileStore();
  for (DWORD id = 0; id < store.SourceCount() && !found; ++id)
    found = store.GetSource(id, rebuilt) && rebuilt.fsCode == c.fsCode;
  ASSERT_TRUE(found) << "no rebuilt volume";
  EXPECT_EQ(rebuilt.label, CString(c.label));
  const CString at = u"disk.img at " + GetSizeText(kVolumeStart * 512);
  EXPECT_EQ(rebuilt.caption.Left(CString(c.label).GetLength() + 2), CString(c.label) + u" (");
  EXPECT_GE(rebuilt.caption.Find(at.GetString()), 0) << rebuilt.caption.ToUtf8();
  EXPECT_GE(SourceTitle(rebuilt).Find(at.GetString()), 0) << SourceTitle(rebuilt).ToUtf8();
}

INSTANTIATE_TEST_SUITE_P(BootSectorsGone, RebuiltVolumeName,
                         ::testing::Values(LostVolumeCase{"Fat32", "mkfs.fat mcopy mmd sfdisk", MakeLostFat,
                                                          0x0C, FS_FAT32_REBUILT, u"FATLOST"},
                                           LostVolumeCase{"Exfat", "mkfs.exfat sfdisk", MakeLostExfat, 0x07,
                                                          FS_EXFAT_REBUILT, u"EXLOST"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
