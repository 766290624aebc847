// The enumeration's worker and its run under the progress dialog. Only one enumeration runs at a
// time: a stopped enumeration is waited for before its state word is freed or its lists are read.

#include <atomic>
#include <functional>
#include <thread>

#include "core/memory.h"
#include "core/scanshared.h"
#include "core/trace.h"
#include "core/uihooks.h"
#include "parsefilesystem/enumerate.h"

namespace {

std::atomic<bool> g_enumRunning{false};

}  // namespace

DWORD GetAllPartInfoThread(uint32_t* state, const EnumerationSteps& steps) {
  JobThreadGuard guard(u"GetAllPartInfoThread");
  SetSourceLists({}, {});
  PartInfoVector disks, parts;
  std::shared_ptr<const LinuxBlockView> view = SystemBlockView();
  if (!EnumerateStorage(*view, state, disks, parts, steps)) {
    std::atomic_ref<uint32_t>(*state).store(SCAN_STOP);
    return 0;
  }
  SetSourceLists(std::move(disks), std::move(parts));
  std::atomic_ref<uint32_t>(*state).store(SCAN_FINISHED);
  return 0;
}

BOOL RefreshSourceList(PartInfoVector& list, int mode, const EnumerationSteps& steps) {
  bool idle = false;
  if (!g_enumRunning.compare_exchange_strong(idle, true)) return FALSE;
  auto* state = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t), STATE_WORD_TAG));
  if (!ShowProgressDlg(state, nullptr)) {
    MemFree(state);
    g_enumRunning = false;
    return FALSE;
  }
  std::thread worker(GetAllPartInfoThread, state, std::cref(steps));
  BOOL finished = CloseProgressDlg();
  // A stopped worker ends at its next step; until then it may still write the word and lists.
  worker.join();
  MemFree(state);
  g_enumRunning = false;
  if (!finished) return FALSE;
  return OfferListedSources(list, mode);
}

BOOL OfferListedSources(PartInfoVector& list, int mode) {
  BuildSourceList(list, mode);
  if (RecoveryMode.load() == MODE_WINPE) {
    for (PartInfo& p : list)
      if (!p.isUsb) p.offered = 0;
  }
  for (const PartInfo& p : list)
    if (p.offered) return TRUE;
  return FALSE;
}
