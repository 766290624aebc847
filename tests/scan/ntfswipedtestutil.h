// For the tests that deep-scan an mkntfs-made volume after wiping what places it: the layouts,
// made-up file contents, the fixture's set-up, the NTFS source the scan listed and the recovery of
// everything into one folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "core/cfgtable.h"
#include "core/config.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace ntfswiped {

// Why each file the recovery could not write failed, by the file's name.
inline std::map<std::string, SaveFail> FailuresByName(const RecoverJob& job) {
  std::map<std::string, SaveFail> failed;
  for (const SaveFailure& f : job.failures)
    failed[std::filesystem::path(f.path).filename().string()] = f.reason;
  return failed;
}

// Bytes that differ from file to file, so a file read from the wrong place never matches.
inline std::string Content(int k, size_t bytes) {
  std::string s(bytes, '\0');
  uint32_t x = uint32_t(k) * 2654435761u + 7;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

struct Layout {
  const char* name;
  const char* volumeSize;   // mkntfs volume
  const char* clusterSize;  // mkntfs -c
  UINT64 offsetSectors;     // where the volume sits in the image
  DWORD spc;
  const char* sectorSize = "512";  // mkntfs -s

  // 512-byte sectors in one of the volume's own.
  UINT64 Unit() const { return std::stoull(sectorSize) / 512; }
  // 512-byte sectors of one MFT record: mkntfs makes records of a sector, 1024 bytes at least.
  UINT64 RecordSectors() const { return std::max<UINT64>(Unit(), 2); }
};

class WipedNtfsTest : public ::testing::TestWithParam<Layout> {
 protected:
  explicit WipedNtfsTest(const char* name) : folder_(name) {}

  void SetUp() override {
    if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs is not installed";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
    std::filesystem::create_directories(dir_ / "out");
    vol_ = (dir_ / "vol.img").string();
    img_ = (dir_ / "disk.img").string();
  }
  void TearDown() override {
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
  }

  static const PartInfo* NtfsSource() {
    FileStore& store = TheFileStore();
    for (DWORD id = 0; id < store.SourceCount(); ++id)
      if (const PartInfo* p = store.SourceRecord(id); p && p->fsCode == FS_NTFS) return p;
    return nullptr;
  }
  // Recovers every source into out/, emptied first, and keeps what was written by path; the
  // files that failed.
  DWORD Recover() {
    namespace fs = std::filesystem;
    recovered_.clear();
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    RecoverJob job;
    RecoverAllToFolder(CString::FromUtf8((dir_ / "out").string()), job);
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "out"))
      if (e.is_regular_file()) recovered_.emplace(e.path().string(), testsupport::ReadString(e.path()));
    return job.filesFailed;
  }
  // Recovered under its folder (whatever folders the store puts above it) with its exact bytes.
  bool Recovered(const std::string& suffix, const std::string& content) const {
    for (const auto& [path, data] : recovered_)
      if (data == content && path.size() > suffix.size() + 1 &&
          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          path[path.size() - suffix.size() - 1] == '/')
        return true;
    return false;
  }

  testsupport::TempDir folder_;
  std::filesystem::path dir_ = folder_.path();
  std::string vol_, img_;
  std::map<std::string, std::string> files_;  // path in the volume -> bytes
  std::multimap<std::string, std::string> recovered_;
};

}  // namespace ntfswiped
