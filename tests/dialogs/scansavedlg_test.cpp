// The saved-scan manager over a temporary ScanSave folder: entries without a data file are not
// listed, deleting a row removes exactly its index entry and data file, the resume checks by
// source kind, re-attaching copies before it rewrites, and the dialog itself.
#include "dialogs/scansavedlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QItemSelectionModel>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ckctrl/devsources.h"
#include "platform/msgdlg.h"
#include "realskin.h"
#include "scan/scansave.h"
#include "scan/scansavemedium.h"
#include "scan/scansavestream.h"
#include "sources/device.h"
#include "sources/sourcelists.h"
#include "support/savedloopdisk.h"
#include "ui/cdc.h"
#include "ui/stdctrls.h"

namespace {

namespace fs = std::filesystem;

std::vector<CString> g_messages;
BOOL g_answer = TRUE;
BOOL Record(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text);
  return g_answer;
}
void RecordPlain(const CString& text) { g_messages.push_back(text); }

template <size_t N>
void Put(char16_t (&field)[N], const std::u16string& text) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), std::min(text.size(), N - 1) * 2);
}

class ScanSaveManager : public ::testing::Test {
 protected:
  void SetUp() override {
    realskin::LoadEnglish();
    realskin::Install();
    dir = fs::temp_directory_path() / ("scansavemgr-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    SetScanSaveDirForTest(CString::FromUtf8(dir.string()));
    g_messages.clear();
    g_answer = TRUE;
    oldBox = SetMessageDlgHook(Record);
    oldPlain = SetPlainMessageBoxHook(RecordPlain);
    // Three saved scans; the middle one's data file is gone.
    std::vector<ScanSaveEntry> entries;
    const char16_t* names[] = {u"Save_20240101_010101.dat", u"Save_20240202_020202.dat",
                               u"Save_20240303_030303.dat"};
    const char16_t* times[] = {u"2024-01-01 01:01:01", u"2024-02-02 02:02:02", u"2024-03-03 03:03:03"};
    for (int i = 0; i < 3; ++i) {
      ScanSaveEntry e;
      e.mode = 1;
      e.sourceKind = PART_KIND_VOLUME;
      Put(e.saveTime, times[i]);
      Put(e.caption, u"STICK (sdb1 FAT32)");
      Put(e.deviceText, u"Generic Flash");
      Put(e.devicePath, u"/dev/sdb1");
      Put(e.volumePath, u"/dev/sdb1");
      Put(e.dataFile, CString(JoinPathFor(names[i])).Str());
      Put(e.scanned, u"40%");
      Put(e.readSuccess, u"100%");
      entries.push_back(e);
      if (i != 1) WriteDataFile(names[i]);
    }
    ASSERT_TRUE(WriteScanSaveIndex(entries));
  }
  void TearDown() override {
    SetMessageDlgHook(oldBox);
    SetPlainMessageBoxHook(oldPlain);
    SetScanSaveDirForTest(CString());
    fs::remove_all(dir);
  }
  CString JoinPathFor(const char16_t* name) const {
    return CString::FromUtf8((dir / CString(name).ToUtf8()).string());
  }
  void WriteDataFile(const char16_t* name) {
    std::string bytes = "QXD4";
    const uint32_t len = 4;
    bytes.append(reinterpret_cast<const char*>(&len), 4);
    bytes += std::string("o\0l\0", 4) + std::string(2048, '\x5A');
    std::ofstream(dir / CString(name).ToUtf8(), std::ios::binary) << bytes;
  }
  fs::path dir;
  MessageDlgHook oldBox = nullptr;
  PlainMessageBoxHook oldPlain = nullptr;
};

TEST_F(ScanSaveManager, DeletingARowRemovesExactlyItsEntry) {
  std::vector<ListedScanSave> listed;
  ASSERT_TRUE(ListScanSaves(listed));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].position, 2u) << "the row keeps its place in the index";
  ASSERT_TRUE(DeleteListedScanSave(listed[1]));
  std::vector<ScanSaveEntry> index;
  ASSERT_TRUE(ReadScanSaveIndex(index));
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(ScanSaveText(index[1].saveTime), CString(u"2024-02-02 02:02:02")) << "the unlisted entry stays";
  EXPECT_FALSE(fs::exists(dir / "Save_20240303_030303.dat"));
  EXPECT_TRUE(fs::exists(dir / "Save_20240101_010101.dat"));
  // A stale row (its entry moved) deletes nothing.
  EXPECT_FALSE(DeleteListedScanSave(listed[1]));
}

