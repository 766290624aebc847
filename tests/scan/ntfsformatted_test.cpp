// An NTFS volume formatted again with the same geometry (mkntfs -Q) and given a few new files:
// the old records left past the new MFT's data size are never files of the new volume, and those
// that survive come back as the earlier volume's deleted files under their names and folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ntfswipedtestutil.h"
#include "parsefilesystem/parsentfs.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using ntfswiped::Content;
using testsupport::Shell;
using testsupport::ShellOutput;

constexpr UINT64 kVolumeStart = 2048;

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

// The user's files (not the system's) of a source, by path, with whether each is deleted.
std::map<std::string, bool> UserFiles(const PartInfo& part) {
  std::map<std::string, bool> out;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i) {
    const FileInfo* f = part.GetFile(i, TRUE);
    if (!f || !f->name || f->name[0] == u'$' || f->IsFolder()) continue;
    out[PathOf(part, i)] = f->Kind() == KIND_DELETED_FILE;
  }
  return out;
}

class NtfsFormattedAgain : public ntfswiped::WipedNtfsTest {
 protected:
  NtfsFormattedAgain() : WipedNtfsTest("ntfsformatted") {}

  struct OldFile {
    std::string content;
    int64_t record = -1;
  };

  // Folders of files, resident and not, two of them deleted; then the same volume formatted
  // again and three new files (resident, so no old cluster is written) and a new folder.
  // sectors: mkntfs's sector-size option, or empty for its 512-byte default; the clusters of the
  // earlier and the new volume in bytes.
  void MakeVolumes(const std::string& sectors = "", int oldCluster = 4096, int newCluster = 4096) {
    old_.clear(), new_.clear(), reused_.clear(), folders_.clear();
    fs::remove(vol_), fs::remove(img_);
    ASSERT_TRUE(Shell("truncate -s 24M " + vol_));
    ASSERT_TRUE(
        Shell("mkntfs -F -q -Q -c " + std::to_string(oldCluster) + " " + sectors + " -L OLDVOL " + vol_));
    NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
    ASSERT_NE(b, nullptr);
    // Made first, so the new volume's records take their numbers again: the folder's files go to
    // the lost-files folder, the files are gone with their records.
    ASSERT_EQ(NtfsBuilderMkdir(b, "Gone"), 0);
    goneFolder_ = folders_["Gone"] = NtfsBuilderRecord(b, "Gone");
    auto add = [&](const std::string& path, const std::string& data) {
      ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
      ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
      old_[path] = {data, NtfsBuilderRecord(b, path.c_str())};
    };
    for (int k = 0; k < 3; ++k) add("early" + std::to_string(k) + ".bin", Content(50 + k, 400));
    for (const char* d : {"Docs", "Docs/Deep", "Music"}) {
      ASSERT_EQ(NtfsBuilderMkdir(b, d), 0) << d;
      folders_[d] = NtfsBuilderRecord(b, d);
    }
    add("Gone/inner.bin", Content(60, 800));
    int k = 0;
    for (const char* d : {"Docs", "Docs/Deep", "Music", ""}) {
      for (size_t size : {300, 600, 5000, 70000}) {
        const std::string path = std::string(d) + (*d ? "/" : "") + "old" + std::to_string(k) + ".bin";
        add(path, Content(k++, size));
        ASSERT_FALSE(HasFatalFailure());
      }
    }
    for (const char* gone : {"Docs/old1.bin", "Music/old10.bin"}) ASSERT_EQ(NtfsBuilderDelete(b, gone), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    oldImage_ = testsupport::ReadString(vol_);
    ASSERT_TRUE(
        Shell("mkntfs -F -q -Q -c " + std::to_string(newCluster) + " " + sectors + " -L NEWVOL " + vol_));
    b = NtfsBuilderOpen(vol_.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderMkdir(b, "Fresh"), 0);
    for (const char* path : {"new0.txt", "new1.txt", "Fresh/new2.txt"}) {
      const std::string data = Content(100 + int(new_.size()), 120);
      ASSERT_EQ(NtfsBuilderCreate(b, path), 0);
      ASSERT_EQ(NtfsBuilderAppend(b, path, data.data(), data.size()), 0);
      new_[path] = data;
      reused_.insert(NtfsBuilderRecord(b, path));
    }
    reused_.insert(NtfsBuilderRecord(b, "Fresh"));
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    ASSERT_TRUE(reused_.count(goneFolder_)) << "the fixture's folder record is not used again";
    newImage_ = testsupport::ReadString(vol_);
    PlaceInImage();
  }
  // The old file's bytes are still on the volume: its record where the earlier MFT put it, and
  // for data held in clusters, those bytes too (found anywhere: a new system file may lie on
  // them, and another cluster size moves the new volume's own).
  bool IntactOnDisk(const OldFile& file) const {
    return RecordIntact(file.record) && (file.content.size() < NtfsRecordBytes(OldHead()) / 2 ||
                                         newImage_.find(file.content) != std::string::npos);
  }
  // The earlier volume's record is still where its MFT put it.
  bool RecordIntact(int64_t record) const {
    const size_t recordBytes = NtfsRecordBytes(OldHead());
    const size_t at =
        size_t(Le64(OldHead() + 48)) * OldHead()[13] * Le16(OldHead() + 11) + size_t(record) * recordBytes;
    return at + recordBytes <= newImage_.size() &&
           oldImage_.compare(at, recordBytes, newImage_, at, recordBytes) == 0;
  }
  const BYTE* OldHead() const { return reinterpret_cast<const BYTE*>(oldImage_.data()); }
  // Where an old file is listed: under its folders up to the first whose record is gone, which is
  // then the lost-files folder named by its record number.
  std::string ExpectedPath(const std::string& path) const {
    std::string out = fs::path(path).filename().string();
    for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
      const int64_t record = folders_.at(folder.string());
      if (reused_.count(record) || !RecordIntact(record)) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "Dir%08u", unsigned(record));
        return dir + ("/" + out);
      }
      out = folder.filename().string() + "/" + out;
    }
    return out;
  }
  // The volume inside the disk image, kVolumeStart sectors in.
  void PlaceInImage() {
    const UINT64 volSectors = fs::file_size(vol_) / 512;
    ASSERT_TRUE(Shell("truncate -s " + std::to_string((kVolumeStart + volSectors + 64) * 512) + " " + img_));
    ASSERT_TRUE(Shell("dd if=" + vol_ + " of=" + img_ + " bs=512 seek=" + std::to_string(kVolumeStart) +
                      " conv=notrunc status=none"));
  }

  // Formats the volume again, with one small file on it, and deep-scans it inside the image.
  void FormatAgainAndScan() {
    ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L NEWVOL " + vol_));
    NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderCreate(b, "new.txt"), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, "new.txt", "fresh", 5), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    PlaceInImage();
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(ScanImageFile(img_, MODE_DEEP, state));
  }

  // Scans the volumes MakeVolumes(sectors, oldCluster, newCluster) made in each mode and checks
  // what each lists.
  void CheckOldRecords(const std::string& sectors, int oldCluster = 4096, int newCluster = 4096);

  std::map<std::string, OldFile> old_;
  std::map<std::string, std::string> new_;
  std::set<int64_t> reused_;  // record numbers the new volume uses again
  int64_t goneFolder_ = -1;
  std::map<std::string, int64_t> folders_;  // the old volume's folders' records
  std::string oldImage_, newImage_;         // the volume before the second format, and as scanned
};

