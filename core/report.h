// Event reports. The report sender and its packets come later; until then reports go to a
// replaceable sink (tests install one to see what would be sent).
#pragma once

#include "platform/cstring.h"

// type: report type number; queued: for the sender thread (TRUE) or sent at once (FALSE).
void ReportText(DWORD type, BOOL queued, const CString& text);

using ReportSink = void (*)(DWORD type, BOOL queued, const CString& text);
ReportSink SetReportSink(ReportSink sink);  // null restores the default (discard)
