// What the main window does when the scan's device goes away: pause the scan, ask Retry or
// Cancel, and after Cancel resume once the same device is back (the USB arrival tick). The
// calls it needs are injected, so it runs without a window; the main window owns one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/scanshared.h"
#include "platform/cstring.h"
#include "sources/partinfo.h"

struct LostDeviceCalls {
  std::function<bool()> pauseJob;  // pauses the scan; true only when this call paused it
  std::function<void()> resumeJob;
  std::function<bool(const CString& text)> askRetry;  // true: Retry
  std::function<bool()> deviceBack;                   // the scan's own medium opens again
  std::function<bool()> recoverJobActive;             // an open or save job runs
  std::function<uint32_t()> scanState;
};

class CLostDeviceHandler {
 public:
  explicit CLostDeviceHandler(LostDeviceCalls calls) : m_calls(std::move(calls)) {}

  // WM_USB_DEVICE_LOST, with the Retry/Cancel question (LostSourceQuestion). Retry resumes at
  // once and Cancel leaves the scan paused for the device to come back, but only a pause made
  // here is ever undone here: a scan the user had paused stays paused.
  void OnDeviceLost(const CString& question);
  // The USB arrival tick. Resumes a scan left waiting by Cancel when it is still paused, no open
  // or save job runs and its own device opens again; true when it resumed. A scan resumed or
  // stopped meanwhile ends the wait.
  bool OnUsbArrival();
  bool IsWaiting() const { return m_bWaitUsbDevice.load(); }

 private:
  LostDeviceCalls m_calls;
  std::atomic<bool> m_bWaitUsbDevice{false};
};

// What the user is asked when the scan's source is lost: an image file (cut, moved or rewritten)
// is named as a file to put back, a device as one to connect again.
CString LostSourceQuestion(const PartInfo& source);

// The calls for the program's deep scan: its state word (as the scan-status panel shows it now)
// and the panel's pause and resume; the prompt is the program-wide message box, the device check
// the device layer's same-medium reopen.
LostDeviceCalls MakeScanLostDeviceCalls(std::function<uint32_t()> scanState, std::function<bool()> pauseJob,
                                        std::function<void()> resumeJob);
