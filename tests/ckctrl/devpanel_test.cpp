// The device panel: group layout, the mouse state machine, headers, the item keys and the
// location sources, keyboard moves, rebuilds that keep the selection, and a chooser during which
// the panel is rebuilt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "ckctrl/ctrldev.h"
#include "ckctrl/devitems.h"
#include "ckctrl/devsources.h"
#include "ckctrl/devwnd.h"
#include "core/config.h"
#include "core/scanshared.h"
#include "core/syserror.h"
#include "core/timetext.h"
#include "parsefilesystem/enumerate.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "sources/devicesource.h"
#include "sources/linuxblock.h"
#include "support/fakesystem.h"
#include "ui/stdctrls.h"

namespace {

namespace fs = std::filesystem;

// Builds one source record whose caption and device path are both the given path; the volume path
// is filled only for a volume. The device's size is four times the range's, so a range never spans
// its whole device. Example: the default count of 409600 sectors gives deviceSectors 1638400.
PartInfo Source(DWORD kind, const char16_t* path, UINT64 first = 0, UINT64 count = 409600) {
  PartInfo p;
  p.kind = kind;
  p.offered = 1;
  p.firstSector = first;
  p.sectorCount = count;
  p.deviceSectors = count * 4;
  p.caption = path;
  if (kind == PART_KIND_VOLUME) p.volumePath = path;
  p.devicePath = path;
  return p;
}

// Names the volumes by letter from a: Volumes(3) gives /dev/sda1, /dev/sdb1, /dev/sdc1, each with
// the default range from Source. The tests ask for up to 20, which is /dev/sda1 to /dev/sdt1.
PartInfoVector Volumes(int n) {
  PartInfoVector list;
  for (int i = 0; i < n; ++i) {
    std::u16string path = u"/dev/sd" + std::u16string(1, char16_t(u'a' + i)) + u"1";
    list.push_back(Source(PART_KIND_VOLUME, path.c_str()));
  }
  return list;
}

// Both message hooks below append to this one list, so a test can count the boxes that were asked
// for and compare their texts. SetUp and the tests clear it before each check.
std::vector<CString> g_messages;
// Answers FALSE to every box, so the code under test gets the same answer no matter which box it
// shows.
BOOL Record(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text);
  return FALSE;
}
void RecordPlain(const CString& text) { g_messages.push_back(text); }

class DevPanelTest : public ::testing::Test {
 protected:
  // Each line is "key:text". The tests compare the results of GetLangText and the panel's own
  // strings against these texts, so SelectionPrompt for the clone mode must give exactly "Choose
  // what to image".
  void SetUp() override {
    for (const char16_t* line :
         {u"ImgTooSmall:Image too small", u"OpenFileFailed:Cannot open",
          u"SelInvalidScanDirWhy:%s: not scanned, %s", u"SelWhyRoot:the root",
          u"SelWhyNoFolder:no folder (%s)", u"SelWhyNoVolume:no volume", u"SelWhyInMemory:in memory (%s)",
          u"SelWhyNetwork:on share %s", u"SelWhyNotListed:%s on %s not listed",
          u"PleaseSelScanDir:Choose a folder", u"PleaseSelImg:Choose an image",
          u"PleaseSelSchedule:Choose a saved scan", u"PleaseSelScanDev:Choose a drive",
          u"SelCloneSource:Choose what to image", u"SelInstallDisk:Choose the boot disk"})
      AddLangLine(line);
    LangTableLoaded = TRUE;
    g_messages.clear();
    // The hooks in place before are kept, and TearDown puts them back, so tests that run later see
    // the real boxes again.
    oldBox = SetMessageDlgHook(Record);
    oldPlain = SetPlainMessageBoxHook(RecordPlain);
    // The mode is a global that other tests can change; setting it here gives every test in this
    // fixture the deep mode's prompts and buttons.
    RecoveryMode = MODE_DEEP;
  }
  void TearDown() override {
    SetMessageDlgHook(oldBox);
    SetPlainMessageBoxHook(oldPlain);
  }
  MessageDlgHook oldBox = nullptr;
  PlainMessageBoxHook oldPlain = nullptr;
};

