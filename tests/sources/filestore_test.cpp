/*
 * Exercises FileStore against two message targets that log what they receive: each test starts
 * from a Reset store holding sources 0 to 3, hands it partition tables built with Add and
 * LinkFolders, then reads records, captions and check states back and counts the messages each
 * window logged. Some messages, such as preview-ready, are posted and reach the logs only when the
 * dispatcher runs its pending queue. ViewTest reloads the config with classification on and resets
 * the store so its type and date views are built. The last test drives one store from three
 * threads, with the reader holding the store's lock.
 */
#include "sources/filestore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "core/memory.h"
#include "platform/msgbus.h"
#include "sources/filetable.h"
#include "sources/ntfssystem.h"
#include "sources/sourcelists.h"
#include "storetestutil.h"

using namespace storetest;

namespace {

// One message a window received: its id and both parameters, kept so tests can check what a
// notification carried.
struct Msg {
  UINT msg;
  WPARAM w;
  LPARAM l;
};

// Result windows that record what they are told.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadConfig();
    for (auto& log : logs_) log.clear();
    // k is captured by value so each target appends to its own log, which is what lets a test tell
    // the window that made a change from the others.
    for (int k = 0; k < 2; ++k)
      windows_[k] = RegisterMessageTarget(
          [this, k](UINT m, WPARAM w, LPARAM l) -> LRESULT {
            logs_[k].push_back({m, w, l});
            return 0;
          },
          &dispatcher_);
    store_ = std::make_unique<FileStore>();
    // Both windows are known to the store before Reset, so anything it announces from then on is
    // logged.
    for (HWND w : windows_) store_->RegisterWindow(w);
    store_->Reset(nullptr, FALSE);
  }
  void TearDown() override {
    store_.reset();
    for (HWND w : windows_) UnregisterMessageTarget(w);
  }
  // Counts the messages of one id in window k's log, whatever their parameters.
  size_t Count(int k, UINT msg) const {
    return size_t(
        std::count_if(logs_[k].begin(), logs_[k].end(), [msg](const Msg& m) { return m.msg == msg; }));
  }
  // A partition: root, lost folder, "dir" (10) with a.jpg (11) and b.mp4 (12), sub (13)
  // with c.txt (14), and top.doc (15) at the root.
  static PartInfo MakePartition(DWORD fsCode = FS_NTFS) {
    PartInfo p;
    p.fsCode = fsCode;
    p.AddStandardFolders();
    Add(p, 10, 5, KIND_FOLDER, u"dir");
    // Only a.jpg gets created and modified times here; the view tests rely on it being the one
    // dated file.
    Add(p, 11, 10, KIND_FILE, u"a.jpg", 2000, 0x4A420000, 0x4A420000);
    Add(p, 12, 10, KIND_FILE, u"b.mp4", 3000);
    Add(p, 13, 10, KIND_FOLDER, u"sub");
    // The deleted c.txt still counts as a file below dir and sub, as the totals below show.
    Add(p, 14, 13, KIND_DELETED_FILE, u"c.txt", 10);
    Add(p, 15, 5, KIND_FILE, u"top.docx", 5);
    p.LinkFolders(FALSE);
    return p;
  }
  // A missing record gives 0xFFFF, so a check on it fails the comparison instead of dereferencing
  // null.
  WORD State(DWORD id, DWORD index) {
    const FileInfo* r = store_->ResolveEntry(id, index);
    return r ? r->CheckState() : WORD(0xFFFF);
  }

  // Holds posted messages until RunPending delivers them on the calling thread.
  CQueueDispatcher dispatcher_;
  HWND windows_[2] = {};
  std::vector<Msg> logs_[2];
  std::unique_ptr<FileStore> store_;
};

TEST_F(StoreTest, ResetBuildsTheFixedAndFoundFilesSources) {
  // Reset alone leaves four sources, so the first partition added in any test becomes source 4, as
  // the tests below assume.
  EXPECT_EQ(store_->SourceCount(), 4u);
  PartInfo found;
  ASSERT_TRUE(store_->GetSource(3, found));
  EXPECT_EQ(found.fsCode, FS_FOUNDFILES);
  // Found files are numbered from 233; the concurrent test toggles that index as the first found
  // file.
  EXPECT_EQ(found.NextIndex(), 233u);
  EXPECT_EQ(found.caption, u"Found Files");
  ASSERT_TRUE(store_->GetFile(0, 46));  // the type skeleton
  EXPECT_EQ(store_->GetFile(0, 46)->parent, 8u);
  EXPECT_FALSE(store_->GetSource(4, found));
  // View sources are addressed from VIEW_ID_BASE up; there are three of them, the type view and
  // the two date views.
  EXPECT_TRUE(store_->GetSource(VIEW_ID_BASE + 2, found));
  EXPECT_FALSE(store_->GetSource(VIEW_ID_BASE + 3, found));
}

