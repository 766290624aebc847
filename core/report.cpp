#include "core/report.h"

#include <atomic>

namespace {
void DiscardReport(DWORD, BOOL, const CString&) {}
std::atomic<ReportSink> g_sink{&DiscardReport};
}  // namespace

ReportSink SetReportSink(ReportSink sink) { return g_sink.exchange(sink ? sink : &DiscardReport); }

void ReportText(DWORD type, BOOL queued, const CString& text) { g_sink.load()(type, queued, text); }