// Each group takes 30 px for its header plus 60 px per row of cells. Example: 7 items at 794 px
// sit three to a row, which makes 3 rows and 30 + 180 = 210 px.
TEST(DevLayout, GroupHeightsAndColumns) {
  struct Case {
    int width;
    size_t items;
    bool collapsed;
    int height;
  } cases[] = {
      {794, 7, false, 30 + 60 * 3},  // an 800-px panel: three per row
      {794, 0, false, 0},            // an empty group draws nothing and takes no room
      {794, 7, true, 30},            // collapsed
      {100, 3, false, 30 + 60 * 3},  // narrower than a cell: one per row, never zero columns
  };
  for (const Case& c : cases) {
    CCtrlGroup g;
    g.SetKind(DEV_GROUP_PARTS);
    for (size_t i = 0; i < c.items; ++i) g.AddItem(Source(PART_KIND_VOLUME, u"/dev/x"));
    // The group is laid out first because the header's rectangle is not known before that. A full
    // move, press and release on the header then toggles it closed.
    if (c.collapsed) {
      g.Layout(0, 0, c.width, 400);
      RECT h = g.Header()->GetRect();
      g.OnMouse(WM_MOUSEMOVE, h.left + 5, h.top + 5);
      g.OnMouse(WM_LBUTTONDOWN, h.left + 5, h.top + 5);
      g.OnMouse(WM_LBUTTONUP, h.left + 5, h.top + 5);
    }
    g.CalcSize(c.width, 400);
    SIZE s;
    g.GetSize(&s);
    EXPECT_EQ(s.cy, c.height) << c.width << " px, " << c.items << " items";
  }
  // 800 - 6 is the inside of an 800-px panel less 3 px of margin at each side, which matches the
  // first cell's left edge at 3 + 18 in the click test. A width of 0 still gives one column.
  EXPECT_EQ(DevColumnsForWidth(800 - 6), 3);
  EXPECT_EQ(DevColumnsForWidth(0), 1);
}

// The cells of a row share the panel's width: at most a pixel a column stays empty at the right,
// and a panel beside the scroll bar of many disks still takes five a row.
TEST_F(DevPanelTest, TheCellsOfARowShareTheWidth) {
  // Panel widths paired with the columns expected in the first row. The 1271-px case is the
  // narrower panel beside a scroll bar, and it must still hold five cells.
  const struct { int width, columns; } cases[] = {{800, 3}, {1000, 4}, {1271, 5}, {1300, 5}, {1900, 7}};
  for (const auto& c : cases) {
    CCtrlDev root;
    root.SetDevList(Volumes(12));
    root.Layout(0, 0, c.width, 2000);
    const auto items = root.ShownItems();
    ASSERT_GE(items.size(), 12u);
    int right = 0, firstRow = 0;
    for (const CCtrlBase* item : items) {
      right = std::max(right, int(item->GetRect().right));
      // Counts the items that share the first item's top, which is the number of cells in the
      // first row; the bool adds as 0 or 1.
      firstRow += item->GetRect().top == items[0]->GetRect().top;
    }
    EXPECT_EQ(firstRow, c.columns) << c.width << " px";
    // The pixels left over at the right, inside the margin, may be at most one per column: at 800
    // px with 3 columns, at most 3 px.
    EXPECT_LE(c.width - kDevMargin - right, c.columns) << c.width << " px";
    EXPECT_GE(items[1]->GetRect().right - items[1]->GetRect().left, kDevCellW) << c.width << " px";
  }
}

TEST_F(DevPanelTest, ClickSelectsAndAPressThatLeavesSelectsNothing) {
  CCtrlDev root;
  root.SetDevList(Volumes(2));
  root.Layout(0, 0, 800, 600);
  const auto items = root.ShownItems();
  ASSERT_EQ(items.size(), 7u);  // two volumes, five location buttons
  const RECT a = items[0]->GetRect(), b = items[1]->GetRect();
  // The first cell sits below the group's 30-px header, the same header height the layout test
  // counts.
  EXPECT_EQ(a.left, 3 + 18);
  EXPECT_EQ(a.top, 3 + 30);
  // The second cell starts exactly one cell width further right, and that width is worked out from
  // the panel's inner 794 px.
  EXPECT_EQ(b.left, a.left + DevCellWidthFor(800 - 6));

  // Press, move out, release: nothing.
  root.OnMouse(WM_MOUSEMOVE, a.left + 5, a.top + 5);
  // The press lands on a, so the release over b must not select b. A selected id of 0 means
  // nothing is selected.
  root.OnMouse(WM_LBUTTONDOWN, a.left + 5, a.top + 5);
  root.OnMouse(WM_MOUSEMOVE, b.left + 5, b.top + 5);
  root.OnMouse(WM_LBUTTONUP, b.left + 5, b.top + 5);
  EXPECT_EQ(root.GetSelectedId(), 0);
  // A click selects; a click on another item moves the selection.
  for (const CCtrlBase* item : {items[0], items[1]}) {
    const RECT r = item->GetRect();
    root.OnMouse(WM_MOUSEMOVE, r.left + 5, r.top + 5);
    root.OnMouse(WM_LBUTTONDOWN, r.left + 5, r.top + 5);
    root.OnMouse(WM_LBUTTONUP, r.left + 5, r.top + 5);
    EXPECT_EQ(root.GetSelectedId(), item->GetId());
  }
  // Selection is single: selecting the second item clears the first.
  EXPECT_FALSE(items[0]->IsSelected());
  EXPECT_TRUE(items[1]->IsSelected());
  // A click under a pointer that has not moved since the panel appeared (a tap, a page that
  // came up under it) selects too.
  root.OnMouse(WM_MOUSEMOVE, -1, -1);
  // No move over a comes before this press, because the last move went outside the panel; the
  // press and release alone must still select a.
  root.OnMouse(WM_LBUTTONDOWN, a.left + 5, a.top + 5);
  root.OnMouse(WM_LBUTTONUP, a.left + 5, a.top + 5);
  EXPECT_EQ(root.GetSelectedId(), items[0]->GetId());
  // Leaving the panel leaves nothing hovered.
  root.OnMouse(WM_MOUSEMOVE, -1, -1);
  for (const CCtrlBase* item : root.ShownItems()) EXPECT_EQ(item->GetMouseState(), CTRL_IDLE);
}