TEST_F(ScanSaveManager, ResumeChecksBySourceKind) {
  std::vector<ListedScanSave> listed;
  ASSERT_TRUE(ListScanSaves(listed));
  ListedScanSave item = listed[0];
  PartInfo stick;
  stick.caption = u"stick (SDB1 fat32)";
  stick.diskName = u"generic flash";
  stick.devicePath = u"/dev/sdb1";
  CString detail;
  // Found, letter case aside; its data file holds no save that reads, which no device may use.
  EXPECT_EQ(CheckScanSave(item, {stick}, &detail), ScanSaveCheck::Unchecked);
  EXPECT_EQ(CheckScanSave(item, {}, &detail), ScanSaveCheck::NoDevice);
  item.entry.sourceKind = PART_KIND_IMAGE;
  Put(item.entry.localPath, u"/nowhere/card.img");
  Put(item.entry.volumePath, u"card.img text");
  EXPECT_EQ(CheckScanSave(item, {stick}, &detail), ScanSaveCheck::NoLocalPath);
  EXPECT_EQ(detail, CString(u"card.img text"));
  item.entry.sourceKind = PART_KIND_FOLDER;
  Put(item.entry.localPath, CString::FromUtf8(dir.string()).Str());
  EXPECT_EQ(CheckScanSave(item, {}, &detail), ScanSaveCheck::Ok);
  item.dataPath = JoinPathFor(u"Save_20240202_020202.dat");
  EXPECT_EQ(CheckScanSave(item, {}, &detail), ScanSaveCheck::NoDataFile);
  EXPECT_EQ(ScanSaveModeName(9, 1), CString(u"Video recovery(MP4)"));
  EXPECT_TRUE(ScanSaveModeName(7, 0).IsEmpty());
}

// A save of an image file that cannot be used: the manager names the image as the device page
// does when it tells the same save, by the name it lists the image under.
TEST_F(ScanSaveManager, AnUnusableImageSaveNamesTheImageAsTheDevicePageDoes) {
  std::vector<ListedScanSave> listed;
  ASSERT_TRUE(ListScanSaves(listed));
  ListedScanSave item = listed[0];
  const fs::path image = dir / "card.img";
  std::ofstream(image, std::ios::binary).close();
  fs::resize_file(image, 64 << 20);
  const CString path = CString::FromUtf8(image.string());
  item.entry.sourceKind = PART_KIND_IMAGE;
  Put(item.entry.localPath, path.Str());
  Put(item.entry.devicePath, path.Str());
  PartInfo opened;
  ASSERT_TRUE(OpenImageSource(&opened, path));
  CString detail;
  const ScanSaveCheck check = CheckScanSave(item, {}, &detail);
  ASSERT_EQ(check, ScanSaveCheck::Unchecked);
  EXPECT_EQ(
      ScanSaveCheckText(check, detail, item.dataPath).ToUtf8(),
      SavedScanRefusalText(SavedMediumCheck::BadSave, item.dataPath, SourceDisplayName(opened)).ToUtf8());
}

TEST_F(ScanSaveManager, ReattachCopiesFirstAndKeepsTheOtherEntries) {
  std::vector<ListedScanSave> listed;
  ASSERT_TRUE(ListScanSaves(listed));
  PartInfo part;
  part.kind = PART_KIND_VOLUME;
  part.caption = u"DATA (sdc1 NTFS)";
  part.diskName = u"Other reader";
  part.devicePath = part.volumePath = u"/dev/sdc1";
  part.firstSector = 2048;
  part.sectorCount = 0x500000;
  const CString newPath = JoinPathFor(u"Save_20250101_000000.dat");
  ASSERT_TRUE(RetargetEntry(listed[0], part, newPath));
  std::vector<ScanSaveEntry> index;
  ASSERT_TRUE(ReadScanSaveIndex(index));
  ASSERT_EQ(index.size(), 3u) << "entries without a data file are kept";
  EXPECT_EQ(ScanSaveText(index[0].caption), part.caption);
  EXPECT_EQ(ScanSaveText(index[0].deviceText), part.diskName);
  EXPECT_EQ(ScanSaveText(index[0].devicePath), part.devicePath);
  EXPECT_EQ(index[0].rangeStart, 2048u);
  EXPECT_EQ(ScanSaveText(index[0].saveTime), CString(u"2024-01-01 01:01:01")) << "saved then, not moved now";
  std::ifstream in(newPath.ToUtf8(), std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "QXD4");
  EXPECT_FALSE(fs::exists(dir / "Save_20240101_010101.dat")) << "no entry names the old data file";
  // A copy that fails changes nothing, and says why: a save that does not read is unusable.
  ASSERT_TRUE(ListScanSaves(listed));
  fs::remove(dir / "Save_20240303_030303.dat");
  const CString another = JoinPathFor(u"Save_20250202_000000.dat");
  CString why;
  EXPECT_FALSE(RetargetEntry(listed[1], part, another, &why));
  EXPECT_EQ(why, FormatText(GetLangText(u"SavedScanUnchecked").GetString(),
                            ScanSaveText(listed[1].entry.saveTime).GetString(), part.caption.GetString()));
  std::vector<ScanSaveEntry> after;
  ASSERT_TRUE(ReadScanSaveIndex(after));
  EXPECT_EQ(ScanSaveText(after[2].caption), ScanSaveText(index[2].caption));
  EXPECT_FALSE(fs::exists(another.ToUtf8()));
}

