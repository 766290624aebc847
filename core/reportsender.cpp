/*
 * Sends report and dump packets to the report server over TCP, either at once on the caller's
 * thread or through a bounded queue that one detached thread drains. Each send rereads the
 * settings under their lock and must pass PacketMayLeave, so nothing leaves without a machine id,
 * a server address and joinImprove. Queued packets leave only while the sender thread runs, and
 * StopReportSender drops whatever still waits.
 */
#include "core/reportsender.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/appversion.h"
#include "core/config.h"
#include "core/fatalexit.h"
#include "core/memory.h"
#include "core/msvcrand.h"
#include "core/reportpacket.h"
#include "core/softreg.h"
#include "core/trace.h"
#include "platform/msgdlg.h"
#include "platform/sync.h"
#include "platform/tcpsend.h"

namespace {

// An exit report is held back until an earlier packet of this run has reached the server.
constexpr DWORD REPORT_TYPE_EXIT = 1;

struct SenderState {
  std::mutex settingsLock;
  ReportSenderSettings settings;
  // Set by the first successful TCP send; only the test reset clears it.
  std::atomic<BOOL> delivered{FALSE};
  std::atomic<bool> addressErrorShown{false};

  std::mutex queueLock;  // leaf lock: one append or one removal
  std::condition_variable queueEvent;
  std::deque<std::vector<BYTE>> queue;
  bool started = false;
  bool stop = false;
  CEvent finished{false, true};
};

// Never destroyed: the sender thread and at-once reports may run while the process ends.
SenderState& S() {
  static SenderState* state = new SenderState;
  return *state;
}

// One message box per process for a bad server address; later failures stay silent.
void ShowAddressErrorOnce() {
  if (S().addressErrorShown.exchange(true)) return;
  ShowMessageDlg(GetLangText(u"ServerIpErr"), CString(), CString());
}

void ReportSendThread() {
  SenderState& s = S();
  for (;;) {
    std::vector<BYTE> packet;
    {
      std::unique_lock<std::mutex> lock(s.queueLock);
      s.queueEvent.wait(lock, [&s] { return s.stop || !s.queue.empty(); });
      if (s.stop) break;
      packet = std::move(s.queue.front());
      s.queue.pop_front();
    }
    // Sent outside queueLock, so callers can queue new reports during a slow TCP send.
    SendPacket(packet.data(), DWORD(packet.size()));
  }
  s.finished.SetEvent();
}

}  // namespace

void SetReportSenderSettings(const ReportSenderSettings& settings) {
  std::lock_guard<std::mutex> lock(S().settingsLock);
  S().settings = settings;
}

ReportSenderSettings GetReportSenderSettings() {
  std::lock_guard<std::mutex> lock(S().settingsLock);
  return S().settings;
}

BOOL PacketMayLeave(const BYTE* packet, DWORD length, BOOL joinImprove, BOOL delivered) {
  // A packet shorter than 14 bytes has no type field to read, so it is refused.
  if (!packet || length < REPORT_TYPE_OFFSET + 4) return FALSE;
  if (!joinImprove) return FALSE;
  // The type is read only for the report kind, since in a dump packet bytes 10 to 13 belong to the
  // file name.
  if (packet[8] == PACKET_KIND_REPORT && GetU32(packet + REPORT_TYPE_OFFSET) == REPORT_TYPE_EXIT &&
      !delivered)
    return FALSE;
  return TRUE;
}

BOOL SendPacket(const BYTE* packet, DWORD length) {
  const ReportSenderSettings settings = GetReportSenderSettings();
  if (settings.machineId.empty() || settings.serverAddress.IsEmpty()) return FALSE;
  if (!PacketMayLeave(packet, length, settings.joinImprove, S().delivered.load())) return FALSE;
  NetAddress address;
  if (!ParseNetAddress(settings.serverAddress, REPORT_SERVER_PORT, address)) {
    ShowAddressErrorOnce();
    return FALSE;
  }
  if (!TcpSendOnce(address, packet, length, settings.timeoutMs)) return FALSE;
  S().delivered.store(TRUE);
  return TRUE;
}

BOOL IsReportDelivered() { return S().delivered.load(); }

void SendReportText(DWORD type, BOOL queued, const CString& text) {
  const std::string machineId = GetReportSenderSettings().machineId;
  // Without a machine id no packet is built; SendPacket checks again because the settings may
  // change before the sender thread sends.
  if (machineId.empty()) return;
  std::vector<BYTE> packet(REPORT_PACKET_BYTES);
  BuildReportPacket(packet.data(), type, machineId, MakeReportText(text));
  if (!queued) {
    SendPacket(packet.data(), REPORT_PACKET_BYTES);
    return;
  }
  SenderState& s = S();
  {
    std::lock_guard<std::mutex> lock(s.queueLock);
    // With REPORT_QUEUE_MAX packets waiting, a new report is dropped rather than blocking the
    // caller.
    if (s.queue.size() >= REPORT_QUEUE_MAX) return;
    s.queue.push_back(std::move(packet));
  }
  s.queueEvent.notify_one();
}

void StartReportSender() {
  SenderState& s = S();
  {
    std::lock_guard<std::mutex> lock(s.queueLock);
    if (s.started) return;
    s.started = true;
    s.stop = false;
  }
  // Reset before the thread starts, so StopReportSender waits for this thread's signal and not a
  // previous one's.
  s.finished.ResetEvent();
  try {
    StartDetachedThread(ReportSendThread);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(s.queueLock);
    s.started = false;  // queued reports wait for the next start
  }
}

void StopReportSender(DWORD waitMs) {
  SenderState& s = S();
  {
    std::lock_guard<std::mutex> lock(s.queueLock);
    if (!s.started) return;
    s.stop = true;
    s.queue.clear();
  }
  s.queueEvent.notify_all();
  s.finished.Wait(waitMs);
  std::lock_guard<std::mutex> lock(s.queueLock);
  s.started = false;
}

CString ReportSoftStart(const CString& osVersion) {
  // Seeded from the clock, so the run id, a number below 1000000, follows from the start second.
  MsvcSrand(DWORD(std::time(nullptr)));
  const CString runId = FormatText(u"ID: %u ", unsigned(MsvcRand() % 1000000));
  SetFatalExitRunId(runId);
  CString line = FormatText(u"%u ", unsigned(GetRunNum())) + GetSoftDetailText() + u" ver: " +
                 APP_VERSION_TEXT + FormatText(u"   Svn: %u   OS: ", APP_REVISION) + osVersion + u"   " +
                 runId;
  TraceText(line);
  DWORD total = 0, avail = 0;
  if (GetMemoryStatusMB(&total, &avail)) line += FormatText(u"   AllMem: %u FreeMem: %u", total, avail);
  // Queued as type 0, so this start line leaves only once the sender thread runs.
  SendReportText(0, TRUE, line);
  return runId;
}

void ResetReportSenderForTest() {
  SenderState& s = S();
  {
    std::lock_guard<std::mutex> lock(s.queueLock);
    s.queue.clear();
  }
  s.delivered.store(FALSE);
  s.addressErrorShown.store(false);
  SetReportSenderSettings(ReportSenderSettings());
}