// At 800 px the four volumes take two rows of three. Collapsing their group should lift the disk
// group below it by exactly those two 60-px rows.
TEST_F(DevPanelTest, CollapsingAGroupMovesTheLowerGroupsUp) {
  CCtrlDev root;
  PartInfoVector list = Volumes(4);
  list.push_back(Source(PART_KIND_DISK, u"/dev/sda"));
  root.SetDevList(list);
  root.Layout(0, 0, 800, 600);
  const CCtrlBase* disk = nullptr;
  for (const CCtrlBase* item : root.ShownItems())
    if (item->GetKind() == DEV_ITEM_DISK) disk = item;
  ASSERT_NE(disk, nullptr);
  const int before = disk->GetRect().top;
  // The cast relies on the volumes' group being the root's first child.
  const auto* parts = static_cast<const CCtrlGroup*>(root.Children()[0].get());
  const RECT h = parts->Header()->GetRect();
  root.OnMouse(WM_MOUSEMOVE, h.left + 50, h.top + 5);
  root.OnMouse(WM_LBUTTONDOWN, h.left + 50, h.top + 5);
  root.OnMouse(WM_LBUTTONUP, h.left + 50, h.top + 5);
  EXPECT_FALSE(parts->Header()->IsExpanded());
  EXPECT_EQ(disk->GetRect().top, before - 2 * 60);  // two rows of volumes gone
  // With the volumes hidden, the disk and the five location buttons are all that is still shown.
  EXPECT_EQ(root.ShownItems().size(), 1u + 5u);
}

// A range item's text is a path followed by a mark and a first sector. A "<" makes kind 2 and a
// ">" makes kind 3; text with no mark keeps the kind it came in with, 1.
TEST(DevSources, RangeTextsAndKeys) {
  struct Case {
    const char16_t* text;
    int kind;
    const char16_t* path;
    UINT64 first;
  } cases[] = {
      {u"/dev/sdb<2048", 2, u"/dev/sdb", 2048},
      {u"/dev/sdb>409600", 3, u"/dev/sdb", 409600},
      {u"/dev/sdb1", 1, u"/dev/sdb1", 0},
      {u"<5", 1, u"<5", 0},  // a mark at index 0 is no range
  };
  for (const Case& c : cases) {
    // Kind is reset to 1 for each case, so the third and fourth cases show that the parse leaves
    // it unchanged.
    int kind = 1;
    CString text = c.text;
    UINT64 first = 0;
    ParseRangeItemText(&kind, &text, &first);
    EXPECT_EQ(kind, c.kind) << CString(c.text).ToUtf8();
    EXPECT_EQ(text, CString(c.path));
    EXPECT_EQ(first, c.first);
  }
  // Both ranges are on /dev/sdb at sector 2048 and differ only in kind. The ">" lookup below must
  // therefore pick the raw partition, while "<4096" matches neither because no range starts there.
  PartInfoVector list{Source(PART_KIND_RAWRANGE, u"/dev/sdb", 2048),
                      Source(PART_KIND_RAWPART, u"/dev/sdb", 2048), Source(PART_KIND_VOLUME, u"/dev/SDC1")};
  PartInfo folder = Source(PART_KIND_FOLDER, u"/dev/sdc1");
  folder.sourcePath = u"/home/u/a<b>1";  // a folder name is never read as a range
  list.push_back(folder);
  PartInfo out;
  ASSERT_TRUE(FindSourceByItem(list, 1, u"/dev/sdb>2048", &out));
  EXPECT_EQ(out.kind, DWORD(PART_KIND_RAWPART));
  // The folder record also has /dev/sdc1 as its device path, yet the lookup yields the volume.
  ASSERT_TRUE(FindSourceByItem(list, 1, u"/dev/sdc1", &out));  // case ignored
  EXPECT_EQ(out.kind, DWORD(PART_KIND_VOLUME));
  EXPECT_FALSE(FindSourceByItem(list, 1, u"/dev/sdb<4096", &out));
  // The folder is found by its full key, with its source path compared as a whole; the "<" and ">"
  // in the name are never parsed as a range mark.
  ASSERT_TRUE(FindSourceByKey(list, DevItemKey{PART_KIND_FOLDER, u"/home/u/a<b>1", 0}, &out));
  EXPECT_EQ(out.sourcePath, CString(u"/home/u/a<b>1"));
}

