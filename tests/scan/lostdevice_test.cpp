// The lost-device handling: its states with fake calls, and over a real deep scan of a memory
// device that goes away, comes back, or is replaced by another medium under the same name.
#include "scan/lostdevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "core/cfgtable.h"
#include "core/config.h"
#include "platform/msgdlg.h"
#include "scan/deepscan.h"
#include "scan/deepscanjob.h"
#include "scantestutil.h"
#include "sources/device.h"

namespace {

constexpr UINT64 kBlock = SECTORS_PER_BLOCK;

// Fake calls around a state word; answers and the device are scripted.
struct Fakes {
  ScanState state{SCAN_RUNNING};
  std::vector<bool> answers;  // Retry (true) / Cancel, in order
  std::vector<std::u16string> prompts;
  bool deviceBack = true;
  bool jobActive = false;
  int resumes = 0;

  LostDeviceCalls Calls() {
    LostDeviceCalls c;
    c.pauseJob = [this] {
      uint32_t running = SCAN_RUNNING;
      return state.compare_exchange_strong(running, SCAN_PAUSED);
    };
    c.resumeJob = [this] {
      ++resumes;
      state = SCAN_RUNNING;
    };
    c.askRetry = [this](const CString& text) {
      prompts.push_back(text.Str());
      const bool retry = !answers.empty() && answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return retry;
    };
    c.deviceBack = [this] { return deviceBack; };
    c.recoverJobActive = [this] { return jobActive; };
    c.scanState = [this] { return state.load(); };
    return c;
  }
};

}  // namespace

TEST(LostDeviceTest, RetryResumesOnlyAPauseMadeHere) {
  SetCfgValue(LangTable, u"UsbNeedRetry", u"is gone");
  LangTableLoaded = TRUE;
  Fakes f;
  CLostDeviceHandler h(f.Calls());
  f.answers = {true};
  PartInfo stick;
  stick.kind = PART_KIND_DISK;
  stick.caption = u"USB stick";
  stick.devicePath = u"/dev/sdz";
  h.OnDeviceLost(LostSourceQuestion(stick));
  EXPECT_EQ(f.prompts.at(0), u"USB stick is gone");
  EXPECT_EQ(f.resumes, 1);
  EXPECT_EQ(f.state.load(), SCAN_RUNNING);
  EXPECT_FALSE(h.IsWaiting());

  // The user had paused: Retry leaves the pause alone, and so does Cancel plus a re-plug.
  f.state = SCAN_PAUSED;
  f.answers = {true};
  h.OnDeviceLost(u"USB stick");
  EXPECT_EQ(f.resumes, 1);
  EXPECT_EQ(f.state.load(), SCAN_PAUSED);
  f.answers = {false};
  h.OnDeviceLost(u"USB stick");
  EXPECT_FALSE(h.IsWaiting());
  EXPECT_FALSE(h.OnUsbArrival());
  EXPECT_EQ(f.state.load(), SCAN_PAUSED);
  LangTable.ClearForTest();
  LangTableLoaded = FALSE;
}

// An image file (cut, moved or rewritten) is named as a file to put back; only a device is asked
// to be reconnected.
TEST(LostDeviceTest, TheQuestionNamesAnImageFileAsAFile) {
  SetCfgValue(LangTable, u"UsbNeedRetry", u"is gone");
  SetCfgValue(LangTable, u"LsImageFileLost", u"put %s back");
  LangTableLoaded = TRUE;
  const std::string file = ::testing::TempDir() + "lostdevice-image.img";
  ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  const CString image = CString::FromUtf8(file);
  const struct {
    int kind;
    CString path;
    std::u16string question;
  } cases[] = {
      {PART_KIND_IMAGE, image, u"put " + image.Str() + u" back"},
      {PART_KIND_IMAGE, u"/images/gone.img", u"put /images/gone.img back"},
      {PART_KIND_VOLUME, image, u"put " + image.Str() + u" back"},  // a volume inside an image file
      {PART_KIND_DISK, u"/dev/sdz", u"Stick is gone"},
  };
  for (const auto& c : cases) {
    PartInfo source;
    source.kind = c.kind;
    source.caption = u"Stick";
    source.devicePath = c.path;
    EXPECT_EQ(LostSourceQuestion(source).Str(), c.question) << c.path.ToUtf8();
  }
  ::unlink(file.c_str());
  LangTable.ClearForTest();
  LangTableLoaded = FALSE;
}

