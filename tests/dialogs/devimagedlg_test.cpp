// The video-source and device-image dialogs: the container choice, the image dialog's checks as a
// table, and the dialog's OK starting the device-image job that copies the source byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "core/trace.h"
#include "dialogs/devimageparamdlg.h"
#include "dialogs/jobstart.h"
#include "dialogs/videodevseldlg.h"
#include "platform/msgdlg.h"
#include "realskin.h"
#include "scan/deepscan.h"
#include "scan/deviceimage.h"
#include "scan/scaninstall.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"

namespace {

namespace fs = std::filesystem;

std::vector<CString> g_messages;
BOOL Record(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text);
  return FALSE;
}

std::string Screenshot(const char* name) { return std::string(VANTOMIR_BINARY_DIR) + "/" + name; }

class ImageDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    realskin::LoadEnglish();
    realskin::Install();
    g_messages.clear();
    old = SetMessageDlgHook(Record);
    dir = fs::temp_directory_path() / ("imgdlg-" + std::to_string(getpid()));
    fs::create_directories(dir / "target");
  }
  void TearDown() override {
    SetMessageDlgHook(old);
    fs::remove_all(dir);
    RecoveryMode = MODE_DEEP;
    CloneTargetDir.Empty();
  }
  PartInfo ImageSource(const fs::path& file, UINT64 sectors) {
    PartInfo p;
    p.kind = PART_KIND_IMAGE;
    p.diskNumber = IMAGE_DISK_NUMBER;
    p.devicePath = p.sourcePath = CString::FromUtf8(file.string());
    p.sectorCount = p.deviceSectors = sectors;
    return p;
  }
  fs::path dir;
  MessageDlgHook old = nullptr;
};

TEST_F(ImageDialogs, VideoContainerChoice) {
  for (int choice : {0, 1, 2}) {
    CVideoDevSelDlg dlg(nullptr);
    QTimer::singleShot(0, [&] {
      EXPECT_EQ(dlg.m_cbMaker.GetCount(), 8);
      EXPECT_EQ(dlg.m_cbContainer.GetLBText(2), CString(u"mts"));
      dlg.m_cbContainer.SetCurSel(choice);
      if (choice == 2) dlg.grab().save(QString::fromStdString(Screenshot("video-source-dialog.png")));
      dlg.OnOK();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetChosenContainer(), choice);
  }
  EXPECT_EQ(VideoKindForChoice(2), VIDEOSCAN_MTS);
}

TEST_F(ImageDialogs, ChecksOfTheTargetAndSize) {
  const fs::path src = dir / "src.img", file = dir / "a-file";
  std::ofstream(src).put('x');
  std::ofstream(file).put('x');
  constexpr UINT64 GiB = 2097152;
  const CString target = CString::FromUtf8((dir / "target").string());
  struct Case {
    CString folder;
    UINT64 sectors;
    int sizeIndex;
    UINT64 freeBytes;
    ImageParamCheck result;
    UINT64 cutTo;
  } cases[] = {
      {CString(), 64 * GiB, 0, 0, ImageParamCheck::NoFolder, 0},
      {CString::FromUtf8((dir / "missing").string()), 64 * GiB, 0, 0, ImageParamCheck::BadFolder, 0},
      {CString::FromUtf8(file.string()), 64 * GiB, 0, 0, ImageParamCheck::BadFolder, 0},
      {target, 64 * GiB, 1, 0, ImageParamCheck::Ok, 1048576},
      {target, 4 * GiB, 5, 0, ImageParamCheck::Ok, 4 * GiB},
      {target, 64 * GiB, 0, 0, ImageParamCheck::Ok, 64 * GiB},
      {target, 10 * GiB, 0, (21ull << 29), ImageParamCheck::NoSpace, 0},  // 10.5 GiB free
      {target, 10 * GiB, 0, (11ull << 30), ImageParamCheck::Ok, 10 * GiB},
  };
  for (const Case& c : cases) {
    PartInfo cut;
    EXPECT_EQ(CheckImageTarget(c.folder, ImageSource(src, c.sectors), c.sizeIndex, c.freeBytes, &cut),
              c.result)
        << c.folder.ToUtf8() << " " << c.sizeIndex;
    if (c.result == ImageParamCheck::Ok) EXPECT_EQ(cut.sectorCount, c.cutTo);
  }
  EXPECT_FALSE(ImageParamMessage(ImageParamCheck::OnSource).IsEmpty());
}

TEST_F(ImageDialogs, OkStartsTheImageJobThatCopiesTheSource) {
  InstallEngineHooks();
  const fs::path src = dir / "card.img";
  std::vector<char> bytes(16u << 20);
  std::mt19937 rng(7);
  for (char& b : bytes) b = char(rng());
  std::ofstream(src, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  RecoveryMode = MODE_CLONE;
  VideoScanKind = VIDEOSCAN_NONE;
  const PartInfo source = ImageSource(src, bytes.size() / 512);
  SetScanSource(source);
  SetStoredDeepScanParam(DefaultDeepScanParam(source, MODE_CLONE));

  CDevImageParamDlg dlg(nullptr);
  const CString target = CString::FromUtf8((dir / "target").string());
  QTimer::singleShot(0, [&] {
    dlg.m_editFolder.SetWindowText(u"");
    dlg.OnOK();  // no folder: refused, the dialog stays
    EXPECT_FALSE(dlg.IsEnded());
    dlg.m_editFolder.SetWindowText(target);
    dlg.grab().save(QString::fromStdString(Screenshot("device-image-dialog.png")));
    dlg.OnOK();
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], ImageParamMessage(ImageParamCheck::NoFolder));
  EXPECT_EQ(CloneTargetDir, target);
  EXPECT_EQ(CopyCurScanPart().sectorCount, source.sectorCount);

  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(StartDeepScan(&state));
  // The job's end message is marshalled to this thread: keep the event loop turning.
  for (int i = 0; i < 60000 && LiveThreadCount.load() != 0; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(LiveThreadCount.load(), 0);
  std::ifstream in(dir / "target" / "Disk.img", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), bytes.size() + CLONE_TRAILER_BYTES);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.begin()))
      << "the image is the source, byte for byte";
  ReleaseAllSectorInfo();
  ForgetStoredDeepScanParam();
}

}  // namespace
