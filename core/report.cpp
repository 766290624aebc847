/*
 * Routes every report through one atomically swappable sink, the report sender unless
 * SetReportSink installs another.
 */
#include "core/report.h"

#include <atomic>

#include "core/reportsender.h"

namespace {
std::atomic<ReportSink> g_sink{&SendReportText};
}  // namespace

ReportSink SetReportSink(ReportSink sink) { return g_sink.exchange(sink ? sink : &SendReportText); }

void ReportText(DWORD type, BOOL queued, const CString& text) { g_sink.load()(type, queued, text); }
