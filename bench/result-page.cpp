// The result page over a synthetic store of a million found files: time to first paint, to sort
// by size and to check everything, each against the store operation alone, and peak memory.
// Prints ratios; run it offscreen (QT_QPA_PLATFORM=offscreen).
#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "dialogs/fdrexdlg.h"
#include "platform/msgdlg.h"
#include "sources/filestore.h"
#include "ui/uidispatcher.h"

namespace {

double Ms(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

// ru_maxrss counts kilobytes on Linux, so dividing by 1024 gives MiB; being a peak, it never falls
// between calls.
long PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Installed as the message-box hook, it answers FALSE at once, so no box waits for a user
// offscreen.
BOOL Quiet(const CString&, const CString&, const CString&) { return FALSE; }

void FillStore(FileStore& store, DWORD files) {
  PartInfo p;
  p.fsCode = FS_FAT32;
  p.label = u"BENCH";
  p.AddStandardFolders();
  for (DWORD i = 0; i < files; ++i) {
    // Names are scattered rather than in order: with a million files, i = 1 gives "file7919.jpg".
    const std::u16string name = CString::FromUtf8("file" + std::to_string(i * 7919 % files) + ".jpg").Str();
    FileInfo r;
    r.index = 10 + i;
    r.parent = ROOT_FOLDER_INDEX;
    r.flags = KIND_FILE;
    r.name = DuplicateFileName(name.c_str(), name.size());
    // The product wraps at 2^32, then the modulus keeps sizes under 100,000,000; i = 1 gives
    // 54435761.
    r.size = (i * 2654435761u) % 100000000;
    // A file the part refuses still owns its duplicated name, so it is freed here.
    if (!p.AddFile(r, FALSE)) FreeFileInfo(&r);
  }
  // Folders are linked once, after every file is in.
  p.LinkFolders(FALSE);
  store.AddPartSource(nullptr, p, FALSE);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallUiDispatcher();
  SetMessageDlgHook(&Quiet);
  const DWORD files = argc > 1 ? DWORD(std::stoul(argv[1])) : 1000000;
  FileStore store;
  store.Reset(nullptr, FALSE);
  auto t = std::chrono::steady_clock::now();
  FillStore(store, files);
  std::printf("store of %u files: %.0f ms, peak %ld MiB\n", files, Ms(t), PeakMiB());
  {
    CFdrexDlg page(nullptr, &store);
    page.Create();
    page.resize(1100, 700);
    page.SetLayout(RESULT_LAYOUT_RESULTS);
    page.show();
    CExplorerListCtrl& list = page.Pane(0).m_list;

    t = std::chrono::steady_clock::now();
    std::vector<DWORD> rows;
    store.GetChildren(4, ROOT_FOLDER_INDEX, rows);
    const double storeShow = Ms(t);
    t = std::chrono::steady_clock::now();
    store.ShowFolder(4, ROOT_FOLDER_INDEX);
    // grab() forces a paint, so the time includes drawing and not just the model.
    page.grab();
    const double pageShow = Ms(t);
    std::printf("first paint: page %.1f ms, store listing %.1f ms, ratio %.2f\n", pageShow, storeShow,
                pageShow / std::max(storeShow, 0.001));

    t = std::chrono::steady_clock::now();
    store.SortFiles(4, rows, 1, TRUE);
    const double storeSort = Ms(t);
    t = std::chrono::steady_clock::now();
    list.SortItems(1);
    page.grab();
    const double pageSort = Ms(t);
    std::printf("sort by size: page %.1f ms, store %.1f ms, ratio %.2f\n", pageSort, storeSort,
                pageSort / std::max(storeSort, 0.001));

    t = std::chrono::steady_clock::now();
    store.SetSubtreeCheck(4, ROOT_FOLDER_INDEX, CHECK_ALL);
    store.SetSubtreeCheck(4, ROOT_FOLDER_INDEX, CHECK_NONE);
    // Checking and then clearing are halved into one operation's time, and they leave nothing
    // checked for the page's toggle below.
    const double storeCheck = Ms(t) / 2;
    t = std::chrono::steady_clock::now();
    store.ToggleCheck(nullptr, 4, ROOT_FOLDER_INDEX);
    page.grab();
    const double pageCheck = Ms(t);
    std::printf("check all: page %.1f ms (%u files counted), store %.1f ms, ratio %.2f\n", pageCheck,
                page.GetCheckedCount(), storeCheck, pageCheck / std::max(storeCheck, 0.001));
    std::printf("peak memory %ld MiB\n", PeakMiB());
  }
  RemoveUiDispatcher();
  return 0;
}
