// The device page in a test window over a fake system: the panel lists the enumerated volumes, a
// lost partition, ranges and disks, and a chosen folder and saved scan; the disk-image button,
// answered by a scripted open-file dialog, starts the deep scan of a tool-made FAT32 image at once,
// and the scan puts the image's files into the store. A volume read only through access the disk
// service lends is read again as soon as it is lent, before its scan starts.
#include "dialogs/devseldlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "ckctrl/ctrldev.h"
#include "ckctrl/devitems.h"
#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "core/cfgtable.h"
#include "core/config.h"
#include "core/progress.h"
#include "core/timetext.h"
#include "core/trace.h"
#include "platform/byteorder.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "realskin.h"
#include "res/dlgtemplates.h"
#include "scan/deepscanjob.h"
#include "scan/scaninstall.h"
#include "scan/scansaveindex.h"
#include "scan/sectorinfo.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/linuxblock.h"
#include "sources/sourcelists.h"
#include "support/fakesystem.h"
#include "support/fakeudisks.h"
#include "support/refuseopen.h"
#include "support/tempdir.h"
#include "support/tools.h"
#include "ui/stdctrls.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeSystem;
using testsupport::ShellStatus;
using testsupport::WriteTextFile;

constexpr uint64_t MiB = 2048;  // sectors

const DlgTemplate kHostTemplate{0, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 1000, 640, u"Device page", nullptr, 0};

std::string g_imagePath;
int g_openDialogs = 0;
BOOL AnswerImage(CString& path, const CString&) {
  ++g_openDialogs;
  path = CString::FromUtf8(g_imagePath);
  return TRUE;
}

std::vector<CString> g_messages;
std::string g_folderPath;
BOOL AnswerFolder(CString& path, const CString&) {
  path = CString::FromUtf8(g_folderPath);
  return TRUE;
}

const char16_t kSaveTime[] = u"2024-05-06 07:08:09";
BOOL PickSavedScan(const PartInfoVector&, CString* saveTime) {
  *saveTime = kSaveTime;
  return TRUE;
}

template <size_t N>
void PutText(char16_t (&field)[N], const std::string& text) {
  const CString wide = CString::FromUtf8(text);
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(wide.GetString(), std::min<size_t>(size_t(wide.GetLength()), N - 1), field);
}

// The page whose Back button a message records the place of, when the box opens.
CDevSelDlg* g_page = nullptr;
QRect g_backAtMessage;
BOOL RecordMessage(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text);
  if (g_page) g_backAtMessage = g_page->m_btnBack.geometry();
  return FALSE;
}
void RecordPlainMessage(const CString& text) { g_messages.push_back(text); }