// The user's files of every NTFS source but the live volume, by path: how often each is listed,
// and whether every listing is a deleted one.
struct OtherListings {
  std::map<std::string, int> count;
  std::map<std::string, bool> deleted;
  // The listing whose path ends with suffix after a folder break, or nullptr.
  const std::string* Find(const std::string& suffix) const {
    for (const auto& [path, n] : count)
      if (path == suffix || (path.size() > suffix.size() &&
                             path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                             path[path.size() - suffix.size() - 1] == '/'))
        return &path;
    return nullptr;
  }
};

// Records the volume's MFT holds by its data size (record 0's $DATA).
UINT64 MftRecords(const std::string& vol) {
  const std::string image = testsupport::ReadString(vol);
  const BYTE* head = reinterpret_cast<const BYTE*>(image.data());
  const size_t recordBytes = NtfsRecordBytes(head);
  const size_t at = size_t(Le64(head + 48)) * head[13] * Le16(head + 11);
  std::vector<BYTE> record(image.begin() + at, image.begin() + at + recordBytes);
  ApplyMftFixup(record.data(), recordBytes);
  const size_t data = FindAttribute(record.data(), 0x80, 0, recordBytes);
  return data ? Le64(record.data() + data + 48) / recordBytes : 0;
}

std::set<std::string> FlsExisting(const std::string& image, UINT64 offset) {
  std::set<std::string> out;
  const std::string listing = ShellOutput("fls -r -p -u -F -o " + std::to_string(offset) + " " + image);
  for (size_t pos = 0; pos < listing.size();) {
    const size_t nl = std::min(listing.find('\n', pos), listing.size());
    const std::string line = listing.substr(pos, nl - pos);
    pos = nl + 1;
    const size_t tab = line.find('\t');
    if (tab != std::string::npos && line[tab + 1] != '$') out.insert(line.substr(tab + 1));
  }
  return out;
}