TEST_F(StoreTest, PartitionSourcesAreCountedCaptionedAndAnnounced) {
  PartInfo part = MakePartition();
  // TRUE asks for the announcement: window 0 then logs one WM_STORE_SOURCEADDED, and the partition
  // becomes source 4.
  EXPECT_EQ(store_->AddPartSource(nullptr, part, TRUE), 5u);
  EXPECT_EQ(Count(0, WM_STORE_SOURCEADDED), 1u);
  CString caption;
  ASSERT_TRUE(store_->GetSourceCaption(4, caption));
  // Four files are counted, a.jpg, b.mp4, c.txt and top.docx, and the root folder record carries
  // the same caption as its name.
  EXPECT_EQ(caption, u"NTFS  (4 Files)");
  EXPECT_EQ(std::u16string(store_->GetFile(4, 5)->name), caption.Str());
  // dir holds three files below it, a.jpg, b.mp4 and c.txt, and its size is their sum, 2000 + 3000
  // + 10 = 5010.
  EXPECT_EQ(store_->GetFile(4, 10)->filesBelow, 3u);
  EXPECT_EQ(store_->GetFile(4, 10)->size, 5010u);

  // The scan's own found-files source replaces source 3; partitions follow, and a second
  // found-files source (rebuilt videos) is added after them rather than over the first.
  std::vector<PartInfo> parts(2);
  parts[0].fsCode = FS_FOUNDFILES;
  parts[0].label = u"scan";
  parts[0].AddStandardFolders();
  parts[1] = MakePartition(FS_FAT32);
  // The third entry starts as a partition with files and is then marked as found files, standing
  // for the rebuilt-videos source.
  parts.push_back(MakePartition(FS_FAT32));
  parts[2].fsCode = FS_FOUNDFILES;
  parts[2].label = u"video";
  store_->AddPartSources(nullptr, parts);
  PartInfo found;
  store_->GetSource(3, found);
  EXPECT_EQ(found.label, u"scan");
  // Six sources with the video one at 5 means exactly one partition source sits at 4 once the list
  // is in.
  EXPECT_EQ(store_->SourceCount(), 6u);
  store_->GetSource(5, found);
  EXPECT_EQ(found.label, u"video");
  // The list is announced once as ready, on window 1 as on the others, with 4 in its wParam.
  EXPECT_EQ(Count(1, WM_STORE_SOURCESREADY), 1u);
  EXPECT_EQ(logs_[1].back().w, 4u);
  store_->ClearAllSources();
}

// A source is named by its own place (device or image file), never by a made-up letter, with
// no blank slots; the same title names its folder when recovered.
TEST_F(StoreTest, SourceTitlesNameTheDeviceOrImage) {
  const struct {
    const char* what;
    const char16_t* label;
    DWORD split;  // 1 existing, 2 deleted
    const char16_t* volumePath;
    const char16_t* devicePath;
    WCHAR letter;
    const char16_t* title;
  } cases[] = {
      {"partition of an image", u"", 1, u"", u"/home/u/disk.img", 0, u"{N} FAT32 (disk.img)"},
      {"deleted, on a disk", u"", 2, u"", u"/dev/sdb", 0, u"{D} FAT32 (sdb)"},
      {"listed volume with a letter", u"STICK", 1, u"/dev/sdc1", u"/dev/sdc1", 'C', u"STICK {N} (sdc1)"},
      {"label with control characters",
       u"A\x01"
       u"B ",
       0, u"", u"/dev/sdd", 0, u"A_B (sdd)"},
      {"nothing known", u"", 0, u"", u"", 0, u"FAT32"},
      {"found on a disk where the system lists a volume", u"", 1, u"", u"/dev/sde", 0, u"{N} FAT32 (sde2)"},
  };
  // The system lists /dev/sde2 at sector 2048 of /dev/sde.
  PartInfo disk, volume;
  disk.devicePath = u"/dev/sde";
  disk.diskNumber = 4;
  volume.kind = PART_KIND_VOLUME;
  volume.diskNumber = 4;
  volume.diskStartSector = 2048;
  volume.volumePath = volume.devicePath = u"/dev/sde2";
  SetSourceLists({disk}, {volume});
  // Every case starts at sector 2048; only the one on /dev/sde matches the listed volume, so only
  // it is named by the volume's node, sde2, rather than the disk. A split of 0 adds no existing or
  // deleted word, a control character in a label becomes an underscore and the trailing space is
  // dropped, and with no label and no path only the file system name is left.
  for (const auto& c : cases) {
    PartInfo p;
    p.fsCode = FS_FAT32;
    p.label = c.label;
    p.fileTable.deletedSplit = c.split;
    p.volumePath = c.volumePath;
    p.devicePath = c.devicePath;
    p.driveLetter = c.letter;
    p.hasDriveLetter = c.letter != 0;
    p.firstSector = 2048;
    // {N} and {D}: the words for existing and deleted files in the loaded language.
    CString want = c.title;
    // The placeholders are filled at run time so the expected titles follow whatever language is
    // loaded.
    want.Replace(u"{N}", GetLangText(u"NormalFile").GetString());
    want.Replace(u"{D}", GetLangText(u"DelFile").GetString());
    EXPECT_EQ(SourceTitle(p), want) << c.what << ": " << SourceTitle(p).ToUtf8();
  }
  // Clears the system lists so later tests see no listed disk or volume.
  SetSourceLists({}, {});
}

TEST_F(StoreTest, PartitionWithoutShownFilesIsRejectedAndPruned) {
  LoadConfig(false, false, 105);  // only video types are shown
  store_->Reset(nullptr, FALSE);
  PartInfo part = MakePartition();
  ASSERT_EQ(store_->AddPartSource(nullptr, part, FALSE), 5u);
  // Only b.mp4 is of a shown type; top.docx, a.jpg and c.txt drop out, and the partition is still
  // kept because one file remains.
  EXPECT_EQ(part.fileTable.shownCount, 1u);  // b.mp4
  EXPECT_FALSE(store_->GetFile(4, 11));      // a.jpg pruned
  EXPECT_FALSE(store_->GetFile(4, 13));      // sub emptied and freed

  PartInfo pictures;
  pictures.AddStandardFolders();
  Add(pictures, 10, 5, KIND_FOLDER, u"d");
  Add(pictures, 11, 10, KIND_FILE, u"x.jpg");
  pictures.LinkFolders(FALSE);
  // A table whose only file is hidden by the config is refused with 0, and the folder left empty
  // is freed in the caller's table.
  EXPECT_EQ(store_->AddPartSource(nullptr, pictures, FALSE), 0u);
  EXPECT_FALSE(pictures.GetFile(10));  // the emptied folder is freed
  // The refused table stays the caller's, so what remains of it is freed here.
  pictures.FreeFiles();
}

