// The enumeration's worker, its two lists and the source lists built from them.
//
// The lists are replaced as a whole under one lock, and only one enumeration runs at a time:
// a stopped enumeration is waited for before its state word is freed or its lists are read.

#include <atomic>
#include <mutex>
#include <thread>

#include "core/memory.h"
#include "core/scanshared.h"
#include "core/trace.h"
#include "core/uihooks.h"
#include "sources/enumerate.h"

namespace {

std::mutex& ListLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
PartInfoVector& DiskList() {
  static auto* list = new PartInfoVector();
  return *list;
}
PartInfoVector& PartList() {
  static auto* list = new PartInfoVector();
  return *list;
}

std::atomic<bool> g_enumRunning{false};

}  // namespace

void SetSourceLists(PartInfoVector disks, PartInfoVector parts) {
  std::lock_guard<std::mutex> lock(ListLock());
  DiskList().swap(disks);
  PartList().swap(parts);
}

BOOL CopyPartList(PartInfoVector& list) {
  std::lock_guard<std::mutex> lock(ListLock());
  list = PartList();
  return list.empty() ? FALSE : TRUE;
}

BOOL CopyDiskList(PartInfoVector& list) {
  std::lock_guard<std::mutex> lock(ListLock());
  list = DiskList();
  return list.empty() ? FALSE : TRUE;
}

CString ListedVolumeAt(const CString& devicePath, UINT64 startSector) {
  std::lock_guard<std::mutex> lock(ListLock());
  for (const PartInfo& disk : DiskList()) {
    if (disk.devicePath != devicePath) continue;
    for (const PartInfo& v : PartList())
      if (v.kind == PART_KIND_VOLUME && v.diskNumber == disk.diskNumber && v.diskStartSector == startSector)
        return v.volumePath;
  }
  return CString();
}

DWORD GetAllPartInfoThread(uint32_t* state) {
  JobThreadGuard guard(u"GetAllPartInfoThread");
  SetSourceLists({}, {});
  PartInfoVector disks, parts;
  std::shared_ptr<const LinuxBlockView> view = SystemBlockView();
  if (!EnumerateStorage(*view, state, disks, parts)) {
    std::atomic_ref<uint32_t>(*state).store(SCAN_STOP);
    return 0;
  }
  SetSourceLists(std::move(disks), std::move(parts));
  std::atomic_ref<uint32_t>(*state).store(SCAN_FINISHED);
  return 0;
}

BOOL RefreshSourceList(PartInfoVector& list, int mode) {
  bool idle = false;
  if (!g_enumRunning.compare_exchange_strong(idle, true)) return FALSE;
  auto* state = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t), STATE_WORD_TAG));
  if (!ShowProgressDlg(state, nullptr)) {
    MemFree(state);
    g_enumRunning = false;
    return FALSE;
  }
  std::thread worker(GetAllPartInfoThread, state);
  BOOL finished = CloseProgressDlg();
  // A stopped worker ends at its next step; until then it may still write the word and lists.
  worker.join();
  MemFree(state);
  g_enumRunning = false;
  if (!finished) return FALSE;

  BuildSourceList(list, mode);
  if (RecoveryMode.load() == MODE_WINPE) {
    for (PartInfo& p : list)
      if (!p.isUsb) p.offered = 0;
  }
  for (const PartInfo& p : list)
    if (p.offered) return TRUE;
  return FALSE;
}

void BuildSourceList(PartInfoVector& list, int mode) {
  list.clear();
  std::lock_guard<std::mutex> lock(ListLock());
  for (PartInfo& p : PartList()) {
    switch (mode) {
      case 1:
      case 4:
        p.offered = p.volumePath.IsEmpty() ? 0 : 1;
        break;
      case 2:
        p.offered = p.volumePath.IsEmpty() ? 1 : 0;
        break;
      case 3:
        p.offered = p.isUsb ? 1 : 0;
        break;
      default:
        p.offered = 1;
        break;
    }
    list.push_back(p);
  }
  for (PartInfo& d : DiskList()) {
    // A whole disk is offered wherever a lost partition may be searched for on it, and an
    // unreadable one wherever disks of its kind are listed: its volumes are unknown.
    const bool unreadable = GetDeviceAccessError(d.devicePath) != 0;
    d.offered = (mode == 0 || mode == 2 || (mode == 3 && d.isUsb) || (unreadable && mode != 3)) ? 1 : 0;
    list.push_back(d);
  }
}

BOOL ListDiskPartitions(DWORD diskNumber, PartInfoVector& list, UINT64 start, UINT64 length) {
  list.clear();
  const WCHAR letter = CopyCurScanPart().driveLetter;
  std::lock_guard<std::mutex> lock(ListLock());
  for (const PartInfo& p : PartList()) {
    if (letter != 0) {
      if (p.driveLetter == letter) {
        list.push_back(p);
        break;
      }
      continue;
    }
    if (p.diskNumber == diskNumber && p.hasDriveLetter && p.diskStartSector >= start &&
        p.diskStartSector - start < length)
      list.push_back(p);
  }
  return list.empty() ? FALSE : TRUE;
}
