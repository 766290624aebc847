/*
 * Turns panel items, folders, the desktop, the recycle bin, image files and saved-scan entries
 * into PartInfo sources taken from the current source list. Item lookups first strip a range mark
 * from the item text, then match by kind on the volume path, on the device path plus first sector,
 * or on the folder path. A scan location resolves a folder to its real path and takes the listed
 * volume whose mount point is the longest prefix of it; the caller then overwrites kind and
 * sourcePath on that copy. A refusal is shown to the user in a message box before FALSE is
 * returned, with a reason built from the mount's file-system type or from the system error.
 */
#include "ckctrl/devsources.h"

#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <vector>

#include "core/config.h"
#include "core/syserror.h"
#include "core/textutil.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "scan/scansaveindex.h"
#include "sources/device.h"
#include "sources/linuxblock.h"
#include "sources/sourcelists.h"
#include "ui/cfont.h"
#include "ui/stdctrls.h"

namespace {

// Shows one language text on its own, with both extra fields empty.
void Tell(const char16_t* key) { ShowMessageDlg(GetLangText(key), CString(), CString()); }

// The folder cannot be scanned, and why.
void TellFolderRefused(const CString& path, const CString& why) {
  // The template takes two arguments, the path first and the reason second.
  ShowMessageDlg(
      FormatText(GetLangText(u"SelInvalidScanDirWhy").GetString(), path.GetString(), why.GetString()),
      CString(), CString());
}

// The real path of a folder ("" when it does not exist), with no trailing slash but for "/".
std::string RealFolder(const CString& path) {
  // The error_code form of canonical does not throw: a missing folder or a broken component sets
  // ec, and the result is then "".
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path.ToUtf8(), ec);
  return ec ? std::string() : real.string();
}

// Why no listed volume holds a folder, from the mount it lies in: held in memory, on a network
// share, or on a file system the device list does not show (a mapped or layered one).
CString NoVolumeReason(const PartInfoVector& sources, const std::string& real) {
  MountEntry m;
  // With no real path (the recycle bin passes "") or no mount found, only the generic reason can
  // be given.
  if (real.empty() || !SystemBlockView()->MountHolding(real, &m)) return GetLangText(u"SelWhyNoVolume");
  static const char* const kMemory[] = {"tmpfs", "ramfs", "devtmpfs", "proc", "sysfs", "cgroup2", "mqueue"};
  static const char* const kNetwork[] = {"nfs", "nfs4", "cifs",      "smb3",       "smbfs",      "9p",
                                         "afs", "ceph", "glusterfs", "fuse.sshfs", "fuse.davfs2"};
  // The generic lambda serves both arrays; it compares the mount's std::string type against each C
  // string.
  const auto isOneOf = [&m](const auto& types) {
    return std::find(std::begin(types), std::end(types), m.fsType) != std::end(types);
  };
  const CString type = CString::FromUtf8(m.fsType);
  // Example: a folder under a tmpfs mount gives the in-memory text with "tmpfs" filled in.
  if (isOneOf(kMemory)) return FormatText(GetLangText(u"SelWhyInMemory").GetString(), type.GetString());
  if (isOneOf(kNetwork))
    return FormatText(GetLangText(u"SelWhyNetwork").GetString(), CString::FromUtf8(m.source).GetString());
  // A listed volume mounted by a part of itself (a subvolume, a bind mount) is not said to be unlisted.
  for (const PartInfo& s : sources)
    if (s.kind == PART_KIND_VOLUME && s.volumePath == CString::FromUtf8(m.source))
      return GetLangText(u"SelWhyNoVolume");
  // rfind at position 0 tests only for the "/dev/" prefix. A device source is named as it is;
  // otherwise the mount point is shown, because the source field is then not a device path.
  const std::string from = m.source.rfind("/dev/", 0) == 0 ? m.source : m.mountPoint;
  return FormatText(GetLangText(u"SelWhyNotListed").GetString(), type.GetString(),
                    CString::FromUtf8(from).GetString());
}

// Ranges are told apart by device and first sector only; their lengths are not compared.
bool SameRange(const PartInfo& s, const DevItemKey& key) {
  return IsSameTextNoCase(s.devicePath, key.path) && s.firstSector == key.firstSector;
}

