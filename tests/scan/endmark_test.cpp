// Carved PNG, GIF and PDF files get the size their structure marks: pictures made by ImageMagick
// and a PDF that a Debian package ships (and the same with an incremental update appended),
// scattered in random bytes, come back from a whole deep scan byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "mtstestutil.h"
#include "scan/deepscan.h"
#include "scan/endmarkvalidators.h"
#include "scan/founddata.h"
#include "scan/scaninstall.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/storetestutil.h"

namespace {

using namespace mtstest;
namespace fs = std::filesystem;

constexpr const char* kDebianPdf = "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf";

class EndMarks : public testing::Test {
 protected:
  void SetUp() override {
    if (!Shell("command -v convert")) GTEST_SKIP() << "ImageMagick is missing";
    storetest::LoadConfig();
    InitFileTypeTable();
    dir = fs::temp_directory_path() / ("endmarks-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    fs::remove_all(dir);
  }
  std::vector<BYTE> Make(const std::string& args, const std::string& name) {
    const fs::path out = dir / name;
    if (!Shell("convert " + args + " " + out.string())) return {};
    return ReadAll(out);
  }
  fs::path dir;
};

// Carved files of the found-files source by their first sector: their bytes as the store reads them.
std::map<UINT64, std::vector<BYTE>> CarvedFiles() {
  std::map<UINT64, std::vector<BYTE>> out;
  FileStore& store = TheFileStore();
  const PartInfo* found = store.SourceRecord(FOUND_FILES_SOURCE);
  if (!found) return out;
  for (DWORD i = FIRST_FOUND_FILE_INDEX; i < found->NextIndex(); ++i) {
    const FileInfo* f = found->GetFile(i);
    if (!f || f->IsFolder()) continue;
    std::vector<BYTE> data(size_t(f->size));
    EXPECT_EQ(ReadFoundFileData(FOUND_FILES_SOURCE, i, data.data(), data.size()), f->size);
    out[f->firstLba] = std::move(data);
  }
  return out;
}

TEST_F(EndMarks, CarvedPicturesAndPdfsGetTheirExactSize) {
  std::vector<std::vector<BYTE>> files = {
      Make("-size 160x120 plasma:fractal", "a.png"), Make("-size 90x70 gradient:red-blue", "b.png"),
      Make("-size 120x80 plasma:", "c.gif"), Make("-size 64x64 pattern:checkerboard", "d.gif")};
  for (const auto& f : files) ASSERT_FALSE(f.empty());
  if (fs::exists(kDebianPdf)) {
    std::vector<BYTE> pdf = ReadAll(kDebianPdf);
    files.push_back(pdf);
    // An incremental update: a second "%%EOF" that ends the file.
    const std::string update = "\n4 0 obj\n<< >>\nendobj\ntrailer\n<< >>\n%%EOF\n";
    pdf.insert(pdf.end(), update.begin(), update.end());
    files.push_back(pdf);
  }
  // Sector-aligned places in random bytes; the second picture runs across a block boundary
  // and the last file ends the data before more random bytes.
  const UINT64 places[] = {100, SECTORS_PER_BLOCK - 60, 20000, 26000, 30000, 40000};
  std::mt19937_64 rng(44);
  std::vector<BYTE> image(size_t(3) * SCAN_BLOCK_BYTES);
  for (size_t i = 0; i < image.size(); i += 8) {
    const UINT64 r = rng();
    std::memcpy(image.data() + i, &r, 8);
  }
  for (size_t k = 0; k < files.size(); ++k)
    std::memcpy(image.data() + places[k] * 512, files[k].data(), files[k].size());
  const std::string img = (dir / "noise.img").string();
  std::ofstream(img, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  InstallEngineHooks();
  RecoveryMode = MODE_DEEP;
  VideoScanKind = VIDEOSCAN_NONE;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ScanImageFile(img, MODE_DEEP, state));
  ASSERT_EQ(state.load(), SCAN_FINISHED);
  const auto carved = CarvedFiles();
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(k);
    auto it = carved.find(places[k]);
    ASSERT_NE(it, carved.end()) << "not carved: file " << k << " of " << files.size() << ", " << carved.size()
                                << " carved";
    EXPECT_EQ(it->second.size(), files[k].size());
    EXPECT_TRUE(it->second == files[k]);
  }
}

// The walks refuse what only looks like the start of such a file.
TEST(EndMarkWalks, DamagedStructuresAreRefused) {
  std::vector<BYTE> block(SCAN_BLOCK_BYTES, 0);
  const CarveView v = CarveView::OneBlock(block.data(), 0);
  auto run = [&](DWORD (*fn)(Candidate&, const CarveView&), const std::string& bytes) {
    std::fill(block.begin(), block.end(), 0);
    std::memcpy(block.data(), bytes.data(), bytes.size());
    Candidate c;
    return fn(c, v);
  };
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8);
  EXPECT_EQ(run(ValidPngFile, png + std::string("\0\0\0\x0DIHDX", 8)), VALID_FAILED);
  EXPECT_EQ(
      run(ValidPngFile, png + std::string("\0\0\0\x0DIHDR", 8) + std::string(17, 'a') + "\x01\x02\x03\x04"),
      VALID_FAILED);  // a chunk type that is no name
  EXPECT_EQ(run(ValidGifFile, std::string("GIF89a\x10\0\x10\0\0\0\0\x7F", 14)), VALID_FAILED);
  Candidate ok;
  std::fill(block.begin(), block.end(), 0);
  const std::string gif("GIF89a\x01\0\x01\0\0\0\0\x2C\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0\x3B", 29);
  std::memcpy(block.data(), gif.data(), gif.size());
  EXPECT_EQ(ValidGifFile(ok, v), VALID_OK);
  EXPECT_EQ(ok.size, gif.size());
}

}  // namespace
