#include "scan/volumedevices.h"

#include "sources/filestore.h"

BOOL VolumeDeviceOf(DWORD sourceId, PartInfo& out) {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  if (sourceId >= store.SourceCount()) return FALSE;
  const PartInfo* source = store.SourceRecord(sourceId);
  if (!source || source->devicePath.IsEmpty()) return FALSE;
  out = *source;
  return TRUE;
}

VolumeDevices::~VolumeDevices() {
  for (Open& o : m_open) CloseDevice(o.handle);
}

DeviceHandle* VolumeDevices::ForSource(DWORD sourceId) {
  if (auto known = m_bySource.find(sourceId); known != m_bySource.end()) return &m_open[known->second].handle;
  PartInfo volume;
  if (!VolumeDeviceOf(sourceId, volume)) {
    m_failed = true;
    return nullptr;
  }
  for (size_t i = 0; i < m_open.size(); ++i) {
    if (m_open[i].path != volume.devicePath) continue;
    m_bySource[sourceId] = i;
    return &m_open[i].handle;
  }
  Open opened;
  opened.path = volume.devicePath;
  if (IsMediumAt(m_scanMedium, volume.devicePath)) opened.handle.medium = m_scanMedium;
  // What is read here is written out as files: a sector an image may lack is never a file's zeros.
  opened.handle.imageZerosUnreadable = true;
  const BOOL ok = m_retry ? OpenDeviceRetry(volume, opened.handle) : OpenDevice(volume, opened.handle);
  if (!ok) {
    m_failed = true;
    m_failedDevice = volume.devicePath;
    return nullptr;
  }
  // Shared by every volume on the device: a file's extents, not one volume's range, bound its
  // reads, so the handle reaches to the device's end.
  if (const UINT64 length = GetDeviceLength(opened.handle); length >= 512)
    opened.handle.lastSector = length / 512 - 1;
  // What lies past the device's end was never read: a file reaching there is damaged, never
  // padded with zeros under its own name.
  opened.handle.pastEndUnreadable = true;
  m_open.push_back(std::move(opened));
  m_bySource[sourceId] = m_open.size() - 1;
  Open& kept = m_open.back();
  kept.handle.readTrail = &kept.trail;
  return &kept.handle;
}

BOOL VolumeDevices::OpenSources(const std::vector<DWORD>& sourceIds) {
  for (DWORD s : sourceIds) {
    // A source that names no device holds nothing to read (an empty found-files list).
    PartInfo volume;
    if (VolumeDeviceOf(s, volume) && !ForSource(s)) return FALSE;
  }
  return TRUE;
}

bool VolumeDevices::Failed() const {
  if (m_failed) return true;
  for (const Open& o : m_open)
    if (o.handle.gaveUp) return true;
  return false;
}

VolumeDevices::MediaCheck VolumeDevices::CheckMedia(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - m_lastCheck < std::chrono::milliseconds(MEDIA_CHECK_INTERVAL_MS))
    return MediaCheck::Skipped;
  m_lastCheck = now;
  for (Open& o : m_open) {
    if (!o.handle.IsOpen() || MediumUnchanged(o.handle)) continue;
    m_failed = true;
    if (m_failedDevice.IsEmpty()) m_failedDevice = o.path;
    return MediaCheck::Changed;
  }
  return MediaCheck::Same;
}
