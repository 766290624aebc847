// Staging record of listed-record counts.
#include "parsefilesystem/analysiscounts.h"

#include <cstring>
#include <mutex>

#include "core/progress.h"

namespace {
std::mutex& CountsLock = *new std::mutex;
ProgressRecord& Staging = *new ProgressRecord{PROGRESS_ANALYSIS, {}};

// A record's first 32-bit field after its kind is not read; the counters follow it, where the
// status panel reads them.
BYTE* Counters() { return Staging.data + 4; }
}  // namespace

void ResetAnalysisCounts() {
  std::lock_guard<std::mutex> lock(CountsLock);
  std::memset(&Staging, 0, sizeof(Staging));
  Staging.kind = PROGRESS_ANALYSIS;
}

void CountListedEntry(const FileInfo& record) {
  std::lock_guard<std::mutex> lock(CountsLock);
  int slot = 0;
  switch (record.Kind()) {
    case KIND_FILE:
      slot = 0;
      break;
    case KIND_FOLDER:
      slot = 1;
      break;
    case KIND_DELETED_FILE:
      slot = 2;
      break;
    default:
      slot = 3;
      break;
  }
  DWORD value;
  std::memcpy(&value, Counters() + 4 * slot, 4);
  ++value;
  std::memcpy(Counters() + 4 * slot, &value, 4);
  if (PeekProgressKind() == PROGRESS_EMPTY) PublishProgress(Staging);
}

void GetAnalysisCounts(DWORD out[4]) {
  std::lock_guard<std::mutex> lock(CountsLock);
  std::memcpy(out, Counters(), 16);
}
