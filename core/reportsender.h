// The report sender: the gates every packet passes, the queue and its sender thread, and the
// start report.
//
// Nothing leaves the machine without all three of: a machine id, the user's consent
// ("JoinImproveSoft") and a configured report-server address. A type-1 report (an exit or a
// failed run) leaves only after an earlier packet of the same run was delivered.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// Connect and send together never take longer than this, so an exit report cannot hold up
// the close.
constexpr DWORD REPORT_SEND_TIMEOUT_MS = 3000;
// Queued reports beyond this many wait for nothing: they are dropped.
constexpr size_t REPORT_QUEUE_MAX = 256;

struct ReportSenderSettings {
  std::string machineId;  // empty: nothing is sent
  BOOL joinImprove = FALSE;
  CString serverAddress;  // "a.b.c.d[:port]" or "[v6][:port]"; empty: nothing is sent
  DWORD timeoutMs = REPORT_SEND_TIMEOUT_MS;
};

// Any thread, any time; the next packet uses the new settings.
void SetReportSenderSettings(const ReportSenderSettings& settings);
ReportSenderSettings GetReportSenderSettings();

// The consent gate and the exit rule for one packet (kind at byte 8, type at byte 10).
BOOL PacketMayLeave(const BYTE* packet, DWORD length, BOOL joinImprove, BOOL delivered);

// Sends one packet at once on the calling thread, through the gates. TRUE when every byte was
// handed to a connection. An unusable address shows "ServerIpErr" once per run.
BOOL SendPacket(const BYTE* packet, DWORD length);
// Whether any packet was delivered in this run.
BOOL IsReportDelivered();

// The real handling of ReportText: builds the packet, then queues it or sends it at once.
void SendReportText(DWORD type, BOOL queued, const CString& text);

// The sender thread: StartReportSender once at start-up (a second call does nothing);
// StopReportSender at the end waits at most waitMs for a send in progress. Reports still
// queued then are dropped.
void StartReportSender();
void StopReportSender(DWORD waitMs);

// Builds and queues the start report (type 0), passes it to the trace sink and returns the
// run id ("ID: %u ") that the fatal exit and the exit report begin with (also handed to
// SetFatalExitRunId).
CString ReportSoftStart(const CString& osVersion);

// Test seam: empties the queue, forgets deliveries and the address-error notice, and clears
// the settings.
void ResetReportSenderForTest();