// Scanned as a disk image holding the volume (deep scan) and as the volume itself (formatted and
// deleted-files recovery): the live volume lists exactly the new files, as The Sleuth Kit does;
// the old files whose records survive come back deleted, once, under their folders (or in the
// lost-files folder when the folder's record is the new volume's now) with their bytes, resident
// ones too. Volumes of 2048- and 4096-byte sectors, whose records are that size, the same.
TEST_F(NtfsFormattedAgain, OldRecordsAreTheEarlierVolumesDeletedFilesNeverLiveOnes) {
  for (const char* sectors : {"", "-s 2048", "-s 4096"}) {
    SCOPED_TRACE(sectors);
    CheckOldRecords(sectors);
    if (HasFatalFailure()) return;
  }
}

// The earlier volume had another cluster size than the new one, either way round: its files are
// read with its own, so each whose bytes are still on the volume comes back exact, never one of
// the new volume's cluster size (nothing, or wrong bytes under its name).
TEST_F(NtfsFormattedAgain, AnEarlierVolumeOfAnotherClusterSizeIsReadWithItsOwn) {
  for (const auto& [oldCluster, newCluster] : {std::pair{4096, 8192}, std::pair{8192, 4096}}) {
    SCOPED_TRACE(std::to_string(oldCluster) + " then " + std::to_string(newCluster));
    CheckOldRecords("", oldCluster, newCluster);
    if (HasFatalFailure()) return;
  }
}

void NtfsFormattedAgain::CheckOldRecords(const std::string& sectors, int oldCluster, int newCluster) {
  MakeVolumes(sectors, oldCluster, newCluster);
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    std::string image;
    UINT64 start;
    int mode;
  };
  for (const Case& c :
       {Case{img_, kVolumeStart, MODE_DEEP}, Case{vol_, 0, MODE_FORMATTED}, Case{vol_, 0, MODE_DELETED}}) {
    SCOPED_TRACE(c.image + " mode " + std::to_string(c.mode));
    TheFileStore().Reset(nullptr, FALSE);
    ReleaseAllSectorInfo();
    ScanObserver obs;
    InstallObserver(obs);
    ScanState state{SCAN_RUNNING};
    // The parameters of the mode; the end of scan of a job of no particular mode, which lists
    // the live volume beside the old records in every case.
    auto job = ImageScanJob(c.image, c.mode);
    job->mode = MODE_NONE;
    ASSERT_TRUE(RunScanJobFrom(job, state));
    const PartInfo* live = nullptr;
    OtherListings others;
    FileStore& store = TheFileStore();
    for (DWORD id = 0; id < store.SourceCount(); ++id) {
      const PartInfo* p = store.SourceRecord(id);
      if (!p || p->fsCode != FS_NTFS) continue;
      if (!live && p->label == CString(u"NEWVOL") && p->firstSector == c.start) {
        live = p;
        continue;
      }
      for (const auto& [path, deleted] : UserFiles(*p)) {
        ++others.count[path];
        others.deleted.emplace(path, true).first->second &= deleted;
      }
    }
    ASSERT_NE(live, nullptr);
    std::set<std::string> existing;
    for (const auto& [path, deleted] : UserFiles(*live))
      if (!deleted) existing.insert(path);
    EXPECT_EQ(existing, (std::set<std::string>{"new0.txt", "new1.txt", "Fresh/new2.txt"}));
    if (testsupport::HaveTool("fls")) {
      EXPECT_EQ(existing, FlsExisting(c.image, c.start));
    }
    size_t intact = 0;
    for (const auto& [path, file] : old_) {
      const std::string* listed = others.Find(ExpectedPath(path));
      if (reused_.count(file.record)) {
        EXPECT_EQ(listed, nullptr) << path << ": record " << file.record << " is the new volume's";
        continue;
      }
      if (!IntactOnDisk(file)) continue;
      ++intact;
      ASSERT_NE(listed, nullptr) << path;
      EXPECT_EQ(others.count[*listed], 1) << *listed;
      EXPECT_TRUE(others.deleted[*listed]) << *listed;
    }
    EXPECT_GE(intact, old_.size() / 2) << "the fixture left few old files in place";
    Recover();
    for (const auto& [path, data] : new_) EXPECT_TRUE(Recovered(path, data)) << path;
    for (const auto& [path, file] : old_)
      if (!reused_.count(file.record) && IntactOnDisk(file)) {
        EXPECT_TRUE(Recovered(ExpectedPath(path), file.content)) << path;
      }
    // Nothing is written under an old file's name with other bytes, marked damaged or not.
    for (const auto& [where, data] : recovered_) {
      const std::string name = fs::path(where).stem().string();
      for (const auto& [path, file] : old_) {
        const std::string stem = fs::path(path).stem().string();
        if (name == stem || name.rfind(stem + " (", 0) == 0) EXPECT_TRUE(data == file.content) << where;
      }
    }
  }
}

