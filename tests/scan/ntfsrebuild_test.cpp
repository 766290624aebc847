// The NTFS rebuild at the end of a deep scan, on mkntfs-made volumes filled through libntfs-3g
// whose boot sector and backup boot sector were wiped: the volume comes back from its own found
// MFT records, small or not, at the start of the image or inside it, with its folders, its
// existing and deleted files and their exact bytes.
#include "parsefilesystem/ntfsrebuild.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/cfgtable.h"
#include "core/config.h"
#include "core/scanshared.h"
#include "ntfswipedtestutil.h"
#include "platform/byteorder.h"
#include "scan/recoverjob.h"
#include "scan/scansave.h"
#include "scansavetestutil.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/loopdevice.h"
#include "support/tempdir.h"
#include "support/tools.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using ntfswiped::Content;
using ntfswiped::Layout;
using testsupport::ReadString;
using testsupport::Shell;

class NtfsRebuild : public ntfswiped::WipedNtfsTest {
 protected:
  NtfsRebuild() : WipedNtfsTest("ntfsrebuild") {}

  // Folders with files of several sizes (resident and not), one of them deleted.
  void MakeVolume(const Layout& l) {
    ASSERT_TRUE(Shell(std::string("truncate -s ") + l.volumeSize + " " + vol_));
    const std::string sectors = l.Unit() > 1 ? std::string(" -s ") + l.sectorSize : "";
    ASSERT_TRUE(Shell(std::string("mkntfs -F -q -Q -c ") + l.clusterSize + sectors + " -L LOSTNTFS " + vol_));
    NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
    ASSERT_NE(b, nullptr);
    for (const char* d : {"Docs", "Docs/Deep", "Photos"}) ASSERT_EQ(NtfsBuilderMkdir(b, d), 0) << d;
    const size_t sizes[] = {300, 5000, 70000, 1 << 20};
    int k = 0;
    for (const char* d : {"Docs", "Docs/Deep", "Photos", ""}) {
      for (size_t size : sizes) {
        const std::string path = std::string(d) + (*d ? "/" : "") + "f" + std::to_string(k) + ".bin";
        const std::string data = Content(k++, size);
        ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
        ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
        files_[path] = data;
      }
    }
    deleted_ = "Photos/f9.bin";
    ASSERT_EQ(NtfsBuilderDelete(b, deleted_.c_str()), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
  }
  // The volume inside a disk image, at the layout's offset.
  void Place(const Layout& l) {
    const UINT64 volSectors = fs::file_size(vol_) / 512;
    ASSERT_TRUE(
        Shell("truncate -s " + std::to_string((l.offsetSectors + volSectors + 64) * 512) + " " + img_));
    ASSERT_TRUE(Shell("dd if=" + vol_ + " of=" + img_ + " bs=512 seek=" + std::to_string(l.offsetSectors) +
                      " conv=notrunc status=none"));
  }
  // The same, its boot sector and backup boot sector (the first and the last of its own sectors)
  // zeroed.
  void PlaceAndWipe(const Layout& l) {
    Place(l);
    const UINT64 volSectors = fs::file_size(vol_) / 512, unit = l.Unit();
    for (UINT64 s : {l.offsetSectors, l.offsetSectors + volSectors - unit})
      ASSERT_TRUE(Shell("dd if=/dev/zero of=" + img_ + " bs=512 count=" + std::to_string(unit) +
                        " seek=" + std::to_string(s) + " conv=notrunc status=none"));
  }
  // fls and icat on the volume give back files_ at their paths.
  void CheckWithTheSleuthKit();
  std::string deleted_;
};

// The intact volume is listed by its boot sector, under its own name, whatever its sector size.
TEST_P(NtfsRebuild, IntactVolumeIsListedAndRecovered) {
  const Layout& l = GetParam();
  MakeVolume(l);
  Place(l);
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  const PartInfo* listed = NtfsSource();
  ASSERT_NE(listed, nullptr) << "no NTFS source";
  EXPECT_EQ(listed->firstSector, l.offsetSectors);
  EXPECT_EQ(listed->label, CString(u"LOSTNTFS"));
  EXPECT_EQ(NtfsRecordBytes(listed->bootSector), l.RecordSectors() * 512);
  Recover();
  for (const auto& [path, content] : files_) EXPECT_TRUE(Recovered(path, content)) << path;
}

TEST_P(NtfsRebuild, VolumeWithoutBootSectorsIsListedAndRecovered) {
  const Layout& l = GetParam();
  MakeVolume(l);
  PlaceAndWipe(l);
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  const PartInfo* rebuilt = NtfsSource();
  ASSERT_NE(rebuilt, nullptr) << "no NTFS source";
  EXPECT_EQ(rebuilt->firstSector, l.offsetSectors);
  EXPECT_EQ(rebuilt->bootSector[13], l.spc);
  EXPECT_EQ(NtfsRecordBytes(rebuilt->bootSector), l.RecordSectors() * 512);
  Recover();
  // Existing files keep their folders; the deleted one comes back under its folder as well.
  for (const auto& [path, content] : files_) EXPECT_TRUE(Recovered(path, content)) << path;
}

// Zeroes sectors [at, at + count) of the image.
void Wipe(const std::string& img, UINT64 at, UINT64 count) {
  ASSERT_TRUE(Shell("dd if=/dev/zero of=" + img + " bs=512 seek=" + std::to_string(at) +
                    " count=" + std::to_string(count) + " conv=notrunc status=none"));
}

// Record 0 gone from the MFT and from the mirror too: the records in sequence give the MFT's
// start, the mirror's copy of record 1 (or, with the whole mirror gone, the upper-case table)
// the cluster size and the volume's start. Nothing is read from cluster 0: the bytes prove it.
TEST_P(NtfsRebuild, VolumeWithoutItsMftRecordIsListedAndRecovered) {
  const Layout& l = GetParam();
  MakeVolume(l);
  const std::string head = ReadString(vol_).substr(0, 512);
  const UINT64 spc = BYTE(head[13]) * l.Unit(),
               mft = LeN(reinterpret_cast<const BYTE*>(head.data()) + 48, 8) * spc,
               mirror = LeN(reinterpret_cast<const BYTE*>(head.data()) + 56, 8) * spc,
               record = l.RecordSectors();
  for (const bool wholeMirror : {false, true}) {
    SCOPED_TRACE(wholeMirror ? "mirror gone" : "mirror's record 0 gone");
    PlaceAndWipe(l);
    Wipe(img_, l.offsetSectors + mft, record);
    Wipe(img_, l.offsetSectors + mirror, wholeMirror ? 4 * record : record);
    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
    const PartInfo* rebuilt = NtfsSource();
    ASSERT_NE(rebuilt, nullptr) << "no NTFS source";
    EXPECT_EQ(rebuilt->firstSector, l.offsetSectors);
    EXPECT_EQ(rebuilt->bootSector[13], l.spc);
    EXPECT_EQ(rebuilt->label, CString(u"LOSTNTFS"));
    Recover();
    for (const auto& [path, content] : files_) EXPECT_TRUE(Recovered(path, content)) << path;
    TheFileStore().Reset(nullptr, FALSE);
    ReleaseAllSectorInfo();
  }
}

// Where each copy of record 0 (the MFT's, the mirror's) keeps its runs in the volume, as mkntfs
// and libntfs-3g left them: one run, of length clusters at cluster lcn (one byte each).
void Record0RunLists(const std::string& vol, std::vector<UINT64>& lists, BYTE& length, BYTE& lcn) {
  const std::string image = ReadString(vol);
  const BYTE* head = reinterpret_cast<const BYTE*>(image.data());
  for (const size_t field : {size_t(48), size_t(56)}) {
    const UINT64 at = LeN(head + field, 8) * head[13] * LeN(head + 11, 2);
    const BYTE* bytes = head + at;
    const size_t data = FindAttribute(bytes, 0x80);
    ASSERT_NE(data, 0u);
    const size_t runs = data + LeN(bytes + data + 32, 2);
    ASSERT_EQ(bytes[runs], 0x11);
    ASSERT_EQ(bytes[runs + 3], 0);
    ASSERT_GE(LeN(bytes + data + 4, 4), runs - data + 8);
    lists.push_back(at + runs);
    length = bytes[runs + 1], lcn = bytes[runs + 2];
  }
}

// Writes bytes into the image at byte at.
void Patch(const std::string& img, UINT64 at, const std::vector<BYTE>& bytes) {
  std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(at));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The run list of record 0 damaged in the MFT, then in its mirror too, the boot sector intact:
// one LCN byte changed; the length cut to one cluster; the last run moved onto the first run's
// clusters, where records with other numbers lie; the header byte cleared or changed. The
// mirror's runs, else the found records, give the volume back with every file under its
// folders, each system file once; it is never dropped in silence.
TEST_F(NtfsRebuild, DamagedMftRunListStillListsTheVolume) {
  const Layout l{"", "24M", "4096", 0, 8};
  MakeVolume(l);
  std::vector<UINT64> lists;
  BYTE length = 0, lcn = 0;
  ASSERT_NO_FATAL_FAILURE(Record0RunLists(vol_, lists, length, lcn));
  ASSERT_GT(length, 0x10) << "the files' records are not past the 64th";
  const std::pair<const char*, std::vector<BYTE>> damages[] = {
      {"one LCN byte changed", {0x11, length, BYTE(lcn + 0x30)}},
      {"the length cut to one cluster", {0x11, 1, lcn}},
      {"the last run on the first run's clusters", {0x11, 0x10, lcn, 0x11, BYTE(length - 0x10), 0x01}},
      {"the header byte cleared", {0x00, length, lcn}},
      {"the header byte changed", {0x12, length, lcn}}};
  for (const auto& [name, damaged] : damages) {
    for (const bool mirrorToo : {false, true}) {
      SCOPED_TRACE(std::string(name) + (mirrorToo ? ", both copies" : ", the mirror's copy intact"));
      Place(l);
      for (size_t copy = 0; copy < (mirrorToo ? 2 : 1); ++copy) Patch(img_, lists[copy], damaged);
      VolumesUnreadable = 0;
      ScanObserver obs;
      ScanState state{SCAN_RUNNING};
      ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
      const PartInfo* listed = NtfsSource();
      ASSERT_NE(listed, nullptr) << "no NTFS source";
      EXPECT_EQ(listed->firstSector, 0u);
      EXPECT_EQ(VolumesUnreadable.load(), 0u);
      std::map<std::string, int> system;
      FileStore& store = TheFileStore();
      for (DWORD id = 0; id < store.SourceCount(); ++id) {
        const PartInfo* p = store.SourceRecord(id);
        for (DWORD i = ROOT_FOLDER_INDEX + 1; p && p->fsCode == FS_NTFS && i < p->NextIndex(); ++i)
          if (const FileInfo* e = p->GetFile(i, TRUE); e && e->name && e->name[0] == u'$' && e->index == i)
            ++system[CString(e->name).ToUtf8()];
      }
      for (const char* one : {"$MFT", "$Volume", "$AttrDef"}) EXPECT_EQ(system[one], 1) << one;
      Recover();
      for (const auto& [path, content] : files_) EXPECT_TRUE(Recovered(path, content)) << path;
      TheFileStore().Reset(nullptr, FALSE);
      ReleaseAllSectorInfo();
    }
  }
}

// Both copies of record 0 with their run header cleared, and the MFT's records past its 16 system
// ones wiped (those still confirm the boot sector): nothing places the volume's files, and it is
// counted as not read (the headless tool exits non-zero), never dropped with nothing said.
TEST_F(NtfsRebuild, AVolumeNothingPlacesIsCountedAsNotRead) {
  const Layout l{"", "24M", "4096", 0, 8};
  MakeVolume(l);
  std::vector<UINT64> lists;
  BYTE length = 0, lcn = 0;
  ASSERT_NO_FATAL_FAILURE(Record0RunLists(vol_, lists, length, lcn));
  Place(l);
  for (const UINT64 at : lists) Patch(img_, at, {0x00});
  Wipe(img_, UINT64(lcn) * 8 + 32, UINT64(length) * 8 - 32);
  VolumesUnreadable = 0;
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  bool listed = false;
  FileStore& store = TheFileStore();
  for (DWORD id = 0; id < store.SourceCount(); ++id)
    if (const PartInfo* p = store.SourceRecord(id); p && p->fsCode == FS_NTFS && ListsUserFiles(*p))
      listed = true;
  EXPECT_FALSE(listed);
  EXPECT_EQ(VolumesUnreadable.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NtfsRebuild,
                         ::testing::Values(Layout{"Small4k", "24M", "4096", 0, 8},
                                           Layout{"Offset1k", "40M", "1024", 2048, 2},
                                           Layout{"Offset512", "20M", "512", 63, 1},
                                           Layout{"Sectors4k", "32M", "4096", 0, 8, "4096"},
                                           Layout{"Sectors4kOffset", "40M", "4096", 2048, 8, "4096"},
                                           Layout{"Sectors2k", "32M", "4096", 0, 8, "2048"},
                                           Layout{"Sectors2kOffset", "40M", "2048", 2048, 4, "2048"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The large-sector layouts' expectations, checked against The Sleuth Kit on the intact volume:
// fls lists every planted file at its path (the deleted one among the deleted), and icat reads
// each live one back with the planted bytes.
TEST_F(NtfsRebuild, LargeSectorVolumesAsTheSleuthKitReadsThem) {
  if (!testsupport::HaveTool("fls") || !testsupport::HaveTool("icat")) GTEST_SKIP() << "no fls or icat";
  for (const char* sectors : {"2048", "4096"}) {
    SCOPED_TRACE(sectors);
    fs::remove(vol_);
    files_.clear();
    MakeVolume(Layout{"", "32M", "4096", 0, 8, sectors});
    ASSERT_FALSE(HasFatalFailure());
    CheckWithTheSleuthKit();
  }
}

void NtfsRebuild::CheckWithTheSleuthKit() {
  // "r/r 64-128-2:<tab>Docs/f0.bin" -> path and address; deleted entries carry a '*' before it.
  auto listing = [&](const char* which) {
    std::map<std::string, std::string> out;
    const std::string text = testsupport::ShellOutput("fls -r -p -F " + std::string(which) + " " + vol_);
    for (size_t pos = 0; pos < text.size();) {
      const size_t nl = std::min(text.find('\n', pos), text.size());
      const std::string line = text.substr(pos, nl - pos);
      pos = nl + 1;
      const size_t tab = line.find('\t'), colon = line.rfind(':', tab);
      if (tab == std::string::npos || colon == std::string::npos) continue;
      const size_t space = line.rfind(' ', colon);
      out[line.substr(tab + 1)] = line.substr(space + 1, colon - space - 1);
    }
    return out;
  };
  const auto live = listing("-u"), gone = listing("-d");
  for (const auto& [path, content] : files_) {
    SCOPED_TRACE(path);
    if (path == deleted_) {
      EXPECT_TRUE(gone.count(path));
      EXPECT_FALSE(live.count(path));
      continue;
    }
    ASSERT_TRUE(live.count(path));
    EXPECT_EQ(testsupport::ShellOutput("icat " + vol_ + " " + live.at(path)), content);
  }
}

// On a block device of the volume's sector size the volume is read, intact or rebuilt: the
// rebuilt boot-sector copy speaks in those sectors, as the format wrote it (one sector a cluster).
TEST_F(NtfsRebuild, LargeSectorVolumeOnADeviceOfItsSectorSize) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  for (const unsigned sectorBytes : {2048u, 4096u}) {
    const std::string sectors = std::to_string(sectorBytes);
    const Layout l{"", "32M", sectors.c_str(), 2048, BYTE(sectorBytes / 512), sectors.c_str()};
    fs::remove(vol_), fs::remove(img_);
    files_.clear();
    MakeVolume(l);
    ASSERT_FALSE(HasFatalFailure());
    for (const bool wiped : {false, true}) {
      SCOPED_TRACE(sectors + (wiped ? " wiped" : " intact"));
      wiped ? PlaceAndWipe(l) : Place(l);
      ASSERT_FALSE(HasFatalFailure());
      TheFileStore().Reset(nullptr, FALSE);
      ReleaseAllSectorInfo();
      testsupport::LoopDevice loop(img_, true, sectorBytes);
      if (loop.node.empty()) GTEST_SKIP() << "no read-only loop device with " << sectors << "-byte sectors";
      auto job = MakeScanJob(MemorySource(loop.node, fs::file_size(img_) / 512), MODE_DEEP);
      job->param.options[OPT_SHOW_WHILE_SCANNING] = 0;
      ASSERT_TRUE(RunScanJob(job) && WaitScanEnd());
      const PartInfo* listed = NtfsSource();
      ASSERT_NE(listed, nullptr) << "no NTFS source";
      EXPECT_EQ(listed->firstSector, l.offsetSectors);
      EXPECT_EQ(Le16(listed->bootSector + 11), sectorBytes);
      EXPECT_EQ(listed->bootSector[13], 1u);
      EXPECT_EQ(NtfsRecordBytes(listed->bootSector), sectorBytes);
      Recover();
      for (const auto& [path, content] : files_) EXPECT_TRUE(Recovered(path, content)) << path;
    }
  }
}

// A volume whose boot sector is intact is listed by its parse alone: the rebuild adds no copy.
TEST_F(NtfsRebuild, HealthyVolumeIsNotRebuiltAgain) {
  const Layout l{"", "24M", "4096", 2048, 8};
  MakeVolume(l);
  const UINT64 volSectors = fs::file_size(vol_) / 512;
  ASSERT_TRUE(Shell("truncate -s " + std::to_string((l.offsetSectors + volSectors + 64) * 512) + " " + img_));
  ASSERT_TRUE(Shell("dd if=" + vol_ + " of=" + img_ + " bs=512 seek=2048 conv=notrunc status=none"));
  auto ntfsSources = [&](bool rebuilds) {
    TheFileStore().Reset(nullptr, FALSE);
    ReleaseAllSectorInfo();
    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    EXPECT_TRUE(RunImageDeepScan(img_, obs, state, rebuilds));
    int n = 0;
    for (DWORD id = 0; id < TheFileStore().SourceCount(); ++id)
      if (const PartInfo* p = TheFileStore().SourceRecord(id); p && p->fsCode == FS_NTFS) ++n;
    return n;
  };
  const int parsed = ntfsSources(false);
  EXPECT_GT(parsed, 0);
  EXPECT_EQ(ntfsSources(true), parsed);
}

// A 32 MiB volume with 4096-byte clusters whose MFT grew past a file that fills the data zone:
// its first sector and the MFT's runs, or no runs when the MFT did not fragment.
std::pair<UINT64, std::vector<std::pair<INT64, UINT64>>> MakeFragmentedMft(
    const std::string& vol, std::map<std::string, std::string>& files) {
  EXPECT_TRUE(Shell("truncate -s 32M " + vol + " && mkntfs -F -q -Q -c 4096 " + vol));
  NtfsBuilder* b = NtfsBuilderOpen(vol.c_str());
  EXPECT_NE(b, nullptr);
  if (!b) return {};
  EXPECT_EQ(NtfsBuilderCreate(b, "blocker.bin"), 0);
  const std::string blocker = Content(7, 25 << 20);
  EXPECT_EQ(NtfsBuilderAppend(b, "blocker.bin", blocker.data(), blocker.size()), 0);
  for (int k = 0; k < 400; ++k) {
    const std::string path = "n" + std::to_string(k) + ".dat", data = Content(100 + k, 3000);
    EXPECT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
    EXPECT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
    files[path] = data;
  }
  EXPECT_EQ(NtfsBuilderClose(b), 0);
  const std::string image = ReadString(vol);
  const UINT64 mft = LeN(reinterpret_cast<const BYTE*>(image.data()) + 48, 8) * BYTE(image[13]);
  std::vector<BYTE> record(image.begin() + mft * 512, image.begin() + mft * 512 + 1024);
  ApplyMftFixup(record.data());
  const size_t data = FindAttribute(record.data(), 0x80);
  return {mft, DecodeDataRuns(record.data() + data + Le16(record.data() + data + 32),
                              Le32(record.data() + data + 4) - Le16(record.data() + data + 32))};
}

// The MFT's first run (and with it $UpCase, $AttrDef and the root) overwritten as well: the copy
// of record 0 in the mirror and the records of the MFT's later run still place the volume, and
// the files whose records lie in that run come back.
TEST_F(NtfsRebuild, MftFirstRunOverwrittenFilesOfItsLaterRunComeBack) {
  const auto [mft, runs] = MakeFragmentedMft(vol_, files_);
  if (runs.size() < 2) GTEST_SKIP() << "the MFT did not fragment";
  Layout l{"", "", "", 0, 8};
  PlaceAndWipe(l);
  Wipe(img_, mft, runs[0].second * 8);
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  const PartInfo* rebuilt = NtfsSource();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->firstSector, 0u);
  Recover();
  size_t back = 0;
  for (const auto& [path, content] : files_) back += Recovered(path, content) ? 1 : 0;
  EXPECT_GT(back, 0u) << "files of the later run";
}

// Record 0 gone from both copies of a fragmented MFT: the MFT's later run is found from its
// records in sequence, so every file comes back, those whose records lie in that run too.
TEST_F(NtfsRebuild, FragmentedMftWithoutItsRecordKeepsItsLaterRun) {
  const auto [mft, runs] = MakeFragmentedMft(vol_, files_);
  if (runs.size() < 2) GTEST_SKIP() << "the MFT did not fragment";
  const std::string head = ReadString(vol_).substr(0, 512);
  const UINT64 mirror = LeN(reinterpret_cast<const BYTE*>(head.data()) + 56, 8) * 8;
  Layout l{"", "", "", 0, 8};
  PlaceAndWipe(l);
  Wipe(img_, mft, 2);
  Wipe(img_, mirror, 2);
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  const PartInfo* rebuilt = NtfsSource();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->firstSector, 0u);
  EXPECT_EQ(rebuilt->mftRunCount, runs.size());
  Recover();
  for (const auto& [path, content] : files_) EXPECT_TRUE(Recovered(path, content)) << path;
}

// A file whose MFT record was overwritten while its folder's index entry survives: the scan
// reads the entry from the index block it finds, the carved picture of that size gives it its
// data, and it is listed under its own name.
TEST_F(NtfsRebuild, IndexEntryNamesAFileWhoseRecordWasOverwritten) {
  if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string jpeg = (dir_ / "pic.jpg").string();
  ASSERT_TRUE(Shell("ffmpeg -v quiet -y -f lavfi -i testsrc=size=320x240 -frames:v 1 " + jpeg));
  const std::string picture = ReadString(jpeg);
  ASSERT_GT(picture.size(), 4096u);
  ASSERT_TRUE(Shell("truncate -s 32M " + vol_ + " && mkntfs -F -q -Q -c 4096 " + vol_));
  NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(NtfsBuilderMkdir(b, "Pictures"), 0);
  for (int k = 0; k < 25; ++k) {
    const std::string path = "Pictures/a_rather_long_note_name_" + std::to_string(k) + ".txt";
    ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), "note", 4), 0);
  }
  ASSERT_EQ(NtfsBuilderCreate(b, "Pictures/summer_holiday.jpg"), 0);
  ASSERT_EQ(NtfsBuilderAppend(b, "Pictures/summer_holiday.jpg", picture.data(), picture.size()), 0);
  const int64_t record = NtfsBuilderRecord(b, "Pictures/summer_holiday.jpg");
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  const std::string head = ReadString(vol_).substr(0, 512);
  const UINT64 mft = LeN(reinterpret_cast<const BYTE*>(head.data()) + 48, 8) * BYTE(head[13]);
  ASSERT_TRUE(Shell("dd if=/dev/zero of=" + vol_ + " bs=512 count=2 seek=" +
                    std::to_string(mft + 2 * record) + " conv=notrunc status=none"));
  img_ = vol_;
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  Recover();
  EXPECT_TRUE(Recovered("summer_holiday.jpg", picture));
}