TEST_F(StoreTest, PartitionWithoutFilesIsFreedWhenDropped) {
  store_->Reset(nullptr, FALSE);
  PartInfo empty;
  empty.AddStandardFolders();
  empty.LinkFolders(FALSE);
  ASSERT_TRUE(empty.GetFile(ROOT_FOLDER_INDEX));
  // A table with only its standard folders is refused too, and its root record and every page are
  // freed, leaving only null page pointers.
  EXPECT_EQ(store_->AddPartSource(nullptr, empty, FALSE), 0u);
  EXPECT_FALSE(empty.GetFile(ROOT_FOLDER_INDEX));
  for (void* page : empty.fileTable.pages) EXPECT_EQ(page, nullptr);
}

TEST_F(StoreTest, SourceLimit) {
  PartInfo empty;
  // AddSource takes even an empty table, unlike AddPartSource, so this fills every slot up to the
  // limit.
  for (DWORD i = store_->SourceCount(); i < STORE_MAX_SOURCES; ++i) store_->AddSource(nullptr, empty, FALSE);
  // Once full, one more add returns STORE_MAX_SOURCES and the count stays where it was.
  EXPECT_EQ(store_->AddSource(nullptr, empty, FALSE), STORE_MAX_SOURCES);
  EXPECT_EQ(store_->SourceCount(), STORE_MAX_SOURCES);
}

TEST_F(StoreTest, TheProcessStoreFeedsTheMemoryReportSummary) {
  FileStore& store = TheFileStore();
  store.Reset(nullptr, FALSE);
  PartInfo part = MakePartition();
  store.AddPartSource(nullptr, part, FALSE);
  // The first three sources are the store's own; the rest are listed with their next index.
  const DWORD count = store.SourceCount();
  ASSERT_GT(count, 4u);
  // The summary lists each source from 3 up by its position from 3 and its next index; with five
  // sources it reads "RealPartNum: 2  " then "[0,233] " for the found-files source and one pair
  // for the partition.
  CString want = FormatText(u"RealPartNum: %u  ", count - 3);
  for (DWORD i = 3; i < count; ++i) {
    PartInfo source;
    ASSERT_TRUE(store.GetSource(i, source));
    want.AppendFormat(u"[%u,%u] ", i - 3, source.NextIndex());
  }
  EXPECT_EQ(GetRealPartSummary(), want);
  // Asked from inside an allocation on another thread while the store is busy: no summary, no wait.
  {
    auto busy = store.Lock();
    CString other = u"not asked";
    // This thread holds the lock until the block ends, so a summary that waited for it would keep
    // the join from ever returning; an empty string is the expected answer.
    std::thread([&] { other = GetRealPartSummary(); }).join();
    EXPECT_TRUE(other.IsEmpty());
  }
  // The process store outlives the test, so its sources are cleared for the tests that follow.
  store.ClearAllSources();
}

TEST_F(StoreTest, CheckStatesPropagateAndNotifyOthers) {
  PartInfo part = MakePartition();
  store_->AddPartSource(nullptr, part, FALSE);
  // Checking sub checks its one file and leaves dir and the root partly checked.
  ASSERT_TRUE(store_->ToggleCheck(windows_[0], 4, 13));  // sub
  EXPECT_EQ(State(4, 14), CHECK_ALL);
  EXPECT_EQ(State(4, 10), CHECK_PART);
  EXPECT_EQ(State(4, 5), CHECK_PART);
  // The window that made the change is not told; only the other window gets the message, with the
  // source in wParam and the index in lParam.
  EXPECT_EQ(Count(0, WM_STORE_CHECKCHANGED), 0u);
  ASSERT_EQ(Count(1, WM_STORE_CHECKCHANGED), 1u);
  EXPECT_EQ(logs_[1].back().w, 4u);
  EXPECT_EQ(logs_[1].back().l, 13);

  store_->ToggleCheck(nullptr, 4, 11);
  store_->ToggleCheck(nullptr, 4, 12);  // the last unchecked child of dir
  EXPECT_EQ(State(4, 10), CHECK_ALL);
  EXPECT_EQ(State(4, 5), CHECK_PART);  // top.docx is still unchecked
  // The root goes from partly to fully checked, which checks the still unchecked top.docx.
  store_->ToggleCheck(nullptr, 4, 5);  // partly -> all
  EXPECT_EQ(State(4, 15), CHECK_ALL);
  EXPECT_EQ(State(4, 5), CHECK_ALL);
  FileTotals totals;
  store_->SumCheckedFiles(4, 5, totals);
  EXPECT_EQ(totals.files, 4u);
  // Four checked files: 2000 + 3000 + 10 + 5 = 5015 bytes.
  EXPECT_EQ(totals.bytes, 5015u);
  std::vector<DWORD> sources;
  EXPECT_TRUE(store_->GetCheckedSources(sources));
  EXPECT_EQ(sources, std::vector<DWORD>{4});
  store_->ToggleCheck(nullptr, 4, 5);
  EXPECT_EQ(State(4, 14), CHECK_NONE);
  // An index with no record is refused rather than toggled.
  EXPECT_FALSE(store_->ToggleCheck(nullptr, 4, 999));
}

