// Two NTFS partitions of one disk, each formatted again with another cluster size and written to:
// every earlier volume comes back under its own partition, whether its MFT began where the new
// one begins (4 KiB then 8 KiB clusters) or elsewhere (64 KiB then 4 KiB clusters).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ntfswipedtestutil.h"
#include "parsefilesystem/parsentfs.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using ntfswiped::Content;
using testsupport::Shell;

constexpr UINT64 kPartSectors = 12288;  // 6 MiB each

std::string PathOf(const PartInfo& part, DWORD index) {
  std::string path;
  for (int steps = 0; steps < 64 && index != ROOT_FOLDER_INDEX; ++steps) {
    const FileInfo* f = part.GetFile(index, TRUE);
    if (!f || !f->name) return "?/" + path;
    const std::string name = CString(f->name).ToUtf8();
    path = path.empty() ? name : name + "/" + path;
    index = f->parent;
  }
  return path;
}

struct OldFile {
  std::string content;
  int64_t record = -1;
};

// One partition: its place on the disk, the files of its earlier volume and what the new one
// took of them.
struct Partition {
  std::string tag;  // starts every old file's name, so a listing tells whose it is
  UINT64 start = 0;
  int oldCluster = 0, newCluster = 0;
  std::string vol;
  std::map<std::string, OldFile> old;
  std::map<std::string, int64_t> folders;
  std::string oldImage, newImage;

  const BYTE* OldHead() const { return reinterpret_cast<const BYTE*>(oldImage.data()); }
  // The earlier volume's record is still where its own MFT put it.
  bool RecordIntact(int64_t record) const {
    const size_t recordBytes = NtfsRecordBytes(OldHead());
    const size_t at =
        size_t(Le64(OldHead() + 48)) * OldHead()[13] * Le16(OldHead() + 11) + size_t(record) * recordBytes;
    return at + recordBytes <= newImage.size() &&
           oldImage.compare(at, recordBytes, newImage, at, recordBytes) == 0;
  }
  // Its record, and its bytes when they were in clusters: found at a sector's start, as a file's
  // data begins (the made-up contents of two files may overlap elsewhere).
  bool IntactOnDisk(const OldFile& file) const {
    if (!RecordIntact(file.record)) return false;
    if (file.content.size() < 700) return true;
    for (size_t at = newImage.find(file.content); at != std::string::npos;
         at = newImage.find(file.content, at + 1))
      if (at % 512 == 0) return true;
    return false;
  }
  // Under its folders up to the first whose record is gone: that one is named by its number.
  std::string ExpectedPath(const std::string& path) const {
    std::string out = fs::path(path).filename().string();
    for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
      const int64_t record = folders.at(folder.string());
      if (!RecordIntact(record)) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "Dir%08u", unsigned(record));
        return dir + ("/" + out);
      }
      out = folder.filename().string() + "/" + out;
    }
    return out;
  }
};

class NtfsPartitionsFormattedAgain : public ntfswiped::WipedNtfsTest {
 protected:
  NtfsPartitionsFormattedAgain() : WipedNtfsTest("ntfsformattedparts") {}

