// Files that libntfs-3g wrote compressed into a folder with the compressed attribute, live and
// deleted: a deep scan of the volume and recovery of everything give each one back as its own
// bytes (as The Sleuth Kit's icat reads them too), in its folder, and so does the preview's read.
// A damaged chunk header makes its unit an unreadable part of the file, by the read-error mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "ntfswipedtestutil.h"
#include "parsefilesystem/ntfscompression.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/founddata.h"
#include "scan/recoverjob.h"
#include "scan/scanrange.h"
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

constexpr size_t kUnitBytes = 16 * 4096;  // 16 clusters of 4 KiB

// Lines of text that compress well but not into a few repeats.
std::string Text(size_t bytes, int seed) {
  std::string s;
  for (int line = 0; s.size() < bytes; ++line)
    s += "line " + std::to_string(line * seed % 9973) + ": the quick brown fox " +
         std::string(size_t(line % 7), 'z') + " jumps over folder " + std::to_string(line / 40) + "\n";
  s.resize(bytes);
  return s;
}

// A 24-bit BMP of coloured squares: a picture whose units compress.
std::string Bitmap(int width, int height) {
  const int row = (width * 3 + 3) & ~3;
  std::string s(size_t(54 + row * height), '\0');
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s[at + size_t(i)] = char(v >> (8 * i));
  };
  s[0] = 'B', s[1] = 'M';
  put(2, uint32_t(s.size()), 4), put(10, 54, 4), put(14, 40, 4), put(18, uint32_t(width), 4);
  put(22, uint32_t(height), 4), put(26, 1, 2), put(28, 24, 2), put(34, uint32_t(row * height), 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t p = size_t(54 + y * row + x * 3);
      s[p] = char(x / 16 * 40), s[p + 1] = char(y / 16 * 30), s[p + 2] = char((x / 32 + y / 32) % 2 * 0xC0);
    }
  return s;
}

struct Written {
  std::string name;  // inside the compressed folder
  std::string data;
  int64_t record = -1;
  bool deleted = false;
};

class NtfsCompressedFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::HaveTool("mkntfs")) return;
    image_ = (dir_.path() / "packed.img").string();
    ASSERT_TRUE(Shell("truncate -s 16M " + image_));
    ASSERT_TRUE(Shell("mkntfs -Q -F -q -c 4096 -L Packed " + image_));
    NtfsBuilder* b = NtfsBuilderOpen(image_.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderMkdir(b, "Packed"), 0);
    ASSERT_EQ(NtfsBuilderCompressFolder(b, "Packed"), 0);
    files_ = {
        {"notes.txt", Text(5 * kUnitBytes + 1234, 7)},  // several compressed units
        {"picture.bmp", Bitmap(200, 150)},
        // A unit of noise kept as it is, then a unit that compresses.
        {"mixed.bin", ntfswiped::Content(3, kUnitBytes) + Text(kUnitBytes + 800, 11)},
        {"holes.bin", ""},  // sparse units, then data
        {"gone.txt", Text(2 * kUnitBytes + 300, 13), -1, true},
        {"gone.bmp", Bitmap(160, 160), -1, true},
    };
    for (Written& w : files_) {
      const std::string path = "Packed/" + w.name;
      ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0) << w.name;
      if (w.name == "holes.bin") {
        const std::string tail = Text(9000, 5);
        ASSERT_EQ(NtfsBuilderWriteAt(b, path.c_str(), 4 * kUnitBytes + 100, tail.data(), tail.size()), 0);
        w.data = std::string(4 * kUnitBytes + 100, '\0') + tail;
      } else {
        ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), w.data.data(), w.data.size()), 0) << w.name;
      }
      w.record = NtfsBuilderRecord(b, path.c_str());
    }
    for (const Written& w : files_) {
      if (w.deleted) {
        ASSERT_EQ(NtfsBuilderDelete(b, ("Packed/" + w.name).c_str()), 0) << w.name;
      }
    }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
  }

  void SetUp() override {
    if (image_.empty()) GTEST_SKIP() << "mkntfs is not installed";
    PrepareParsingScan();
  }
  void TearDown() override { EndParsingScan(); }

  // A deep scan of the image: its end lists the volume in the store.
  void Scan(const std::string& image) {
    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(RunImageDeepScan(image, obs, state, false));
    ASSERT_EQ(state.load(), SCAN_FINISHED);
  }

  // Where the store lists a file of the compressed folder: {source, index}, or {0, 0}.
  static std::pair<DWORD, DWORD> Listed(const std::string& name) {
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    for (DWORD id = 0; id < store.SourceCount(); ++id) {
      PartInfo* part = store.SourceRecord(id);
      if (!part || part->fsCode != FS_NTFS) continue;
      for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part->NextIndex(); ++i) {
        const FileInfo* f = part->GetFile(i);
        if (!f || !f->IsFile() || CString(f->name).ToUtf8() != name) continue;
        const FileInfo* folder = part->GetFile(f->parent);
        if (folder && CString(folder->name).ToUtf8() == "Packed") return {id, i};
      }
    }
    return {0, 0};
  }

  // Everything of the store written under a new folder; the files of the compressed folder found
  // there by name, each with its bytes.
  std::map<std::string, std::string> RecoverAll(RecoverJob& job) {
    const fs::path out = dir_.path() / ("out" + std::to_string(++runs_));
    fs::create_directories(out);
    RecoverAllToFolder(CString::FromUtf8(out.string()), job);
    std::map<std::string, std::string> got;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file() && e.path().parent_path().filename() == "Packed")
        got[e.path().filename().string()] = ReadString(e.path());
    return got;
  }

  static inline testsupport::TempDir dir_{"ntfs-compressed"};
  static inline std::string image_;
  static inline std::vector<Written> files_;
  static inline int runs_ = 0;  // each recovery into a folder of its own
};