// The NTFS metadata files go to a folder of their own, which a check of the whole volume passes
// by, leaving the volume partly checked; checked by hand, it counts like any folder.
TEST_F(StoreTest, SystemFilesFolderStaysOutOfAVolumeCheck) {
  PartInfo part;
  part.fsCode = FS_NTFS;
  part.AddStandardFolders();
  Add(part, 10, 5, KIND_FILE, u"$MFT", 4096);
  Add(part, 11, 5, KIND_FOLDER, u"$Extend");
  Add(part, 12, 11, KIND_FILE, u"$UsnJrnl", 10);
  Add(part, 16, 5, KIND_FILE, u"$MFT.txt", 7);  // a user's file that only looks like one
  Add(part, 17, 5, KIND_FILE, u"notes.txt", 8);
  // Grouping works on the table before LinkFolders and before the store sees it; it returns the
  // new folder's index, and 0 when there is nothing to group.
  const DWORD group = GroupNtfsSystemFiles(part);
  ASSERT_NE(group, 0u);
  part.LinkFolders(FALSE);
  EXPECT_EQ(part.GetFile(10)->parent, group);
  EXPECT_EQ(part.GetFile(11)->parent, group);
  // $UsnJrnl stays under $Extend: only records at the root move, and $MFT.txt stays there because
  // its name is not one of the metadata names.
  EXPECT_EQ(part.GetFile(12)->parent, 11u);
  EXPECT_EQ(part.GetFile(16)->parent, DWORD(ROOT_FOLDER_INDEX));
  EXPECT_TRUE(part.GetFile(group)->IsSystemGroup());
  EXPECT_EQ(GroupNtfsSystemFiles(part), 0u) << "nothing left to group";
  ASSERT_EQ(store_->AddPartSource(nullptr, part, FALSE), 5u);
  const DWORD g = group;
  const struct {
    DWORD toggle;
    WORD root, group, mft, notes;
  } steps[] = {
      {ROOT_FOLDER_INDEX, CHECK_PART, CHECK_NONE, CHECK_NONE, CHECK_ALL},  // the volume: not its system files
      {ROOT_FOLDER_INDEX, CHECK_NONE, CHECK_NONE, CHECK_NONE, CHECK_NONE},  // nothing more to check: cleared
      {ROOT_FOLDER_INDEX, CHECK_PART, CHECK_NONE, CHECK_NONE, CHECK_ALL},
      {g, CHECK_ALL, CHECK_ALL, CHECK_ALL, CHECK_ALL},  // by hand
      {ROOT_FOLDER_INDEX, CHECK_NONE, CHECK_NONE, CHECK_NONE, CHECK_NONE},
      {g, CHECK_PART, CHECK_ALL, CHECK_ALL, CHECK_NONE},                // only the system files
      {ROOT_FOLDER_INDEX, CHECK_ALL, CHECK_ALL, CHECK_ALL, CHECK_ALL},  // the rest added to them
  };
  // A root toggle from partly checked normally checks everything, but when the system group is the
  // only unchecked part, as in step two, it clears the volume instead; once the group has been
  // checked by hand, as in steps four and six, a root toggle treats it like any folder, clearing
  // it in step five and keeping it in step seven.
  for (const auto& st : steps) {
    ASSERT_TRUE(store_->ToggleCheck(nullptr, 4, st.toggle));
    EXPECT_EQ(State(4, ROOT_FOLDER_INDEX), st.root) << st.toggle;
    EXPECT_EQ(State(4, g), st.group) << st.toggle;
    EXPECT_EQ(State(4, 10), st.mft) << st.toggle;
    EXPECT_EQ(State(4, 17), st.notes) << st.toggle;
  }
  // The recount from the leaves agrees.
  store_->ToggleCheck(nullptr, 4, ROOT_FOLDER_INDEX);
  store_->ToggleCheck(nullptr, 4, ROOT_FOLDER_INDEX);
  ASSERT_EQ(State(4, g), CHECK_NONE);
  ASSERT_EQ(State(4, ROOT_FOLDER_INDEX), CHECK_PART);
  // Recounting from the leaves must reach the same states the toggles left.
  store_->UpdateCheckStates(VIEW_BY_PATH);
  EXPECT_EQ(State(4, ROOT_FOLDER_INDEX), CHECK_PART);
  EXPECT_EQ(State(4, g), CHECK_NONE);
}

