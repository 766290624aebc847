// The files a volume takes from the scan's index entries: only those whose data the scan matched
// inside its own partition.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/storetestutil.h"

namespace {

constexpr PackedTime kWhen = 0x5A000000;

FileInfo Entry(const char16_t* name, DWORD index, UINT64 firstLba, UINT64 size) {
  FileInfo f;
  f.name = storetest::Name(name);
  f.index = index;
  f.parent = 70;
  f.size = size;
  f.created = f.modified = kWhen;
  f.firstLba = firstLba;
  f.SetKind(KIND_FILE);
  return f;
}

// A volume of the partition [2048, 2048 + 12288) lists the entries whose data lies in it (one
// whose data runs past its end by name only) and leaves another partition's to that partition.
TEST(NtfsIndexEntries, AVolumeTakesOnlyTheEntriesOfItsOwnPartition) {
  PartInfo part;
  part.Reset();
  part.fsCode = FS_NTFS;
  part.firstSector = 2048;
  part.sectorCount = 12288;
  part.AddStandardFolders();
  // A file of the volume's own, so the entries' times lie within its time span.
  storetest::Add(part, 64, ROOT_FOLDER_INDEX, KIND_FILE, u"own.bin", 100, kWhen, kWhen, 3000);
  SummarizeFileTimes(part);
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    IndxFileList.push_back(Entry(u"inside.jpg", 80, 4000, 7000));
    IndxFileList.push_back(Entry(u"pastend.jpg", 81, 2048 + 12288 - 4, 7000));
    IndxFileList.push_back(Entry(u"otherpart.jpg", 82, 20000, 7000));
  }
  RecoverIndxEntries(part, 0, 1000);
  std::map<std::u16string, const FileInfo*> listed;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i)
    if (const FileInfo* f = part.GetFile(i); f && f->name) listed[f->name] = f;
  ASSERT_TRUE(listed.count(u"inside.jpg"));
  EXPECT_TRUE(listed[u"inside.jpg"]->flags & FILE_RUNPAIRS);
  ASSERT_TRUE(listed.count(u"pastend.jpg"));
  EXPECT_TRUE(listed[u"pastend.jpg"]->flags & FILE_NO_DATA);
  EXPECT_FALSE(listed[u"pastend.jpg"]->flags & FILE_RUNPAIRS);
  EXPECT_FALSE(listed.count(u"otherpart.jpg"));
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    ASSERT_EQ(IndxFileList.size(), 1u);
    EXPECT_EQ(std::u16string(IndxFileList[0].name), u"otherpart.jpg");
    for (FileInfo& f : IndxFileList) FreeFileInfo(&f);
    IndxFileList.clear();
  }
  part.FreeFiles();
}

}  // namespace