std::atomic<int> NtfsSourcesWhileScanning{0};

// NTFS volumes in the store, counted by where they start (a volume's deleted files may be a
// source of their own).
int NtfsSourcesInStore() {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  std::set<UINT64> starts;
  for (DWORD id = 0; id < store.SourceCount(); ++id)
    if (const PartInfo* p = store.SourceRecord(id); p && p->fsCode == FS_NTFS) starts.insert(p->firstSector);
  return int(starts.size());
}

void CountNtfsSourcesWhileScanning(UINT64) {
  NtfsSourcesWhileScanning = std::max(NtfsSourcesWhileScanning.load(), NtfsSourcesInStore());
}

PartInfo ImageSource(const std::string& img) {
  PartInfo src = MemorySource(img, fs::file_size(img) / 512);
  src.kind = PART_KIND_IMAGE;
  src.diskNumber = IMAGE_DISK_NUMBER;
  src.sourcePath = src.devicePath;
  return src;
}

// With the found files shown while scanning, the volume is listed as soon as the run of blocks
// holding its MFT records is read, at its true place, long before the end of the scan. The
// mirror's record 0 is gone too: the MFT's own records, which the listing took out of the scan's
// lists, are all the end of scan has to list the volume again.
TEST_F(NtfsRebuild, VolumeIsShownWhileTheScanRuns) {
  // Records of 1024 bytes, and of 2048 or 4096 on volumes of those sectors.
  for (const Layout& l : {Layout{"", "40M", "4096", 2048, 8}, Layout{"", "40M", "4096", 2048, 8, "2048"},
                          Layout{"", "40M", "4096", 2048, 8, "4096"}}) {
    SCOPED_TRACE(l.sectorSize);
    TheFileStore().Reset(nullptr, FALSE);
    ReleaseAllSectorInfo();
    fs::remove(vol_), fs::remove(img_);
    MakeVolume(l);
    const std::string head = ReadString(vol_).substr(0, 512);
    const UINT64 mirror = LeN(reinterpret_cast<const BYTE*>(head.data()) + 56, 8) * BYTE(head[13]) * l.Unit();
    PlaceAndWipe(l);
    Wipe(img_, l.offsetSectors + mirror, l.RecordSectors());
    DeepScanWatch watch;
    watch.blockAnalysed = CountNtfsSourcesWhileScanning;
    auto job = MakeScanJob(ImageSource(img_), MODE_DEEP, watch);
    job->param.options[OPT_SHOW_WHILE_SCANNING] = 1;
    NtfsSourcesWhileScanning = 0;
    ASSERT_TRUE(RunScanJob(job) && WaitScanEnd());
    EXPECT_EQ(NtfsSourcesWhileScanning.load(), 1) << "shown once while scanning";
    const PartInfo* rebuilt = NtfsSource();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->firstSector, l.offsetSectors);
    EXPECT_EQ(NtfsSourcesInStore(), 1) << "the end of scan lists it once";
  }
}

