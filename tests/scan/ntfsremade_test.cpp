// A GPT disk whose NTFS partition was deleted and made again 1 MiB later (or earlier), then
// formatted and written to, its table kept or lost: the earlier volume's boot sector and MFT lie
// outside the new partition, its data under the new volume. Its files the new volume left alone
// come back with their paths; none whose clusters the new volume took is written under its own
// name with the new volume's bytes; the new volume's files come back whole. The same holds when
// one damage to the earlier volume's boot sector or $MFT (its backup boot sector gone under the
// new volume) leaves it to be placed by its records or a rebuilt geometry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ntfswipedtestutil.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "platform/byteorder.h"
#include "scan/recoverwrite.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using ntfswiped::Content;
using testsupport::Shell;

constexpr UINT64 kPartSectors = 32768;  // 16 MiB, both times

struct Remade {
  UINT64 oldStart, newStart;  // 1 MiB apart
  bool tableLost;             // the GPT wiped after the new volume was written
  // A third new file, so that the new volume's files reach the earlier one's data when they
  // begin before it (0: none).
  size_t bigNew = 0;
  // What orders the two wiped: the new volume's bitmap as its own, and both volumes' format times.
  bool unordered = false;
  // One damage to the earlier volume's boot sector or its $MFT's run list (its backup boot
  // sector lies under the new volume): it is then placed by another road than its boot sector.
  enum class Hurt { None, ClusterSize, MftPlace, BootZeroed, MftRuns } hurt = Hurt::None;
};

// Offsets in a whole disk image of the NTFS volume at byte vol (1 KiB records, its MFT's first
// run holding the first records).
struct NtfsAt {
  const std::string& disk;
  size_t vol;

  UINT64 At(size_t o) const { return Le64(reinterpret_cast<const BYTE*>(disk.data()) + o); }
  size_t ClusterBytes() const {
    return size_t(Le16(reinterpret_cast<const BYTE*>(disk.data()) + vol + 11)) * BYTE(disk[vol + 13]);
  }
  size_t Record(int n) const { return vol + At(vol + 0x30) * ClusterBytes() + size_t(n) * 1024; }
  size_t Attribute(int n, uint32_t type) const {
    const BYTE* d = reinterpret_cast<const BYTE*>(disk.data());
    size_t pos = Record(n) + Le16(d + Record(n) + 20);
    while (Le32(d + pos) != type && Le32(d + pos) != 0xFFFFFFFF) pos += Le32(d + pos + 4);
    return pos;
  }
  // The first cluster of record n's non-resident $DATA.
  size_t FirstDataByte(int n) const {
    const BYTE* d = reinterpret_cast<const BYTE*>(disk.data());
    const size_t a = Attribute(n, 0x80), runs = a + Le16(d + a + 32);
    const int lengthBytes = d[runs] & 15, offsetBytes = d[runs] >> 4;
    UINT64 lcn = 0;
    for (int i = 0; i < offsetBytes; ++i) lcn |= UINT64(d[runs + 1 + lengthBytes + i]) << (8 * i);
    return vol + lcn * ClusterBytes();
  }
  // Where the creation time of record n's $STANDARD_INFORMATION lies.
  size_t CreatedTime(int n) const {
    const size_t a = Attribute(n, 0x10);
    return a + Le16(reinterpret_cast<const BYTE*>(disk.data()) + a + 20);
  }
};

class NtfsPartitionMadeAgain : public ntfswiped::WipedNtfsTest {
 protected:
  NtfsPartitionMadeAgain() : WipedNtfsTest("ntfsremade") {}

  void Check(const Remade& c);

  Remade case_{};
  UINT64 OldStart() const { return case_.oldStart; }
  UINT64 NewStart() const { return case_.newStart; }
  UINT64 DiskSectors() const { return std::max(OldStart(), NewStart()) + kPartSectors + 2048; }

