// Event reports. Each goes to the report sender (core/reportsender.h), which sends nothing
// without a machine id, the user's consent and a server address. The sink is replaceable so
// that tests can see what would be sent.
#pragma once

#include "platform/cstring.h"

// type: report type number; queued: for the sender thread (TRUE) or sent at once (FALSE).
void ReportText(DWORD type, BOOL queued, const CString& text);

using ReportSink = void (*)(DWORD type, BOOL queued, const CString& text);
ReportSink SetReportSink(ReportSink sink);  // null restores the report sender