TEST_F(StoreTest, SearchViewHidesAndProtectsFilteredFiles) {
  PartInfo part = MakePartition();
  store_->AddPartSource(nullptr, part, FALSE);
  TheFileFilter.SetDefaults();
  TheFileFilter.text = u"*.mp4";
  TheFileFilter.SetPatterns();
  // ApplyFilter reports whether anything passes; the filter that matches nothing below returns
  // FALSE.
  ASSERT_TRUE(store_->ApplyFilter());
  store_->SetCurrentView(VIEW_SEARCH);
  // In the search view a record that fails the filter is hidden but not removed, and a folder
  // stays only while something below it passes.
  EXPECT_FALSE(store_->GetFile(4, 11));
  EXPECT_TRUE(part.GetFile(11));  // still in the table
  EXPECT_TRUE(store_->GetFile(4, 10));
  EXPECT_FALSE(store_->GetFile(4, 13));  // nothing below passes
  // Counts in the search view are of what it lists; the other views keep the full counts.
  CString caption;
  ASSERT_TRUE(store_->GetFileCaption(4, 10, caption, nullptr));
  EXPECT_EQ(caption, u"dir     (1 Files)");
  ASSERT_TRUE(store_->GetSourceCaption(4, caption));
  EXPECT_EQ(caption, u"NTFS  (1 Files)");
  store_->SetCurrentView(VIEW_BY_PATH);
  ASSERT_TRUE(store_->GetFileCaption(4, 10, caption, nullptr));
  EXPECT_EQ(caption, u"dir     (3 Files)");
  ASSERT_TRUE(store_->GetSourceCaption(4, caption));
  EXPECT_EQ(caption, u"NTFS  (4 Files)");
  // A narrower search recounts.
  TheFileFilter.text = u"nothing-like-this";
  TheFileFilter.SetPatterns();
  EXPECT_FALSE(store_->ApplyFilter());
  // A failed filter still recounts, leaving dir with no passing file.
  EXPECT_EQ(store_->GetFile(4, 10)->filesPassing, 0u);
  TheFileFilter.text = u"*.mp4";
  TheFileFilter.SetPatterns();
  ASSERT_TRUE(store_->ApplyFilter());
  store_->SetCurrentView(VIEW_SEARCH);
  // A folder checked in the search view checks only the children that pass, so a.jpg stays
  // unchecked when seen by path.
  store_->ToggleCheck(nullptr, 4, 10);
  store_->SetCurrentView(VIEW_BY_PATH);
  EXPECT_EQ(State(4, 12), CHECK_ALL);
  EXPECT_EQ(State(4, 11), CHECK_NONE);
  std::vector<DWORD> filtered;
  EXPECT_TRUE(store_->GetFilteredSources(filtered));
  EXPECT_EQ(filtered, std::vector<DWORD>{4});
}

TEST_F(StoreTest, SearchFindsCarvedFilesAlone) {
  FileInfo carved;
  carved.parent = 46;
  carved.typeId = FT_JPG;
  carved.flags = KIND_FILE;
  carved.name = Name(u"holiday.jpg");
  // AddFoundFile puts the record in source 3, the found-files source, under the type folder 46.
  ASSERT_TRUE(store_->AddFoundFile(carved));
  PartInfo empty;
  store_->AddSource(nullptr, empty, FALSE);  // a fourth source so the filter runs
  TheFileFilter.SetDefaults();
  TheFileFilter.text = u"holiday";
  TheFileFilter.SetPatterns();
  ASSERT_TRUE(store_->ApplyFilter());
  std::vector<DWORD> filtered;
  ASSERT_TRUE(store_->GetFilteredSources(filtered));
  // Only the found-files source holds a match, so it is the only one listed.
  EXPECT_EQ(filtered, std::vector<DWORD>{3});
}

TEST_F(StoreTest, LookupsCaptionsAndPaths) {
  PartInfo part = MakePartition();
  Add(part, 16, 5, WORD(KIND_FILE) | WORD(FILE_HIDDEN), u"hidden.jpg");
  store_->AddPartSource(nullptr, part, FALSE);
  // The hidden file has no record through the store, and neither does index 0 or a view index with
  // no node.
  EXPECT_FALSE(store_->GetFile(4, 16));
  EXPECT_FALSE(store_->GetFile(4, 0));
  EXPECT_FALSE(store_->GetFile(VIEW_ID_BASE, 5));
  std::vector<DWORD> kids;
  EXPECT_TRUE(store_->GetChildren(4, 10, kids));
  // Children come in index order, and a file asking for children gets FALSE and an emptied list.
  EXPECT_EQ(kids, (std::vector<DWORD>{11, 12, 13}));
  EXPECT_FALSE(store_->GetChildren(4, 11, kids));
  EXPECT_TRUE(kids.empty());
  EXPECT_TRUE(store_->HasSubFolders(4, 10));
  EXPECT_FALSE(store_->HasSubFolders(4, 13));
  std::vector<DWORD> path;
  EXPECT_TRUE(store_->GetFilePath(4, 14, path));
  // The path runs from the file up to the root, the file first.
  EXPECT_EQ(path, (std::vector<DWORD>{14, 13, 10, 5}));
  CString text;
  WORD state = 9;
  ASSERT_TRUE(store_->GetFileCaption(4, 10, text, &state));
  EXPECT_EQ(text, u"dir     (3 Files)");
  EXPECT_EQ(state, 0);
  // The picture 11 is chosen over the video 12 listed before it; without it the video is chosen,
  // and the document is passed by both times.
  EXPECT_EQ(store_->FindFirstPreviewFile({12, 15, 11}, 4), 11u);
  EXPECT_EQ(store_->FindFirstPreviewFile({12, 15}, 4), 12u);
  ASSERT_TRUE(store_->RenameFile(4, 15, u"renamed.docx"));
  EXPECT_EQ(std::u16string(store_->GetFile(4, 15)->name), u"renamed.docx");
  EXPECT_EQ(Count(0, WM_STORE_FILERENAMED), 1u);
  // A name that would not stay one path component when recovered is refused, the old name kept.
  CString withNul(u"a");
  withNul += char16_t(0);
  withNul += u"b";
  for (const CString& bad : {CString(u""), CString(u"."), CString(u".."), CString(u"../up.docx"),
                             CString(u"sub/x.docx"), CString(u"sub\\x.docx"), withNul})
    EXPECT_FALSE(store_->RenameFile(4, 15, bad)) << bad.ToUtf8();
  EXPECT_EQ(std::u16string(store_->GetFile(4, 15)->name), u"renamed.docx");
  EXPECT_EQ(Count(0, WM_STORE_FILERENAMED), 1u);
  // Leading dots are taken when the name is neither "." nor ".." and holds no separator.
  EXPECT_TRUE(store_->RenameFile(4, 15, u"...docx"));
  FileTotals totals;
  store_->SumFiles(4, 10, totals);
  EXPECT_EQ(totals.files, 3u);
}