// Three image sizes: 5 MiB is refused with the "too small" text, while 8388608 bytes (exactly 8
// MiB) and 136 GiB are both accepted. Only the 8-MiB image is marked as USB.
TEST_F(DevPanelTest, ImageFilesBySizeAndTheirSourceRecord) {
  const fs::path dir = fs::temp_directory_path() / ("devimg-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    uint64_t bytes;
    bool accepted;
    DWORD usb;
  } cases[] = {{5ull << 20, false, 0}, {8388608, true, 1}, {136ull << 30, true, 0}};
  for (const Case& c : cases) {
    const fs::path img = dir / ("i" + std::to_string(c.bytes) + ".img");
    std::ofstream(img).close();
    // resize_file on an empty file leaves it sparse, so the 136-GiB image takes almost no disk
    // space.
    fs::resize_file(img, c.bytes);  // sparse
    g_messages.clear();
    PartInfo out;
    EXPECT_EQ(OpenImageSource(&out, CString::FromUtf8(img.string())) != FALSE, c.accepted) << c.bytes;
    if (!c.accepted) {
      ASSERT_EQ(g_messages.size(), 1u);
      EXPECT_EQ(g_messages[0], GetLangText(u"ImgTooSmall"));
      continue;
    }
    EXPECT_EQ(out.kind, DWORD(PART_KIND_IMAGE));
    EXPECT_EQ(out.diskNumber, IMAGE_DISK_NUMBER);
    // The sector count is the size in 512-byte units: 8388608 >> 9 = 16384.
    EXPECT_EQ(out.sectorCount, c.bytes >> 9);
    EXPECT_EQ(out.deviceSectors, c.bytes >> 9);
    EXPECT_EQ(out.isUsb, c.usb);
    EXPECT_EQ(out.caption, CString::FromUtf8(img.filename().string()));
  }
  g_messages.clear();
  PartInfo out;
  // A file that does not exist is refused with exactly one message.
  EXPECT_FALSE(OpenImageSource(&out, CString::FromUtf8((dir / "missing.img").string())));
  EXPECT_EQ(g_messages.size(), 1u);
  fs::remove_all(dir);
}

CString g_mountA, g_mountB;
// Stands in for the mount lookup: sda1 and sdb1 are mounted at the two test folders, and every
// other volume has no mount point.
CString MountOf(const CString& volumePath) {
  if (volumePath == u"/dev/sda1") return g_mountA;
  if (volumePath == u"/dev/sdb1") return g_mountB;
  return CString();
}