void Pump(int ms = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Pumps events until the condition holds; false when it still does not after ten minutes (a
// stuck test, not a slow machine).
template <class Pred>
bool PumpUntil(Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Click(QWidget* w, const RECT& r, bool twice = false) {
  const QPointF pt((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
  const QPointF global = w->mapToGlobal(pt);
  QMouseEvent move(QEvent::MouseMove, pt, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  QMouseEvent press(QEvent::MouseButtonPress, pt, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, pt, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
  if (twice) {
    QMouseEvent dbl(QEvent::MouseButtonDblClick, pt, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &dbl);
    QApplication::sendEvent(w, &release);
  }
}

const CCtrlBase* ItemOfKind(CCtrlDev& root, int kind, const CString& textPart = CString()) {
  for (const CCtrlBase* item : root.ShownItems())
    if (item->GetKind() == kind && (textPart.IsEmpty() || item->GetText().Find(textPart.GetString()) >= 0))
      return item;
  return nullptr;
}

// The texts of every shown item, for failure messages.
std::string ListedTexts(CCtrlDev& root) {
  std::string all;
  for (const CCtrlBase* item : root.ShownItems()) all += " [" + item->GetText().ToUtf8() + "]";
  return all;
}

// The names of every file the store lists, lower-cased.
std::set<std::string> StoreFileNames() {
  std::set<std::string> names;
  FileStore& store = TheFileStore();
  auto lock = store.Lock();
  for (DWORD id = 0; id < store.SourceCount(); ++id) {
    PartInfo* p = store.SourceRecord(id);
    if (!p) continue;
    for (DWORD i = 1; i < p->NextIndex(); ++i)
      if (FileInfo* f = p->GetFile(i, TRUE); f && f->name) {
        std::string n = CString(f->name).ToUtf8();
        for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
        names.insert(n);
      }
  }
  return names;
}

class DevicePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "sfdisk"})
      if (ShellStatus(std::string("command -v ") + tool) != 0) GTEST_SKIP() << tool << " is not installed";
    realskin::LoadEnglish();
    realskin::Install();
    ReloadDevPanelArt();
    InstallEngineHooks();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SoftCfgLoaded = TRUE;
    g_messages.clear();
    oldMessage = SetMessageDlgHook(RecordMessage);
    oldPlain = SetPlainMessageBoxHook(RecordPlainMessage);
    oldOpen = SetSelectOpenFileHook(AnswerImage);
    oldFolder = SetSelectFolderHook(AnswerFolder);
    MakeSystem();
    MakeImage();
    MakeSavedScan();
    SetSystemBlockRoot(sys.root);
  }
  void TearDown() override {
    SetSystemBlockRoot("");
    SetScanSaveDirForTest(CString());
    SetSavedScanChooser(nullptr);
    SetSelectFolderHook(oldFolder);
    SetSelectOpenFileHook(oldOpen);
    SetMessageDlgHook(oldMessage);
    SetPlainMessageBoxHook(oldPlain);
    SetSourceLists({}, {});
    ClearProgress();  // the scan's last record: nobody here shows it
    TheFileStore().Reset(nullptr, FALSE);
  }

  // An internal disk with a mounted FAT32 volume, a FAT16 partition whose table entry was deleted
  // (its boot sector stays), an unformatted partition and free space behind them; and a USB stick
  // with a FAT16 volume.
  void MakeSystem() {
    sys.Disk({"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block", "ATA", "Internal SSD",
              "8:0", 600 * MiB});
    const std::string disk = "'" + sys.Node("sda") + "'";
    ASSERT_EQ(ShellStatus("printf 'start=2048, size=" + std::to_string(200 * MiB) + ", type=c\\nstart=" +
                          std::to_string(kLostStart) + ", size=" + std::to_string(100 * MiB) +
                          ", type=6\\nstart=" + std::to_string(kRawStart) +
                          ", size=" + std::to_string(100 * MiB) + ", type=7\\n' | sfdisk -q " + disk),
              0);
    ASSERT_EQ(ShellStatus("mkfs.fat -F 16 -n LOST --offset=" + std::to_string(kLostStart) + " " + disk +
                          " 102400 >/dev/null && sfdisk -q --delete " + disk + " 2"),
              0);
    sys.Partition("sda", "sda1", 1, 2048, 200 * MiB, "8:1");
    sys.Partition("sda", "sda3", 3, kRawStart, 100 * MiB, "8:3");
    ASSERT_EQ(ShellStatus("mkfs.fat -F 32 -n DATA -C '" + sys.Node("sda1") + "' 102400"), 0);
    const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block";
    sys.Disk({"sdb", usb, "Generic", "Flash Disk", "8:16", 64 * MiB});
    sys.Partition("sdb", "sdb1", 1, 2048, 60 * MiB, "8:17");
    ASSERT_EQ(ShellStatus("mkfs.fat -F 16 -n STICK -C '" + sys.Node("sdb1") + "' 20480"), 0);
    // 64 KiB of data on the stick, which is not mounted: its FAT tells what is used.
    ASSERT_EQ(ShellStatus("head -c 65536 /dev/urandom > '" + sys.root + "/used.bin' && mcopy -i '" +
                          sys.Node("sdb1") + "' '" + sys.root + "/used.bin' ::/used.bin"),
              0);
    mountDir = sys.root + "/mnt/data";
    ShellStatus("mkdir -p '" + mountDir + "'");
    WriteTextFile(sys.root + "/proc/self/mountinfo", "22 1 252:1 / / rw - ext4 /dev/vda1 rw\n40 22 8:1 / " +
                                                         mountDir + " rw - vfat /dev/sda1 rw");
  }

  void MakeImage() {
    g_imagePath = sys.root + "/card.img";
    const std::string d = sys.root;
    ASSERT_EQ(
        ShellStatus("truncate -s 40M " + g_imagePath + " && mkfs.fat -F 32 -g 255/63 -s 1 " + g_imagePath),
        0);
    for (const char* name : {"holiday.txt", "budget.txt"}) {
      std::string content;
      for (int i = 0; i < 9000; ++i) content += char('a' + (i * 7 + name[0]) % 26);
      std::ofstream(d + "/" + name) << content;
      ASSERT_EQ(ShellStatus("mcopy -i " + g_imagePath + " " + d + "/" + name + " ::/" + name), 0);
    }
  }

  // One saved scan of the mounted volume, in a ScanSave folder of the fake system.
  void MakeSavedScan() {
    const std::string dir = sys.root + "/ScanSave";
    ShellStatus("mkdir -p '" + dir + "'");
    SetScanSaveDirForTest(CString::FromUtf8(dir));
    ScanSaveEntry e;
    e.mode = MODE_DEEP;
    e.sourceKind = PART_KIND_VOLUME;
    PutText(e.saveTime, CString(kSaveTime).ToUtf8());
    PutText(e.caption, "DATA (/mnt/data FAT32)");
    PutText(e.volumePath, sys.Node("sda1"));
    PutText(e.devicePath, sys.Node("sda1"));
    PutText(e.dataFile, dir + "/Save_20240506_070809.dat");
    PutText(e.scanned, "40%");
    std::ofstream(dir + "/Save_20240506_070809.dat") << "saved";
    ASSERT_TRUE(WriteScanSaveIndex({e}));
  }

  static constexpr uint64_t kLostStart = 2048 + 200 * MiB;
  static constexpr uint64_t kRawStart = 2048 + 300 * MiB;
  FakeSystem sys;
  std::string mountDir;
  MessageDlgHook oldMessage = nullptr;
  PlainMessageBoxHook oldPlain = nullptr;
  SelectOpenFileHook oldOpen = nullptr;
  SelectFolderHook oldFolder = nullptr;
};

TEST_F(DevicePageTest, ListsTheSystemAndScansTheChosenImage) {
  AddLangLine(u"DlVolumeAt:%s at %s");
  AddLangLine(u"ImageChosenScan:Disk image %s chosen");
  const BOOL langLoaded = LangTableLoaded.exchange(TRUE);
  RecoveryMode = MODE_DEEP;
  CSkinDialogEx host(&kHostTemplate, nullptr);
  host.Create();
  CDevSelDlg page(&host);
  page.Create();
  page.MoveWindow(0, 40, 1000, 600);
  int resultPageShown = 0;
  std::shared_ptr<DeepScanJob> shownJob;
  DevPageHost pageHost;
  pageHost.showScanJob = [&](const std::shared_ptr<DeepScanJob>& job) { shownJob = job; };
  pageHost.showResultPage = [&] { ++resultPageShown; };
  page.SetHost(pageHost);
  // The word of the job the page handed over (stopped before any).
  ScanState none{SCAN_STOP};
  const auto jobWord = [&]() -> ScanState& { return shownJob ? shownJob->state : none; };
  page.PreparePage();
  page.ShowPage(TRUE);
  host.show();
  Pump();

  CCtrlDev& root = page.m_wndDev.Root();
  // Volumes, the lost partition the table search found, the ranges left, both disks (titled by
  // their names), and the location buttons.
  EXPECT_NE(ItemOfKind(root, DEV_ITEM_PART, u"sda1"), nullptr);
  EXPECT_NE(ItemOfKind(root, DEV_ITEM_PART, u"sdb1"), nullptr);
  const auto* lost = dynamic_cast<const CCtrlPartInfo*>(
      ItemOfKind(root, DEV_ITEM_PART, CString::FromUtf8("sda>" + std::to_string(kLostStart))));
  ASSERT_NE(lost, nullptr) << "the partition whose table entry was deleted:" << ListedTexts(root);
  // Named by its label, its disk and where it starts: found partitions often share a label.
  EXPECT_EQ(lost->Caption().Left(6), CString(u"LOST ("));
  EXPECT_GE(lost->Caption().Find(CString(u"sda at ") + GetSizeText(kLostStart * 512)), 0)
      << lost->Caption().ToUtf8();
  EXPECT_NE(ItemOfKind(root, DEV_ITEM_PART, CString::FromUtf8("sda<" + std::to_string(kRawStart))), nullptr)
      << "the unformatted partition";
  EXPECT_NE(
      ItemOfKind(root, DEV_ITEM_PART, CString::FromUtf8("sda<" + std::to_string(kRawStart + 100 * MiB))),
      nullptr)
      << "the unallocated end of sda";
  const PartInfo *stick = nullptr, *data = nullptr;
  for (const PartInfo& p : page.GetSources()) {
    if (p.kind == PART_KIND_VOLUME && p.volumePath.Find(u"sdb1") >= 0) stick = &p;
    if (p.kind == PART_KIND_VOLUME && p.volumePath.Find(u"sda1") >= 0) data = &p;
  }
  ASSERT_NE(stick, nullptr);
  // The unmounted stick's free space, from its FAT: every data cluster but those of the 64 KiB
  // written (the FAT16 root lies before the clusters). The reserved sectors and the FATs are not free.
  uint8_t b[512] = {};
  std::ifstream(sys.Node("sdb1"), std::ios::binary).read(reinterpret_cast<char*>(b), 512);
  const uint64_t total = Le16(b + 19) ? Le16(b + 19) : Le32(b + 32);
  const uint64_t dataSectors =
      total - Le16(b + 14) - uint64_t(b[16]) * Le16(b + 22) - (Le16(b + 17) * 32u + 511) / 512;
  EXPECT_EQ(stick->freeSectors, dataSectors / b[13] * b[13] - 128u)
      << "the unmounted stick's free space, from its FAT";
  // The fake mount point has no statvfs under the fake root: the FAT tells here too.
  ASSERT_NE(data, nullptr);
  EXPECT_GT(data->freeSectors, 0u);
  const auto* disk = dynamic_cast<const CCtrlDiskInfo*>(ItemOfKind(root, DEV_ITEM_DISK, u"sda"));
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->Title(), CString(u"ATA Internal SSD"));
  EXPECT_NE(ItemOfKind(root, DEV_ITEM_DISK, u"sdb"), nullptr);
  const CCtrlBase* imageButton = ItemOfKind(root, DEV_ITEM_IMAGE);
  ASSERT_NE(imageButton, nullptr);
  // The buttons carry their icons; Scan is the white-on-blue action.
  for (const CSkinButton* b : {&page.m_btnRefresh, &page.m_btnBack, &page.m_btnScan})
    EXPECT_EQ(b->m_hIcon.size(), QSize(16, 16));
  EXPECT_EQ(page.m_btnScan.m_crText, COLORREF(0xFFFFFF));
  // Only a scan carries the magnifier: Create image goes without, Next with the forward sign.
  const QImage magnifier = page.m_btnScan.m_hIcon;
  RecoveryMode = MODE_CLONE;
  page.ApplyButtonTexts();
  EXPECT_EQ(page.m_btnScan.GetWindowText(), GetLangText(u"CloneNow"));
  EXPECT_TRUE(page.m_btnScan.m_hIcon.isNull());
  RecoveryMode = MODE_WINPE;
  page.ApplyButtonTexts();
  EXPECT_FALSE(page.m_btnScan.m_hIcon.isNull());
  EXPECT_NE(page.m_btnScan.m_hIcon, magnifier);
  RecoveryMode = MODE_DEEP;
  page.ApplyButtonTexts();
  EXPECT_EQ(page.m_btnScan.m_hIcon, magnifier);

  // The Scan button with nothing selected names what to select.
  g_messages.clear();
  page.OnBnClickedScan();
  EXPECT_EQ(resultPageShown, 0);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], GetLangText(u"PleaseSelScanDev"));
  g_messages.clear();

  // A folder and a saved scan, chosen through their buttons, are listed with what was chosen.
  g_folderPath = mountDir + "/photos";
  fs::create_directories(g_folderPath);
  SetSavedScanChooser(PickSavedScan);
  const auto startScan = page.m_wndDev.m_onStartScan;
  int locationStarts = 0;
  page.m_wndDev.m_onStartScan = [&](BOOL) { ++locationStarts; };
  PartInfo chosen;
  Click(&page.m_wndDev, ItemOfKind(root, DEV_ITEM_FOLDER)->GetRect());
  // The chooser runs from the event loop: the button names the folder once it has answered.
  ASSERT_TRUE(PumpUntil([&] {
    const CCtrlBase* f = ItemOfKind(root, DEV_ITEM_FOLDER);
    return f && f->GetText() == CString::FromUtf8(g_folderPath) && locationStarts == 1;
  }));
  ASSERT_TRUE(root.CheckSelection(&chosen));
  EXPECT_EQ(chosen.kind, DWORD(PART_KIND_FOLDER));
  EXPECT_EQ(chosen.volumePath, CString::FromUtf8(sys.Node("sda1"))) << "the volume that holds the folder";

  Click(&page.m_wndDev, ItemOfKind(root, DEV_ITEM_SAVED_SCAN)->GetRect());
  ASSERT_TRUE(PumpUntil([&] {
    const CCtrlBase* s = ItemOfKind(root, DEV_ITEM_SAVED_SCAN);
    return s && s->GetText() == CString(kSaveTime) && locationStarts == 2;
  }));
  ASSERT_TRUE(root.CheckSelection(&chosen));
  EXPECT_EQ(chosen.volumePath, CString::FromUtf8(sys.Node("sda1"))) << "the saved scan's volume";
  EXPECT_EQ(chosen.savedScanPath, CString::FromUtf8(sys.root + "/ScanSave/Save_20240506_070809.dat"));
  EXPECT_EQ(locationStarts, 2) << "a chosen location starts its job";
  page.m_wndDev.m_onStartScan = startScan;
  host.grab().save(QString::fromStdString(std::string(VANTOMIR_BINARY_DIR) + "/devpage-listed.png"));

  // One click on the disk-image button: the chooser runs from the event loop, the image becomes
  // the button's location, and the job starts without a question.
  Click(&page.m_wndDev, imageButton->GetRect());
  ASSERT_TRUE(PumpUntil([&] {
    return g_openDialogs == 1 && shownJob && LiveThreadCount.load() == 0 && jobWord().load() != SCAN_RUNNING;
  }));
  EXPECT_EQ(resultPageShown, 1);
  EXPECT_EQ(jobWord().load(), SCAN_FINISHED);
  EXPECT_EQ(CurrentJobSource().kind, DWORD(PART_KIND_IMAGE));
  EXPECT_EQ(CurrentJobSource().devicePath, CString::FromUtf8(g_imagePath));
  EXPECT_EQ(RecoveryMode.load(), MODE_DEEP);
  for (const CString& m : g_messages) ADD_FAILURE() << "unexpected message: " << m.ToUtf8();

  const std::set<std::string> names = StoreFileNames();
  EXPECT_TRUE(names.count("holiday.txt")) << "the image's files are in the store";
  EXPECT_TRUE(names.count("budget.txt"));
  const CCtrlBase* image = ItemOfKind(root, DEV_ITEM_IMAGE);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetText(), CString::FromUtf8(g_imagePath));
  EXPECT_TRUE(image->IsSelected());
  // The hint says what comes next for the chosen image, no longer as a warning; another item
  // selected, the page's prompt again.
  const CString imageName = CString::FromUtf8(fs::path(g_imagePath).filename().string());
  EXPECT_EQ(page.m_stHint[0].GetText().ToUtf8(),
            FormatText(GetLangText(u"ImageChosenScan").GetString(), imageName.GetString()).ToUtf8());
  EXPECT_NE(page.m_stHint[0].m_crText, COLORREF(0x0000FF));
  Pump();
  host.grab().save(QString::fromStdString(std::string(VANTOMIR_BINARY_DIR) + "/devpage-image-chosen.png"));
  root.SelectOnly(ItemOfKind(root, DEV_ITEM_PART, u"sda1")->GetId());
  EXPECT_EQ(page.m_stHint[0].GetText().ToUtf8(), GetLangText(u"ClickScanData").ToUtf8());
  EXPECT_EQ(page.m_stHint[0].m_crText, COLORREF(0x0000FF));
  ReleaseAllSectorInfo();
  LangTableLoaded = langLoaded;
}

