#include "dialogs/scansavelist.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/config.h"
#include "core/pathutil.h"
#include "core/syserror.h"
#include "core/textutil.h"
#include "core/timetext.h"
#include "parsefilesystem/fsdefs.h"
#include "scan/scansave.h"
#include "scan/scansavemedium.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"

namespace {

bool Exists(const CString& path) {
  std::error_code ec;
  return !path.IsEmpty() && std::filesystem::exists(path.ToUtf8(), ec);
}

template <size_t N>
void PutText(char16_t (&field)[N], const CString& text) {
  std::memset(field, 0, sizeof(field));
  const size_t n = std::min(size_t(text.GetLength()), N - 1);
  std::memcpy(field, text.GetString(), n * sizeof(char16_t));
}

bool SameEntry(const ScanSaveEntry& a, const ScanSaveEntry& b) {
  return ScanSaveText(a.dataFile) == ScanSaveText(b.dataFile) &&
         ScanSaveText(a.saveTime) == ScanSaveText(b.saveTime);
}

}  // namespace

bool ListScanSaves(std::vector<ListedScanSave>& out) {
  out.clear();
  std::lock_guard<std::recursive_mutex> lock(ScanSaveIndexLock());
  std::vector<ScanSaveEntry> entries;
  if (!ReadScanSaveIndex(entries)) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    ListedScanSave item{entries[i], i, CString()};
    if (ScanSaveDataPath(entries[i], item.dataPath) && Exists(item.dataPath)) out.push_back(item);
  }
  return !out.empty();
}

CString ScanSaveModeName(DWORD mode, DWORD videoKind) {
  switch (mode) {
    case 1:
      return GetLangText(u"ModeNameDeep");
    case 2:
      return GetLangText(u"ModeNameDeleted");
    case 3:
      return GetLangText(u"ModeNameFormatted");
    case 4:
      return GetLangText(u"ModeNameUsb");
    case 5:
      return GetLangText(u"ModeNameRecycle");
    case 6:
      return GetLangText(u"ModeNameLostPart");
    case 9: {
      const char16_t* kinds[] = {u"", u"(MP4)", u"(MOV)", u"(MTS)"};
      return GetLangText(u"ModeNameVideo") + (videoKind <= 3 ? kinds[videoKind] : u"");
    }
    case 11:
      return GetLangText(u"ModeNameClone");
    default:
      return CString();
  }
}

namespace {

// The source an entry was made of as it is present now: an image file at its path, or a present
// disk or volume found by its device's identity (or, for entries without one, by its names).
bool PresentSource(const ScanSaveEntry& e, const PartInfoVector& present, PartInfo* out) {
  if (e.sourceKind == PART_KIND_IMAGE) {
    out->Reset();
    out->kind = PART_KIND_IMAGE;
    out->devicePath =
        ScanSaveText(e.devicePath).IsEmpty() ? ScanSaveText(e.localPath) : ScanSaveText(e.devicePath);
    out->sectorCount = out->deviceSectors = ImageSectorsForSave(out->devicePath, e.deviceSectors);
    // Named by its file name, as the device page names an image it opens.
    out->caption = out->diskName = LastPathComponent(out->devicePath);
    return Exists(out->devicePath);
  }
  for (const PartInfo& s : present)
    if (ScanSaveEntryIsSource(e, s, e.deviceKey != 0 ? SourceIdentityKey(s) : 0)) {
      *out = s;
      return true;
    }
  return false;
}

}  // namespace

