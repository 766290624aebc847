// Opening devices, reconnecting them, and the small device queries.

#include "sources/device.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <mutex>

#include "core/config.h"
#include "core/scanshared.h"
#include "platform/msgdlg.h"
#include "sources/deviceaccess.h"
#include "sources/imagemarks.h"
#include "sources/ttyagent.h"

std::atomic<DWORD> ScanSourceLost{0};

namespace {

// Opens path into h's handle and length; FALSE with LastReadErrno-style errno in *err.
// jobMedium: an expected path must still hold the medium expected there.
BOOL OpenInto(const CString& path, DeviceHandle& h, bool readOnly, bool jobMedium = true) {
  int err = 0;
  h.handle = OpenByteSource(path.ToUtf8(), readOnly, &err);
  if (!h.handle) {
    h.lengthBytes = 0;
    LastReadErrno = err;  // so a caller can say why (permission, missing, not a device)
    return FALSE;
  }
  h.lengthBytes = h.handle->Length();
  h.sectorBytes = h.handle->SectorBytes();
  h.identity = h.handle->Identity();
  if (jobMedium && !MatchesExpectedMedium(path, h)) {
    // A detached loop device still opens, 0 bytes long; another stick may take the node name,
    // another card the reader, another image file the loop device.
    h.handle.reset();
    h.lengthBytes = 0;
    LastReadErrno = ENODEV;
    LastReadError = DEVERR_NO_SUCH_DEVICE;
    ScanSourceLost = 1;
    return FALSE;
  }
  if (h.imageZerosUnreadable) ReadImageZerosAsUnreadable(*h.handle);
  return TRUE;
}

// The Retry/Cancel prompt of a lost device; TRUE for Retry. Called with no lock held.
BOOL AskReconnect(const CString& caption) {
  CString text = caption + u" " + GetLangText(u"UsbNeedRetry");
  return ShowMessageDlg(text, GetLangText(u"Retry"), GetLangText(u"Cancel"));
}

// Whether path exists but the user may not open it; *err tells how it was refused.
bool AccessDenied(const CString& path, int* err) {
  if (OpenByteSource(path.ToUtf8(), true, err)) return false;
  return *err == EACCES || *err == EPERM;
}

}  // namespace

BOOL EnsureDeviceReadable(const CString& devicePath, CString* message, AdviceReader reader) {
  int err = 0;
  if (devicePath.IsEmpty() || !AccessDenied(devicePath, &err)) return TRUE;
  AccessRefusal why = AccessRefusal::None;
  if (RequestDeviceReadAccess(devicePath.ToUtf8(), &why)) return TRUE;
  // A command in a terminal asks for the password there itself, as the system's own tools do.
  if (why == AccessRefusal::NoPrompt && reader == AdviceReader::Command) {
    TerminalAuthAgent agent;
    const AgentStart started = agent.Start();
    if (started == AgentStart::Started && RequestDeviceReadAccess(devicePath.ToUtf8(), &why)) return TRUE;
    if (started == AgentStart::Missing) why = AccessRefusal::NoTerminalAgent;
  }
  if (message) *message = DeviceAccessAdvice(devicePath.ToUtf8(), err, why, reader);
  return FALSE;
}

BOOL ReopenSameDevice(const PartInfo& source, DeviceHandle& h) {
  const DeviceIdentity expected = h.identity;
  const DWORD gaveUp = h.gaveUp;
  const bool pastEndUnreadable = h.pastEndUnreadable;
  ScanReadCounts* const counts = h.scanCounts;
  ReadTrail* const trail = h.readTrail;
  std::vector<CString> paths{source.devicePath};
  std::string byId = SystemBlockView()->ByIdPath(expected.byIdName);
  if (!byId.empty()) paths.push_back(CString::FromUtf8(byId));
  for (const CString& path : paths) {
    PartInfo copy = source;
    copy.devicePath = path;
    DeviceHandle fresh;
    fresh.medium = h.medium;  // the job expects the same medium again
    fresh.imageZerosUnreadable = h.imageZerosUnreadable;
    // A reconnected device has a new node: the access lent for the old one is gone with it.
    if (!OpenDevice(copy, fresh) && !(EnsureDeviceReadable(path, nullptr) && OpenDevice(copy, fresh)))
      continue;
    // The by-id name is not an expected path of its own: the print of the source's is checked.
    const bool printed = path == source.devicePath || MatchesExpectedMedium(source.devicePath, fresh);
    if ((!expected.IsKnown() || expected.SameDevice(fresh.identity)) && printed) {
      h = fresh;
      h.gaveUp = gaveUp;
      h.pastEndUnreadable = pastEndUnreadable;
      h.scanCounts = counts;
      h.readTrail = trail;
      return TRUE;
    }
    CloseDevice(fresh);
  }
  h.identity = expected;
  return FALSE;
}

void BeginSourceJob(const PartInfo& source, int mode) {
  ForgetExpectedMedia();
  ScanSourceLost = 0;
  DWORD unit = 2048;
  if (mode == MODE_CLONE) unit = 64;
  // Small requests spare a slow USB stick's controller; an image file, even one flagged as a
  // USB source for its size, reads best in the large unit like any disk.
  else if (IsUsbDevice(source) && source.deviceSectors < USB_SMALL_DEVICE_SECTORS)
    unit = 256;
  ReadUnit = unit;
}