  // Folders of files, small ones held in their records and larger ones in clusters, and a
  // folder of pictures large enough for an index block of its own.
  void WriteOld(Partition& p, int seed) {
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kPartSectors * 512) + " " + p.vol));
    ASSERT_TRUE(Shell("mkntfs -F -q -Q -c " + std::to_string(p.oldCluster) + " -L OLD " + p.vol));
    NtfsBuilder* b = NtfsBuilderOpen(p.vol.c_str());
    ASSERT_NE(b, nullptr);
    auto add = [&](const std::string& path, const std::string& data) {
      ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0) << path;
      ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0) << path;
      p.old[path] = {data, NtfsBuilderRecord(b, path.c_str())};
    };
    // Made first, so the new volume's records take their numbers again.
    for (int e = 0; e < 4; ++e)
      add(p.tag + "-early" + std::to_string(e) + ".bin", Content(seed + 50 + e, 200 + e));
    for (const char* d : {"Docs", "Docs/Deep", "Music", "Album"}) {
      ASSERT_EQ(NtfsBuilderMkdir(b, d), 0) << d;
      p.folders[d] = NtfsBuilderRecord(b, d);
    }
    int k = 0;
    for (const char* d : {"Docs", "Docs/Deep", "Music", ""})
      for (size_t size : {300, 600, 5000, 70000}) {
        const std::string name = p.tag + "-old" + std::to_string(k) + ".bin";
        add(std::string(d) + (*d ? "/" : "") + name, Content(seed + k, size + seed / 100 + k));
        ++k;
      }
    for (int j = 1; j <= 12; ++j) {
      char frame[16];
      std::snprintf(frame, sizeof frame, "p%02d.jpg", j + (seed ? 12 : 0));
      add("Album/" + p.tag + "-holiday-picture-with-a-long-name-" + std::to_string(j) + ".jpg",
          testsupport::ReadString(dir_ / frame));
    }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
  }

  // The second format, and new files: one large enough to take some of the old files' clusters.
  void FormatAgain(Partition& p, int seed) {
    p.oldImage = testsupport::ReadString(p.vol);
    ASSERT_TRUE(Shell("mkntfs -F -q -Q -c " + std::to_string(p.newCluster) + " -L NEW " + p.vol));
    NtfsBuilder* b = NtfsBuilderOpen(p.vol.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderMkdir(b, "Fresh"), 0);
    for (const auto& [path, size] :
         {std::pair{"new0.bin", 400000}, {"new1.txt", 120}, {"Fresh/new2.txt", 90}}) {
      const std::string data = Content(900 + seed + size, size_t(size));
      ASSERT_EQ(NtfsBuilderCreate(b, path), 0);
      ASSERT_EQ(NtfsBuilderAppend(b, path, data.data(), data.size()), 0);
    }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    p.newImage = testsupport::ReadString(p.vol);
    ASSERT_TRUE(Shell("dd if=" + p.vol + " of=" + img_ + " bs=512 seek=" + std::to_string(p.start) +
                      " conv=notrunc status=none"));
  }

  void MakeDisk() {
    ASSERT_TRUE(Shell("ffmpeg -v quiet -y -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 24 -q:v 3 " +
                      (dir_ / "p%02d.jpg").string()));
    auto part = [](const char* tag, UINT64 start, int oldCluster, int newCluster) {
      Partition p;
      p.tag = tag;
      p.start = start;
      p.oldCluster = oldCluster;
      p.newCluster = newCluster;
      return p;
    };
    parts_ = {part("first", 2048, 4096, 8192), part("second", 2048 + kPartSectors, 65536, 4096)};
    ASSERT_TRUE(Shell("truncate -s " + std::to_string((2048 + 2 * kPartSectors + 64) * 512) + " " + img_));
    ASSERT_TRUE(Shell("printf 'start=2048, size=" + std::to_string(kPartSectors) +
                      ", type=7\\nstart=" + std::to_string(2048 + kPartSectors) +
                      ", size=" + std::to_string(kPartSectors) + ", type=7\\n' | sfdisk -q " + img_));
    for (size_t i = 0; i < parts_.size(); ++i) {
      parts_[i].vol = (dir_ / ("part" + std::to_string(i) + ".img")).string();
      WriteOld(parts_[i], int(i) * 1000);
      ASSERT_FALSE(HasFatalFailure());
    }
    for (size_t i = 0; i < parts_.size(); ++i) {
      FormatAgain(parts_[i], int(i) * 1000);
      ASSERT_FALSE(HasFatalFailure());
    }
  }

  // Scans the disk and checks what each partition's earlier volume lists and gives back.
  void CheckEarlierVolumes();

  std::vector<Partition> parts_;
};

// Each partition's old files whose record and bytes survive come back, byte for byte and once,
// under that partition's "Before format" volume with their folders, small resident ones too;
// none is listed under the other partition, and nothing fails to be recovered.
TEST_F(NtfsPartitionsFormattedAgain, EachEarlierVolumeComesBackUnderItsOwnPartition) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("ffmpeg"))
    GTEST_SKIP() << "sfdisk or ffmpeg is not installed";
  MakeDisk();
  ASSERT_FALSE(HasFatalFailure());
  CheckEarlierVolumes();
}