// A folder of many files has index blocks of its own, which the scan finds beside the old file
// records: a file reached both ways is one file, recovered once.
TEST_F(NtfsFormattedAgain, AnOldFileReachedThroughItsFolderIndexAndItsRecordIsRecoveredOnce) {
  ASSERT_TRUE(Shell("truncate -s 24M " + vol_));
  ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L OLDVOL " + vol_));
  NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(NtfsBuilderMkdir(b, "Many"), 0);
  std::map<std::string, std::string> old;
  for (int k = 0; k < 200; ++k) {
    const std::string path = "Many/photo-with-a-longer-name-" + std::to_string(k) + ".jpg";
    const std::string data = Content(200 + k, 6000 + 10 * k);
    ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
    old[path] = data;
  }
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  FormatAgainAndScan();
  ASSERT_FALSE(HasFatalFailure());
  Recover();
  // The few records the new volume took again are gone; every other file comes back once.
  size_t once = 0;
  for (const auto& [path, data] : old) {
    size_t copies = 0;
    for (const auto& [where, bytes] : recovered_) copies += bytes == data;
    EXPECT_LE(copies, 1u) << path;
    once += copies == 1;
  }
  EXPECT_GE(once, old.size() - 8);
  // Nor is any listed twice, with or without its data.
  std::map<std::string, int> listed;
  FileStore& store = TheFileStore();
  for (DWORD id = 0; id < store.SourceCount(); ++id) {
    const PartInfo* p = store.SourceRecord(id);
    if (!p || p->fsCode != FS_NTFS) continue;
    for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p->NextIndex(); ++i)
      if (const FileInfo* f = p->GetFile(i, TRUE); f && f->name && f->IsFile() && f->index == i)
        ++listed[CString(f->name).ToUtf8()];
  }
  for (const auto& [path, data] : old) {
    const std::string name = path.substr(path.find('/') + 1);
    EXPECT_LE(listed[name], 1) << name;
  }
}

// Folders of pictures, each large enough for index blocks, formatted again seconds after they
// were written (same geometry) and three new files written over their clusters: the old records
// past the new MFT, the old folders' index blocks and the carved pictures name the same files.
// Each old file is listed once, however the scan reached it, and none comes back with a live
// file's bytes.
TEST_F(NtfsFormattedAgain, AnOldFileIsListedOnceAndNeverWithALiveFilesBytes) {
  if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // Real pictures, each frame of its own size, so the carved ones give index entries their data.
  ASSERT_TRUE(Shell("ffmpeg -v quiet -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -q:v 3 " +
                    (dir_ / "p%02d.jpg").string()));
  ASSERT_TRUE(Shell("truncate -s 24M " + vol_));
  ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L OLDVOL " + vol_));
  NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
  ASSERT_NE(b, nullptr);
  std::map<std::string, std::string> old;  // file name -> bytes
  int64_t lastOld = 0;
  for (const char* d : {"Album", "Trips"}) {
    ASSERT_EQ(NtfsBuilderMkdir(b, d), 0);
    for (int k = 0; k < 25; ++k) {
      const std::string name = std::string(d) + "-holiday-picture-" + std::to_string(k) + ".jpg";
      char frame[16];
      std::snprintf(frame, sizeof frame, "p%02d.jpg", int(old.size()) + 1);
      const std::string path = std::string(d) + "/" + name, data = testsupport::ReadString(dir_ / frame);
      ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
      ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
      old[name] = data;
      lastOld = std::max(lastOld, NtfsBuilderRecord(b, path.c_str()));
    }
  }
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L NEWVOL " + vol_));
  b = NtfsBuilderOpen(vol_.c_str());
  ASSERT_NE(b, nullptr);
  for (int k = 0; k < 3; ++k) {
    const std::string path = "new" + std::to_string(k) + ".bin", data = Content(400 + k, 40000);
    ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
  }
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  ASSERT_GT(UINT64(lastOld), MftRecords(vol_) + 10) << "no old records past the new MFT";
  PlaceInImage();
  for (const auto& [image, mode] : {std::pair{img_, MODE_DEEP}, std::pair{vol_, MODE_FORMATTED}}) {
    SCOPED_TRACE(image);
    TheFileStore().Reset(nullptr, FALSE);
    ReleaseAllSectorInfo();
    ScanObserver obs;
    InstallObserver(obs);
    ScanState state{SCAN_RUNNING};
    auto job = ImageScanJob(image, mode);
    job->mode = MODE_NONE;
    ASSERT_TRUE(RunScanJobFrom(job, state));
    std::map<std::string, int> listed;
    FileStore& store = TheFileStore();
    for (DWORD id = 0; id < store.SourceCount(); ++id) {
      const PartInfo* p = store.SourceRecord(id);
      if (!p || p->fsCode != FS_NTFS) continue;
      for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p->NextIndex(); ++i)
        if (const FileInfo* f = p->GetFile(i, TRUE); f && f->name && f->IsFile() && f->index == i)
          ++listed[CString(f->name).ToUtf8()];
    }
    for (const auto& [name, data] : old) EXPECT_LE(listed[name], 1) << name;
    Recover();
    size_t back = 0;
    for (const auto& [path, data] : recovered_) {
      const std::string name = fs::path(path).filename().string();
      if (!old.count(name)) continue;
      EXPECT_TRUE(data == old[name]) << path << ": not the old file's bytes";
      back += data == old[name];
    }
    EXPECT_GE(back, old.size() / 2) << "the old files outside the new ones' clusters come back";
  }
}