ScanSaveCheck CheckScanSave(const ListedScanSave& item, const PartInfoVector& present, CString* detail) {
  const ScanSaveEntry& e = item.entry;
  if (!Exists(item.dataPath)) {
    *detail = item.dataPath;
    return ScanSaveCheck::NoDataFile;
  }
  PartInfo source;
  switch (e.sourceKind) {
    case PART_KIND_FOLDER:
    case PART_KIND_DESKTOP:
      if (Exists(ScanSaveText(e.localPath))) return ScanSaveCheck::Ok;
      *detail = ScanSaveText(e.localPath);
      return ScanSaveCheck::NoLocalPath;
    case PART_KIND_IMAGE:
      if (!Exists(ScanSaveText(e.localPath))) {
        *detail = ScanSaveText(e.volumePath);
        return ScanSaveCheck::NoLocalPath;
      }
      PresentSource(e, present, &source);
      *detail = SourceDisplayName(source);
      break;
    default:
      *detail = ScanSaveText(e.caption);
      if (!PresentSource(e, present, &source)) return ScanSaveCheck::NoDevice;
      // A user who may not open the node reads it through the system's disk service, as the scan
      // does: asked now, so that the medium is read before the save is used on it.
      if (!EnsureDeviceReadable(source.devicePath, detail)) return ScanSaveCheck::NoAccess;
      *detail = ScanSaveText(e.caption);
      break;
  }
  // A device that cannot be opened now is told by the scan itself; one that reads must be the one
  // saved, and one without a medium, or of another identity, is not the save's device.
  switch (CheckSavedScanMedium(item.dataPath, source, true)) {
    case SavedMediumCheck::Other:
      return ScanSaveCheck::OtherMedium;
    case SavedMediumCheck::Absent:
      return ScanSaveCheck::NoDevice;
    case SavedMediumCheck::Unchecked:
    case SavedMediumCheck::BadSave:
      return ScanSaveCheck::Unchecked;
    default:
      return ScanSaveCheck::Ok;
  }
}

CString ScanSaveCheckText(ScanSaveCheck check, const CString& detail, const CString& dataPath) {
  switch (check) {
    case ScanSaveCheck::NoDataFile:
      return GetLangText(u"LoadSSFNoSave") + detail;
    case ScanSaveCheck::NoLocalPath:
      return GetLangText(u"LoadSSFNoLocal") + detail;
    case ScanSaveCheck::NoDevice:
      return FormatText(GetLangText(u"LoadSSFNoDevNamed").GetString(), detail.GetString());
    case ScanSaveCheck::OtherMedium:
      return FormatText(GetLangText(u"SavedScanOtherMedium").GetString(), detail.GetString());
    case ScanSaveCheck::Unchecked:
      return SavedScanRefusalText(SavedMediumCheck::Unchecked, dataPath, detail);
    case ScanSaveCheck::NoAccess:
      return detail;
    case ScanSaveCheck::Ok:
      break;
  }
  return CString();
}

bool DeleteListedScanSave(const ListedScanSave& item) {
  std::lock_guard<std::recursive_mutex> lock(ScanSaveIndexLock());
  std::vector<ScanSaveEntry> entries;
  if (!ReadScanSaveIndex(entries) || item.position >= entries.size() ||
      !SameEntry(entries[item.position], item.entry))
    return false;
  return DeleteScanSave(item.position);
}

void RewriteEntryForSource(const CString& dataPath, ScanSaveEntry& e, const PartInfo& s) {
  e.rangeStart = s.firstSector;
  e.rangeSectors = s.sectorCount;
  e.deviceSectors = s.deviceSectors;
  PutText(e.caption, SourceDisplayName(s));
  PutText(e.deviceText, s.diskName);
  PutText(e.volumePath, s.volumePath);
  PutText(e.devicePath, s.devicePath);
  // A scan of an image file moved onto the disk it was attached as is that disk's scan now: kept as
  // an image, it would come back as an image file opened at the disk's node, named by the node.
  e.sourceKind = s.kind;
  PutText(e.localPath, s.sourcePath);
  PutText(e.dataFile, dataPath);
  e.deviceKey = SourceIdentityKey(s);
}