// A scan of an image file, moved onto the disk that image was attached as: it comes back as that
// disk, named as the disk is named everywhere else, not as an image file at the disk's node.
TEST_F(ScanSaveManager, AnImageSaveMovedOntoADiskComesBackAsTheDisk) {
  std::vector<ListedScanSave> listed;
  ASSERT_TRUE(ListScanSaves(listed));
  ListedScanSave image = listed[0];
  image.entry.sourceKind = PART_KIND_IMAGE;
  Put(image.entry.localPath, u"/srv/card.img");
  Put(image.entry.devicePath, u"/srv/card.img");
  Put(image.entry.volumePath, u"");
  std::vector<ScanSaveEntry> index;
  ASSERT_TRUE(ReadScanSaveIndex(index));
  index[0] = image.entry;
  ASSERT_TRUE(WriteScanSaveIndex(index));
  PartInfo disk;
  disk.kind = PART_KIND_DISK;
  disk.diskName = u"Card reader";
  disk.devicePath = u"/dev/sdx-none";
  disk.sectorCount = disk.deviceSectors = 0x10000;
  ASSERT_TRUE(RetargetEntry(image, disk, JoinPathFor(u"Save_20250101_000000.dat")));
  ASSERT_TRUE(ReadScanSaveIndex(index));
  EXPECT_EQ(index[0].sourceKind, DWORD(PART_KIND_DISK));
  EXPECT_TRUE(ScanSaveText(index[0].localPath).IsEmpty()) << "no image path is left to open";
  PartInfo found;
  int mode = 0;
  ASSERT_TRUE(FindSavedScanSourceIn({disk}, u"2024-01-01 01:01:01", &found, &mode));
  EXPECT_EQ(found.kind, DWORD(PART_KIND_DISK));
  EXPECT_EQ(SourceDisplayName(found), CString(u"Card reader (sdx-none)"));
}

TEST_F(ScanSaveManager, TheDialogListsDeletesAndResumes) {
  CScanSaveDlg dlg(nullptr);
  PartInfo stick;
  stick.caption = u"STICK (sdb1 FAT32)";
  stick.diskName = u"Generic Flash";
  stick.devicePath = u"/dev/sdb1";
  dlg.m_vecSources = {stick};
  QTimer::singleShot(0, [&] {
    EXPECT_EQ(dlg.m_list.GetItemCount(), 2);
    dlg.grab().save(QString::fromStdString(std::string(VANTOMIR_BINARY_DIR) + "/saved-scan-manager.png"));
    dlg.m_list.selectionModel()->clear();
    dlg.OnBnClickedLoad();  // nothing selected, no row framed
    dlg.m_list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    dlg.OnBnClickedDelete();
    EXPECT_EQ(dlg.m_list.GetItemCount(), 1);
    // The row framed as the current one, as the keyboard leaves it, counts as chosen.
    dlg.m_list.clearSelection();
    // Its data file holds no save that reads: refused, the dialog stays.
    dlg.m_list.SetItemState(0, LVIS_FOCUSED, LVIS_FOCUSED);
    dlg.OnBnClickedLoad();
    dlg.EndDialog(IDCANCEL);
  });
  ASSERT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.m_nChosen, -1);
  ASSERT_GE(g_messages.size(), 3u);
  EXPECT_EQ(g_messages[0], GetLangText(u"SelScanSave"));
  EXPECT_FALSE(fs::exists(dir / "Save_20240303_030303.dat"));
}

