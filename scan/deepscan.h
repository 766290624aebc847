// The deep-scan engine: a reader thread that reads the source in 8 MiB blocks into an eight-slot
// ring, and one consumer thread that analyses every block and, when reading is over, turns what
// was found into sources of the found-file store.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/scanshared.h"
#include "platform/appmessages.h"
#include "platform/msgbus.h"
#include "platform/wintypes.h"
#include "scan/blockanalysis.h"
#include "scan/deepscanjob.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// The main window the scan reports to (null: nobody to tell or ask).
extern std::atomic<HWND> ScanMainWindow;

constexpr DWORD READ_RING_SLOTS = 8;
constexpr UINT64 FAT_DIR_SCAN_VOLUME_SECTORS = 0x5000000;   // 40 GiB
constexpr UINT64 FAT_DIR_SCAN_DEVICE_SECTORS = 0x19000000;  // 200 GiB

// The identity of the medium the reader opened last (what a reconnect must find again), and
// whether that medium opens again now under the source's name or its by-id name.
DeviceIdentity ScanDeviceIdentity();
BOOL ScanDeviceIsBack();
// The reader thread procedure (the caller counts the thread): sets the scan up, starts the
// consumer, reads, and joins the consumer.
DWORD DiskScanAndViewThread(DeepScanJob& job);
// The reader loop; false only when the device could not be opened.
bool ReadDiskBlocks(DeepScanJob& job);
// The consumer of ordinary deep scans.
DWORD DiskFileScanHandThread(DeepScanJob& job);

// The ring as the other consumers (video fragments, device image) see it. TakeReadBlock gives
// the oldest block read, waiting up to one poll interval, or -1 when none came; the block's data
// stays valid until its slot is given back, with the block (its data pointer is cleared then).
// ReadRingDrained: reading is over and every block was taken.
int TakeReadBlock(ScanRun& run, ReadBlock* out);
void GiveBackReadBlock(ScanRun& run, int slot, ReadBlock& block);
bool ReadRingDrained(ScanRun& run);
// The reader waits out a pause and every block it read before has been analysed and given back:
// nothing is counted or filed until the scan goes on.
bool ReadRingParked(ScanRun& run);
// Every block the reader handed over has been analysed (a read still under way is not counted).
bool ReadBlocksAnalysed(ScanRun& run);
// The end-of-scan work of a consumer, after its loop, the save offer and EndDiskScan. Begin waits
// out a pause and answers false after a stop (nothing is built); otherwise the state is running
// again, so that the user can stop the work, and the result views are locked. Finish shows the
// results and marks the job finished unless it was stopped meanwhile. The job is building its
// results (DeepScanJob::buildingResults) from before EndDiskScan empties the store until Finish,
// or until Begin finds it stopped.
bool BeginScanEndWork(DeepScanJob& job);
void FinishScanEndWork(ScanState* state, const PartInfo& source);
void FinishScanEndWork(DeepScanJob& job);

bool ScanSetup(DeepScanJob& job);
// Frees what the reading needed and empties the store; listed, when given, takes the volumes the
// store listed while scanning.
struct ListedVolumes;
void EndDiskScan(DeepScanJob& job, ListedVolumes* listed = nullptr);
bool InitSectorInfoTable(ScanRun& run, const PartInfo& source);
void EndScanPause();
void ReportScanReadErrors(const ScanRun& run, const PartInfo& source);
// Told by the consumer once the reading is over and every block read is analysed: the panel then
// shows the whole range, not a count the analysis has still to catch up with.
void ReportScanReadErrorsOnceRead(DeepScanJob& job);
// The progress base of the job's scan from what the block map and the sector records already hold.
void ProcessSectorInfo(DeepScanJob& job, DeepScanProgress& kind2);