// outer/inner/photos lies under both mount points and must go to sdb1, whose mount point
// outer/inner is the longer one. outer itself matches only sda1.
TEST_F(DevPanelTest, AFolderBelongsToTheVolumeWithTheLongestMountPoint) {
  const fs::path dir = fs::temp_directory_path() / ("devmnt-" + std::to_string(getpid()));
  fs::create_directories(dir / "outer" / "inner" / "photos");
  g_mountA = CString::FromUtf8((dir / "outer").string());
  g_mountB = CString::FromUtf8((dir / "outer" / "inner").string());
  PartInfoVector list = {Source(PART_KIND_VOLUME, u"/dev/sda1"), Source(PART_KIND_VOLUME, u"/dev/sdb1")};
  const PartInfo* v =
      FindVolumeForPath(list, CString::FromUtf8((dir / "outer" / "inner" / "photos").string()), MountOf);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->volumePath, CString(u"/dev/sdb1"));
  v = FindVolumeForPath(list, CString::FromUtf8((dir / "outer").string()), MountOf);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->volumePath, CString(u"/dev/sda1"));
  EXPECT_EQ(FindVolumeForPath(list, u"/proc", MountOf), nullptr);
  // A path whose text only starts like a mount point is not under it.
  fs::create_directories(dir / "outerwear");
  EXPECT_EQ(FindVolumeForPath(list, CString::FromUtf8((dir / "outerwear").string()), MountOf), nullptr);
  // A folder that cannot be scanned is refused in the program's own box, with the reason.
  SetPlainMessageBoxHook([](const CString& text) { ADD_FAILURE() << "a plain box: " << text.ToUtf8(); });
  const CString outerwear = CString::FromUtf8((dir / "outerwear").string());
  // Creates the folder so that it exists, then returns its path for use as a mount point.
  const auto at = [&dir](const char* name) {
    fs::create_directories(dir / name);
    return (dir / name).string();
  };
  // Where the system mounted what: a share, a part of the listed volume, a mapped disk.
  testsupport::FakeSystem sys;
  // Each line follows the mountinfo layout: ids, device numbers, the root inside the filesystem,
  // the mount point, options, "-", the filesystem type and its source. The run line is a tmpfs
  // mounted inside mapped, so a folder under it belongs to the longer run mount.
  testsupport::WriteTextFile(sys.root + "/proc/self/mountinfo",
                             "31 1 0:50 / " + at("share") + " rw - nfs4 server:/export rw\n" +
                                 "32 1 8:2 /@home " + at("sub") + " rw - btrfs /dev/vantomir-test-none rw\n" +
                                 "33 1 253:0 / " + at("mapped") + " rw - ext4 /dev/mapper/vg-home rw\n" +
                                 "34 1 0:51 / " + at("mapped") + "/run rw - tmpfs tmpfs rw");
  fs::create_directories(dir / "mapped" / "run" / "cache");
  // Points the system lookups at the fake root, so they read this mountinfo; the empty path later
  // puts them back.
  SetSystemBlockRoot(sys.root);
  const struct {
    CString path;
    CString why;
  } refused[] = {
      {u"/x", FormatText(GetLangText(u"SelWhyNoFolder").GetString(), SystemErrorText(ENOENT).GetString())},
      {u"/", GetLangText(u"SelWhyRoot")},
      {outerwear, GetLangText(u"SelWhyNoVolume")},
      {CString::FromUtf8(at("share")), u"on share server:/export"},
      {CString::FromUtf8(at("sub")), GetLangText(u"SelWhyNoVolume")},
      {CString::FromUtf8(at("mapped")), u"ext4 on /dev/mapper/vg-home not listed"},
      {CString::FromUtf8((dir / "mapped" / "run" / "cache").string()), u"in memory (tmpfs)"},
  };
  // A volume no system mounts: no folder is on a listed volume.
  const PartInfoVector unmounted = {Source(PART_KIND_VOLUME, u"/dev/vantomir-test-none")};
  // Each path must be refused with one message built from "%s: not scanned, %s". For the root this
  // gives "/: not scanned, the root".
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path.ToUtf8());
    g_messages.clear();
    PartInfo out;
    EXPECT_FALSE(MakeScanLocationSource(&out, unmounted, c.path));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], FormatText(GetLangText(u"SelInvalidScanDirWhy").GetString(), c.path.GetString(),
                                        c.why.GetString()));
  }
  SetSystemBlockRoot("");
  fs::remove_all(dir);
}

// In the clone and boot-disk modes the prompt does not depend on the item's kind. In the deep mode
// it follows the kind, and kind 0 asks for a drive.
TEST_F(DevPanelTest, SelectionPromptsByModeAndKind) {
  EXPECT_EQ(SelectionPrompt(MODE_CLONE, DEV_ITEM_FOLDER), u"Choose what to image");
  EXPECT_EQ(SelectionPrompt(MODE_WINPE, 0), u"Choose the boot disk");
  EXPECT_EQ(SelectionPrompt(MODE_DEEP, DEV_ITEM_FOLDER), GetLangText(u"PleaseSelScanDir"));
  EXPECT_EQ(SelectionPrompt(MODE_DEEP, DEV_ITEM_IMAGE), GetLangText(u"PleaseSelImg"));
  EXPECT_EQ(SelectionPrompt(MODE_DEEP, DEV_ITEM_SAVED_SCAN), GetLangText(u"PleaseSelSchedule"));
  EXPECT_EQ(SelectionPrompt(MODE_DEEP, 0), GetLangText(u"PleaseSelScanDev"));
  // The location buttons depend on language and mode: the boot-disk mode shows none in either
  // language, and the video and lost-partition modes show two.
  struct Order {
    const char16_t* language;
    int mode;
    std::vector<int> buttons;
  } orders[] = {
      {u"EN", MODE_CLONE, {10, 9, 7, 6, 8}},
      {u"CN", MODE_USB_CARD, {9, 7, 6, 8}},
      {u"CN", MODE_VIDEO, {6, 8}},
      {u"CN", MODE_LOST_PART, {6, 8}},
      {u"CN", MODE_WINPE, {}},
      {u"EN", MODE_WINPE, {}},
      {u"CN", MODE_DEEP, {10, 9, 7, 6, 8}},
  };
  for (const Order& o : orders) EXPECT_EQ(LocationButtonOrder(o.language, o.mode), o.buttons) << o.mode;
}

