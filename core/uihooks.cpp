/*
 * Passes progress-dialog and preview services to handlers the upper layer installs in a
 * HookHolder, read as a copy on each call. Without a progress handler, a headless fallback holds
 * one state word: HeadlessShow claims the single slot and empties the progress record,
 * HeadlessClose polls the word every 20 ms until it reads 2 or 3 and frees the slot.
 */
#include "core/uihooks.h"

#include <atomic>
#include <mutex>

#include "core/progress.h"
#include "platform/hookholder.h"
#include "platform/sync.h"

namespace {

HookHolder<UpperLayerHooks>& Holder() {
  static auto* holder = new HookHolder<UpperLayerHooks>;  // never destroyed: threads may call at exit
  return *holder;
}

UpperLayerHooks Hooks() { return Holder().Get(); }

// Headless progress "dialog": remembers the state word and waits for the job to end.
std::atomic<uint32_t*> g_headlessState{nullptr};

BOOL HeadlessShow(uint32_t* stateWord, HWND) {
  uint32_t* expected = nullptr;
  // Only one headless job at a time: a second show while a word is held returns FALSE.
  if (!g_headlessState.compare_exchange_strong(expected, stateWord)) return FALSE;
  ClearProgress();
  return TRUE;
}

BOOL HeadlessClose() {
  uint32_t* word = g_headlessState.load();
  if (!word) return FALSE;
  uint32_t state;
  for (;;) {
    // The worker thread writes the word while this loop reads it, hence the atomic access.
    state = std::atomic_ref<uint32_t>(*word).load();
    if (state == 2 || state == 3) break;  // stop or finished
    Sleep(20);
  }
  g_headlessState.store(nullptr);
  return state == 3 ? TRUE : FALSE;
}

}  // namespace

void SetUpperLayerHooks(const UpperLayerHooks& hooks) {
  Holder().Update([&hooks](UpperLayerHooks& h) {
    if (hooks.showProgressDlg) h.showProgressDlg = hooks.showProgressDlg;
    if (hooks.closeProgressDlg) h.closeProgressDlg = hooks.closeProgressDlg;
    if (hooks.clearThumbCache) h.clearThumbCache = hooks.clearThumbCache;
    if (hooks.clearPreviewQueue) h.clearPreviewQueue = hooks.clearPreviewQueue;
  });
}

UpperLayerHooks GetUpperLayerHooks() { return Hooks(); }

BOOL ShowProgressDlg(uint32_t* stateWord, HWND parent) {
  // A null state word is refused before any handler sees it.
  if (!stateWord) return FALSE;
  auto show = Hooks().showProgressDlg;
  return show ? show(stateWord, parent) : HeadlessShow(stateWord, parent);
}

BOOL CloseProgressDlg() {
  auto close = Hooks().closeProgressDlg;
  return close ? close() : HeadlessClose();
}

void ClearThumbCache() {
  if (auto f = Hooks().clearThumbCache) f();
}
void ClearPreviewQueue() {
  if (auto f = Hooks().clearPreviewQueue) f();
}
