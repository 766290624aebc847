// An NTFS volume (8 MiB, 4096-byte sectors and records, followed by other data on its disk) whose
// deleted small files have a damaged $DATA header: the non-resident flag set on a resident value,
// so that the file's own bytes are read as its sizes and runs. Each names clusters past the
// volume, a run longer than it, or sizes that disagree. Recovery must end at once, write nothing
// of them past what the volume holds, and count each as failed; the healthy file beside them
// comes back whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/recoverjob.h"
#include "scan/recoverwrite.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Shell;

constexpr UINT64 kVolumeBytes = 8u << 20;
constexpr size_t kFileBytes = 500;

// Bytes the recovery asked to write, over all files; a write that would take one file past
// kWriteCap fails as a full target would, so that a recovery without its bound ends soon instead
// of filling the disk.
std::atomic<UINT64> g_asked{0};
constexpr UINT64 kWriteCap = 64u << 20;

ssize_t CountingWrite(int fd, const void* data, size_t count) {
  g_asked += count;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || UINT64(at) + count > kWriteCap) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, data, count);
}

void Put64(std::string& s, size_t at, UINT64 v) {
  for (int i = 0; i < 8; ++i) s[at + i] = char(v >> (8 * i));
}

// A resident value whose header bytes, read as a non-resident attribute's (the value starts 24
// bytes into the attribute), give these sizes and a run list at the attribute's byte 0x48.
std::string DamagedValue(UINT64 allocated, UINT64 dataSize, UINT64 initialized, const std::string& runs) {
  std::string v(kFileBytes, 'x');
  Put64(v, 8, 0x48);  // run-list offset (2 bytes) and the compression unit
  Put64(v, 16, allocated);
  Put64(v, 24, dataSize);
  Put64(v, 32, initialized);
  v.replace(0x48 - 24, runs.size(), runs);
  v[0x48 - 24 + runs.size()] = 0;  // the run list ends
  return v;
}

struct DamagedCase {
  const char* name;
  std::string value;
};

std::vector<DamagedCase> DamagedCases() {
  const UINT64 huge = UINT64(0xF00000) * 4096;  // 60 GiB
  return {
      // One sparse run of 60 GiB: zeros the volume cannot hold.
      {"sparse.txt", DamagedValue(huge, huge, huge, std::string("\x04\x00\x00\xF0\x00", 5))},
      // 256 MiB of clusters from cluster 16 on: the run is longer than the volume.
      {"long.txt",
       DamagedValue(1u << 28, 1u << 28, 1u << 28, std::string("\x33\x00\x00\x01\x10\x00\x00", 7))},
      // Four clusters at cluster 2064, past the volume's 2048: bytes of what follows it on the disk.
      {"far.txt", DamagedValue(16384, 16384, 16384, std::string("\x21\x04\x10\x08", 4))},
      // One cluster inside the volume, but more initialized than data.
      {"sizes.txt", DamagedValue(4096, 500, UINT64(1) << 33, std::string("\x11\x01\x20", 3))},
  };
}

// The byte offset of a record's unnamed $DATA attribute in the image, or 0.
size_t DataAttributeAt(const std::string& image, int64_t record) {
  const BYTE* boot = reinterpret_cast<const BYTE*>(image.data());
  const UINT64 cluster = UINT64(Le16(boot + 11)) * boot[13];
  const UINT64 recordBytes = BYTE(boot[64]) < 0x80 ? cluster * boot[64] : UINT64(1) << BYTE(-boot[64]);
  const size_t at = size_t(Le64(boot + 48) * cluster + UINT64(record) * recordBytes);
  if (at + recordBytes > image.size() || image.compare(at, 4, "FILE") != 0) return 0;
  const BYTE* r = boot + at;
  for (size_t pos = Le16(r + 20); pos + 16 < recordBytes;) {
    const DWORD type = Le32(r + pos), length = Le32(r + pos + 4);
    if (type == 0xFFFFFFFF || length == 0) break;
    if (type == 0x80 && r[pos + 9] == 0) return at + pos;
    pos += length;
  }
  return 0;
}

class NtfsBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkntfs", "truncate"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    PrepareParsingScan();
    g_asked = 0;
    previous_ = SetRecoverWriteFn(&CountingWrite);
  }
  void TearDown() override {
    SetRecoverWriteFn(previous_);
    EndParsingScan();
  }

  // The volume with the healthy file and the damaged deleted ones.
  void MakeVolume() {
    ASSERT_TRUE(Shell("truncate -s 8M " + img_ + " && mkntfs -F -q -Q -s 4096 -c 4096 -L BOUNDS " + img_ +
                      " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(img_.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderCreate(b, "kept.txt"), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, "kept.txt", kept_.data(), kept_.size()), 0);
    std::map<std::string, int64_t> records;
    for (const DamagedCase& c : DamagedCases()) {
      ASSERT_EQ(NtfsBuilderCreate(b, c.name), 0);
      ASSERT_EQ(NtfsBuilderAppend(b, c.name, c.value.data(), c.value.size()), 0);
      records[c.name] = NtfsBuilderRecord(b, c.name);
    }
    // Deleted only once all are made, so that no record is given to the next file.
    for (const DamagedCase& c : DamagedCases()) ASSERT_EQ(NtfsBuilderDelete(b, c.name), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    std::fstream io(img_, std::ios::in | std::ios::out | std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(io)), {});
    for (const auto& [name, record] : records) {
      const size_t at = DataAttributeAt(image, record);
      ASSERT_NE(at, 0u) << name;
      ASSERT_EQ(image[at + 8], 0) << name << " was written resident";
      io.seekp(std::streamoff(at + 8));
      io.put(1);
    }
    // What follows the volume on the disk: another volume's data, never a file of this one.
    io.seekp(0, std::ios::end);
    const std::string after(kVolumeBytes, 'z');
    io.write(after.data(), std::streamsize(after.size()));
  }

  // The files of the volume's sources by name, listed once or more.
  std::map<std::string, int> Listed() {
    std::map<std::string, int> out;
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    for (DWORD id = FIRST_PART_SOURCE; id < store.SourceCount(); ++id)
      if (const PartInfo* p = store.SourceRecord(id); p && p->fsCode == FS_NTFS)
        for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p->NextIndex(); ++i)
          if (const FileInfo* f = p->GetFile(i, TRUE); f && f->name && f->IsFile() && f->index == i)
            ++out[CString(f->name).ToUtf8()];
    return out;
  }

  testsupport::TempDir dir_{"ntfsbounds"};
  std::string img_ = dir_ / "vol.img";
  std::string kept_ = std::string(9000, 'k') + "end";
  RecoverWriteFn previous_ = nullptr;
};

TEST_F(NtfsBounds, RunsPastTheVolumeWriteNothingAndAreCounted) {
  MakeVolume();
  if (HasFatalFailure()) return;
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state, false));
  const std::map<std::string, int> listed = Listed();
  for (const DamagedCase& c : DamagedCases())
    ASSERT_GE(listed.count(c.name), 1u)
        << c.name << " is not listed among " << ::testing::PrintToString(listed);

  // Whatever the read-error choice, nothing of them is read: they are left out and counted.
  for (const DWORD mode : {READERR_KEEP, READERR_IGNORE, READERR_CLEAR}) {
    SCOPED_TRACE(mode);
    const fs::path out = dir_.path() / ("out" + std::to_string(mode));
    fs::create_directories(out);
    g_asked = 0;
    RecoverJob job;
    job.readErrorMode = mode;
    RecoverAllToFolder(CString::FromUtf8(out.string()), job);
    // Nothing anywhere near the damaged sizes was asked for: the volume is all a file can name.
    EXPECT_LE(g_asked.load(), kVolumeBytes);
    bool keptBack = false;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      EXPECT_LE(e.file_size(), kVolumeBytes) << name;
      if (name == "kept.txt") {
        std::ifstream in(e.path(), std::ios::binary);
        keptBack = std::string((std::istreambuf_iterator<char>(in)), {}) == kept_;
      }
      for (const DamagedCase& c : DamagedCases())
        EXPECT_NE(name.rfind(std::string(c.name).substr(0, std::strlen(c.name) - 4), 0), 0u) << name;
    }
    EXPECT_TRUE(keptBack);
    EXPECT_EQ(job.filesFailed, DamagedCases().size());
    EXPECT_EQ(job.filesDamaged, 0u);
  }
}

}  // namespace

#else
TEST(NtfsBounds, NeedsLibntfs3g) { GTEST_SKIP() << "built without libntfs-3g"; }
#endif