// The earlier volume whose MFT began elsewhere with its own record 0's run list emptied (the
// attribute's mapping pairs zeroed): its found records, placed by their own numbers from that
// record on, give it back all the same.
TEST_F(NtfsPartitionsFormattedAgain, AnEarlierVolumeWhoseMftRunListIsEmptiedComesBack) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("ffmpeg"))
    GTEST_SKIP() << "sfdisk or ffmpeg is not installed";
  MakeDisk();
  ASSERT_FALSE(HasFatalFailure());
  const Partition& p = parts_[1];
  ASSERT_TRUE(p.RecordIntact(0)) << "the earlier record 0 is the new volume's";
  const UINT64 at = p.start * 512 + Le64(p.OldHead() + 48) * p.OldHead()[13] * Le16(p.OldHead() + 11);
  std::string record = p.newImage.substr(at - p.start * 512, 1024);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(record.data());
  const size_t data = FindAttribute(bytes, 0x80);
  ASSERT_NE(data, 0u);
  ASSERT_NE(bytes[data + 8], 0) << "a resident $DATA";
  const size_t runs = data + Le16(bytes + data + 32), end = data + Le32(bytes + data + 4);
  ASSERT_LT(runs, end);
  ASSERT_TRUE(Shell("dd if=/dev/zero of=" + img_ + " bs=1 seek=" + std::to_string(at + runs) +
                    " count=" + std::to_string(end - runs) + " conv=notrunc status=none"));
  CheckEarlierVolumes();
}

void NtfsPartitionsFormattedAgain::CheckEarlierVolumes() {
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ScanImageFile(img_, MODE_DEEP, state));
  // The user's files each NTFS source lists, by the partition it starts in: by path under the
  // earlier volumes, by name under any source.
  std::vector<std::map<std::string, int>> earlier(parts_.size());
  std::vector<std::set<std::string>> names(parts_.size());
  FileStore& store = TheFileStore();
  for (DWORD id = 0; id < store.SourceCount(); ++id) {
    const PartInfo* p = store.SourceRecord(id);
    if (!p || p->fsCode != FS_NTFS) continue;
    for (size_t i = 0; i < parts_.size(); ++i) {
      if (p->firstSector < parts_[i].start || p->firstSector >= parts_[i].start + kPartSectors) continue;
      for (DWORD k = ROOT_FOLDER_INDEX + 1; k < p->NextIndex(); ++k) {
        const FileInfo* f = p->GetFile(k, TRUE);
        if (!f || !f->name || f->name[0] == u'$' || f->IsFolder()) continue;
        const std::string name = CString(f->name).ToUtf8();
        names[i].insert(name);
        if (p->label == GetLangText(u"NfEarlierVolume")) ++earlier[i][PathOf(*p, k)];
        if (p->label == CString(u"NEW"))
          EXPECT_NE(name.rfind(parts_[i].tag + "-", 0), 0u) << name << " is live";
      }
    }
  }
  const DWORD failed = Recover();
  for (size_t i = 0; i < parts_.size(); ++i) {
    const Partition& p = parts_[i];
    SCOPED_TRACE(p.tag);
    size_t intact = 0, resident = 0;
    for (const auto& [path, file] : p.old) {
      if (!p.IntactOnDisk(file)) continue;
      ++intact;
      resident += file.content.size() < 700;
      const std::string expected = p.ExpectedPath(path);
      // Listed once with its earlier volume (its existing and deleted halves are one volume).
      int listed = 0;
      for (const auto& [where, n] : earlier[i])
        if (where == expected || (where.size() > expected.size() && where.ends_with("/" + expected)))
          listed += n;
      EXPECT_EQ(listed, 1) << expected;
      EXPECT_TRUE(Recovered(expected, file.content)) << expected;
    }
    EXPECT_GE(intact, 8u) << "the fixture left few old files in place";
    EXPECT_GT(resident, 0u) << "the fixture left no small file held in its record";
    for (const std::string& name : names[i])
      EXPECT_TRUE(name.rfind(parts_[1 - i].tag + "-", 0) != 0) << name << " is listed under " << p.tag;
  }
  EXPECT_EQ(failed, 0u);
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