// The bar is 185 px with a second value of 0 and shrinks in proportion as that value nears the
// first, rounding down. 500 of 1000 is 92.5 and becomes 92; one of 2^40 leaves 184.
TEST(DevItems, CapacityBarAndDiskNumber) {
  EXPECT_EQ(CapacityBarWidth(1000, 0), 185);
  EXPECT_EQ(CapacityBarWidth(1000, 500), 92);
  EXPECT_EQ(CapacityBarWidth(1000, 1000), 0);
  EXPECT_EQ(CapacityBarWidth(0, 0), 0);
  EXPECT_EQ(CapacityBarWidth(UINT64(1) << 40, 1), 184);  // no overflow on large disks
  CCtrlDiskInfo disk;
  disk.SetInfo(u"/dev/sdb", u"Disk", 12, 2048);
  // Spaces on both sides of 12 keep the check from matching a digit that is inside the device
  // name.
  EXPECT_NE(disk.DetailText().Find(u" 12 "), -1) << "the disk's number, not a character of its name";
}

// A volume the listing could not read says its free space is unknown, not "0 free" with a full
// bar; a readable one beside it keeps its numbers.
TEST_F(DevPanelTest, AnUnreadVolumesFreeSpaceIsUnknown) {
  // Source sets no free space, so the readable volume reads as 0 free of its full size, while the
  // unread one shows only its size and the unknown note.
  AddLangLine(u"UdGrantFreeUnknown:%s, free space unknown");
  AddLangLine(u"PartCapacityInfo:%s free of %s");
  PartInfoVector list = Volumes(2);
  list[1].freeUnknown = 1;
  CCtrlDev root;
  root.SetDevList(list);
  root.Layout(0, 0, 800, 600);
  std::map<std::u16string, CString> details;
  for (const CCtrlBase* item : root.ShownItems())
    if (const auto* part = dynamic_cast<const CCtrlPartInfo*>(item))
      details[item->Key().path.Str()] = part->DetailText();
  EXPECT_EQ(details[u"/dev/sda1"], GetSizeTextMB(0) + u" free of " + GetSizeTextMB(409600));
  EXPECT_EQ(details[u"/dev/sdb1"], GetSizeTextMB(409600) + u", free space unknown");
}

// A disk the system would not open, as the enumeration lists it: one disk cell under its own
// name and size, the reason on a line of its own, and no "unallocated space" range for it.
TEST_F(DevPanelTest, AnUnreadableDiskShowsOnceWithItsReason) {
  AddLangLine(u"DlNoReadRefused:Refused by the system");
  AddLangLine(u"Disk:Disk");
  // The fake disk sdb is registered as a memory device that refuses every open with EPERM.
  // Enumeration therefore lists a disk it cannot read, and the registration is dropped once the
  // lists are built.
  testsupport::FakeSystem sys;
  sys.Disk({"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block", "ATA", "Locked", "8:16",
            262144});
  auto refusing = std::make_shared<MemoryDevice>(std::vector<uint8_t>(512), "locked");
  refusing->RefuseOpens(EPERM);
  RegisterMemoryDevice(sys.Node("sdb"), refusing);
  const LinuxBlockView view(sys.root);
  PartInfoVector disks, parts;
  uint32_t state = SCAN_RUNNING;
  ASSERT_TRUE(EnumerateStorage(view, &state, disks, parts));
  RegisterMemoryDevice(sys.Node("sdb"), nullptr);
  SetSourceLists(disks, parts);
  PartInfoVector list;
  BuildSourceList(list, 1);  // the volume modes: no disk but this one
  CCtrlDev root;
  root.SetDevList(list);
  root.Layout(0, 0, 800, 600);
  // Every shown item keyed to the disk's node must be a disk cell, and there must be exactly one.
  const CString node = CString::FromUtf8(sys.Node("sdb"));
  std::vector<const CCtrlDiskInfo*> cells;
  for (const CCtrlBase* item : root.ShownItems()) {
    if (item->Key().path != node) continue;
    const auto* disk = dynamic_cast<const CCtrlDiskInfo*>(item);
    ASSERT_NE(disk, nullptr) << "a range or volume of the unreadable disk is listed";
    cells.push_back(disk);
  }
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0]->Title(), u"ATA Locked");
  EXPECT_EQ(cells[0]->Note(), u"Refused by the system");
  EXPECT_EQ(cells[0]->DetailText(), CString(u"Disk 0     ") + GetSizeTextMB(262144));
  // The shared source lists are emptied so that later tests do not see this disk.
  SetSourceLists({}, {});
}