namespace {

BOOL OpenSourceInto(const PartInfo& source, DeviceHandle& h, bool jobMedium) {
  if (!OpenInto(source.devicePath, h, true, jobMedium)) return FALSE;
  h.lastSector = source.firstSector + source.sectorCount - 1;
  if (h.lastSector < source.deviceSectors) h.lastSector = source.deviceSectors - 1;
  if (source.sectorCount == UNKNOWN_END_SECTORS) h.lastSector = UNKNOWN_END_SECTORS - 1;
  UINT64 len = GetDeviceLength(h);
  if (len != 0 && h.lastSector > len / 512 - 1) h.lastSector = len / 512 - 1;
  h.name = source.caption;
  h.path = source.devicePath;
  h.gaveUp = 0;
  return TRUE;
}

}  // namespace

BOOL OpenDevice(const PartInfo& source, DeviceHandle& h) { return OpenSourceInto(source, h, true); }

BOOL OpenPresentDevice(const PartInfo& source, DeviceHandle& h) { return OpenSourceInto(source, h, false); }

DWORD SourceIdentityKey(const PartInfo& source) {
  if (source.devicePath.IsEmpty()) return 0;
  const std::string path = source.devicePath.ToUtf8();
  DeviceIdentity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    // sysfs and udev tell a node's identity to anyone: a user who reads disks only through the
    // disk service finds a save again before any access is asked for, and by the same key as root.
    id = SystemBlockView()->IdentityOf(st.st_rdev, 0);
  } else {
    int err = 0;
    auto opened = OpenByteSource(path, true, &err);
    if (!opened) return 0;
    id = opened->Identity();
  }
  if (id.serial.empty() && id.byIdName.empty()) return 0;
  // FNV-1a: stable across builds and machines, which the saved index needs.
  uint32_t hash = 2166136261u;
  auto mix = [&hash](const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    hash = (hash ^ 0xFFu) * 16777619u;  // field separator
  };
  mix(id.serial);
  mix(id.byIdName);
  mix(std::to_string(source.firstSector));
  mix(std::to_string(source.sectorCount));
  return hash == 0 ? 1 : hash;
}

BOOL OpenDeviceRetry(const PartInfo& source, DeviceHandle& h) {
  if (OpenDevice(source, h)) return TRUE;
  while (source.isUsb) {
    if (!AskReconnect(source.caption)) return FALSE;
    if (OpenDevice(source, h)) return TRUE;
  }
  return FALSE;
}

BOOL OpenDeviceFile(const CString& path, DeviceHandle& h, BOOL readOnly) {
  if (!OpenInto(path, h, readOnly != FALSE)) return FALSE;
  h.path = path;
  h.name = path;
  h.lastSector = GetDeviceLength(h) / 512 - 1;  // no length: no upper bound
  return TRUE;
}

BOOL OpenMemoryDevice(std::vector<uint8_t> bytes, const CString& name, DeviceHandle& h) {
  h.handle = MakeMemoryByteSource(std::move(bytes));
  h.lengthBytes = h.handle->Length();
  h.sectorBytes = h.handle->SectorBytes();
  h.identity = h.handle->Identity();
  h.name = name;
  h.path = name;
  h.lastSector = h.lengthBytes / 512 - 1;
  h.gaveUp = 0;
  return TRUE;
}

void CloseDevice(DeviceHandle& h) { h.handle.reset(); }

UINT64 GetDeviceLength(DeviceHandle& h) { return h.handle ? h.handle->Length() : 0; }

namespace {

template <typename Read>
BOOL RetryRead(DeviceHandle& h, Read read) {
  if (h.gaveUp) return FALSE;
  for (;;) {
    const ReadResult r = read();
    if (r == ReadResult::Read) return TRUE;
    if (r == ReadResult::Failed) return FALSE;
    // The handle's own device comes back, not the scanned one: a volume may sit on its own
    // partition node.
    PartInfo copy;
    copy.devicePath = h.path;
    copy.caption = h.name;
    copy.sectorCount = h.lastSector + 1;
    for (;;) {
      if (!AskReconnect(copy.caption)) {
        h.gaveUp = 1;
        return FALSE;
      }
      CloseDevice(h);
      if (ReopenSameDevice(copy, h)) break;
    }
  }
}

}  // namespace

BOOL ReadSectorsRetry(DeviceHandle& h, void* buf, UINT64 first, DWORD count) {
  return RetryRead(h, [&] { return ReadSectorsResult(h, buf, first, count); });
}

BOOL ReadSectorsRetryInto(DeviceHandle& h, std::shared_ptr<BYTE>& buf, size_t bufBytes, UINT64 first,
                          DWORD count) {
  return RetryRead(h, [&] {
    bool gone = false;
    if (ReadSectorsInto(h, buf, bufBytes, first, count, nullptr, &gone)) return ReadResult::Read;
    return gone ? ReadResult::Gone : ReadResult::Failed;
  });
}

BOOL IsUsbDevice(DeviceHandle& h) {
  BlockDisk disk;
  return h.handle && h.handle->DescribeDisk(disk) && disk.usb;
}

BOOL IsTrimDevice(DeviceHandle& h) {
  BlockDisk disk;
  return h.handle && h.handle->DescribeDisk(disk) && disk.discard;
}

BOOL GetDeviceModelName(DeviceHandle& h, CString& name) {
  BlockDisk disk;
  if (!h.handle || !h.handle->DescribeDisk(disk)) return FALSE;
  std::string model = TrimBlanks(disk.model);
  if (model.empty()) return FALSE;
  name = CString::FromUtf8(model);
  return TRUE;
}

UINT64 GetDriveFreeBytes(const CString& path) {
  struct statvfs sv;
  if (path.IsEmpty() || ::statvfs(path.ToUtf8().c_str(), &sv) != 0) return 0;
  return UINT64(sv.f_bavail) * sv.f_frsize;
}
