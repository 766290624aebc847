// The devices a job reads found files from. Every source of the store is read from its own
// volume's device (a partition node, the scanned disk, an image file), never from whatever the
// last scan read: a file listed from /dev/sdb1 has its sectors counted from that partition's
// start, not the disk's. One handle per device path, opened for the job and closed with it.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "platform/cstring.h"
#include "sources/device.h"

// The record of a store source as the device it is read from (a copy taken under the store's
// lock). FALSE when there is no such source or it names no device.
BOOL VolumeDeviceOf(DWORD sourceId, PartInfo& out);

// How often a long recovery looks again whether its media are still the scanned ones.
constexpr int MEDIA_CHECK_INTERVAL_MS = 1000;

class VolumeDevices {
 public:
  // scanMedium: the medium of the scan whose results the job reads (RecoverJob::scanMedium), what
  // the devices at its path must hold; devices at other paths (a partition node a volume was
  // listed from) and every device when it is null hold what is registered at their path.
  // retry: a USB device that cannot be opened is offered for reconnection.
  explicit VolumeDevices(ExpectedMediumRef scanMedium, bool retry = true)
      : m_scanMedium(std::move(scanMedium)), m_retry(retry) {}
  ~VolumeDevices();
  VolumeDevices(const VolumeDevices&) = delete;
  VolumeDevices& operator=(const VolumeDevices&) = delete;

  // The open device of a store source, opened at first use; null when the source names no
  // device or its device cannot be opened (refused, gone, another medium), which Failed() then
  // tells.
  DeviceHandle* ForSource(DWORD sourceId);
  // Opens the devices of these sources before anything is written. FALSE when one of them
  // cannot be opened; a source that names no device is passed over.
  BOOL OpenSources(const std::vector<DWORD>& sourceIds);

  // Whether every open device still holds the medium the scan read there (its identity and the
  // sectors printed from it, re-read through the open handle). Looked at no more than once per
  // MEDIA_CHECK_INTERVAL_MS unless forced; a changed medium makes the devices failed.
  enum class MediaCheck { Skipped, Same, Changed };
  MediaCheck CheckMedia(bool force);

  // A device could not be opened, its medium changed, or the user declined to reconnect one that
  // went away.
  bool Failed() const;
  // The device (node or image file) that failed (empty while none did).
  const CString& FailedDevice() const { return m_failedDevice; }

 private:
  struct Open {
    CString path;
    DeviceHandle handle;
    ReadTrail trail;  // what the job read through handle since the last look
  };
  std::deque<Open> m_open;  // handles stay where they are while the job runs
  std::map<DWORD, size_t> m_bySource;
  CString m_failedDevice;
  bool m_failed = false;
  std::chrono::steady_clock::time_point m_lastCheck = std::chrono::steady_clock::now();
  ExpectedMediumRef m_scanMedium;
  bool m_retry;
};