TEST(LostDeviceTest, AfterCancelAnArrivalResumesWhenTheDeviceIsBackAndNoJobRuns) {
  Fakes f;
  CLostDeviceHandler h(f.Calls());
  EXPECT_FALSE(h.OnUsbArrival());  // nothing waits
  f.answers = {false};
  h.OnDeviceLost(u"stick");
  EXPECT_TRUE(h.IsWaiting());
  EXPECT_EQ(f.state.load(), SCAN_PAUSED);

  f.jobActive = true;  // a save job runs: stay paused
  EXPECT_FALSE(h.OnUsbArrival());
  f.jobActive = false;
  f.deviceBack = false;  // another device arrived, or the medium does not open yet
  EXPECT_FALSE(h.OnUsbArrival());
  EXPECT_EQ(f.state.load(), SCAN_PAUSED);
  EXPECT_TRUE(h.IsWaiting());
  f.deviceBack = true;
  EXPECT_TRUE(h.OnUsbArrival());
  EXPECT_EQ(f.resumes, 1);
  EXPECT_EQ(f.state.load(), SCAN_RUNNING);
  EXPECT_FALSE(h.IsWaiting());
  EXPECT_FALSE(h.OnUsbArrival());
  EXPECT_EQ(f.resumes, 1);
}

TEST(LostDeviceTest, AScanResumedOrStoppedMeanwhileEndsTheWait) {
  for (uint32_t meanwhile : {uint32_t(SCAN_RUNNING), uint32_t(SCAN_STOP)}) {
    Fakes f;
    CLostDeviceHandler h(f.Calls());
    f.answers = {false};
    h.OnDeviceLost(u"stick");
    f.state = meanwhile;  // the user resumed or stopped on the scan panel
    EXPECT_FALSE(h.OnUsbArrival());
    EXPECT_FALSE(h.IsWaiting());
    // A later pause of the user's own is not undone by the next arrival.
    f.state = SCAN_PAUSED;
    EXPECT_FALSE(h.OnUsbArrival());
    EXPECT_EQ(f.resumes, 0);
  }
}

namespace {

std::atomic<int> Prompts{0};
BOOL CountMessage(const CString&, const CString&, const CString&) { return FALSE; }

// A deep scan of a three-block memory device with a main window on its own thread whose
// lost-device handler answers Cancel.
class LostDeviceScan : public testing::Test {
 protected:
  void SetUp() override {
    SetMessageDlgHook(CountMessage);
    InstallObserver(obs);
    image.assign(3 * kBlock * 512, 0);
    for (UINT64 b = 0; b < 3; ++b)
      std::memcpy(image.data() + (b * kBlock + 3) * 512, "\x89PNG\x0D\x0A\x1A\x0A", 8);
    dev = std::make_shared<MemoryDevice>(image, "serial-1");
    RegisterMemoryDevice(path, dev);
    job->source = MemorySource(path, 3 * kBlock);
    job->param = DefaultDeepScanParam(job->source, MODE_DEEP);
    job->watch = ObserverWatch();

    LostDeviceCalls calls =
        MakeScanLostDeviceCalls([this] { return state.load(); },
                                [this] {
                                  uint32_t running = SCAN_RUNNING;
                                  return state.compare_exchange_strong(running, SCAN_PAUSED);
                                },
                                [this] { state = SCAN_RUNNING; });
    calls.askRetry = [](const CString&) {
      ++Prompts;
      return false;  // Cancel
    };
    handler = std::make_unique<CLostDeviceHandler>(calls);
    Prompts = 0;
    ui = std::thread([this] {
      CQueueDispatcher d;
      window = RegisterMessageTarget(
          [this](UINT msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_USB_DEVICE_LOST) handler->OnDeviceLost(CurrentJobSource().caption);
            return 0;
          },
          &d);
      while (!quit.load()) d.RunFor(20);
      UnregisterMessageTarget(window.load());
    });
    ASSERT_TRUE(WaitFor([&] { return window.load() != nullptr; }));
    ScanMainWindow = window.load();
  }
  void TearDown() override {
    quit = true;
    if (ui.joinable()) ui.join();
    ScanMainWindow = nullptr;
    SetMessageDlgHook(nullptr);
    RegisterMemoryDevice(path, nullptr);
    ReleaseAllSectorInfo();
  }
  bool WaitPrompts(int n) {
    return WaitFor([&] { return Prompts.load() >= n && state.load() == SCAN_PAUSED; });
  }
  size_t BlocksAnalysedOnce() {
    std::lock_guard<std::mutex> g(obs.lock);
    for (auto& [first, times] : obs.analysed) EXPECT_EQ(times, 1) << "block " << first;
    return obs.analysed.size();
  }

