// A disk the system refuses to open, as the real program lists it offscreen: in every mode that
// lists disks it shows once, as a disk with its name, its size from sysfs and why it cannot be
// read, never as an empty "unallocated" range and never as "no storage device".
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/devctrl.h"
#include "ckctrl/devitems.h"
#include "core/config.h"
#include "core/timetext.h"
#include "dialogs/devseldlg.h"
#include "platform/shell.h"
#include "sources/deviceaccess.h"
#include "sources/devicesource.h"
#include "support/fakesystem.h"
#include "support/tools.h"

namespace {

using namespace apptest;

// The modes of the menu whose device page lists disks: deep, deleted, formatted, recycle bin,
// lost partitions.
const int kModes[] = {1120, 1121, 1122, 1124, 1125};

class DeviceList : public AppRunTest {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is not installed";
    AppRunTest::SetUp();
    // 64 MiB by sysfs; every open of its node is refused, as a container's device policy does.
    m_sys.Disk({"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block", "ATA", "Locked",
                "8:16", 131072});
    m_node = m_sys.Node("sdb");
    m_refusing = std::make_shared<MemoryDevice>(std::vector<uint8_t>(512), "locked");
    m_refusing->RefuseOpens(EPERM);
    RegisterMemoryDevice(m_node, m_refusing);
  }
  void TearDown() override {
    if (!m_node.empty()) RegisterMemoryDevice(m_node, nullptr);
    AppRunTest::TearDown();
  }
  std::string m_node;
  std::shared_ptr<MemoryDevice> m_refusing;
};

// The refused disk's items on the device page, as "kind: title | note | detail" lines.
std::vector<std::string> ItemsOf(const CCtrlDev& panel, const CString& node) {
  std::vector<std::string> out;
  for (const CCtrlBase* item : panel.ShownItems()) {
    if (item->Key().path != node) continue;
    if (auto* disk = dynamic_cast<const CCtrlDiskInfo*>(item))
      out.push_back("disk: " + disk->Title().ToUtf8() + " | " + disk->Note().ToUtf8() + " | " +
                    disk->DetailText().ToUtf8());
    else if (auto* part = dynamic_cast<const CCtrlPartInfo*>(item))
      out.push_back("part: " + part->Caption().ToUtf8() + " | " + part->DetailText().ToUtf8());
    else
      out.push_back("other");
  }
  return out;
}

}  // namespace

TEST_F(DeviceList, ARefusedDiskShowsOnceWithNameSizeAndReasonInEveryMode) {
  const CString node = CString::FromUtf8(m_node);
  std::vector<std::vector<std::string>> seen;
  std::vector<ScriptStep> steps;
  steps.push_back({"main window with the mode menu",
                   [] { return MainDlg() && MainDlg()->isVisible() && MainDlg()->m_dlgMenu.isVisible(); },
                   60000, false});
  for (int mode : kModes) {
    const std::string name = std::to_string(mode);
    steps.push_back({"mode " + name + ", then Start",
                     [mode] {
                       CBitMenuDlg& menu = MainDlg()->m_dlgMenu;
                       if (!menu.isVisible()) return false;
                       menu.ModeButton(mode)->click();
                       ClickLater(&menu.m_btnStart);
                       return true;
                     },
                     60000, false});
    // No box: neither "no storage device was found" nor any other.
    steps.push_back({"mode " + name + ": the device page, enumerated",
                     [&, mode, name] {
                       CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
                       if (!dev.isVisible() || QApplication::activeModalWidget()) return false;
                       // Back emptied the panel: once it holds items again, they are this mode's
                       // listing (the page shows before its enumeration's progress does).
                       if (dev.m_wndDev.Root().ShownItems().empty()) return false;
                       seen.push_back(ItemsOf(dev.m_wndDev.Root(), node));
                       SaveShot(MainDlg(), ("devlist_mode_" + name).c_str());
                       ClickLater(&dev.m_btnBack);
                       return true;
                     },
                     60000, false});
  }
  steps.push_back({"back on the menu, close the main window",
                   [] {
                     if (!MainDlg()->m_dlgMenu.isVisible() || QApplication::activeModalWidget()) return false;
                     ClickLater(&MainDlg()->m_btnClose);
                     return true;
                   },
                   60000, false});
  steps.push_back(ExitAtQuestionStep("SureQuit, Exit"));
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());

  const std::string want = "disk: ATA Locked | " + DeviceAccessReason(EPERM).ToUtf8() + " | " +
                           GetLangText(u"Disk").ToUtf8() + " 1     " + GetSizeTextMB(131072).ToUtf8();
  ASSERT_FALSE(DeviceAccessReason(EPERM).IsEmpty());
  ASSERT_EQ(seen.size(), std::size(kModes));
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], std::vector<std::string>{want}) << "mode button " << kModes[i];
}