std::vector<uint8_t> CardBytes(uint8_t fill) {
  std::vector<uint8_t> bytes(4 * 16384 * 512, 0);
  std::memset(bytes.data(), fill, 512);
  for (size_t b = 0; b < 4; ++b) std::memset(bytes.data() + (b * 16384 + 9) * 512, fill + int(b), 512);
  return bytes;
}

PartInfo MemoryDisk(const char* path, const char16_t* name) {
  PartInfo p;
  p.kind = PART_KIND_DISK;
  p.diskName = name;
  p.devicePath = CString::FromUtf8(path);
  p.sectorCount = p.deviceSectors = 4 * 16384;
  return p;
}

// A saved scan of a card that is not connected: Continue names it and points at Change device;
// Change device lists where it may go without starting on an unallocated area, takes the framed
// row as chosen, refuses another medium of the same size saying why, and moves the save onto a
// copy of the card, saying so in the program's own message box; the moved save stays chosen.
TEST_F(ScanSaveManager, ChangeDeviceMovesTheSaveOnlyOntoTheScannedMedium) {
  RegisterMemoryDevice("mem:fix-other", std::make_shared<MemoryDevice>(CardBytes(0x40), "serial-other"));
  RegisterMemoryDevice("mem:fix-copy", std::make_shared<MemoryDevice>(CardBytes(0x20), "serial-copy"));
  RegisterMemoryDevice("mem:fix-card", std::make_shared<MemoryDevice>(CardBytes(0x20), "serial-card"));
  const CString save = JoinPathFor(u"Save_20250505_050505.dat");
  testsupport::WriteWholeScanSave(save, "mem:fix-card", 4 * 16384);
  RegisterMemoryDevice("mem:fix-card", nullptr);
  ScanSaveEntry e;
  e.mode = 1;
  e.sourceKind = PART_KIND_DISK;
  e.deviceSectors = e.rangeSectors = 4 * 16384;
  Put(e.saveTime, u"2025-05-05 05:05:05");
  Put(e.caption, u"Camera card");
  Put(e.deviceText, u"Card reader");
  Put(e.devicePath, u"mem:fix-card");
  Put(e.dataFile, save.Str());
  ASSERT_TRUE(WriteScanSaveIndex({e}));
  PartInfo unallocated = MemoryDisk("mem:fix-other", u"Other reader");
  unallocated.kind = PART_KIND_RAWRANGE;
  unallocated.caption = u"Unallocated";
  unallocated.sectorCount = 0x400000;  // 2 GiB: offered
  PartInfo other = MemoryDisk("mem:fix-other", u"Other reader"),
           copy = MemoryDisk("mem:fix-copy", u"Copy reader");
  other.caption = u"Other card";
  SetSourceLists({other, copy}, {unallocated});
  auto dataFiles = [this] {
    size_t n = 0;
    for (const auto& f : fs::directory_iterator(dir)) n += f.path().extension() == ".dat";
    return n;
  };
  const size_t filesBefore = dataFiles();
  SetPlainMessageBoxHook([](const CString& text) { ADD_FAILURE() << "a plain box: " << text.ToUtf8(); });

  CScanSaveDlg dlg(nullptr);
  dlg.m_vecSources = {other, copy};
  std::vector<int> picks = {1, 2};  // the other medium, then the copy (rows: unallocated, other, copy)
  dlg.m_chooseTarget = [&](const ScanSaveEntry& entry, PartInfo* out) {
    CFixSaveDataDlg fix(entry, &dlg);
    QTimer::singleShot(0, [&] {
      if (fix.m_list.GetItemCount() != 3 || picks.empty()) {
        ADD_FAILURE() << fix.m_list.GetItemCount() << " rows";
        fix.EndDialog(IDCANCEL);
        return;
      }
      EXPECT_EQ(fix.m_list.GetItemState(0, LVIS_SELECTED | LVIS_FOCUSED), 0u) << "not the unallocated area";
      EXPECT_EQ(fix.m_list.GetItemState(1, LVIS_FOCUSED), UINT(LVIS_FOCUSED)) << "the first disk";
      for (int row = 0; row < 3; ++row) EXPECT_FALSE(fix.m_list.GetItemText(row, 0).IsEmpty()) << row;
      CDC measure;
      measure.SelectObject(fix.m_btnFix.GetFont());
      EXPECT_LE(measure.GetTextExtent(fix.m_btnFix.GetWindowText()).cx + 16, fix.m_btnFix.width())
          << "the button's text fits";
      fix.grab().save(QString::fromStdString(std::string(VANTOMIR_BINARY_DIR) + "/change-device.png"));
      // The first pick is the preselected row as it is, framed but not selected: it counts.
      if (picks.front() != 1)
        fix.m_list.SetItemState(picks.front(), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      picks.erase(picks.begin());
      fix.OnBnClickedFix();
    });
    if (fix.DoModal() != IDOK) return FALSE;
    *out = fix.GetChosen();
    return TRUE;
  };
  auto script = [&] {
    dlg.m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    g_messages.clear();
    dlg.OnBnClickedLoad();
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], FormatText(GetLangText(u"LoadSSFNoDevNamed").GetString(), u"Camera card"));
    g_messages.clear();
    dlg.OnBnClickedFix();  // onto the other medium: refused, nothing written
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[1], FormatText(GetLangText(u"FixScanSaveNotMoved").GetString(), u"Other card",
                                        GetLangText(u"FixWhyOtherMedium").GetString()));
    std::vector<ScanSaveEntry> index;
    EXPECT_TRUE(ReadScanSaveIndex(index) && index.size() == 1 && ScanSaveText(index[0].dataFile) == save);
    EXPECT_EQ(dataFiles(), filesBefore) << "no data file written";
    g_messages.clear();
    dlg.OnBnClickedFix();  // onto the copy of the card
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[1], GetLangText(u"FixScanSaveOK"));
    ASSERT_EQ(dlg.m_entries.size(), 1u);
    EXPECT_EQ(ScanSaveText(dlg.m_entries[0].entry.devicePath), CString(u"mem:fix-copy"));
    EXPECT_EQ(dlg.SelectedRow(), 0) << "the moved save stays chosen";
    // On the copy the moved save is the scanned medium; the card itself is gone.
    EXPECT_EQ(CheckSavedScanMedium(dlg.m_entries[0].dataPath, copy, true), SavedMediumCheck::Same);
  };
  QTimer::singleShot(0, [&] {
    script();
    dlg.EndDialog(IDCANCEL);
  });
  dlg.DoModal();
  SetSourceLists({}, {});
  RegisterMemoryDevice("mem:fix-other", nullptr);
  RegisterMemoryDevice("mem:fix-copy", nullptr);
}