  std::string path = "mem:lostdevice";
  std::vector<uint8_t> image;
  std::shared_ptr<MemoryDevice> dev;
  ScanObserver obs;
  std::shared_ptr<DeepScanJob> job = std::make_shared<DeepScanJob>();
  ScanState& state = job->state;
  std::unique_ptr<CLostDeviceHandler> handler;
  std::thread ui;
  std::atomic<bool> quit{false};
  std::atomic<HWND> window{nullptr};
};

}  // namespace

TEST_F(LostDeviceScan, CancelThenReplugReadsTheBlocksThatFailedAsTheDeviceWent) {
  // The stick fails block 1 with a plain I/O error, then vanishes during block 2.
  dev->FailSector(kBlock + 5, EIO);
  dev->FailSector(2 * kBlock + 5, ENODEV);
  ASSERT_TRUE(StartDeepScan(job));
  ASSERT_TRUE(WaitPrompts(1));
  EXPECT_TRUE(handler->IsWaiting());
  // Not brought back: lost until it is, for the panel, Recover and the end of the scan.
  EXPECT_TRUE(WaitFor([] { return ScanSourceLost.load() == 1; }));
  dev->Unplug();
  EXPECT_FALSE(handler->OnUsbArrival());  // not back yet: stays paused
  EXPECT_EQ(state.load(), SCAN_PAUSED);
  dev->Replug(image, "serial-1");
  EXPECT_TRUE(handler->OnUsbArrival());
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  EXPECT_EQ(Prompts.load(), 1);
  EXPECT_EQ(BlocksAnalysedOnce(), 3u);  // block 1 too, though its read had failed
  EXPECT_EQ(ScanSourceLost.load(), 0u) << "the same medium came back";
}

TEST_F(LostDeviceScan, AnotherMediumUnderTheSameNameIsNeverRead) {
  dev->FailSector(kBlock + 5, ENODEV);
  ASSERT_TRUE(StartDeepScan(job));
  ASSERT_TRUE(WaitPrompts(1));
  std::vector<uint8_t> other(image.size(), 0x5A);
  dev->Replug(other, "serial-2");
  dev->ClearRequests();
  EXPECT_FALSE(handler->OnUsbArrival());
  EXPECT_EQ(state.load(), SCAN_PAUSED);
  EXPECT_TRUE(handler->IsWaiting());
  // Resumed by hand all the same: the reader refuses the other medium and asks again.
  state = SCAN_RUNNING;
  ASSERT_TRUE(WaitPrompts(2));
  EXPECT_TRUE(dev->Requests().empty());
  dev->Replug(image, "serial-1");
  EXPECT_TRUE(handler->OnUsbArrival());
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  EXPECT_EQ(BlocksAnalysedOnce(), 3u);
}

namespace {

// An image file of blocks sectors, sparse but for a PNG start in each block.
std::string MakeImageFile(UINT64 blocks) {
  char name[] = "/tmp/lostdevice-imgXXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, off_t(blocks * kBlock * 512)), 0);
  for (UINT64 b = 0; b < blocks; ++b)
    EXPECT_EQ(pwrite(fd, "\x89PNG\x0D\x0A\x1A\x0A", 8, off_t((b * kBlock + 3) * 512)), 8);
  close(fd);
  return name;
}

}  // namespace

