// The recovery options' free-space check weighs what the checked files take on the target: a file
// of 1 GiB that is nearly all hole fits where 64 MiB are free, a file of 1 GiB without holes does
// not. Driven from the Recover command, as the result page starts it.
#include <gtest/gtest.h>

#include <string>

#include "dialogs/saveparamdlg.h"
#include "parsefilesystem/runlist.h"
#include "scan/recoverjob.h"
#include "sources/filestore.h"
#include "sources/storetestutil.h"

namespace {

constexpr UINT64 kGiB = UINT64(1) << 30;
constexpr UINT64 kFree = UINT64(64) << 20;

struct Asked {
  UINT64 bytes = 0;
  CString refusal;
  int times = 0;
} g_asked;

// The options dialog's check on a target with kFree bytes free; cancelled after it.
BOOL CheckSmallTarget(DWORD, UINT64 bytes, HWND, CString*, DWORD*, DWORD*, CString*) {
  const SaveDirChecks small = {[](const CString&) { return true; }, [](const CString&) { return kFree; },
                               [](const CString&, const PartInfo&) { return DWORD(TARGET_OK); },
                               [](const CString&) { return true; }};
  ++g_asked.times;
  g_asked.bytes = bytes;
  g_asked.refusal = SaveDirRefusal(u"/target", bytes, PartInfo(), small);
  return FALSE;
}

// An NTFS file of size bytes with the given extents (RUN_SPARSE_FIRST_SECTOR: a hole).
void AddRunFile(PartInfo& p, DWORD index, const char16_t* name, UINT64 size, const RunExtentList& runs) {
  FileInfo f;
  f.index = index;
  f.parent = 5;
  f.flags = KIND_FILE;
  f.name = storetest::Name(name);
  f.size = size;
  RunExtentsToRunPairs(f, runs);
  ASSERT_TRUE(p.AddFile(f, FALSE));
}

RunExtent Extent(UINT64 first, UINT64 count) {
  RunExtent e;
  e.firstSector = first;
  e.sectorCount = count;
  return e;
}

}  // namespace

TEST(SaveFreeSpace, HolesTakeNoRoomInTheCheck) {
  const struct {
    const char16_t* name;
    UINT64 size;
    RunExtentList runs;
    UINT64 bytes;         // what the check weighs
    const char* refusal;  // its answer
  } cases[] = {
      // 6 KiB, a hole up to 1 GiB, 1120 bytes after it.
      {u"sparse.txt",
       kGiB + 1120,
       {Extent(2048, 12), Extent(RUN_SPARSE_FIRST_SECTOR, kGiB / 512 - 12), Extent(4096, 3)},
       12 * 512 + 1120,
       ""},
      {u"whole.bin", kGiB, {Extent(2048, kGiB / 512)}, kGiB, "SavePartSmall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.name).ToUtf8());
    FileStore& store = TheFileStore();
    store.Reset(nullptr, FALSE);
    PartInfo p;
    p.fsCode = FS_NTFS;
    p.devicePath = u"mem:free-space";
    p.sectorCount = 4 * kGiB / 512;
    p.AddStandardFolders();
    AddRunFile(p, 20, c.name, c.size, c.runs);
    p.LinkFolders(FALSE);
    const DWORD id = store.AddPartSource(nullptr, p, FALSE) - 1;
    ASSERT_TRUE(store.ToggleCheck(nullptr, id, 20));
    RecoverJobHooks hooks;
    hooks.saveParamDlg = &CheckSmallTarget;
    SetRecoverJobHooks(hooks);
    g_asked = Asked();
    RecoverSelectedFiles(1);
    SetRecoverJobHooks(RecoverJobHooks());
    store.Reset(nullptr, FALSE);
    ASSERT_EQ(g_asked.times, 1);
    EXPECT_EQ(g_asked.bytes, c.bytes);
    EXPECT_EQ(g_asked.refusal.ToUtf8(), std::string(c.refusal));
  }
}