// A folder no listed volume holds, chosen on the device page's folder tile: the refusal says where
// it really lies (a mapped disk's file system, memory), and the page stays as it was.
TEST_F(DeviceList, AFolderNoListedVolumeHoldsIsRefusedWithWhereItLies) {
  namespace fs = std::filesystem;
  const fs::path mapped = fs::canonical(m_dir.path()) / "mapped",
                 memory = fs::canonical(m_dir.path()) / "memory";
  fs::create_directories(mapped);
  fs::create_directories(memory);
  testsupport::WriteTextFile(m_sys.root + "/proc/self/mountinfo",
                             "21 1 0:30 / / rw,relatime - overlay overlay rw\n"
                             "22 21 253:0 / " +
                                 mapped.string() +
                                 " rw - ext4 /dev/mapper/vg-home rw\n"
                                 "23 21 0:40 / " +
                                 memory.string() + " rw - tmpfs tmpfs rw,size=4096k");
  static std::string g_folder;
  g_folder = mapped.string();
  const auto chooseFolder = [](const char* name) {
    return ScriptStep{name,
                      [] {
                        CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
                        if (!dev.isVisible() || QApplication::activeModalWidget()) return false;
                        const CCtrlBase* tile = dev.m_wndDev.Root().FindByKind(DEV_ITEM_FOLDER);
                        if (!tile) return false;
                        SetSelectFolderHook([](CString& path, const CString&) {
                          path = CString::FromUtf8(g_folder);
                          return BOOL(TRUE);
                        });
                        const RECT r = tile->GetRect();
                        QTimer::singleShot(0, &dev.m_wndDev, [&dev, r] { ClickCentre(&dev.m_wndDev, r); });
                        return true;
                      },
                      60000, false};
  };
  const auto refused = [](const char* name, std::function<CString()> why, const char* shot) {
    return ScriptStep{name, [why, shot] {
                        CMessageDlg* box = OpenBox();
                        if (!box) return false;
                        EXPECT_EQ(box->Text(),
                                  FormatText(GetLangText(u"SelInvalidScanDirWhy").GetString(),
                                             CString::FromUtf8(g_folder).GetString(), why().GetString()));
                        SaveShot(box, shot);
                        ClickLater(&box->m_btnFirst);
                        return true;
                      }};
  };
  std::vector<ScriptStep> steps = {
      DeepRecoveryStartStep(),
      chooseFolder("device page: the folder tile, a folder on a mapped disk"),
      refused(
          "refused: its file system is not listed",
          [] {
            return FormatText(GetLangText(u"SelWhyNotListed").GetString(), u"ext4", u"/dev/mapper/vg-home");
          },
          "devlist_folder_on_mapped_disk"),
      {"still on the device page: a folder held in memory",
       [&] {
         if (OpenBox() || QApplication::activeModalWidget()) return false;
         g_folder = memory.string();
         return chooseFolder("").act();
       }},
      refused(
          "refused: held in memory",
          [] { return FormatText(GetLangText(u"SelWhyInMemory").GetString(), u"tmpfs"); },
          "devlist_folder_in_memory"),
      CloseOnceNoModalStep(),
  };
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  SetSelectFolderHook(nullptr);
}