// An image file cut to nothing, or rewritten, while its scan is paused: the resume finds the
// medium lost before it reads on, instead of failing or reading every block left.
TEST_F(LostDeviceScan, AMediumChangedDuringAPauseIsLostAtTheResume) {
  constexpr UINT64 kBlocks = 48;
  // Another image's bytes written over the file, where the print does not look.
  const auto overwrite = [](const std::string& file, UINT64 block, UINT64 blocks, UINT64 pngSector) {
    const int fd = open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> other(size_t(blocks * kBlock * 512), 0);
    for (UINT64 b = 0; b < blocks; ++b)
      std::memcpy(other.data() + (b * kBlock + pngSector) * 512, "\x89PNG", 4);
    ASSERT_EQ(pwrite(fd, other.data(), other.size(), off_t(block * kBlock * 512)), ssize_t(other.size()));
    close(fd);
  };
  // Another image's findings where the scan found its own: lost for good, nobody is asked to put
  // it back (no Retry can take it again); a file cut or rewritten where the print looks may come
  // back as it was, so the user is asked.
  const struct {
    const char* what;
    std::function<void(const std::string&)> change;
    bool forGood = false;
  } cases[] = {
      {"cut to 0 bytes", [](const std::string& file) { ASSERT_EQ(truncate(file.c_str(), 0), 0); }},
      {"its first blocks replaced by another image's",
       [&](const std::string& file) { overwrite(file, 0, 4, 7); }, true},
      {"blocks not yet read replaced by another image's",
       [&](const std::string& file) { overwrite(file, kBlocks - 8, 8, 3); }, true},
      {"rewritten at its head",
       [](const std::string& file) {
         const int fd = open(file.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::vector<char> other(512, 0x5A);
         ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), 512);
         close(fd);
       },
       true},  // its head no longer reads as scanned: no file put back brings it back
  };
  for (const auto& c : cases) {
    const std::string file = MakeImageFile(kBlocks);
    // Made long before: a write during the pause gives it another time.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    Prompts = 0;
    state = SCAN_RUNNING;
    auto run = std::make_shared<DeepScanJob>();
    run->source = MemorySource(file, kBlocks * kBlock);
    run->param = DefaultDeepScanParam(run->source, MODE_DEEP);
    run->watch = ObserverWatch();
    {
      std::lock_guard<std::mutex> g(obs.lock);
      obs.analysed.clear();
    }
    std::atomic<bool> paused{false};
    obs.onBlock = [&](UINT64) {
      if (!paused.exchange(true)) run->Pause();
    };
    // The handler pauses and reads the job it was made for: it follows this one.
    LostDeviceCalls calls =
        MakeScanLostDeviceCalls([run] { return run->state.load(); },
                                [run] {
                                  uint32_t running = SCAN_RUNNING;
                                  return run->state.compare_exchange_strong(running, SCAN_PAUSED);
                                },
                                [run] { run->state = SCAN_RUNNING; });
    calls.askRetry = [](const CString&) {
      ++Prompts;
      return false;
    };
    handler = std::make_unique<CLostDeviceHandler>(calls);
    ASSERT_TRUE(StartDeepScan(run));
    ASSERT_TRUE(WaitFor([&] { return paused.load() && run->state.load() == SCAN_PAUSED; }));
    size_t before = 0;
    {
      std::lock_guard<std::mutex> g(obs.lock);
      before = obs.analysed.size();
    }
    c.change(file);
    run->Resume();
    ASSERT_TRUE(WaitFor([&] { return Prompts.load() >= 1 || LiveThreadCount.load() == 0; })) << c.what;
    EXPECT_EQ(Prompts.load(), c.forGood ? 0 : 1) << c.what << ": told lost at the resume";
    EXPECT_EQ(ScanSourceLost.load(), 1u) << c.what;
    {
      std::lock_guard<std::mutex> g(obs.lock);
      // Only the blocks read ahead before the pause are analysed, never the medium's new bytes.
      EXPECT_LE(obs.analysed.size(), before + READ_RING_SLOTS) << c.what;
    }
    run->state = SCAN_STOP;
    ASSERT_TRUE(WaitScanEnd());
    obs.onBlock = nullptr;
    unlink(file.c_str());
  }
}
