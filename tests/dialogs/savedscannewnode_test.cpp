// A user who reads disks only through the system's disk service: a save of a loop device is found
// again when the same image file is attached at another node, without opening the node, and its
// medium is read through the descriptor the service lends, as the scan reads it. Change device
// says why it did not move the save (the access refused), and once it may, moves it keeping its
// save time and leaving no second file. The child that looks is really refused the nodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ckctrl/devsources.h"
#include "core/timetext.h"
#include "dialogs/scansavedlg.h"
#include "platform/msgdlg.h"
#include "realskin.h"
#include "scan/scansave.h"
#include "sources/deviceaccess.h"
#include "support/fakeudisks.h"
#include "support/loopdevice.h"
#include "support/refuseopen.h"
#include "support/savedloopdisk.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LoopDevice;
using testsupport::LoopDiskAt;

std::vector<CString> g_told;
BOOL RecordYes(const CString& text, const CString&, const CString&) {
  g_told.push_back(text);
  return TRUE;
}

// Exit codes say which step failed.
enum Step {
  kNoLoop = 10,
  kNotSaved,
  kRefuseFailed,
  kNoService,
  kNotFoundByIdentity,
  kNotFoundByTheTile,
  kMediumNotRead,
  kNotLoaded,
  kMoveWithoutReason,
  kMovedWithoutAccess,
  kNotMoved,
  kMovedWrong,
  kNotThroughTheService,
  kSizeNotTold,
  kAccessAsked,
};

size_t DataFiles(const fs::path& dir) {
  size_t n = 0;
  for (const auto& f : fs::directory_iterator(dir)) n += f.path().extension() == ".dat";
  return n;
}

// The manager's Change device, onto target; what it said.
std::vector<CString> ChangeDevice(const PartInfo& target) {
  g_told.clear();
  CScanSaveDlg dlg(nullptr);
  dlg.m_vecSources = {target};
  dlg.m_chooseTarget = [&](const ScanSaveEntry&, PartInfo* out) {
    *out = target;
    return TRUE;
  };
  QTimer::singleShot(0, [&] {
    dlg.m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    dlg.OnBnClickedFix();
    dlg.EndDialog(IDCANCEL);
  });
  dlg.DoModal();
  return g_told;
}

}  // namespace