TEST_F(StoreTest, PreviewReadyIsPostedNotSent) {
  PartInfo part = MakePartition();
  store_->AddPartSource(nullptr, part, FALSE);
  store_->SetPreviewState(4, 11, 2);
  store_->SetPreviewState(4, 11, 3);
  // Two updates in a row end in the ready state, yet each window gets only one ready message, and
  // only after the queue runs.
  EXPECT_EQ(store_->GetFile(4, 11)->PreviewState(), PREVIEW_READY);
  EXPECT_EQ(Count(0, WM_STORE_PREVIEWREADY), 0u);
  dispatcher_.RunPending();
  EXPECT_EQ(Count(0, WM_STORE_PREVIEWREADY), 1u);
  EXPECT_EQ(Count(1, WM_STORE_PREVIEWREADY), 1u);
}

class ViewTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    LoadConfig(true);
    // Classification is on with no video scan, so Reset builds the type and date views the tests
    // read.
    store_->Reset(nullptr, FALSE, CString(), {VIDEOSCAN_NONE, TRUE});
  }
};

TEST(ViewIndexes, DayIndexArithmetic) {
  // A day index is 2760 + 372 per year from 1980 + 31 per month + the day less one, with every
  // month counted as 31 days; 2039-12-31 gives 2760 + 372 * 59 + 31 * 11 + 30 = 25079. A year past
  // 2039, a month of 0 or 13, or a day of 0 gives 0.
  const std::pair<PackedTime, DWORD> cases[] = {
      {MakePackedTime(1980, 1, 1, 0, 0, 0), 2760},
      {MakePackedTime(2039, 12, 31, 23, 59, 59), 25079},
      {MakePackedTime(2000, 2, 29, 1, 2, 3), 2760 + 372 * 20 + 31 * 1 + 28},
      {(60u << 26) | (1u << 22) | (1u << 17), 0},  // 2040
      {(1u << 26) | (0u << 22) | (1u << 17), 0},   // month 0
      {(1u << 26) | (13u << 22) | (1u << 17), 0},  // month 13
      {(1u << 26) | (5u << 22) | (0u << 17), 0},   // day 0
  };
  for (auto [t, day] : cases) EXPECT_EQ(DayIndexFromTime(t), day) << std::hex << t;
}

TEST_F(ViewTest, FilesAreClassifiedByTypeAndDate) {
  ASSERT_TRUE(store_->IsClassifyOn());
  PartInfo part = MakePartition();
  // future.xls carries a created year past 2039 and odd.png a month of 0, so neither date has a
  // day folder.
  Add(part, 16, 5, KIND_FILE, u"future.xls", 1, (62u << 26) | (3u << 22) | (4u << 17), 0);
  Add(part, 17, 5, KIND_FILE, u"odd.png", 1, (3u << 26) | (0u << 22) | (9u << 17), 0);
  part.LinkFolders(FALSE);
  store_->AddPartSource(nullptr, part, FALSE);
  const DWORD typeView = VIEW_ID_BASE, createdView = VIEW_ID_BASE + 1, modifiedView = VIEW_ID_BASE + 2;

  std::vector<DWORD> kids;
  ASSERT_TRUE(store_->GetViewChildren(typeView, FT_WORD_GROUP, kids));  // docx under the Word group
  ASSERT_EQ(kids.size(), 1u);
  const ClassifyNode* docx = store_->GetViewNode(typeView, kids[0]);
  EXPECT_EQ(docx->sourceId, 4u);
  EXPECT_EQ(docx->fileIndex, 15u);
  // The docx file node sits under the Word group; the type's own id has no node of its own.
  EXPECT_FALSE(store_->GetViewNode(typeView, FT_DOCX));
  ASSERT_TRUE(store_->GetViewChildren(typeView, FT_EXCEL_GROUP, kids));  // xls under Excel

  // a.jpg: created and modified 1998-08-02 (0x4A420000).
  const DWORD day = DayIndexFromTime(0x4A420000);
  ASSERT_TRUE(store_->GetViewChildren(createdView, day, kids));
  EXPECT_EQ(store_->GetViewNode(createdView, kids[0])->fileIndex, 11u);
  // A year node is addressed by the year itself.
  EXPECT_TRUE(store_->GetViewNode(createdView, 1998));
  // Dates without a folder go to the unknown-date folder, never under a file node.
  ASSERT_TRUE(store_->GetViewChildren(createdView, DATE_UNKNOWN_INDEX, kids));
  // The two files with dates out of range go to the unknown-date folder as file nodes, from
  // DATE_NODE_END up, and the loop checks that no file node has children.
  EXPECT_EQ(kids.size(), 2u);
  for (DWORD k : kids) EXPECT_GE(k, DATE_NODE_END);
  for (DWORD i = DATE_NODE_END; i < store_->View(1).NextIndex(); ++i)
    EXPECT_EQ(GetNode(store_->View(1), i)->childCount, 0u) << i;
  // Files without a created time have no node in view 1.
  FileTotals created, modified;
  store_->SumViewFiles(createdView, 5, created);
  store_->SumViewFiles(modifiedView, 5, modified);
  // The created view holds a.jpg and the two out-of-range files; the modified view holds only
  // a.jpg, the one file with a modified time.
  EXPECT_EQ(created.files, 3u);
  EXPECT_EQ(modified.files, 1u);
  CString caption;
  store_->GetSourceCaption(typeView, caption);
  // The type view counts all six files of the partition.
  EXPECT_EQ(caption, u"By type  (6 Files)");
  EXPECT_EQ(store_->View(1).fileTable.shownCount, 3u);
  EXPECT_EQ(store_->GetFile(1, 1998)->filesBelow, 1u);

  // Checks through a view change the records the folder tree shows.
  ASSERT_TRUE(store_->ToggleCheck(nullptr, typeView, FT_WORD_GROUP));
  EXPECT_EQ(State(4, 15), CHECK_ALL);
  // Source 0 holds the type folders; Document, index 6, is partly checked because its Excel group
  // is not.
  EXPECT_EQ(State(0, 6), CHECK_PART);  // Document: Word checked, Excel not
  store_->UpdateCheckStates(VIEW_BY_PATH);
  // Checks made through a view reach the path tree only after the recount, leaving the root partly
  // checked.
  EXPECT_EQ(State(4, 5), CHECK_PART);
}