// Why an image file did not open, in the user's words; other errors in the system's.
CString ImageOpenReason(int err) {
  // Only these errno values have texts of their own: ENOENT reads as missing, and both EACCES and
  // EPERM read as no permission.
  static const struct {
    int err;
    const char16_t* key;
  } kReasons[] = {
      {ENOENT, u"ImgWhyMissing"}, {EACCES, u"ImgWhyNoPermission"}, {EPERM, u"ImgWhyNoPermission"}};
  for (const auto& r : kReasons)
    if (r.err == err) return GetLangText(r.key);
  return SystemErrorText(err);
}

}  // namespace

// The search starts at index 1, so a mark in the first character is ignored; '<' is tried before
// '>'. Example: "sdb<2048" gives kind PART_KIND_RAWRANGE, text "sdb" and first sector 2048.
// strtoull stops at the first non-digit and gives 0 when there are no digits.
void ParseRangeItemText(int* kind, CString* text, UINT64* firstSector) {
  int mark = text->Find(u'<', 1);
  int newKind = PART_KIND_RAWRANGE;
  if (mark < 1) {
    mark = text->Find(u'>', 1);
    newKind = PART_KIND_RAWPART;
  }
  // With no mark, kind, text and first sector all keep the values they came in with.
  if (mark < 1) return;
  *kind = newKind;
  *firstSector = std::strtoull(text->Mid(mark + 1).ToUtf8().c_str(), nullptr, 10);
  *text = text->Left(mark);
}

BOOL FindSourceByKey(const PartInfoVector& sources, const DevItemKey& key, PartInfo* out) {
  for (const PartInfo& s : sources) {
    // The kind must agree first; the switch then picks the field to compare for that kind.
    if (s.kind != key.kind) continue;
    bool match = false;
    switch (key.kind) {
      case PART_KIND_VOLUME:
        match = IsSameTextNoCase(s.volumePath, key.path);
        break;
      case PART_KIND_RAWRANGE:
      case PART_KIND_RAWPART:
        match = SameRange(s, key);
        break;
      case PART_KIND_DISK:
      case PART_KIND_IMAGE:
        match = IsSameTextNoCase(s.devicePath, key.path);
        break;
      case PART_KIND_FOLDER:
      case PART_KIND_DESKTOP:
        match = IsSameTextNoCase(s.sourcePath, key.path);
        break;
      // Any recycle-bin source matches, whatever its path.
      case PART_KIND_RECYCLEBIN:
        match = true;
        break;
      // A kind not listed in the switch never matches.
      default:
        break;
    }
    if (match) {
      *out = s;
      return TRUE;
    }
  }
  return FALSE;
}

// The text is copied, so the caller's string is left unchanged; a range mark in it replaces the
// kind passed in.
BOOL FindSourceByItem(const PartInfoVector& sources, int kind, const CString& text, PartInfo* out) {
  DevItemKey key;
  CString t = text;
  ParseRangeItemText(&kind, &t, &key.firstSector);
  key.kind = DWORD(kind);
  key.path = t;
  return FindSourceByKey(sources, key, out);
}

const PartInfo* FindVolumeForPath(const PartInfoVector& sources, const CString& path,
                                  MountPointLookup mountPointOf) {
  if (!mountPointOf) mountPointOf = GetVolumeMountPoint;
  const std::string real = RealFolder(path);
  // A path that does not exist is held by no volume.
  if (real.empty()) return nullptr;
  const PartInfo* best = nullptr;
  size_t bestLength = 0;
  for (const PartInfo& s : sources) {
    if (s.kind != PART_KIND_VOLUME || s.volumePath.IsEmpty()) continue;
    // Mount points are made real paths too, so a mount reached through a symbolic link compares by
    // where it really lies.
    const std::string mount = RealFolder(mountPointOf(s.volumePath));
    // The longest mount point wins. For /home/u/docs, with volumes mounted at / and at /home,
    // /home (5 characters) beats / (1). On a tie the earlier volume is kept.
    if (IsUnderMountPoint(real, mount) && (!best || mount.size() > bestLength)) {
      best = &s;
      bestLength = mount.size();
    }
  }
  return best;
}

