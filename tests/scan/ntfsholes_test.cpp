// Files with holes longer, all together, than their 16 MiB volume: one sparse, one in a folder
// with the compressed attribute, each with text at 0, 12 MiB and 24 MiB. No hole names a sector,
// so neither is bounded by the volume: a deep scan and recovery give both back whole, as The
// Sleuth Kit's icat reads them, and their holes take no room on the target.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadString;
using testsupport::Shell;
using testsupport::ShellOutput;

constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kTextBytes = 9000;
const size_t kOffsets[] = {0, 12 * kMiB, 24 * kMiB};

struct HoledFile {
  std::string path;  // in the volume
  std::string name;  // its name
  std::string data;
  int64_t record = -1;
};

std::string Text(int seed) {
  std::string s;
  for (int line = 0; s.size() < kTextBytes; ++line)
    s += "piece " + std::to_string(seed) + " line " + std::to_string(line) + ": between the holes\n";
  s.resize(kTextBytes);
  return s;
}

class NtfsHoles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::HaveTool("mkntfs")) return;
    image_ = (dir_.path() / "holes.img").string();
    ASSERT_TRUE(Shell("truncate -s 16M " + image_ + " && mkntfs -Q -F -q -c 4096 -L Holes " + image_ +
                      " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(image_.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderMkdir(b, "Packed"), 0);
    ASSERT_EQ(NtfsBuilderCompressFolder(b, "Packed"), 0);
    files_ = {{"sparse.txt", "sparse.txt", ""}, {"Packed/packed.txt", "packed.txt", ""}};
    for (HoledFile& f : files_) {
      ASSERT_EQ(NtfsBuilderCreate(b, f.path.c_str()), 0) << f.path;
      for (size_t i = 0; i < std::size(kOffsets); ++i) {
        const std::string text = Text(int(i));
        ASSERT_EQ(NtfsBuilderWriteAt(b, f.path.c_str(), int64_t(kOffsets[i]), text.data(), text.size()), 0);
        f.data.resize(kOffsets[i], '\0');
        f.data += text;
      }
      f.record = NtfsBuilderRecord(b, f.path.c_str());
    }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
  }

  void SetUp() override {
    if (image_.empty()) GTEST_SKIP() << "mkntfs is not installed";
    PrepareParsingScan();
  }
  void TearDown() override { EndParsingScan(); }

  // A deep scan of the volume and recovery of everything into a new folder: the files written
  // there, by path.
  std::vector<fs::path> ScanAndRecover(RecoverJob& job) {
    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    EXPECT_TRUE(RunImageDeepScan(image_, obs, state, false));
    EXPECT_EQ(state.load(), SCAN_FINISHED);
    const fs::path out = dir_.path() / ("out" + std::to_string(++runs_));
    fs::create_directories(out);
    RecoverAllToFolder(CString::FromUtf8(out.string()), job);
    std::vector<fs::path> got;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) got.push_back(e.path());
    return got;
  }

  static inline testsupport::TempDir dir_{"ntfs-holes"};
  static inline std::string image_;
  static inline std::vector<HoledFile> files_;
  static inline int runs_ = 0;
};

TEST_F(NtfsHoles, FilesLongerThanTheirVolumeComeBackWhole) {
  ASSERT_EQ(files_[0].data.size(), 25174824u);  // 24 MiB + the last text: longer than the volume
  if (testsupport::HaveTool("icat")) {
    for (const HoledFile& f : files_) {
      const std::string r = std::to_string(f.record);
      const std::string istat = ShellOutput("istat -f ntfs " + image_ + " " + r);
      EXPECT_NE(istat.find(f.name == "packed.txt" ? "Compressed" : "Sparse"), std::string::npos) << istat;
      EXPECT_TRUE(ShellOutput("icat -f ntfs " + image_ + " " + r) == f.data) << f.name;
    }
  }
  RecoverJob job;
  const std::vector<fs::path> got = ScanAndRecover(job);
  for (const HoledFile& f : files_) {
    SCOPED_TRACE(f.name);
    int found = 0;
    for (const fs::path& p : got) {
      if (p.filename() != f.name) continue;
      ++found;
      const std::string back = ReadString(p);
      EXPECT_TRUE(back == f.data) << back.size() << " bytes, want " << f.data.size();
    }
    EXPECT_EQ(found, 1);
  }
  for (const fs::path& p : got) EXPECT_EQ(p.filename().string().find("(damaged)"), std::string::npos) << p;
  EXPECT_EQ(job.filesFailed, 0u);
  EXPECT_EQ(job.filesDamaged, 0u);
}

TEST_F(NtfsHoles, HolesTakeNoRoomOnTheTarget) {
  // Only a target that keeps holes can show it: a file grown by truncation takes no blocks there.
  {
    const fs::path probe = dir_.path() / "probe";
    testsupport::WriteAll(probe, std::string_view());
    fs::resize_file(probe, 16 * kMiB);
    struct stat st;
    ASSERT_EQ(stat(probe.c_str(), &st), 0);
    fs::remove(probe);
    if (st.st_blocks * 512 >= off_t(kMiB)) GTEST_SKIP() << "the test folder's file system keeps no holes";
  }
  RecoverJob job;
  const std::vector<fs::path> got = ScanAndRecover(job);
  int checked = 0;
  for (const fs::path& p : got) {
    for (const HoledFile& f : files_) {
      if (p.filename() != f.name) continue;
      ++checked;
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(UINT64(st.st_size), f.data.size()) << f.name;
      // Three texts of 9000 bytes: a few blocks each, never the 24 MiB of holes between them.
      EXPECT_LT(UINT64(st.st_blocks) * 512, UINT64(kMiB)) << f.name << ": " << st.st_blocks << " blocks";
    }
  }
  EXPECT_EQ(checked, int(files_.size()));
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