// ---- With the panel's window ----

CDevWnd* g_wnd = nullptr;
// The chooser hook is a plain function, so it reaches the window and the image through these
// globals.
std::string g_image;
int g_chooserRuns = 0;

// The open-file dialog answers after the panel was rebuilt underneath it (a hot-plug timer).
BOOL ChooseWhileRebuilt(CString& path, const CString&) {
  // Rebuilds the panel with three volumes before answering, so the code that opened the chooser
  // must not rely on items from before the rebuild.
  ++g_chooserRuns;
  g_wnd->Root().SetDevList(Volumes(3));
  path = CString::FromUtf8(g_image);
  return TRUE;
}

// Ten rounds let events that are posted while other events are handled run as well.
void Pump() {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

TEST_F(DevPanelTest, AChooserSurvivesARebuildAndItsLocationStartsTheJob) {
  const fs::path img = fs::temp_directory_path() / ("devpanel-" + std::to_string(getpid()) + ".img");
  std::ofstream(img).close();
  // 16 MiB is above the 8 MiB that the image-size test accepts.
  fs::resize_file(img, 16 << 20);
  g_image = img.string();
  CDevWnd wnd;
  g_wnd = &wnd;
  wnd.resize(800, 600);
  std::vector<BOOL> starts;
  wnd.m_onStartScan = [&](BOOL ask) { starts.push_back(ask); };
  wnd.Root().SetDevList(Volumes(2));
  // The chooser hook is swapped in here and the old one is put back at the end.
  SelectOpenFileHook old = SetSelectOpenFileHook(ChooseWhileRebuilt);
  const CCtrlBase* button = nullptr;
  for (const CCtrlBase* item : wnd.Root().ShownItems())
    if (item->GetKind() == DEV_ITEM_IMAGE) button = item;
  ASSERT_NE(button, nullptr);
  const RECT r = button->GetRect();
  wnd.Root().OnMouse(WM_MOUSEMOVE, r.left + 5, r.top + 5);
  wnd.Root().OnMouse(WM_LBUTTONDOWN, r.left + 5, r.top + 5);
  wnd.Root().OnMouse(WM_LBUTTONUP, r.left + 5, r.top + 5);
  // The click only queues the chooser; it runs on the next turn of the event loop.
  EXPECT_EQ(g_chooserRuns, 0) << "the chooser waits for the event loop";
  Pump();
  EXPECT_EQ(g_chooserRuns, 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(starts[0]) << "a chosen image starts without the question";
  PartInfo out;
  ASSERT_TRUE(wnd.Root().CheckSelection(&out));
  EXPECT_EQ(out.kind, DWORD(PART_KIND_IMAGE));
  EXPECT_EQ(out.devicePath, CString::FromUtf8(g_image));
  // A hot-plug rebuild keeps the chosen image and the selection.
  wnd.Root().SetDevList(Volumes(4));
  ASSERT_TRUE(wnd.Root().CheckSelection(&out));
  EXPECT_EQ(out.devicePath, CString::FromUtf8(g_image));
  SetSelectOpenFileHook(old);
  fs::remove(img);
}

TEST_F(DevPanelTest, KeysMoveTheSelectionAndEnterStarts) {
  CDevWnd wnd;
  wnd.resize(800, 600);
  std::vector<BOOL> starts;
  wnd.m_onStartScan = [&](BOOL ask) { starts.push_back(ask); };
  PartInfoVector list = Volumes(4);
  list.push_back(Source(PART_KIND_DISK, u"/dev/sda"));
  wnd.Root().SetDevList(list);
  // Sends the key press straight to the panel's window, so it does not depend on which widget has
  // focus.
  auto key = [&](int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&wnd, &e);
  };
  auto selectedText = [&] {
    CString t;
    wnd.Root().GetTextById(wnd.Root().GetSelectedId(), &t);
    return t;
  };
  // At 800 px the rows are sda1 sdb1 sdc1 and then sdd1, with the disk in its own group below.
  key(Qt::Key_Right);  // nothing selected: the first item
  EXPECT_EQ(selectedText(), CString(u"/dev/sda1"));
  key(Qt::Key_Right);
  EXPECT_EQ(selectedText(), CString(u"/dev/sdb1"));
  key(Qt::Key_Down);  // the row below holds sdd1 alone
  EXPECT_EQ(selectedText(), CString(u"/dev/sdd1"));
  key(Qt::Key_Down);
  EXPECT_EQ(selectedText(), CString(u"/dev/sda"));
  key(Qt::Key_Return);
  Pump();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0]) << "Enter asks, like a double click";
  // A hot-plug rebuild keeps the selected disk.
  list.insert(list.begin(), Source(PART_KIND_VOLUME, u"/dev/sdz1"));
  wnd.Root().SetDevList(list);
  EXPECT_EQ(selectedText(), CString(u"/dev/sda"));
}