TEST_F(ViewTest, EmptyViewCountsNoFile) {
  PartInfo empty;
  empty.AddStandardFolders();
  Add(empty, 10, 5, KIND_FOLDER, u"d");
  Add(empty, 11, 10, KIND_FILE, u"x.abc");
  empty.LinkFolders(FALSE);
  store_->AddPartSource(nullptr, empty, FALSE);
  EXPECT_EQ(store_->View(0).fileTable.shownCount, 0u);
  FileTotals totals;
  // A file of unknown type gets no node, so the type view counts nothing, yet the count itself
  // succeeds.
  EXPECT_TRUE(store_->CountViewFiles(nullptr, VIEW_ID_BASE, 5, totals));
  EXPECT_EQ(totals.files, 0u);
}

TEST(FilterTest, PatternsAndMatching) {
  TheFileFilter.SetDefaults();
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> patterns;
  } cases[] = {{u"*.JPG;*.png", {u".JPG", u".png"}},
               {u"  photo  ", {u"photo"}},
               {u"*;?", {}},
               {u"a  b", {u"a", u"b"}}};
  for (const Case& c : cases) {
    TheFileFilter.text = c.text;
    TheFileFilter.SetPatterns();
    std::vector<std::u16string> got;
    for (const CString& p : TheFileFilter.patterns) got.push_back(p.Str());
    EXPECT_EQ(got, c.patterns) << CString(c.text).ToUtf8();
  }
  const PackedTime t = MakePackedTime(2010, 5, 6, 7, 8, 9);
  struct MatchCase {
    const char16_t* text;
    const char16_t* name;
    WORD kind;
    UINT64 size;
    PackedTime created, modified;
    bool passes;
  } matches[] = {
      {u"photo", u"My PHOTO.jpg", KIND_FILE, 1, 0, 0, true},
      {u"photo", u"Photo", KIND_DELETED_FILE, 1, 0, 0, true},
      {u"photo", u"phot.jpg", KIND_FILE, 1, 0, 0, false},
      {u"*.JPG;*.png", u"a.jpg.png", KIND_FILE, 1, 0, 0, true},
      {u"*.JPG;*.png", u"a.jpg", KIND_FILE, 1, 0, 0, false},
      {u"", u"dir", KIND_FOLDER, 0, 0, 0, false},
      {u"", u"big", KIND_FILE, 134217728ull << 10, 0, 0, true},
      {u"", u"bigger", KIND_FILE, (134217728ull + 1) << 10, 0, 0, false},
      {u"", u"huge", KIND_FILE, (1ull << 42) + 1024, 0, 0, false},  // 4 TiB + 1 KiB must not wrap
      {u"", u"timed", KIND_FILE, 1, t, t, true},
      {u"", u"no-modified", KIND_FILE, 1, t, 0, false},
      {u"", u"future", KIND_FILE, 1, MakePackedTime(2043, 1, 1, 0, 0, 0), t, false},
  };
  for (const MatchCase& m : matches) {
    TheFileFilter.text = m.text;
    TheFileFilter.SetPatterns();
    FileInfo f;
    f.name = Name(m.name);
    // The pass flag is set before Match, so a failing case shows that Match cleared it.
    f.flags = WORD(m.kind | FILE_PASSES_FILTER);
    f.size = m.size;
    f.created = m.created;
    f.modified = m.modified;
    TheFileFilter.Match(&f);
    EXPECT_EQ((f.flags & FILE_PASSES_FILTER) != 0, m.passes) << CString(m.name).ToUtf8();
    FreeFileInfo(&f);
  }
}