BOOL MakeScanLocationSource(PartInfo* out, const PartInfoVector& sources, const CString& path) {
  const PartInfo* volume = nullptr;
  CString upper = path;
  // MakeUpper changes upper in place, so this test ignores case; upper is tested again when the
  // reason is built below.
  if (upper.MakeUpper() == u"ALLRECYCLEBIN") {
    const char* home = std::getenv("HOME");
    // The volume holding the home folder is preferred. When HOME is unset or no listed volume
    // holds it, the first volume in the list is taken.
    if (home) volume = FindVolumeForPath(sources, CString::FromUtf8(home));
    for (size_t i = 0; !volume && i < sources.size(); ++i)
      if (sources[i].kind == PART_KIND_VOLUME) volume = &sources[i];
  } else {
    std::error_code ec;
    // canonical runs only on a non-empty path; an empty one skips it and leaves ec clear.
    const std::filesystem::path real =
        path.IsEmpty() ? std::filesystem::path() : std::filesystem::canonical(path.ToUtf8(), ec);
    if (path.IsEmpty() || ec) {
      TellFolderRefused(path, FormatText(GetLangText(u"SelWhyNoFolder").GetString(),
                                         SystemErrorText(ec ? ec.value() : ENOENT).GetString()));
      return FALSE;
    }
    // The root folder is refused, although a volume holds it.
    if (real == "/") {
      TellFolderRefused(path, GetLangText(u"SelWhyRoot"));
      return FALSE;
    }
    // The path is passed as given; FindVolumeForPath makes it real again.
    volume = FindVolumeForPath(sources, path);
  }
  if (!volume) {
    // The recycle bin has no folder of its own, so it gets only the generic reason.
    TellFolderRefused(path,
                      NoVolumeReason(sources, upper == u"ALLRECYCLEBIN" ? std::string() : RealFolder(path)));
    return FALSE;
  }
  *out = *volume;
  return TRUE;
}

BOOL ChooseScanFolder(const PartInfoVector& sources, PartInfo* out) {
  CString folder;
  // A cancelled browser returns FALSE without any message.
  if (!SelectFolder(folder, GetLangText(u"SelPath"))) return FALSE;
  if (!MakeScanLocationSource(out, sources, folder)) return FALSE;
  // The source keeps the volume's fields but becomes a folder source for the chosen folder.
  out->kind = PART_KIND_FOLDER;
  out->sourcePath = folder;
  return TRUE;
}