// A scan saved once the blocks holding the MFT were read, taken up again with the found files
// shown while scanning: those blocks are not read again, and the volume is shown at once.
TEST_F(NtfsRebuild, SavedScanShowsItsVolumeWhenTakenUp) {
  const Layout l{"", "24M", "4096", 0, 8};
  MakeVolume(l);
  PlaceAndWipe(l);
  SetScanSaveDirForTest(CString::FromUtf8((dir_ / "ScanSave").string()));
  SetMessageDlgHook(scansavetest::RecordAndAnswer);
  PartInfo src = ImageSource(img_);
  ScanObserver obs;
  InstallObserver(obs);
  auto first = MakeScanJob(src, MODE_DEEP, ObserverWatch());
  first->param.options[OPT_SHOW_WHILE_SCANNING] = 0;
  ASSERT_TRUE(RunScanJob(first) && WaitScanEnd());
  // Saved with every block but the last handled.
  const UINT64 blocks = testsupport::CurrentRun().records.BlockCount();
  ASSERT_GE(blocks, 2u);
  ScanBlockMapT& map = first->run.blockMap;
  map.Allocate(blocks);
  for (UINT64 b = 0; b + 1 < blocks; ++b) map.Set(b, BLOCK_HANDLED);
  const CString path = CString::FromUtf8((dir_ / "Save_1.dat").string());
  ASSERT_TRUE(WriteScanSaveFile(path));
  map.Free();
  fs::create_directories(dir_ / "ScanSave");
  fs::copy_file(dir_ / "Save_1.dat", dir_ / "ScanSave" / "Save_1.dat");

  src.savedScanPath = path;
  SetLoadSavedScanHook(&LoadSavedScanForSetup);
  NtfsSourcesWhileScanning = 0;
  DeepScanWatch watch;
  watch.blockAnalysed = CountNtfsSourcesWhileScanning;
  auto again = MakeScanJob(src, MODE_DEEP, watch);
  again->param.options[OPT_SHOW_WHILE_SCANNING] = 1;
  const bool scanned = RunScanJob(again) && WaitScanEnd();
  SetLoadSavedScanHook(nullptr);
  SetMessageDlgHook(nullptr);
  SetScanSaveDirForTest(CString());
  ASSERT_TRUE(scanned);
  EXPECT_TRUE(scansavetest::Asked.empty());
  EXPECT_EQ(NtfsSourcesWhileScanning.load(), 1) << "shown before the last block was read";
  ASSERT_NE(NtfsSource(), nullptr);
}