TEST(SavedScanNewNode, AUserFindsTheSaveByIdentityAndReadsItThroughTheDiskService) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: loop devices, and a device policy that binds even root";
  if (!testsupport::FakeUDisks::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
  testsupport::TempDir dir("savedscannode");
  const fs::path image = fs::path(dir.path().string()) / "disk.img";
  testsupport::MakeLoopDiskImage(image, 'A');
  if (LoopDevice(image.string(), true, 512).node.empty())
    GTEST_SKIP() << "no loop device can be attached here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [&] {
    testsupport::FakeUDisks udisks;
    std::unique_ptr<LoopDevice> first, again;
    auto finish = [&](int code) {
      udisks.Shutdown();
      first.reset();
      again.reset();
      std::error_code ec;
      fs::remove_all(dir.path().string(), ec);
      std::_Exit(code);
    };
    realskin::LoadEnglish();
    realskin::Install();
    SetMessageDlgHook(RecordYes);
    SetScanSaveDirForTest(CString::FromUtf8(dir.path().string()));
    // Saved while the user read the disk at its first node; then it comes back at another one.
    first = std::make_unique<LoopDevice>(image.string(), true, 512);
    const CString save = CString::FromUtf8(dir.path().string() + "/Save_20250606_060606.dat");
    testsupport::SaveWholeDiskScan(LoopDiskAt(first->node), save);
    std::vector<ScanSaveEntry> index;
    if (::testing::Test::HasFatalFailure() || !ReadScanSaveIndex(index) || index.empty() ||
        index[0].deviceKey == 0)
      finish(kNotSaved);
    again = std::make_unique<LoopDevice>(image.string(), true, 512);
    if (again->node.empty() || again->node == first->node) finish(kNoLoop);
    first.reset();
    const PartInfo disk = LoopDiskAt(again->node);
    const std::string name = again->node.substr(again->node.rfind('/') + 1);

    // From here on no node opens for reading sectors: only the disk service lends it.
    if (!testsupport::RefuseDirectOpens()) finish(kRefuseFailed);
    if (!udisks.StartBus() || !udisks.StartService(name, again->node)) finish(kNoService);
    std::vector<ListedScanSave> listed;
    CString detail;
    if (!ListScanSaves(listed) ||
        CheckScanSave(listed[0], {LoopDiskAt("/dev/loop-none"), disk}, &detail) != ScanSaveCheck::Ok)
      finish(kNotFoundByIdentity);
    PartInfo found;
    int mode = 0;
    if (!FindSavedScanSourceIn({LoopDiskAt("/dev/loop-none"), disk}, CString(testsupport::kLoopDiskSaveTime),
                               &found, &mode) ||
        found.devicePath != disk.devicePath)
      finish(kNotFoundByTheTile);
    if (CheckSavedScanMedium(save, found, true) != SavedMediumCheck::Same) finish(kMediumNotRead);
    {
      DeepScanJob job;
      job.source = found;
      if (!ReadScanSaveFile(job, save)) finish(kNotLoaded);
    }

    // Change device while the service refuses: told why, nothing moved.
    DropDeviceGrants();
    udisks.refusal = testsupport::FakeUDisks::kDismissed;
    std::vector<CString> told = ChangeDevice(disk);
    const CString why =
        FormatText(GetLangText(u"FixScanSaveNotMoved").GetString(), SourceDisplayName(disk).GetString(),
                   GetLangText(u"FixWhyNoAccess").GetString());
    if (told.size() != 1 || told[0].Find(why) != 0 || told[0].Find(GetLangText(u"DlWhyRefused")) < 0)
      finish(kMoveWithoutReason);
    if (!ReadScanSaveIndex(index) || index.size() != 1 || ScanSaveText(index[0].dataFile) != save ||
        DataFiles(dir.path().string()) != 1)
      finish(kMovedWithoutAccess);

    // Lent again: moved, its save time kept, the file it was copied from gone.
    udisks.refusal = nullptr;
    told = ChangeDevice(disk);
    if (told.size() != 1 || told[0] != GetLangText(u"FixScanSaveOK")) finish(kNotMoved);
    if (!ReadScanSaveIndex(index) || index.size() != 1 ||
        ScanSaveText(index[0].devicePath) != disk.devicePath ||
        ScanSaveText(index[0].saveTime) != CString(testsupport::kLoopDiskSaveTime) ||
        ScanSaveText(index[0].dataFile) == save || fs::exists(save.ToUtf8()) ||
        DataFiles(dir.path().string()) != 1)
      finish(kMovedWrong);
    udisks.StopService();
    if (udisks.modes.size() < 3 || udisks.modes != std::vector<std::string>(udisks.modes.size(), "r"))
      finish(kNotThroughTheService);
    finish(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// Change device onto a disk of another size: the size is the reason, told before the system is
// asked for access, so no password is asked for a device that cannot take the save.
TEST(SavedScanNewNode, ChangeDeviceOntoAnotherSizeSaysSoWithoutAskingForAccess) {
  testsupport::TempDir dir("savedscansize");
  const fs::path image = fs::path(dir.path().string()) / "disk.img";
  const fs::path smaller = fs::path(dir.path().string()) / "smaller.img";
  testsupport::MakeLoopDiskImage(image, 'A');
  std::ofstream(smaller, std::ios::binary).close();
  fs::resize_file(smaller, testsupport::kLoopDiskSectors * 512 / 2);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [&] {
    realskin::LoadEnglish();
    realskin::Install();
    SetMessageDlgHook(RecordYes);
    SetScanSaveDirForTest(CString::FromUtf8(dir.path().string()));
    testsupport::SaveWholeDiskScan(LoopDiskAt(image.string()),
                                   CString::FromUtf8(dir.path().string() + "/Save_20250606_060606.dat"));
    if (::testing::Test::HasFatalFailure()) std::_Exit(kNotSaved);
    PartInfo target = LoopDiskAt(smaller.string());
    target.sectorCount = target.deviceSectors = testsupport::kLoopDiskSectors / 2;
    int asked = 0;
    SetPrivilegedOpener([&](const std::string&, const std::string&, AccessRefusal* why) {
      ++asked;
      *why = AccessRefusal::Refused;
      return -1;
    });
    // No node opens for reading sectors now: only the disk service, with its password, would lend it.
    if (!testsupport::RefuseDirectOpens()) std::_Exit(kRefuseFailed);
    const std::vector<CString> told = ChangeDevice(target);
    const CString why = FormatText(GetLangText(u"FixWhyOtherSize").GetString(),
                                   GetSizeText(testsupport::kLoopDiskSectors / 2 * 512).GetString(),
                                   GetSizeText(testsupport::kLoopDiskSectors * 512).GetString());
    const CString notMoved = FormatText(GetLangText(u"FixScanSaveNotMoved").GetString(),
                                        SourceDisplayName(target).GetString(), why.GetString());
    if (told.size() != 1 || told[0] != notMoved) {
      for (const CString& t : told) fprintf(stderr, "told: %s\n", t.ToUtf8().c_str());
      std::_Exit(kSizeNotTold);
    }
    if (asked != 0) std::_Exit(kAccessAsked);
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