BOOL MakeDesktopSource(const PartInfoVector& sources, PartInfo* out) {
  // When the desktop folder does not exist, MakeScanLocationSource shows why and refuses it.
  const CString desktop = FromQString(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
  if (!MakeScanLocationSource(out, sources, desktop)) return FALSE;
  out->caption = GetLangText(u"Desktop");
  out->kind = PART_KIND_DESKTOP;
  out->sourcePath = desktop;
  return TRUE;
}

BOOL MakeRecycleBinSource(const PartInfoVector& sources, PartInfo* out) {
  // This marker string takes the recycle-bin branch of MakeScanLocationSource.
  if (!MakeScanLocationSource(out, sources, u"AllRecycleBin")) return FALSE;
  out->caption = GetLangText(u"RecycleBin");
  out->kind = PART_KIND_RECYCLEBIN;
  out->sourcePath = u"AllRecycleBin";
  return TRUE;
}

BOOL OpenImageSource(PartInfo* out, const CString& path) {
  // The file as it is now: what an earlier scan of that path expects of it (its size, its bytes)
  // holds that scan's reads, not a new source made again or enlarged at the same path.
  PartInfo file;
  file.devicePath = path;
  DeviceHandle h;
  // Cleared first, so an error read below can only come from this open.
  LastReadErrno = 0;
  if (path.IsEmpty() || !OpenPresentDevice(file, h)) {
    // An empty path is reported as missing. An open that failed without setting errno falls back
    // to EIO in the message.
    const int err = path.IsEmpty() ? ENOENT : LastReadErrno.load();
    ShowMessageDlg(FormatText(GetLangText(u"OpenImageFailed").GetString(), path.GetString(),
                              ImageOpenReason(err != 0 ? err : EIO).GetString()),
                   CString(), CString());
    return FALSE;
  }
  // The length is taken before the handle closes; the source keeps only the path and sizes.
  const UINT64 length = GetDeviceLength(h);
  CloseDevice(h);
  // Example: a 4 MiB file is refused, while one of exactly 8388608 bytes is accepted.
  if (length < IMAGE_MIN_BYTES) {
    ShowMessageDlg(FormatText(GetLangText(u"ImgTooSmall").GetString(), path.GetString()), CString(),
                   CString());
    return FALSE;
  }
  // Reset clears whatever out held, so no field of an earlier source carries over.
  out->Reset();
  out->kind = PART_KIND_IMAGE;
  out->diskNumber = IMAGE_DISK_NUMBER;
  const int slash = path.ReverseFind(u'/');
  // The name is what follows the last '/'; a path with no slash is used whole.
  out->diskName = slash < 0 ? path : path.Mid(slash + 1);
  out->caption = out->diskName;
  out->devicePath = path;
  // Below 135 GiB an image reads in the smaller units of a USB source.
  out->isUsb = length < IMAGE_USB_BELOW_BYTES ? 1 : 0;
  // Counted in 512-byte sectors: a 10 GiB file (10737418240 bytes) gives 20971520. A tail shorter
  // than 512 bytes is dropped.
  out->sectorCount = out->deviceSectors = length >> 9;
  out->sourcePath = path;
  out->offered = 1;
  return TRUE;
}

// Keeps one source per location kind, so a later choice of the same kind replaces the earlier one.
void PutLocationSource(PartInfoVector& sources, const PartInfo& source) {
  for (PartInfo& s : sources)
    if (s.kind == source.kind) {
      s = source;
      return;
    }
  sources.push_back(source);
}

namespace {

// Image and folder entries are built again from their paths; every other kind is matched against
// the current list.
BOOL SourceForEntry(const PartInfoVector& sources, const ScanSaveEntry& e, PartInfo* out) {
  switch (e.sourceKind) {
    case PART_KIND_IMAGE:
      // Opened as the file is now; on failure OpenImageSource has already shown the reason.
      return OpenImageSource(out, ScanSaveText(e.devicePath));
    case PART_KIND_FOLDER:
    case PART_KIND_DESKTOP: {
      // A saved folder scan comes back as the folder it was made of.
      const CString folder = ScanSaveText(e.localPath);
      // The kind and folder are set from the entry only after a volume has been found.
      if (!MakeScanLocationSource(out, sources, folder)) return FALSE;
      out->kind = e.sourceKind;
      out->sourcePath = folder;
      return TRUE;
    }
    default:
      break;
  }
  // A device comes back under another node when plugged in again: its identity finds it.
  if (e.deviceKey != 0)
    for (const PartInfo& s : sources)
      if (s.kind == e.sourceKind && ScanSaveEntryIsSource(e, s, SourceIdentityKey(s))) {
        *out = s;
        return TRUE;
      }
  // The fallback compares paths: volumes by volume path, disks by device path, and ranges by
  // device path plus equal start and length.
  for (const PartInfo& s : sources) {
    // Another device that tells its identity is not the saved one, whatever node it has.
    if (s.kind != e.sourceKind || (e.deviceKey != 0 && SourceIdentityKey(s) != 0)) continue;
    bool match = false;
    if (s.kind == PART_KIND_VOLUME)
      match = IsSameTextNoCase(s.volumePath, ScanSaveText(e.volumePath));
    else if (s.kind == PART_KIND_DISK)
      match = IsSameTextNoCase(s.devicePath, ScanSaveText(e.devicePath));
    else if (s.kind == PART_KIND_RAWRANGE || s.kind == PART_KIND_RAWPART)
      match = IsSameTextNoCase(s.devicePath, ScanSaveText(e.devicePath)) && s.firstSector == e.rangeStart &&
              s.sectorCount == e.rangeSectors;
    if (match) {
      *out = s;
      return TRUE;
    }
  }
  // The caller then goes on to the next entry.
  return FALSE;
}

}  // namespace

// Entries are tried in index order; one whose data file or source cannot be had is skipped rather
// than ending the search.
BOOL FindSavedScanSourceIn(const PartInfoVector& sources, const CString& saveTime, PartInfo* out, int* mode) {
  std::vector<ScanSaveEntry> entries;
  GetScanSaveList(entries);
  for (const ScanSaveEntry& e : entries) {
    // The save time must match exactly, case included.
    if (ScanSaveText(e.saveTime) != saveTime) continue;
    CString dataPath;
    // SourceForEntry may already have shown a refusal box for this entry before a later entry is
    // tried.
    if (!ScanSaveDataPath(e, dataPath) || !SourceForEntry(sources, e, out)) continue;
    out->savedScanPath = dataPath;
    out->savedScanValue = e.videoKind;
    *mode = int(e.mode);
    return TRUE;
  }
  // This message appears only when no entry gave a source.
  Tell(u"LoadScanSaveFailed");
  return FALSE;
}
