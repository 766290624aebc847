/*
 * Turns a lost scan source into a Retry or Cancel question, then pauses, retries and later resumes
 * the scan through the injected LostDeviceCalls. OnDeviceLost sets the waiting flag only after
 * Cancel of a pause it made itself, and OnUsbArrival reads and clears that flag, so arrival ticks
 * do nothing until such a question was declined.
 */
#include "scan/lostdevice.h"

#include <sys/stat.h>

#include "core/config.h"
#include "platform/msgdlg.h"
#include "scan/deepscan.h"
#include "scan/recoverjob.h"

CString LostSourceQuestion(const PartInfo& source) {
  struct stat st;
  // A path that stat finds as a regular file counts as an image even when the kind says otherwise;
  // a failed stat leaves the kind alone to decide.
  const bool imageFile = source.kind == PART_KIND_IMAGE ||
                         (::stat(source.devicePath.ToUtf8().c_str(), &st) == 0 && S_ISREG(st.st_mode));
  if (imageFile)
    return FormatText(GetLangText(u"LsImageFileLost").GetString(), source.devicePath.GetString());
  return SourceDisplayName(source) + u" " + GetLangText(u"UsbNeedRetry");
}

void CLostDeviceHandler::OnDeviceLost(const CString& question) {
  const bool pausedHere = m_calls.pauseJob && m_calls.pauseJob();
  if (m_calls.askRetry && m_calls.askRetry(question)) {
    if (pausedHere && m_calls.resumeJob) m_calls.resumeJob();
    m_bWaitUsbDevice = false;
    return;
  }
  // Cancel waits only when this call paused the scan, so a user's own pause is never resumed
  // later.
  m_bWaitUsbDevice = pausedHere;
}

bool CLostDeviceHandler::OnUsbArrival() {
  if (!m_bWaitUsbDevice.load()) return false;
  // With no state call, or any state but paused, the wait ends for good.
  if (!m_calls.scanState || m_calls.scanState() != SCAN_PAUSED) {
    m_bWaitUsbDevice = false;
    return false;
  }
  // A running open or save job keeps the wait for a later tick instead of ending it.
  if (m_calls.recoverJobActive && m_calls.recoverJobActive()) return false;
  if (!m_calls.deviceBack || !m_calls.deviceBack()) return false;
  m_bWaitUsbDevice = false;
  if (m_calls.resumeJob) m_calls.resumeJob();
  return true;
}

LostDeviceCalls MakeScanLostDeviceCalls(std::function<uint32_t()> scanState, std::function<bool()> pauseJob,
                                        std::function<void()> resumeJob) {
  LostDeviceCalls calls;
  calls.pauseJob = std::move(pauseJob);
  calls.resumeJob = std::move(resumeJob);
  calls.askRetry = [](const CString& text) {
    return ShowMessageDlg(text, GetLangText(u"Retry"), GetLangText(u"Cancel")) != FALSE;
  };
  calls.deviceBack = [] { return ScanDeviceIsBack() != FALSE; };
  calls.recoverJobActive = [] { return RecoverJobActive.load() != 0; };
  calls.scanState = std::move(scanState);
  return calls;
}
