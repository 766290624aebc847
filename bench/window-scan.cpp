// The deep scan of an image as the window runs it: the source made as the device page makes
// it, found files shown while scanning on the result page, whose refresh timer and views run
// on this event loop. Prints the records found and the time from the start to the end of the
// scan's threads, as bench/scan-image does for the headless scan; run it offscreen.
//
//   window-scan IMAGE
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <map>

#include "ckctrl/devsources.h"
#include "core/config.h"
#include "core/scanshared.h"
#include "core/softreg.h"
#include "core/trace.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/jobstart.h"
#include "platform/msgdlg.h"
#include "scan/deepscan.h"
#include "scan/scaninstall.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "sources/filestore.h"
#include "ui/uidispatcher.h"

namespace {

BOOL Quiet(const CString&, const CString&, const CString&) { return FALSE; }

size_t RecordCount() {
  size_t total = 0;
  for (const auto& list : CurrentDeepScanJob()->run.records.blocks)
    if (list) total += list->size();
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window-scan IMAGE\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallUiDispatcher();
  SetMessageDlgHook(&Quiet);
  CString errorText;
  if (!InitSoftCfg(errorText)) {
    std::fprintf(stderr, "window-scan: the configuration could not be loaded: %s\n",
                 errorText.ToUtf8().c_str());
    return 2;
  }
  InitSoftRegKey(FALSE);
  InstallEngineHooks();

  PartInfo source;
  if (!OpenImageSource(&source, CString::FromUtf8(argv[1]))) {
    std::fprintf(stderr, "window-scan: %s cannot be scanned\n", argv[1]);
    return 1;
  }
  auto scan = std::make_shared<DeepScanJob>(source, FixJobMode(source, MODE_DEEP));
  scan->showWhileScanning = ComputeShowWhileScanning(source.sectorCount, false, 0);

  int result = 0;
  double seconds = 0;
  {
    CFdrexDlg page(nullptr, &TheFileStore());
    page.Create();
    page.resize(1100, 700);
    page.SetLayout(RESULT_LAYOUT_SCANNING);
    page.SelectView(VIEW_BY_PATH);
    page.ResetResultPage(TRUE);
    page.show();
    page.Panel().ShowJob(scan);
    ScanState& state = page.Panel().State();
    state.store(SCAN_RUNNING);
    const auto t0 = std::chrono::steady_clock::now();
    if (!StartDeepScan(scan)) {
      std::fprintf(stderr, "window-scan: the scan could not start\n");
      return 1;
    }
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
      if (LiveThreadCount.load() != 0) return;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      loop.quit();
    });
    done.start(10);
    loop.exec();
    result = state.load() == SCAN_FINISHED ? 0 : 1;
    std::printf("state: %u\n", unsigned(state.load()));
  }
  std::printf("records: %zu\n", RecordCount());
  const double mb = double(source.sectorCount) * 512 / 1e6;
  std::printf("time: %.3f s, %.1f MB/s\n", seconds, seconds > 0 ? mb / seconds : 0.0);
  RemoveUiDispatcher();
  return result;
}