TEST_F(NtfsCompressedFiles, ComeBackAsTheirOwnBytesInTheirFolder) {
  // The fixture is what NTFS calls compressed, and icat reads each file as it was written.
  const bool haveIcat = testsupport::HaveTool("icat");
  for (const Written& w : files_) {
    if (!haveIcat) break;
    EXPECT_TRUE(ShellOutput("istat -f ntfs " + image_ + " " + std::to_string(w.record)).find("Compressed") !=
                std::string::npos)
        << w.name;
    EXPECT_TRUE(ShellOutput("icat -f ntfs " + image_ + " " + std::to_string(w.record)) == w.data) << w.name;
  }
  Scan(image_);
  RecoverJob job;
  const auto got = RecoverAll(job);
  for (const Written& w : files_) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(got.count(w.name)) << "not recovered under its name in its folder";
    EXPECT_TRUE(got.at(w.name) == w.data) << got.at(w.name).size() << " bytes, want " << w.data.size();
    // The preview's read: the same bytes.
    const auto [source, index] = Listed(w.name);
    ASSERT_NE(index, 0u);
    std::string preview(w.data.size(), '\x55');
    EXPECT_EQ(ReadFoundFileData(source, index, reinterpret_cast<BYTE*>(preview.data()), preview.size()),
              w.data.size());
    EXPECT_TRUE(preview == w.data);
  }
  for (const auto& [name, data] : got) EXPECT_EQ(name.find("(damaged)"), std::string::npos) << name;
}

TEST_F(NtfsCompressedFiles, ADamagedChunkHeaderIsAnUnreadablePartOfItsFile) {
  // The first chunk header of the second unit of notes.txt, a compressed one, gets signature 7.
  Scan(image_);
  const auto [source, index] = Listed("notes.txt");
  ASSERT_NE(index, 0u);
  RunExtentList extents;
  ASSERT_TRUE(GetFileExtents(source, index, extents));
  ASSERT_EQ(extents.unitSectors, kUnitBytes / 512);
  CompressionUnitWalker walker(extents);
  CompressionUnit unit;
  ASSERT_TRUE(walker.Skip(1) && walker.Next(unit));
  ASSERT_EQ(unit.storage, UnitStorage::Compressed);
  const std::string damaged = (dir_.path() / "damaged.img").string();
  fs::copy_file(image_, damaged, fs::copy_options::overwrite_existing);
  {
    std::fstream f(damaged, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(unit.stored.front().firstSector * 512));
    f.write("\xFF\xFF", 2);
  }
  TearDown();
  SetUp();
  Scan(damaged);
  const std::string& want = files_[0].data;
  {
    const auto [s, i] = Listed("notes.txt");
    std::string preview(want.size(), '\x55');
    EXPECT_EQ(ReadFoundFileData(s, i, reinterpret_cast<BYTE*>(preview.data()), preview.size()), kUnitBytes);
    EXPECT_EQ(preview.compare(0, kUnitBytes, want, 0, kUnitBytes), 0);
  }
  const struct {
    DWORD mode;
    const char* kept;  // the name notes.txt is kept under, or nothing
    size_t size;
  } cases[] = {
      {READERR_CLEAR, nullptr, 0},
      {READERR_KEEP, "notes (damaged).txt", kUnitBytes},
      {READERR_IGNORE, "notes (damaged).txt", want.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    RecoverJob job;
    job.readErrorMode = c.mode;
    const auto got = RecoverAll(job);
    EXPECT_FALSE(got.count("notes.txt"));
    EXPECT_EQ(job.filesFailed, 1u);
    EXPECT_EQ(job.unreadableSectors, c.mode == READERR_IGNORE ? kUnitBytes / 512 : 0u);
    for (const Written& w : files_) {
      if (w.name != "notes.txt") {
        EXPECT_TRUE(got.count(w.name) && got.at(w.name) == w.data) << w.name;
      }
    }
    if (!c.kept) {
      for (const auto& [name, data] : got) EXPECT_EQ(name.rfind("notes", 0), std::string::npos) << name;
      continue;
    }
    ASSERT_TRUE(got.count(c.kept));
    const std::string& kept = got.at(c.kept);
    ASSERT_EQ(kept.size(), c.size);
    // What was read is the file's own bytes; the unit that does not decompress is zeros.
    for (size_t i = 0; i < kept.size(); ++i) {
      const bool lost = i >= kUnitBytes && i < 2 * kUnitBytes;
      ASSERT_EQ(kept[i], lost ? '\0' : want[i]) << i;
    }
  }
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