// With no device found, the box that says so opens over a page whose buttons already stand in
// place.
TEST_F(DevicePageTest, NothingFoundIsToldOverAPlacedPage) {
  testsupport::TempDir empty("vantomir-nodev");
  SetSystemBlockRoot(empty.str());
  RecoveryMode = MODE_DEEP;
  CSkinDialogEx host(&kHostTemplate, nullptr);
  host.Create();
  CDevSelDlg page(&host);
  page.Create();
  page.MoveWindow(0, 40, 1000, 600);
  page.PreparePage();
  g_page = &page;
  page.ShowPage(TRUE);
  g_page = nullptr;
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], GetLangText(u"GetDevErr"));
  EXPECT_EQ(g_backAtMessage, page.m_btnBack.geometry());
  EXPECT_EQ(g_backAtMessage.bottom(), 600 - 8 - 1) << "at the bottom of the page";
}

// A whole USB stick holding FAT32 (as a loop device does) that the process may not open for
// reading sectors; a stand-in disk service on a private bus lends access when the scan asks. The
// page reads the volume again at once: the first scan lists its existing and deleted files under
// its label, and the list shows its free space and no refusal without a Refresh. The child that
// scans is really refused every open for reading sectors.
class GrantedVolumePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root: the refusal stands for a device policy that binds even root";
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    if (!testsupport::FakeUDisks::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(udisks.StartBus());
    realskin::LoadEnglish();
    realskin::Install();
    ReloadDevPanelArt();
    InstallEngineHooks();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SoftCfgLoaded = TRUE;
    g_messages.clear();
    oldMessage = SetMessageDlgHook(RecordMessage);
    oldPlain = SetPlainMessageBoxHook(RecordPlainMessage);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block";
    sys.Disk({"sdc", usb, "Generic", "Flash Disk", "8:32", 40 * MiB, false, false});
    node = sys.Node("sdc");
    ASSERT_EQ(ShellStatus("mkfs.fat -F 32 -n PHOTOS -C '" + node + "' 40960 >/dev/null"), 0);
    const std::string src = sys.root + "/src";
    ASSERT_EQ(ShellStatus("mkdir -p '" + src + "/Trip' && echo kept > '" + src +
                          "/Trip/KEEP.TXT' && echo gone > '" + src + "/GONE.TXT'"),
              0);
    ASSERT_EQ(ShellStatus("mcopy -s -i '" + node + "' '" + src + "/Trip' '" + src + "/GONE.TXT' ::/"), 0);
    ASSERT_EQ(ShellStatus("mdel -i '" + node + "' ::/GONE.TXT"), 0);
    SetSystemBlockRoot(sys.root);
  }
  void TearDown() override {
    SetSystemBlockRoot("");
    SetMessageDlgHook(oldMessage);
    SetPlainMessageBoxHook(oldPlain);
  }

  FakeSystem sys;
  std::string node;
  testsupport::FakeUDisks udisks;
  MessageDlgHook oldMessage = nullptr;
  PlainMessageBoxHook oldPlain = nullptr;
};