// A volume formatted twice: the oldest volume's folder of pictures, a middle volume with more
// records (none of the oldest's records is left, only its folder's index block and the pictures'
// bytes) and the live volume, each made a second after the one before. The oldest's files known
// from their index entries belong with the earlier volumes, never under the live one.
TEST_F(NtfsFormattedAgain, TheOldestOfThreeVolumesListsNothingUnderTheLiveOne) {
  if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(Shell("ffmpeg -v quiet -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 25 -q:v 3 " +
                    (dir_ / "p%02d.jpg").string()));
  // Entries stamped with one second only: the times of the three volumes must differ.
  auto nextSecond = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
  ASSERT_TRUE(Shell("truncate -s 24M " + vol_));
  ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L OLDEST " + vol_));
  NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
  ASSERT_NE(b, nullptr);
  // Written first, so the folder's index block and the pictures lie past what the later volumes
  // write.
  const std::string filler = Content(1, 3 << 20);
  ASSERT_EQ(NtfsBuilderCreate(b, "filler.bin"), 0);
  ASSERT_EQ(NtfsBuilderAppend(b, "filler.bin", filler.data(), filler.size()), 0);
  ASSERT_EQ(NtfsBuilderMkdir(b, "Oldest"), 0);
  std::set<std::string> oldest;
  for (int k = 1; k <= 25; ++k) {
    char frame[16];
    std::snprintf(frame, sizeof frame, "p%02d.jpg", k);
    const std::string name = "oldest-holiday-picture-" + std::to_string(k) + ".jpg";
    const std::string path = "Oldest/" + name, data = testsupport::ReadString(dir_ / frame);
    ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
    oldest.insert(name);
  }
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  nextSecond();
  ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L MIDDLE " + vol_));
  b = NtfsBuilderOpen(vol_.c_str());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(NtfsBuilderMkdir(b, "Middle"), 0);
  for (int k = 0; k < 40; ++k) {
    const std::string path = "Middle/middle-note-" + std::to_string(k) + ".bin", data = Content(500 + k, 900);
    ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
    ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
  }
  ASSERT_EQ(NtfsBuilderClose(b), 0);
  nextSecond();
  FormatAgainAndScan();
  ASSERT_FALSE(HasFatalFailure());
  size_t underLive = 0, underEarlier = 0;
  FileStore& store = TheFileStore();
  for (DWORD id = 0; id < store.SourceCount(); ++id) {
    const PartInfo* p = store.SourceRecord(id);
    if (!p || p->fsCode != FS_NTFS) continue;
    for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p->NextIndex(); ++i) {
      const FileInfo* f = p->GetFile(i, TRUE);
      if (!f || !f->name || !oldest.count(CString(f->name).ToUtf8())) continue;
      if (p->label == CString(u"NEWVOL")) {
        ++underLive;
        ADD_FAILURE() << CString(f->name).ToUtf8() << " is listed under the live volume at " << PathOf(*p, i);
      }
      underEarlier += p->label == GetLangText(u"NfEarlierVolume");
    }
  }
  EXPECT_EQ(underLive, 0u);
  EXPECT_GT(underEarlier, 0u) << "the oldest volume's entries are listed with the earlier volume";
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