  // The earlier volume fills most of its partition with files of many sizes, some in folders.
  void WriteOld() {
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(DiskSectors() * 512) + " " + img_));
    ASSERT_TRUE(Shell("sgdisk -o -n 1:" + std::to_string(OldStart()) + ":+" + std::to_string(kPartSectors) +
                      " -t 1:0700 " + img_ + " >/dev/null"));
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kPartSectors * 512) + " " + vol_));
    ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L OLD " + vol_ + " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
    ASSERT_NE(b, nullptr);
    for (const char* d : {"Docs", "Docs/Deep", "Music"}) ASSERT_EQ(NtfsBuilderMkdir(b, d), 0) << d;
    int k = 0;
    for (const char* d : {"", "Docs/", "Docs/Deep/", "Music/"})
      for (size_t size : {3000, 40000, 150000, 600000, 1200000}) {
        const std::string path = d + ("old-" + std::to_string(k) + ".bin");
        const std::string data = Content(k, size + k);
        ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0) << path;
        ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0) << path;
        old_[path] = data;
        ++k;
      }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    oldImage_ = testsupport::ReadString(vol_);
    ASSERT_TRUE(Shell("dd if=" + vol_ + " of=" + img_ + " bs=512 seek=" + std::to_string(OldStart()) +
                      " conv=notrunc status=none"));
  }

  // The partition deleted and made again 1 MiB away, formatted, and new files written that take
  // some of the earlier files' clusters; the table wiped when the case loses it.
  void Remake() {
    ASSERT_TRUE(Shell("sgdisk -d 1 -n 1:" + std::to_string(NewStart()) + ":+" + std::to_string(kPartSectors) +
                      " -t 1:0700 " + img_ + " >/dev/null"));
    const std::string part = (dir_ / "part.img").string();
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kPartSectors * 512) + " " + part));
    ASSERT_TRUE(Shell("dd if=" + img_ + " of=" + part + " bs=512 skip=" + std::to_string(NewStart()) +
                      " count=" + std::to_string(kPartSectors) + " conv=notrunc status=none"));
    ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L NEW " + part + " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(part.c_str());
    ASSERT_NE(b, nullptr);
    for (const auto& [path, size] :
         {std::pair{"fresh0.bin", size_t(600000)}, {"fresh1.bin", 150000}, {"fresh2.bin", case_.bigNew}}) {
      if (size == 0) continue;
      const std::string data = Content(900 + int(size % 97), size);
      ASSERT_EQ(NtfsBuilderCreate(b, path), 0);
      ASSERT_EQ(NtfsBuilderAppend(b, path, data.data(), data.size()), 0);
      fresh_[path] = data;
    }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    ASSERT_TRUE(Shell("dd if=" + part + " of=" + img_ + " bs=512 seek=" + std::to_string(NewStart()) +
                      " conv=notrunc status=none"));
    if (case_.tableLost) ASSERT_TRUE(Shell("sgdisk -Z " + img_ + " >/dev/null 2>&1"));
    disk_ = testsupport::ReadString(img_);
    if (case_.unordered) WipeWhatOrders();
    if (case_.hurt != Remade::Hurt::None) HurtOld();
  }

  void HurtOld() {
    const size_t boot = size_t(OldStart() * 512);
    const NtfsAt old{disk_, boot};
    // Its backup boot sector, at its last sector, went with the later volume's data.
    disk_.replace(boot + (kPartSectors - 1) * 512, 512, 512, '\0');
    switch (case_.hurt) {
      case Remade::Hurt::ClusterSize:
        disk_[boot + 13] = 0;
        break;
      case Remade::Hurt::MftPlace:
        disk_[boot + 0x30] = char(disk_[boot + 0x30] ^ 0x10);
        break;
      case Remade::Hurt::BootZeroed:
        disk_.replace(boot, 512, 512, '\0');
        break;
      case Remade::Hurt::MftRuns: {
        // $MFT's own run list emptied: its records are found by the scan alone.
        const size_t a = old.Attribute(0, 0x80),
                     runs = a + Le16(reinterpret_cast<const BYTE*>(disk_.data()) + a + 32);
        disk_[runs] = 0;
        break;
      }
      case Remade::Hurt::None:
        break;
    }
    std::ofstream(img_, std::ios::binary).write(disk_.data(), std::streamsize(disk_.size()));
  }

  void WipeWhatOrders() {
    const NtfsAt fresh{disk_, size_t(NewStart() * 512)}, old{disk_, size_t(OldStart() * 512)};
    // The new volume's bitmap no longer marks its own cluster (a bitmap overwritten by other
    // data rarely does); ntfs-3g left no restart page in its log.
    const size_t bitmap = fresh.FirstDataByte(6), cluster = (bitmap - fresh.vol) / fresh.ClusterBytes();
    ASSERT_TRUE(disk_[bitmap + cluster / 8] & (1 << (cluster % 8)));
    disk_[bitmap + cluster / 8] = char(disk_[bitmap + cluster / 8] & ~(1 << (cluster % 8)));
    for (const size_t at : {fresh.CreatedTime(3), old.CreatedTime(3)}) disk_.replace(at, 8, 8, '\0');
    std::ofstream(img_, std::ios::binary).write(disk_.data(), std::streamsize(disk_.size()));
  }

  // Whether an old file's bytes are still where the earlier volume put them (its data begins at a
  // cluster in the earlier volume's image).
  bool Untouched(const std::string& content) const {
    for (size_t at = oldImage_.find(content); at != std::string::npos; at = oldImage_.find(content, at + 1))
      if (at % 4096 == 0) return disk_.compare(OldStart() * 512 + at, content.size(), content) == 0;
    return false;
  }

  std::string oldImage_, disk_;
  std::map<std::string, std::string> old_;    // path in the earlier volume -> bytes
  std::map<std::string, std::string> fresh_;  // path in the new volume -> bytes
};

