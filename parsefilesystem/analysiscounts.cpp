// Staging record of listed-record counts.
#include "parsefilesystem/analysiscounts.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/progress.h"

namespace {
std::mutex& CountsLock = *new std::mutex;
ProgressRecord& Staging = *new ProgressRecord{PROGRESS_ANALYSIS, {}};
DWORD SettledFiles = 0;

// A record's first 32-bit field after its kind is not read; the counters follow it, where the
// status panel reads them.
BYTE* Counters() { return Staging.data + 4; }

DWORD Counter(int slot) {
  DWORD value;
  std::memcpy(&value, Counters() + 4 * slot, 4);
  return value;
}

DWORD FilesCounted() { return Counter(0) + Counter(2); }
}  // namespace

void ResetAnalysisCounts() {
  std::lock_guard<std::mutex> lock(CountsLock);
  std::memset(&Staging, 0, sizeof(Staging));
  Staging.kind = PROGRESS_ANALYSIS;
  SettledFiles = 0;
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
  DWORD value = Counter(slot);
  ++value;
  std::memcpy(Counters() + 4 * slot, &value, 4);
  if (PeekProgressKind() == PROGRESS_EMPTY) PublishProgress(Staging);
}

void GetAnalysisCounts(DWORD out[4]) {
  std::lock_guard<std::mutex> lock(CountsLock);
  std::memcpy(out, Counters(), 16);
}

namespace {
// Counted once per open and once per close: a count taken between two equal reads of it, with
// no hand-over open, saw the store and the parsers' counts in one state.
std::atomic<uint64_t> HandOverChanges{0};
std::atomic<int> HandOversOpen{0};

DWORD UnsettledFiles() {
  std::lock_guard<std::mutex> lock(CountsLock);
  const DWORD counted = FilesCounted();
  return counted > SettledFiles ? counted - SettledFiles : 0;
}
}  // namespace

AnalysisHandOver::AnalysisHandOver() {
  HandOversOpen.fetch_add(1);
  HandOverChanges.fetch_add(1);
}

AnalysisHandOver::~AnalysisHandOver() {
  {
    std::lock_guard<std::mutex> lock(CountsLock);
    SettledFiles = FilesCounted();
  }
  HandOverChanges.fetch_add(1);
  HandOversOpen.fetch_sub(1);
}

bool CountFilesFound(DWORD (*storeFiles)(), DWORD* out) {
  const uint64_t before = HandOverChanges.load();
  const bool open = HandOversOpen.load() != 0;
  *out = UnsettledFiles() + storeFiles();
  return !open && HandOverChanges.load() == before;
}