// The store's sources holding a file whose name ends in tail, as "label/split/deleted" lines.
std::set<std::string> SourcesHolding(const std::string& tail) {
  std::set<std::string> found;
  FileStore& store = TheFileStore();
  auto lock = store.Lock();
  for (DWORD id = 0; id < store.SourceCount(); ++id) {
    PartInfo* p = store.SourceRecord(id);
    if (!p) continue;
    for (DWORD i = 1; i < p->NextIndex(); ++i) {
      FileInfo* f = p->GetFile(i, TRUE);
      if (!f || !f->name || !f->IsFile()) continue;
      const std::string name = CString(f->name).ToUtf8();
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
        found.insert(p->label.ToUtf8() + "/" + std::to_string(p->fileTable.deletedSplit) +
                     (f->IsDeleted() ? "/deleted" : "/existing"));
    }
  }
  return found;
}

// Exit codes say which step failed.
enum GrantStep {
  kRefuseFailed = 10,
  kNoService,
  kNotListedUnreadable,
  kScanNotDone,
  kAsked,
  kNotParsed,
  kStillUnreadable,
  kGrantsAsked,
};

TEST_F(GrantedVolumePageTest, FirstScanAfterTheGrantParsesTheVolumeAndTheListShowsItRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs its own bus (set up again in it) and ends it before it leaves.
  auto finish = [&](int code, const std::string& why = std::string()) {
    if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
    udisks.Shutdown();
    std::_Exit(code);
  };
  auto run = [&] {
    // Root under a device policy: blkid still names the file system, but no open for reading
    // sectors succeeds without the lent descriptor.
    if (!testsupport::RefuseDirectOpens()) finish(kRefuseFailed);
    if (!udisks.StartService("sdc", node)) finish(kNoService);
    LangTableLoaded = TRUE;
    RecoveryMode = MODE_DEEP;
    CSkinDialogEx host(&kHostTemplate, nullptr);
    host.Create();
    CDevSelDlg page(&host);
    page.Create();
    page.MoveWindow(0, 40, 1000, 600);
    std::shared_ptr<DeepScanJob> shownJob;
    DevPageHost pageHost;
    pageHost.showScanJob = [&](const std::shared_ptr<DeepScanJob>& job) { shownJob = job; };
    page.SetHost(pageHost);
    page.PreparePage();
    page.ShowPage(TRUE);
    host.show();
    Pump();

    CCtrlDev& root = page.m_wndDev.Root();
    const CString path = CString::FromUtf8(node);
    auto volumeItem = [&] {
      return dynamic_cast<const CCtrlPartInfo*>(ItemOfKind(root, DEV_ITEM_PART, path));
    };
    auto diskNote = [&] {
      const auto* disk = dynamic_cast<const CCtrlDiskInfo*>(ItemOfKind(root, DEV_ITEM_DISK, path));
      return disk ? disk->Note() : CString();
    };
    const CString unknownText = [&] {
      CString t;
      t.Format(GetLangText(u"UdGrantFreeUnknown").GetString(), GetSizeTextMB(40 * MiB).GetString());
      return t;
    }();
    // Listed by what blkid read, with its free space unknown and the disk's refusal.
    if (!volumeItem() || volumeItem()->DetailText() != unknownText ||
        diskNote() != GetLangText(u"DlNoReadRefused"))
      finish(kNotListedUnreadable, ListedTexts(root));

    Click(&page.m_wndDev, volumeItem()->GetRect());
    Pump();
    page.OnBnClickedScan();
    PumpUntil(
        [&] { return shownJob && LiveThreadCount.load() == 0 && shownJob->state.load() != SCAN_RUNNING; });
    if (!shownJob || shownJob->state.load() != SCAN_FINISHED) finish(kScanNotDone);
    // Read through the lent access, the volume needs no "scan anyway?".
    for (const CString& m : g_messages) finish(kAsked, m.ToUtf8());

    // The volume's own parse under its label, existing and deleted files apart; not a
    // re-found volume with both mixed.
    const std::set<std::string> kept = SourcesHolding("KEEP.TXT"), gone = SourcesHolding("ONE.TXT");
    std::string all;
    for (const std::string& s : kept) all += " kept:" + s;
    for (const std::string& s : gone) all += " gone:" + s;
    if (!kept.count("PHOTOS/1/existing") || !gone.count("PHOTOS/2/deleted")) finish(kNotParsed, all);
    for (const std::set<std::string>* holders : {&kept, &gone})
      for (const std::string& s : *holders)
        if (s.rfind("PHOTOS/", 0) != 0) finish(kNotParsed, all);

    // The list shows what was read, without a Refresh.
    const auto* volume = volumeItem();
    if (!volume || volume->DetailText() == unknownText || !diskNote().IsEmpty())
      finish(kStillUnreadable, ListedTexts(root) + " / " + (volume ? volume->DetailText().ToUtf8() : ""));
    bool listedRead = false;
    for (const PartInfo& p : page.GetSources())
      listedRead = listedRead || (p.kind == PART_KIND_VOLUME && p.devicePath == path && !p.freeUnknown &&
                                  p.fsCode == FS_FAT32 && p.freeSectors > 0 && p.freeSectors < p.sectorCount);
    if (!listedRead) finish(kStillUnreadable, "the page's record");
    ReleaseAllSectorInfo();
    udisks.StopService();
    if (udisks.modes != std::vector<std::string>{"r"}) finish(kGrantsAsked);
    finish(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// Many sources ask for a larger window; a screen without room for it gets the window maximised,
// never one that reaches past the screen.
TEST(DevicePageFit, SourcesNeedingMoreRoomThanTheScreenHasMaximiseTheWindow) {
  static const DlgTemplate kMain = {
      9101, WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX, 700, 500, u"", nullptr, 0};
  CSkinDialogEx main(&kMain, nullptr);
  ASSERT_TRUE(main.Create());
  main.setGeometry(10, 10, 700, 500);
  main.show();
  const QRect room = main.screen()->availableGeometry();
  if (room.width() >= 1312 && room.height() >= 820)
    GTEST_SKIP() << "the screen has room for the larger window";
  CDevSelDlg page(&main);
  page.m_pMainWnd = &main;
  // Sixteen volumes in three columns: six rows, more than a window of 500 shows.
  for (int i = 0; i < 16; ++i) {
    PartInfo p;
    p.offered = 1;
    p.kind = PART_KIND_VOLUME;
    page.m_vecSources.push_back(p);
  }
  page.FitMainWindowToSources();
  QApplication::processEvents();
  EXPECT_TRUE(main.isMaximized());
  EXPECT_TRUE(room.contains(main.geometry())) << main.width() << "x" << main.height();
  main.EndDialog(IDCANCEL);
}

}  // namespace
