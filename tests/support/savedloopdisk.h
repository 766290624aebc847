// A small disk image attached as a loop device and a whole scan of it saved and listed, as the
// save job writes them: for tests of a save found again when the disk comes back at another node.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "scan/deepscanjob.h"
#include "scan/scansaveindex.h"
#include "scan/scansavemedium.h"
#include "scan/scansavestream.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"

namespace testsupport {

constexpr UINT64 kLoopDiskSectors = 4 * 16384;  // four scan blocks
constexpr char16_t kLoopDiskSaveTime[] = u"2025-06-06 06:06:06";

inline PartInfo LoopDiskAt(const std::string& node) {
  PartInfo p;
  p.kind = PART_KIND_DISK;
  p.caption = u"Loop disk";
  p.diskName = u"Loop";
  p.devicePath = CString::FromUtf8(node);
  p.sectorCount = p.deviceSectors = kLoopDiskSectors;
  return p;
}

// An image of the disk: its head and one sector of each block marked with tag.
inline void MakeLoopDiskImage(const std::filesystem::path& path, char tag) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string head(512, tag);
  for (UINT64 b = 0; b < 4; ++b) {
    out.seekp(std::streamoff(b * 16384 * 512));
    out << head;
  }
  out.seekp(std::streamoff(kLoopDiskSectors * 512 - 1));
  out.put('\0');
}

template <size_t N>
void PutEntryText(char16_t (&field)[N], const CString& text) {
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy(text.GetString(), text.GetString() + std::min<size_t>(size_t(text.GetLength()), N - 1), field);
}

// A whole scan of the device at path saved at save, as the save job writes it: its medium
// records with a sample of every block, and a device text that makes the file long enough to be
// moved. With doneBlocks, a scan paused after that many blocks: only those read, sampled and
// marked done.
inline void WriteWholeScanSave(const CString& save, const std::string& path, UINT64 sectors,
                               UINT64 doneBlocks = ~UINT64(0)) {
  ForgetExpectedMedia();
  PartInfo scanned;
  scanned.devicePath = CString::FromUtf8(path);
  scanned.sectorCount = scanned.deviceSectors = sectors;
  DeviceHandle h;
  ASSERT_TRUE(OpenDevice(scanned, h));
  const ExpectedMediumRef medium = ExpectScanSource(h);
  // Every block read and sampled, as the scan does: the samples are what proves the medium.
  std::vector<BYTE> block(size_t(SECTORS_PER_BLOCK) * 512);
  for (UINT64 first = 0; first < sectors && first / SECTORS_PER_BLOCK < doneBlocks;
       first += SECTORS_PER_BLOCK) {
    const DWORD count = DWORD(std::min<UINT64>(SECTORS_PER_BLOCK, sectors - first));
    ASSERT_TRUE(ReadSectors(h, block.data(), first, count));
    SampleScanBlock(h, first, count, block.data());
  }
  CloseDevice(h);
  ScanSaveStream s;
  ASSERT_TRUE(s.Open(save, ScanSaveOpen::CreateNew));
  const DWORD blocks = DWORD(sectors / 16384);
  std::vector<BYTE> map(blocks, 0);
  std::fill_n(map.begin(), std::min<UINT64>(blocks, doneBlocks), BYTE(2));
  const std::u16string text(200, u'd');
  ASSERT_TRUE(s.Write("QXD4", 4) && s.WriteU32(400) && s.Write(text.data(), 400));
  ASSERT_TRUE(s.WriteU32(blocks) && s.Write(map.data(), map.size()));
  ASSERT_TRUE(s.WriteU64(sectors) && s.WriteU64(0) && s.WriteU64(sectors - 1));
  ASSERT_TRUE(s.WriteU32(0) && s.WriteU32(0) && s.WriteU32(0));
  KeptMedium kept;
  ASSERT_TRUE(CopyKeptMedium(medium, &kept));
  ASSERT_TRUE(WriteMediumRecords(s, s.Written(), {}, &kept));
  ASSERT_TRUE(s.Close());
  ForgetExpectedMedia();
}

// A whole scan of the disk (kLoopDiskSectors long) saved at save and listed in the index (its only
// entry), saved at kLoopDiskSaveTime.
inline void SaveWholeDiskScan(const PartInfo& disk, const CString& save) {
  WriteWholeScanSave(save, disk.devicePath.ToUtf8(), kLoopDiskSectors);
  if (::testing::Test::HasFatalFailure()) return;
  ScanSaveEntry e;
  e.mode = MODE_DEEP;
  e.sourceKind = PART_KIND_DISK;
  e.deviceKey = SourceIdentityKey(disk);
  e.deviceSectors = e.rangeSectors = kLoopDiskSectors;
  PutEntryText(e.saveTime, kLoopDiskSaveTime);
  PutEntryText(e.caption, SourceDisplayName(disk));
  PutEntryText(e.devicePath, disk.devicePath);
  PutEntryText(e.dataFile, save);
  ASSERT_TRUE(WriteScanSaveIndex({e}));
}

}  // namespace testsupport
