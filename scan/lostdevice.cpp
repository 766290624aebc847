#include "scan/lostdevice.h"

#include "core/config.h"
#include "platform/msgdlg.h"
#include "scan/deepscan.h"
#include "scan/recoverjob.h"

void CLostDeviceHandler::OnDeviceLost(const CString& caption) {
  const bool pausedHere = m_calls.pauseJob && m_calls.pauseJob();
  const CString text = caption + u" " + GetLangText(u"UsbNeedRetry");
  if (m_calls.askRetry && m_calls.askRetry(text)) {
    if (pausedHere && m_calls.resumeJob) m_calls.resumeJob();
    m_bWaitUsbDevice = false;
    return;
  }
  m_bWaitUsbDevice = pausedHere;
}

bool CLostDeviceHandler::OnUsbArrival() {
  if (!m_bWaitUsbDevice.load()) return false;
  if (!m_calls.scanState || m_calls.scanState() != SCAN_PAUSED) {
    m_bWaitUsbDevice = false;
    return false;
  }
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
