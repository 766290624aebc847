// Services that the upper layers (result views, dialogs) provide to the layers below them.
// Lower layers call these functions; the upper layer installs its handlers at start-up.
// Without handlers they behave as a program without a user interface would.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

// Progress dialog around a job: ShowProgressDlg prepares it for the job's state word (and
// empties the shared progress record); the caller starts its worker thread and then calls
// CloseProgressDlg, which runs the dialog until the word becomes SCAN_STOP or SCAN_FINISHED
// and returns TRUE only for SCAN_FINISHED. Without a dialog, CloseProgressDlg just waits.
BOOL ShowProgressDlg(uint32_t* stateWord, HWND parent);
BOOL CloseProgressDlg();

struct UpperLayerHooks {
  BOOL (*showProgressDlg)(uint32_t* stateWord, HWND parent) = nullptr;
  BOOL (*closeProgressDlg)() = nullptr;
  void (*clearThumbCache)() = nullptr;    // result views: frees every cached preview
  void (*clearPreviewQueue)() = nullptr;  // result views: drops queued preview requests
};

// Installs the upper layer's handlers (null members keep the ones set before); held in a
// HookHolder, so they may be set at any time and the getter returns a copy.
void SetUpperLayerHooks(const UpperLayerHooks& hooks);
UpperLayerHooks GetUpperLayerHooks();

// Each calls the installed handler, or does nothing.
void ClearThumbCache();
void ClearPreviewQueue();