// Continue on a saved card's device: told "not connected" when the device there is gone or holds
// no medium (a detached loop device, an empty reader), "another medium" only when one is there and
// differs, and nothing when it is the saved card.
TEST_F(ScanSaveManager, AnAbsentDeviceIsToldAsNotConnected) {
  const auto card = std::make_shared<MemoryDevice>(CardBytes(0x20), "serial-card");
  RegisterMemoryDevice("mem:gone-card", card);
  const CString save = JoinPathFor(u"Save_20250606_060606.dat");
  testsupport::WriteWholeScanSave(save, "mem:gone-card", 4 * 16384);
  ListedScanSave item;
  item.entry.mode = 1;
  item.entry.sourceKind = PART_KIND_DISK;
  Put(item.entry.caption, u"Camera card");
  Put(item.entry.deviceText, u"Card reader");
  Put(item.entry.devicePath, u"mem:gone-card");
  item.dataPath = save;
  PartInfo present = MemoryDisk("mem:gone-card", u"Card reader");
  present.caption = u"Camera card";
  const struct {
    const char* what;
    std::shared_ptr<MemoryDevice> device;
    bool unplug;
    ScanSaveCheck expected;
  } cases[] = {
      {"detached", std::make_shared<MemoryDevice>(CardBytes(0x20), "serial-card"), true,
       ScanSaveCheck::NoDevice},
      {"no medium in it", std::make_shared<MemoryDevice>(std::vector<uint8_t>(), "serial-card"), false,
       ScanSaveCheck::NoDevice},
      {"another card", std::make_shared<MemoryDevice>(CardBytes(0x40), "serial-card"), false,
       ScanSaveCheck::OtherMedium},
      {"the saved card", card, false, ScanSaveCheck::Ok},
  };
  for (const auto& c : cases) {
    RegisterMemoryDevice("mem:gone-card", c.device);
    if (c.unplug) c.device->Unplug();
    CString detail;
    const ScanSaveCheck check = CheckScanSave(item, {present}, &detail);
    EXPECT_EQ(check, c.expected) << c.what;
    if (c.expected == ScanSaveCheck::NoDevice)
      EXPECT_EQ(ScanSaveCheckText(check, detail, item.dataPath),
                FormatText(GetLangText(u"LoadSSFNoDevNamed").GetString(), u"Camera card"))
          << c.what;
  }
  RegisterMemoryDevice("mem:gone-card", nullptr);
}

}  // namespace
