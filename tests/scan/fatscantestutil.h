// A FAT or exFAT image made by the tools in a test folder, scanned whole and every listed file
// recovered, then compared by SHA-256 with the files put in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fatscan {

namespace fs = std::filesystem;
using testsupport::Shell;
using testsupport::ShellOutput;

struct Recovered {
  std::string path;
  std::string sha;
};

class FatScanTest : public ::testing::Test {
 protected:
  explicit FatScanTest(const char* name) : folder_(name) {}
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mformat", "mcopy", "mdel", "mmd", "sfdisk", "sha256sum"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    PrepareParsingScan();
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
  }
  void TearDown() override { Forget(); }
  void Forget() {
    EndParsingScan();
    testsupport::CurrentRun().knownPartStarts.clear();
  }
  // Runs a bash script in the test folder; the first failing command fails it.
  bool Run(const std::string& script) {
    std::ofstream(d_ + "/step.sh") << "set -e\n" << script << "\n";
    return Shell("cd '" + d_ + "' && bash step.sh");
  }
  // A deep scan of the image with its end of scan, then every listed file written under out/.
  std::vector<Recovered> ScanAndRecover(const std::string& image, DWORD readErrors = READERR_DEFAULT,
                                        RecoverJob* result = nullptr) {
    Forget();
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    EXPECT_TRUE(RunImageDeepScan(d_ + "/" + image, obs, state));
    RecoverJob job;
    job.readErrorMode = readErrors;
    RecoverAllToFolder(CString::FromUtf8((dir_ / "out").string()), job);
    if (result) *result = job;
    std::vector<Recovered> out;
    std::istringstream lines(
        ShellOutput("find '" + (dir_ / "out").string() + "' -type f -print0 | xargs -0 -r sha256sum"));
    for (std::string l; std::getline(lines, l);)
      if (l.size() > 66) out.push_back({l.substr(66), l.substr(0, 64)});
    return out;
  }
  // SHA-256 of every file of a folder, by name.
  std::vector<std::pair<std::string, std::string>> Sources(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(ShellOutput("cd '" + d_ + "/" + folder + "' && sha256sum *"));
    for (std::string l; std::getline(lines, l);)
      if (l.size() > 66) out.emplace_back(l.substr(66), l.substr(0, 64));
    return out;
  }
  static size_t Copies(const std::vector<Recovered>& tree, const std::string& sha) {
    return size_t(std::count_if(tree.begin(), tree.end(), [&](const Recovered& r) { return r.sha == sha; }));
  }
  // Patches little-endian 32-bit (or 16-bit) values into the image.
  void Put32(const std::string& image, UINT64 offset, DWORD value, std::streamsize width = 4) {
    std::fstream io(d_ + "/" + image, std::ios::in | std::ios::out | std::ios::binary);
    const char b[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    io.seekp(std::streamoff(offset));
    io.write(b, width);
  }
  std::vector<BYTE> Sector(const std::string& image, UINT64 offset) {
    std::ifstream in(d_ + "/" + image, std::ios::binary);
    std::vector<BYTE> s(512);
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char*>(s.data()), 512);
    return s;
  }
  // The clusters of a file of the image as mtools lists them: "<3-8><21-30>" gives two ranges.
  std::vector<std::pair<DWORD, DWORD>> Ranges(const std::string& image, const std::string& file) {
    std::vector<std::pair<DWORD, DWORD>> out;
    const std::string text = ShellOutput("cd '" + d_ + "' && mshowfat -i " + image + " ::/" + file);
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
      const DWORD from = DWORD(std::stoul(text.substr(at + 1)));
      const size_t dash = text.find_first_of("->", at + 1);
      const DWORD to = text[dash] == '-' ? DWORD(std::stoul(text.substr(dash + 1))) : from;
      out.emplace_back(from, to);
    }
    return out;
  }
  // The recovered file whose path ends with /name, outside the deleted files' volume.
  static const Recovered* Named(const std::vector<Recovered>& tree, const std::string& name) {
    for (const Recovered& r : tree)
      if (r.path.size() > name.size() + 1 &&
          r.path.compare(r.path.size() - name.size() - 1, std::string::npos, "/" + name) == 0 &&
          r.path.find("/Deleted ") == std::string::npos)
        return &r;
    return nullptr;
  }
  testsupport::TempDir folder_;
  fs::path dir_ = folder_.path();
  std::string d_ = dir_.string();
};

}  // namespace fatscan
