// FAT32 and exFAT volumes whose boot regions are gone, inside partitioned images (MBR with primary
// or logical partitions, GPT, disks of 2048-byte sectors), rebuilt by a whole deep scan from what
// it found: each is named by its root directory's volume-label entry, its caption says where it
// starts on the image, as the table entry that holds it does, and its files come back under
// their folders. Two volumes holding copies of one are two volumes, each with its own files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "core/timetext.h"
#include "fixturefiles.h"
#include "fixtures/exfatwriter.h"
#include "parsefilesystem/parseexfat.h"
#include "platform/byteorder.h"
#include "scan/founddata.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/loopdevice.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Shell;

constexpr UINT64 kVolumeBytes = 64 << 20;  // large enough for a table entry to count
// FAT32 of 2048-byte sectors needs 65525 clusters of at least that size.
constexpr UINT64 kFat2048Bytes = 144 << 20;

UINT64 FatBytes(unsigned sectorBytes) { return sectorBytes == 512 ? kVolumeBytes : kFat2048Bytes; }

using fixturefiles::Bmp;
using fixturefiles::Text;

// A file put on a volume: its folder ("" for the root), name and bytes.
struct Planted {
  std::string folder, name;
  std::vector<uint8_t> bytes;
  bool deleted = false;
};

bool Wipe(const std::string& vol, UINT64 bytes) {
  return Shell("dd if=/dev/zero of='" + vol + "' bs=512 count=" + std::to_string(bytes / 512) +
               " conv=notrunc status=none");
}

bool PutFatFile(const std::string& vol, const std::string& work, const Planted& f) {
  const std::string local = work + "/f";
  std::ofstream(local, std::ios::binary) << std::string(f.bytes.begin(), f.bytes.end());
  const std::string path = f.folder.empty() ? f.name : f.folder + "/" + f.name;
  return testsupport::FatCopy(vol, {local}, path) && (!f.deleted || testsupport::FatDelete(vol, path));
}

// FAT32 formatted for sectorBytes with folders of texts and pictures, one of them deleted.
bool MakeFat(const std::string& vol, const std::string& work, unsigned sectorBytes, const std::string& label,
             std::vector<Planted>& planted) {
  if (!testsupport::MakeFatImage(vol, std::to_string(FatBytes(sectorBytes) >> 10) + "K",
                                 "-F 32 -S " + std::to_string(sectorBytes) + " -s 1 -n " + label))
    return false;
  for (int d = 0; d < 6; ++d) {
    const std::string dir = "d" + std::to_string(d);
    if (!testsupport::FatMkdir(vol, {dir})) return false;
    for (int k = 0; k < 3; ++k)
      planted.push_back({dir, "file" + std::to_string(k) + ".txt", Text(d * 10 + k, 900 + 1500 * k)});
    planted.push_back({dir, "pic.bmp", Bmp(d, 40 + d, 30), d == 2});
  }
  for (const Planted& f : planted)
    if (!PutFatFile(vol, work, f)) return false;
  return true;
}

// The boot region (boot sector, its backup and FSInfo) wiped, and with tables both tables too.
bool WipeFatBootRegion(const std::string& vol, bool tables) {
  std::string boot(512, '\0');
  std::ifstream(vol, std::ios::binary).read(boot.data(), 512);
  const BYTE* b = reinterpret_cast<const BYTE*>(boot.data());
  const UINT64 reserved = Le16(b + 14), fats = tables ? UINT64(b[16]) * Le32(b + 36) : 0;
  return Wipe(vol, (reserved + fats) * Le16(b + 11));
}

// exFAT formatted for sectorBytes (through a loop device of that sector size) with folders of
// texts and pictures, one of them deleted; both boot regions (12 sectors each) wiped.
bool MakeLostExfat(const std::string& vol, unsigned sectorBytes, const std::string& label,
                   std::vector<Planted>& planted) {
  if (!Shell("truncate -s " + std::to_string(kVolumeBytes) + " '" + vol + "'")) return false;
  const std::string mkfs = "mkfs.exfat -c 4K -L " + label + " ";
  if (sectorBytes == 512) {
    if (!Shell(mkfs + "'" + vol + "' >/dev/null")) return false;
  } else {
    testsupport::LoopDevice loop(vol, false, sectorBytes);
    if (loop.node.empty() || !Shell(mkfs + loop.node + " >/dev/null")) return false;
  }
  exfatfixture::ExfatWriter w(vol);
  const uint32_t docs = w.AddDir(w.Root(), "docs");
  const uint32_t pics = w.AddDir(w.Root(), "pics");
  planted = {{"", "top.txt", Text(1, 3000)},
             {"docs", "notes.txt", Text(2, 9000)},
             {"docs", "scan.bmp", Bmp(3, 40, 30)},
             {"pics", "cat.bmp", Bmp(5, 64, 50)},
             {"pics", "dog.bmp", Bmp(6, 33, 20), true}};
  for (const Planted& f : planted)
    w.AddFile(f.folder == "docs" ? docs : f.folder == "pics" ? pics : w.Root(), f.name, f.bytes, true);
  w.Delete(pics, "dog.bmp");
  w.Save();
  return Wipe(vol, 24 * UINT64(sectorBytes));
}

