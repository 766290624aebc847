#include "core/scanshared.h"

// Atomics of integral type are constant-initialised and trivially destroyed, so threads that
// still run at process exit never see them torn down.
std::atomic<int> RecoveryMode{MODE_NONE};
CString LastRecoverDir;

std::atomic<int64_t> ScanStartTime{0};
std::atomic<uint64_t> SectorsDoneAtStart{0};
std::atomic<uint32_t> PausedSeconds{0};
std::atomic<uint32_t> ScanPaused{0};
std::atomic<uint32_t> ScanPauseCount{0};
std::atomic<int64_t> PauseStartTime{0};
std::atomic<uint32_t> ResumedScanSeconds{0};

std::atomic<uint32_t> DirSectorReadFails{0};
std::atomic<uint32_t> VolumesUnreadable{0};
std::atomic<uint32_t> FileRecordReadFails{0};
std::atomic<uint32_t> ExfatUnconfirmedVolumes{0};
std::atomic<uint32_t> FatVolumesNotRebuilt{0};