TEST_F(DevPanelTest, TheBorderShowsTheKeyboardFocus) {
  QWidget top;
  top.resize(820, 640);
  CDevWnd wnd(&top);
  wnd.setGeometry(0, 0, 800, 600);
  QWidget other(&top);
  other.setFocusPolicy(Qt::StrongFocus);
  other.setGeometry(0, 610, 40, 20);
  top.show();
  top.activateWindow();
  QApplication::processEvents();
  // Focus is only reported inside an active window, so the test stops here if the window did not
  // become active.
  ASSERT_TRUE(top.isActiveWindow());
  for (bool focused : {true, false, true}) {
    (focused ? static_cast<QWidget*>(&wnd) : &other)->setFocus(Qt::TabFocusReason);
    // Reads a pixel on the left border. Setting the alpha byte leaves only the colour to compare,
    // so the border is the focus colour while focused and the plain grey otherwise, and it
    // switches back when focus returns.
    const QRgb corner = wnd.grab().toImage().pixel(0, 300) | 0xFF000000;
    EXPECT_EQ(corner, focused ? ToQColor(kFocusBorderColor).rgb() : 0xFFCACCCFu) << focused;
  }
}

// Twenty volumes need more than 400 px. After the panel scrolls to the last item, that item's
// rectangle in view coordinates lies fully within the 400 px shown.
TEST_F(DevPanelTest, ManySourcesScroll) {
  CDevWnd wnd;
  wnd.resize(800, 400);
  wnd.Root().SetDevList(Volumes(20));
  wnd.show();
  Pump();
  EXPECT_GT(wnd.Root().ContentHeight(), 400);
  const auto items = wnd.Root().ShownItems();
  wnd.Root().SelectOnly(items.back()->GetId());
  wnd.ScrollToItem(items.back()->GetId());
  Pump();
  EXPECT_GT(wnd.ScrollPos(), 0);
  EXPECT_LE(items.back()->GetRect().bottom, 400);
  EXPECT_GE(items.back()->GetRect().top, 0);
}

// The System crash page on a small screen: the panel stands under the instructions, less than
// 300 px high, and its items come after it was laid out at the page's full size.
TEST_F(DevPanelTest, ItemsListedIntoALowPanelAreLaidOutAndScroll) {
  CDevWnd wnd;
  wnd.resize(1000, 600);
  wnd.show();
  Pump();
  // The panel is shown at full height and then lowered before any items arrive, so the later list
  // is laid out into the low panel.
  wnd.resize(1000, 280);
  Pump();
  PartInfoVector list = Volumes(6);
  list.push_back(Source(PART_KIND_DISK, u"/dev/sda"));
  wnd.Root().SetDevList(list);
  Pump();
  const auto items = wnd.Root().ShownItems();
  ASSERT_GE(items.size(), 7u);
  for (size_t i = 0; i < items.size(); ++i) {
    const RECT& r = items[i]->GetRect();
    EXPECT_TRUE(r.right > r.left && r.bottom > r.top) << "item " << i << " has no place";
    for (size_t j = i + 1; j < items.size(); ++j) {
      const RECT& a = items[i]->GetRect();
      const RECT& b = items[j]->GetRect();
      // The comparisons are strict, so cells that only share an edge do not count as overlapping.
      const bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      EXPECT_FALSE(overlap) << "items " << i << " and " << j << " overlap";
    }
  }
  EXPECT_GT(wnd.Root().ContentHeight(), 280);
  wnd.ScrollToItem(items.back()->GetId());
  Pump();
  EXPECT_GT(wnd.ScrollPos(), 0) << "the panel scrolls to its last item";
  // After scrolling, the last item's bottom lies within the 280 px shown.
  EXPECT_LE(items.back()->GetRect().bottom, 280);
}

}  // namespace
