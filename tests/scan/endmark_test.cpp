// Carved files get the size their structure marks: pictures made by ImageMagick, a PDF that a
// Debian package ships (and the same with an incremental update appended), archives and audio
// made by their tools, scattered in random bytes, come back from a whole deep scan byte for byte.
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

// Writes the files at sector-aligned places in random bytes, scans the image and checks that
// each comes back byte for byte at its place.
void ExpectCarvedExactly(const fs::path& dir, const std::vector<std::vector<BYTE>>& files,
                         const std::vector<UINT64>& places) {
  ASSERT_LE(files.size(), places.size());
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
  // The second picture runs across a block boundary and the last file ends the data before
  // more random bytes.
  ExpectCarvedExactly(dir, files, {100, SECTORS_PER_BLOCK - 60, 20000, 26000, 30000, 40000});
}

// A MIDI file of two tracks, with a chunk of another kind between them.
std::vector<BYTE> MidiFile() {
  std::string m("MThd\0\0\0\x06\0\x01\0\x02\x01\xE0", 14);
  const std::string track("\0\x90\x3C\x40\x83\x60\x80\x3C\x40\0\xFF\x2F\0", 13);
  auto chunk = [&](const char* id, const std::string& body) {
    m += id;
    for (int shift = 24; shift >= 0; shift -= 8) m += char((body.size() >> shift) & 0xFF);
    m += body;
  };
  chunk("MTrk", track);
  chunk("XFIH", std::string(40, 'x'));
  chunk("MTrk", track + track);
  return std::vector<BYTE>(m.begin(), m.end());
}

// Archives, audio and JPEG pictures made by their own tools end where their structure says.
TEST_F(EndMarks, CarvedArchivesAudioAndJpegsGetTheirExactSize) {
  if (!Shell("command -v 7z && command -v gcab && command -v ffmpeg"))
    GTEST_SKIP() << "7z, gcab or ffmpeg missing";
  const fs::path payload = dir / "payload.bin";
  ASSERT_TRUE(Shell("head -c 300000 /dev/urandom > " + payload.string() +
                    " && convert -size 300x200 plasma: " + (dir / "p.bmp").string()));
  const fs::path sevenZip = dir / "a.7z", cab = dir / "b.cab", ogg = dir / "c.ogg";
  ASSERT_TRUE(
      Shell("cd " + dir.string() + " && 7z a -bd " + sevenZip.string() + " payload.bin p.bmp >/dev/null"));
  ASSERT_TRUE(Shell("cd " + dir.string() + " && gcab -c " + cab.string() + " payload.bin p.bmp"));
  ASSERT_TRUE(
      Shell("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=3 -c:a libvorbis " + ogg.string()));
  const std::vector<std::vector<BYTE>> files = {Make("-size 400x300 plasma:fractal -quality 90", "a.jpg"),
                                                ReadAll(sevenZip),
                                                ReadAll(cab),
                                                ReadAll(ogg),
                                                MidiFile(),
                                                Make("-size 200x100 gradient:blue-yellow", "b.jpg")};
  for (const auto& f : files) ASSERT_FALSE(f.empty());
  ExpectCarvedExactly(dir, files, {100, SECTORS_PER_BLOCK - 300, 20000, 26000, 30000, 40000});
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