// The placing from found records alone, through the device: the right cluster size wins over
// the others that would put record 0 at the same sector.
TEST(NtfsGuess, ClusterSizeComesFromTheMirrorAndTheSystemFiles) {
  testsupport::TempDir folder{"ntfsguess"};
  const std::string vol = (folder.path() / "v.img").string();
  if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP();
  ASSERT_TRUE(Shell("truncate -s 16M " + vol + " && mkntfs -F -q -Q -c 2048 " + vol));
  const std::string image = ReadString(vol);
  const auto le64 = [&](size_t at) { return LeN(reinterpret_cast<const BYTE*>(image.data()) + at, 8); };
  const UINT64 mftSector = le64(48) * 4;
  std::vector<NtfsFoundRecord> found;
  for (DWORD n = 0; n < 16; ++n) {
    std::vector<BYTE> record(image.begin() + (mftSector + 2 * n) * 512,
                             image.begin() + (mftSector + 2 * n + 2) * 512);
    ApplyMftFixup(record.data());
    auto hit = std::make_shared<FileRecordHit>();
    if (ParseFileRecordHit(*hit, record.data())) found.push_back({mftSector + 2 * n, hit});
  }
  ASSERT_FALSE(found.empty());
  DeviceHandle device;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(vol), device, TRUE));
  NtfsVolumeGuess guess;
  ASSERT_TRUE(GuessNtfsVolume(device, found, 0, 0, image.size() / 512, guess));
  EXPECT_EQ(guess.firstSector, 0u);
  EXPECT_EQ(guess.spc, 4u);
  EXPECT_EQ(guess.mirrorCluster, le64(56));
  EXPECT_GE(guess.score, 4) << "mirror and system files confirm it";
  // Without the device's confirmation there is no volume: the same records on an empty device.
  CloseDevice(device);
  const std::string blank = (folder.path() / "blank.img").string();
  ASSERT_TRUE(Shell("truncate -s 16M " + blank));
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(blank), device, TRUE));
  EXPECT_FALSE(GuessNtfsVolume(device, found, 0, 0, image.size() / 512, guess));
  CloseDevice(device);
}