enum class VolumeKind { Fat, Exfat, FatTwin };

// A volume of a layout: what it is and where it starts, in the disk's sectors.
struct VolumeAt {
  VolumeKind kind;
  UINT64 start;
};

struct DiskLayout {
  const char* name;
  const char* tools;
  unsigned sectorBytes;
  std::string table;  // the command that writes the partition table, with the image last
  std::vector<VolumeAt> volumes;
};

// Volumes of 64 MiB: 131072 sectors of 512 bytes, 32768 of 2048.
const DiskLayout kLayouts[] = {
    {"MbrPrimary",
     "mkfs.fat mcopy mmd mkfs.exfat sfdisk",
     512,
     "printf 'label: dos\\nstart=6144, size=131072, type=c\\nstart=139264, size=131072, type=7\\n' | "
     "sfdisk -q",
     {{VolumeKind::Fat, 6144}, {VolumeKind::Exfat, 139264}}},
    // Both volumes in logical partitions: the second behind the chain's second table.
    {"MbrLogical",
     "mkfs.fat mcopy mmd mkfs.exfat sfdisk",
     512,
     "printf 'label: dos\\nstart=2048, size=266240, type=5\\nstart=4096, size=131072, type=c\\n"
     "start=137216, size=131072, type=7\\n' | sfdisk -q",
     {{VolumeKind::Fat, 4096}, {VolumeKind::Exfat, 137216}}},
    {"Gpt",
     "mkfs.fat mcopy mmd mkfs.exfat sgdisk",
     512,
     "sgdisk -n 1:2048:133119 -t 1:0700 -n 2:135168:266239 -t 2:0700 >/dev/null",
     {{VolumeKind::Fat, 2048}, {VolumeKind::Exfat, 135168}}},
    // A disk of 2048-byte sectors (partitioned through a loop device): its tables count in them.
    {"Mbr2048",
     "mkfs.fat mcopy mmd mkfs.exfat sfdisk losetup",
     2048,
     "printf 'label: dos\\nstart=512, size=73728, type=c\\nstart=74752, size=32768, type=7\\n' | "
     "sfdisk -q",
     {{VolumeKind::Fat, 512}, {VolumeKind::Exfat, 74752}}},
    {"Gpt2048",
     "mkfs.fat mcopy mmd mkfs.exfat sfdisk losetup",
     2048,
     "printf 'label: gpt\\nstart=512, size=73728, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
     "start=74752, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q",
     {{VolumeKind::Fat, 512}, {VolumeKind::Exfat, 74752}}},
    // Two copies of one volume, the second with one file more.
    {"TwinsMbr",
     "mkfs.fat mcopy mmd sfdisk",
     512,
     "printf 'label: dos\\nstart=2048, size=131072, type=c\\nstart=135168, size=131072, type=c\\n' | "
     "sfdisk -q",
     {{VolumeKind::Fat, 2048}, {VolumeKind::FatTwin, 135168}}},
    {"TwinsGpt",
     "mkfs.fat mcopy mmd sgdisk",
     512,
     "sgdisk -n 1:2048:133119 -t 1:0700 -n 2:135168:266239 -t 2:0700 >/dev/null",
     {{VolumeKind::Fat, 2048}, {VolumeKind::FatTwin, 135168}}},
};