TEST_F(StoreTest, SortIsAStrictOrderAndDescendingIsTheReverse) {
  PartInfo part;
  part.AddStandardFolders();
  Add(part, 10, 5, KIND_FILE, u"ab", 3);
  Add(part, 11, 5, KIND_FILE, u"a", 1);
  Add(part, 12, 5, KIND_DELETED_FOLDER, u"zz");
  Add(part, 13, 5, KIND_FOLDER, u"B");
  Add(part, 14, 5, KIND_FILE, u"A", 2);
  part.LinkFolders(FALSE);
  store_->AddSource(nullptr, part, FALSE);
  std::vector<DWORD> list = {10, 11, 12, 13, 14, 999};
  ASSERT_TRUE(store_->SortFiles(4, list, SORT_BY_NAME, TRUE));
  // Folders come first, B before zz whatever the case; a and A compare the same by name, and the
  // missing index goes last.
  EXPECT_EQ(list, (std::vector<DWORD>{13, 12, 11, 14, 10, 999}));  // folders first, a before ab, missing last
  std::vector<DWORD> down = {10, 11, 12, 13, 14, 999};
  store_->SortFiles(4, down, SORT_BY_NAME, FALSE);
  // Descending is the exact reverse of ascending, the missing index included.
  EXPECT_EQ(down, (std::vector<DWORD>{999, 10, 14, 11, 12, 13}));
  std::vector<DWORD> keep = {14, 10, 11};
  store_->SortFiles(4, keep, SORT_NONE, FALSE);
  // With no sort key the list is only reversed: 14, 10, 11 comes back as 11, 10, 14.
  EXPECT_EQ(keep, (std::vector<DWORD>{11, 10, 14}));
  std::vector<DWORD> none;
  EXPECT_FALSE(store_->SortFiles(4, none, SORT_BY_SIZE, TRUE));
  // An empty list and an unknown key, 5, are both refused.
  EXPECT_FALSE(store_->SortFiles(4, keep, 5, TRUE));

  // Many equal keys and null records: an inconsistent comparator breaks std::sort here.
  std::vector<FileInfo> records(3);
  for (int k = 0; k < 3; ++k) records[k].size = UINT64(k);
  std::vector<const FileInfo*> items;
  std::mt19937 rng(7);
  // Every 97th item is null: k = 0, 97, up to 199 917, 2062 nulls in all, which the count below
  // checks as 200000 / 97 + 1.
  for (int k = 0; k < 200000; ++k) items.push_back(k % 97 == 0 ? nullptr : &records[rng() % 3]);
  for (auto compare : {CompareFileSize, CompareFileCreated, CompareFileName, CompareFileType}) {
    std::sort(items.begin(), items.end(),
              [compare](const FileInfo* a, const FileInfo* b) { return compare(a, b) < 0; });
    EXPECT_EQ(compare(items.front(), items.front()), 0);
    // Each comparator must put null after every record, and a record must compare equal to itself.
    EXPECT_EQ(items.back(), nullptr);
  }
  std::sort(items.begin(), items.end(),
            [](const FileInfo* a, const FileInfo* b) { return CompareFileSize(a, b) < 0; });
  EXPECT_EQ(items.front()->size, 0u);
  EXPECT_EQ(std::count(items.begin(), items.end(), nullptr), 200000 / 97 + 1);
}

TEST_F(StoreTest, MarkFilteredFoldersOrsOverAllChildren) {
  PartInfo part = MakePartition();
  Add(part, 16, 10, KIND_FOLDER, u"empty");
  part.LinkFolders(FALSE);
  store_->AddSource(nullptr, part, FALSE);
  PartInfo& stored = *store_->SourceRecord(4);
  // The flag is set on the record SourceRecord returns, the table MarkFilteredFolders walks.
  stored.GetFile(14)->flags |= FILE_PASSES_FILTER;
  EXPECT_TRUE(store_->MarkFilteredFolders(stored, 5));
  EXPECT_TRUE(stored.GetFile(13)->flags & FILE_PASSES_FILTER);
  EXPECT_TRUE(stored.GetFile(10)->flags & FILE_PASSES_FILTER);
  // A folder is marked when any child passes, through sub up to dir; the empty folder has no child
  // to pass and stays unmarked.
  EXPECT_FALSE(stored.GetFile(16)->flags & FILE_PASSES_FILTER);
}

// A scan thread lists found files and the preview worker marks previews while the
// user-interface thread walks the tree and toggles checks: no race, no lost check mark.
TEST_F(StoreTest, ConcurrentWritersAndReaders) {
  std::atomic<bool> done{false};
  std::thread writer([this, &done] {
    for (DWORD k = 0; k < 3000; ++k) {
      FileInfo f;
      f.parent = 46;
      f.typeId = FT_JPG;
      f.flags = KIND_FILE;
      f.size = k;
      f.name = Name(u"found.jpg");
      store_->AddFoundFile(f);
      // 233 + k / 2 is never past the newest file, 233 + k, so each update names a record the
      // writer has already added.
      store_->SetPreviewState(3, 233 + k / 2, 2);
    }
    done = true;
  });
  std::thread preview([this, &done] {
    while (!done) store_->SetPreviewState(3, 233, 1);
  });
  DWORD toggles = 0;
  // A toggle counts only when it succeeds, which it cannot before the first found file exists; the
  // loop runs until the writer is done and at least 50 have gone through.
  while (!done || toggles < 50) {
    {
      // The lock is held across listing the children and reading each one, so every index listed
      // has a record to read while the writer adds more.
      auto guard = store_->Lock();
      std::vector<DWORD> kids;
      store_->GetChildren(3, 46, kids);
      UINT64 sum = 0;
      for (DWORD c : kids) sum += store_->GetFile(3, c)->size;
      (void)sum;
    }
    if (store_->ToggleCheck(nullptr, 3, 233)) ++toggles;
    // Delivers the messages the other threads post, so their notifications run on this thread.
    dispatcher_.RunPending();
  }
  writer.join();
  preview.join();
  // Each successful toggle flips index 233, so an odd count must end checked; the preview updates
  // must not have lost the mark.
  EXPECT_EQ(State(3, 233), (toggles % 2) ? CHECK_ALL : CHECK_NONE);
  std::vector<DWORD> kids;
  store_->GetChildren(3, 46, kids);
  EXPECT_EQ(kids.size(), 3000u);
}

}  // namespace