// Found records of the image's MFT from record `from` on, as the scan would give them were the
// MFT `shift` sectors further on.
std::vector<NtfsFoundRecord> MftRecords(const std::string& image, UINT64 mftSector, DWORD from, DWORD count,
                                        UINT64 shift) {
  std::vector<NtfsFoundRecord> found;
  for (DWORD n = from; n < count; ++n) {
    std::vector<BYTE> record(image.begin() + (mftSector + 2 * n) * 512,
                             image.begin() + (mftSector + 2 * n + 2) * 512);
    ApplyMftFixup(record.data());
    auto hit = std::make_shared<FileRecordHit>();
    if (ParseFileRecordHit(*hit, record.data())) found.push_back({mftSector + shift + 2 * n, hit});
  }
  return found;
}

// A large volume keeps its MFT 3 GiB in, far from its system tables and with its mirror gone:
// with record 0 lost the usual MFT position is tried, and taken because the upper-case and
// attribute tables sit where the records say. The same records on a blank device place nothing.
TEST(NtfsGuess, WithoutRecord0TheUsualMftPositionIsTakenWhenConfirmed) {
  if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP();
  testsupport::TempDir folder{"ntfsusual"};
  const std::string vol = (folder.path() / "v.img").string(), disk = (folder.path() / "d.img").string();
  ASSERT_TRUE(Shell("truncate -s 24M " + vol + " && mkntfs -F -q -Q -c 4096 " + vol));
  const std::string image = ReadString(vol);
  const UINT64 mft = LeN(reinterpret_cast<const BYTE*>(image.data()) + 48, 8) * 8;
  const UINT64 start = 2048, shift = start + 6291456 - mft;
  std::vector<NtfsFoundRecord> found = MftRecords(image, mft, 1, 32, shift);
  ASSERT_GE(found.size(), 8u);
  UINT64 upcase = 0, attrDef = 0;
  for (const NtfsFoundRecord& r : found) {
    if (r.hit->recordNumber == 10) upcase = DecodeDataRuns(r.hit->runs.data(), r.hit->runs.size())[0].first;
    if (r.hit->recordNumber == 4) attrDef = DecodeDataRuns(r.hit->runs.data(), r.hit->runs.size())[0].first;
  }
  ASSERT_TRUE(upcase && attrDef);
  ASSERT_TRUE(Shell("truncate -s 4G " + disk));
  for (UINT64 c : {upcase, attrDef})
    ASSERT_TRUE(Shell("dd if=" + vol + " of=" + disk + " bs=512 skip=" + std::to_string(c * 8) +
                      " seek=" + std::to_string(start + c * 8) + " count=8 conv=notrunc status=none"));
  const UINT64 sectors = 8388608;
  DeviceHandle device;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(disk), device, TRUE));
  auto guesses = GuessNtfsVolumesWithoutRecord0(nullptr, device, found, 0, sectors, {});
  CloseDevice(device);
  ASSERT_EQ(guesses.size(), 1u);
  EXPECT_EQ(guesses[0].firstSector, start);
  EXPECT_EQ(guesses[0].spc, 8u);
  EXPECT_EQ(guesses[0].mftCluster, 786432u);
  ASSERT_FALSE(guesses[0].mftRuns.empty());
  EXPECT_EQ(guesses[0].mftRuns[0].firstSector, start + 6291456);
  const std::string blank = (folder.path() / "blank.img").string();
  ASSERT_TRUE(Shell("truncate -s 4G " + blank));
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(blank), device, TRUE));
  EXPECT_TRUE(GuessNtfsVolumesWithoutRecord0(nullptr, device, found, 0, sectors, {}).empty());
  CloseDevice(device);
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