class RebuiltVolumePlace : public ::testing::TestWithParam<DiskLayout> {
 protected:
  void SetUp() override {
    if (!Shell(std::string("command -v ") + GetParam().tools + " >/dev/null"))
      GTEST_SKIP() << GetParam().tools << " missing";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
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

bool SameName(const std::string& recovered, const std::string& planted) {
  // FAT keeps no first letter of a deleted name.
  return recovered.size() == planted.size() && recovered.compare(1, std::string::npos, planted, 1) == 0;
}

// What is wrong with the recovery of one volume's files into folder: a file missing, with other
// bytes or outside its folder, or a file the volume never held.
std::vector<std::string> RecoveryFaults(const fs::path& folder, const std::vector<Planted>& planted) {
  if (!fs::is_directory(folder)) return {"no folder " + folder.string()};
  std::vector<std::string> faults;
  std::vector<bool> found(planted.size(), false);
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    bool known = false;
    for (size_t i = 0; i < planted.size(); ++i) {
      const Planted& f = planted[i];
      if (!SameName(name, f.name)) continue;
      known = true;
      if (e.path().parent_path() == (f.folder.empty() ? folder : folder / f.folder) &&
          testsupport::ReadString(e.path()) == std::string(f.bytes.begin(), f.bytes.end()))
        found[i] = true;
    }
    if (!known) faults.push_back("not its own: " + e.path().string());
  }
  for (size_t i = 0; i < planted.size(); ++i)
    if (!found[i])
      faults.push_back((planted[i].folder.empty() ? "" : planted[i].folder + "/") + planted[i].name);
  return faults;
}

TEST_P(RebuiltVolumePlace, EachVolumeUnderItsLabelAtItsStartWithItsFiles) {
  const DiskLayout& d = GetParam();
  const std::string work = folder_.path().string(), disk = work + "/disk.img";
  const std::string sectorSize = std::to_string(d.sectorBytes);
  struct Made {
    std::u16string label;
    DWORD fsCode;
    UINT64 startByte;
    std::vector<Planted> planted;
  };
  std::vector<Made> made;
  UINT64 end = 0;
  for (size_t i = 0; i < d.volumes.size(); ++i) {
    const VolumeAt& v = d.volumes[i];
    const std::string vol = work + "/vol" + std::to_string(i);
    Made m{u"FATLOST", FS_FAT32_REBUILT, v.start * d.sectorBytes, {}};
    if (v.kind == VolumeKind::Exfat) {
      // Its root folder, bitmap, up-case table and table are whole: they place it as a volume.
      m = {u"EXLOST", FS_EXFAT, v.start * d.sectorBytes, {}};
      if (!MakeLostExfat(vol, d.sectorBytes, "EXLOST", m.planted)) GTEST_SKIP() << "no exFAT volume made";
    } else if (v.kind == VolumeKind::Fat) {
      ASSERT_TRUE(MakeFat(vol, work, d.sectorBytes, "FATLOST", m.planted));
      const bool twins = i + 1 < d.volumes.size() && d.volumes[i + 1].kind == VolumeKind::FatTwin;
      if (twins) ASSERT_TRUE(Shell("cp '" + vol + "' '" + work + "/twin'"));
      // Twins keep their tables, as a disk whose boot regions alone were overwritten does.
      ASSERT_TRUE(WipeFatBootRegion(vol, !twins));
    } else {
      // Its tables place it as the volume it was.
      m.fsCode = FS_FAT32;
      made.back().fsCode = FS_FAT32;
      m.planted = made.back().planted;
      m.planted.push_back({"d0", "extra.txt", Text(77, 4000)});
      ASSERT_TRUE(Shell("mv '" + work + "/twin' '" + vol + "'"));
      ASSERT_TRUE(PutFatFile(vol, work, m.planted.back()));
      ASSERT_TRUE(WipeFatBootRegion(vol, false));
    }
    made.push_back(m);
    end = std::max(end, v.start * d.sectorBytes +
                            (v.kind == VolumeKind::Exfat ? kVolumeBytes : FatBytes(d.sectorBytes)));
  }
  ASSERT_TRUE(Shell("truncate -s " + std::to_string(end + (4 << 20)) + " '" + disk + "'"));
  if (d.sectorBytes == 512) {
    ASSERT_TRUE(Shell(d.table + " '" + disk + "'"));
  } else {
    // The partitioning tools learn the sector size from the device.
    testsupport::LoopDevice loop(disk, false, d.sectorBytes);
    if (loop.node.empty()) GTEST_SKIP() << "no loop device of " << d.sectorBytes << "-byte sectors";
    ASSERT_TRUE(Shell(d.table + " " + loop.node));
  }
  for (size_t i = 0; i < d.volumes.size(); ++i)
    ASSERT_TRUE(Shell("dd if='" + work + "/vol" + std::to_string(i) + "' of='" + disk + "' bs=" + sectorSize +
                      " seek=" + std::to_string(d.volumes[i].start) + " conv=notrunc status=none"));

  InstallFoundDataReaders();
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(disk, obs, state));
  FileStore& store = TheFileStore();
  for (const Made& m : made) {
    const CString at = u"disk.img at " + GetSizeText(m.startByte);
    SCOPED_TRACE(at.ToUtf8());
    PartInfo rebuilt;
    bool found = false;
    std::string seen;
    for (DWORD id = 0; id < store.SourceCount() && !found; ++id) {
      if (!store.GetSource(id, rebuilt)) continue;
      seen += rebuilt.caption.ToUtf8() + "; ";
      found = rebuilt.fsCode == m.fsCode && rebuilt.caption.Find(at.GetString()) >= 0;
    }
    ASSERT_TRUE(found) << "sources: " << seen;
    EXPECT_EQ(rebuilt.label, CString(m.label.c_str()));
    EXPECT_EQ(rebuilt.caption.Left(CString(m.label.c_str()).GetLength() + 2),
              CString(m.label.c_str()) + u" (");
    EXPECT_GE(SourceTitle(rebuilt).Find(at.GetString()), 0) << SourceTitle(rebuilt).ToUtf8();
  }
  fs::create_directories(work + "/out");
  RecoverJob job;
  RecoverAllToFolder(CString::FromUtf8(work + "/out"), job);
  for (const Made& m : made) {
    // The recovered folders are named by the volume's caption.
    const CString caption = CString(m.label.c_str()) + u" (disk.img at " + GetSizeText(m.startByte) + u")";
    EXPECT_EQ(RecoveryFaults(fs::path(work) / "out" / caption.ToUtf8(), m.planted),
              std::vector<std::string>{})
        << caption.ToUtf8();
  }
}

INSTANTIATE_TEST_SUITE_P(BootRegionsGone, RebuiltVolumePlace, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