// Whether damaged holds nothing but content's bytes and zeros (a file kept as damaged: cut at its
// first unreadable sector, or zeros there).
bool OnlyOwnBytesOrZeros(const std::string& damaged, const std::string& content) {
  if (damaged.size() > content.size()) return false;
  for (size_t i = 0; i < damaged.size(); ++i)
    if (damaged[i] != content[i] && damaged[i] != '\0') return false;
  return true;
}

void NtfsPartitionMadeAgain::Check(const Remade& c) {
  if (!testsupport::HaveTool("sgdisk")) GTEST_SKIP() << "sgdisk is not installed";
  case_ = c;
  WriteOld();
  ASSERT_FALSE(HasFatalFailure());
  Remake();
  ASSERT_FALSE(HasFatalFailure());
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ScanImageFile(img_, MODE_DEEP, state));
  for (const DWORD choice : {READERR_CLEAR, READERR_KEEP, READERR_IGNORE}) {
    SCOPED_TRACE(choice);
    recovered_.clear();
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    RecoverJob job;
    job.readErrorMode = choice;
    RecoverAllToFolder(CString::FromUtf8((dir_ / "out").string()), job);
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "out"))
      if (e.is_regular_file()) recovered_.emplace(e.path().string(), testsupport::ReadString(e.path()));
    std::map<std::string, SaveFail> failed = ntfswiped::FailuresByName(job);
    // Whatever is written under a file's own name holds its own bytes; a copy kept as damaged
    // holds no other file's.
    auto noOtherBytes = [&](const std::string& path, const std::string& content) {
      const std::string name = fs::path(path).filename().string();
      const std::string damagedName = fs::path(path).stem().string() + " (damaged)";
      for (const auto& [where, data] : recovered_) {
        const std::string written = fs::path(where).filename().string();
        if (written == name) EXPECT_TRUE(data == content) << where << " has other bytes";
        if (written.rfind(damagedName, 0) == 0) EXPECT_TRUE(OnlyOwnBytesOrZeros(data, content)) << where;
      }
    };
    size_t untouched = 0, taken = 0;
    for (const auto& [path, content] : old_) {
      noOtherBytes(path, content);
      const std::string name = fs::path(path).filename().string();
      if (Untouched(content)) {
        ++untouched;
        EXPECT_TRUE(Recovered(path, content)) << path;
      } else {
        ++taken;
        ASSERT_TRUE(failed.count(name) || choice != READERR_CLEAR) << name;
        if (failed.count(name)) EXPECT_EQ(failed[name], SaveFail::OutsidePartition) << name;
      }
    }
    EXPECT_GE(untouched, 8u) << "the fixture left few old files alone";
    EXPECT_GE(taken, 4u) << "the new volume took few old files' clusters";
    // Ordered, the later volume's files are all its own; unordered, one on clusters the other
    // allocates is a guess too.
    size_t freshCut = 0;
    for (const auto& [path, content] : fresh_) {
      noOtherBytes(path, content);
      if (!Recovered(path, content)) ++freshCut;
    }
    if (c.unordered)
      EXPECT_GE(freshCut, 1u) << "no new file lies on the old volume's clusters";
    else
      EXPECT_EQ(freshCut, 0u);
  }
}

TEST_F(NtfsPartitionMadeAgain, LaterWithItsTableEntry) { Check({2048, 4096, false}); }
TEST_F(NtfsPartitionMadeAgain, EarlierWithItsTableEntry) { Check({4096, 2048, false, 2500000}); }
// Without a table neither volume is listed: what they hold tells which came last.
TEST_F(NtfsPartitionMadeAgain, LaterWithoutATable) { Check({2048, 4096, true}); }
TEST_F(NtfsPartitionMadeAgain, EarlierWithoutATable) { Check({4096, 2048, true, 2500000}); }
// Nothing tells which came last: neither volume's files are read where the other one's clusters lie.
TEST_F(NtfsPartitionMadeAgain, UnorderedWithoutATable) { Check({2048, 4096, true, 0, true}); }

// The earlier volume, under the later one's table entry, with one damage each: its files the
// later one took still fail, never come back with the later volume's bytes.
TEST_F(NtfsPartitionMadeAgain, EarlierClusterSizeZeroed) {
  Check({2048, 4096, false, 0, false, Remade::Hurt::ClusterSize});
}
TEST_F(NtfsPartitionMadeAgain, EarlierMftPlaceChanged) {
  Check({2048, 4096, false, 0, false, Remade::Hurt::MftPlace});
}
TEST_F(NtfsPartitionMadeAgain, EarlierBootZeroed) {
  Check({2048, 4096, false, 0, false, Remade::Hurt::BootZeroed});
}
TEST_F(NtfsPartitionMadeAgain, EarlierMftRunsEmptied) {
  Check({2048, 4096, false, 0, false, Remade::Hurt::MftRuns});
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