CString ScanSaveNotMovedText(const PartInfo& target, const CString& why) {
  return FormatText(GetLangText(u"FixScanSaveNotMoved").GetString(), SourceDisplayName(target).GetString(),
                    why.GetString());
}

CString MoveSizeRefusal(const ScanSaveEntry& entry, const PartInfo& target) {
  const auto blocks = [](UINT64 sectors) { return (sectors + SECTORS_PER_BLOCK - 1) / SECTORS_PER_BLOCK; };
  if (entry.deviceSectors == 0 || target.deviceSectors == 0 ||
      blocks(entry.deviceSectors) == blocks(target.deviceSectors))
    return CString();
  return FormatText(GetLangText(u"FixWhyOtherSize").GetString(),
                    GetSizeText(target.deviceSectors * SECTOR_BYTES).GetString(),
                    GetSizeText(entry.deviceSectors * SECTOR_BYTES).GetString());
}

CString MoveCheckRefusal(SavedMediumCheck check, const ListedScanSave& item, const PartInfo& target) {
  switch (check) {
    case SavedMediumCheck::Other: {
      // The check compares sizes too: when they differ, that is the reason to tell.
      const CString bySize = MoveSizeRefusal(item.entry, target);
      return bySize.IsEmpty() ? GetLangText(u"FixWhyOtherMedium") : bySize;
    }
    default:
      return GetLangText(u"FixWhyNotOpened");
  }
}

bool RetargetEntry(const ListedScanSave& item, const PartInfo& source, const CString& newPath, CString* why) {
  CString dummy;
  if (!why) why = &dummy;
  std::lock_guard<std::recursive_mutex> lock(ScanSaveIndexLock());
  std::vector<ScanSaveEntry> entries;
  if (!ReadScanSaveIndex(entries) || item.position >= entries.size() ||
      !SameEntry(entries[item.position], item.entry)) {
    *why = ScanSaveNotMovedText(source, GetLangText(u"FixWhyListChanged"));
    return false;
  }
  // The copy goes to a name of its own: never over the save it is made from, nor another.
  if (newPath == item.dataPath || Exists(newPath)) {
    *why = ScanSaveNotMovedText(
        source, FormatText(GetLangText(u"FixWhyCopy").GetString(), GetScanSaveDir().GetString(),
                           SystemErrorText(EEXIST).GetString()));
    return false;
  }
  // The moved save keeps the identity of the device it now belongs to.
  DeviceHandle h;
  const bool opened = OpenPresentDevice(source, h);
  const DeviceIdentity identity = h.identity;
  CloseDevice(h);
  // The copy comes first: a failed copy must not leave an entry naming a missing file.
  errno = 0;
  if (!RetargetScanSave(item.dataPath, newPath, source.diskName, opened ? &identity : nullptr)) {
    const int err = errno;
    std::error_code ec;
    std::filesystem::remove(newPath.ToUtf8(), ec);
    // A save that does not read whole is told as on every road that takes it.
    *why = err == 0 || !Exists(item.dataPath)
               ? SavedScanRefusalText(SavedMediumCheck::BadSave, item.dataPath, SourceDisplayName(source))
               : ScanSaveNotMovedText(
                     source, FormatText(GetLangText(u"FixWhyCopy").GetString(), GetScanSaveDir().GetString(),
                                        SystemErrorText(err).GetString()));
    return false;
  }
  RewriteEntryForSource(newPath, entries[item.position], source);
  std::error_code ec;
  if (!WriteScanSaveIndex(entries)) {
    const int err = errno;
    std::filesystem::remove(newPath.ToUtf8(), ec);  // no entry names it: leave no orphan behind
    *why = ScanSaveNotMovedText(
        source, FormatText(GetLangText(u"FixWhyIndex").GetString(), SystemErrorText(err).GetString()));
    return false;
  }
  // The index names the copy now: the file it was made from would be listed by nothing.
  std::filesystem::remove(item.dataPath.ToUtf8(), ec);
  return true;
}
