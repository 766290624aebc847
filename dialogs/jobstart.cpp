/*
 * Holds the job-start rules as pure functions of their inputs. Each decision can be computed and
 * checked without the page: accepting a source size, choosing the scan mode, showing files during
 * a scan, picking the source list and sizing the main window to the sources.
 */
#include "dialogs/jobstart.h"

#include <cstring>

#include "core/config.h"
#include "core/scanshared.h"

bool DevSizeAcceptable(const PartInfo& s) {
  return s.deviceSectors != 0 && s.sectorCount != 0 && s.deviceSectors < DEV_SECTORS_LIMIT;
}

int FixJobMode(const PartInfo& s, int mode) {
  if (s.kind == PART_KIND_VOLUME && (mode == MODE_DELETED || mode == MODE_RECYCLE_BIN)) {
    const bool fat = s.fsCode == FS_NTFS || s.fsCode == FS_FAT16 || s.fsCode == FS_FAT32;
    const bool usable = (fat && s.bootSector[13] != 0) || (s.fsCode == FS_EXFAT && s.bootSector[109] != 0);
    return usable ? mode : MODE_DEEP;
  }
  if (s.kind == PART_KIND_IMAGE && mode != MODE_VIDEO) return MODE_DEEP;
  return mode;
}

BOOL ComputeShowWhileScanning(UINT64 sectorCount, bool memoryKnown, DWORD availMiB) {
  // Shifting by 21 divides by 2,097,152. With 400 MiB free, 1,090,519,040 sectors gives 520 and
  // turns showing off; from 2300 it is off whatever the memory.
  const DWORD gib = DWORD(sectorCount >> 21);
  BOOL show = TRUE;
  if (memoryKnown) {
    if (availMiB <= 500 && gib >= 520)
      show = FALSE;
    else if (availMiB <= 1000 && gib >= 1200)
      show = FALSE;
  }
  if (gib >= 2300) show = FALSE;
  return show;
}

bool IsBitLockerBootSector(const BYTE* sector) { return std::memcmp(sector + 3, "-FVE-FS-", 8) == 0; }

int SourceListSelector(int mode, bool showUsbDev) {
  // Showing USB devices overrides the mode and always selects list 3.
  if (showUsbDev) return 3;
  switch (mode) {
    case MODE_LOST_PART:
      return 2;
    case MODE_USB_CARD:
    case MODE_VIDEO:
    case MODE_CLONE:
      return 3;
    case MODE_DEEP:
    case MODE_DEVICE_FIRST:
      return 0;
    default:
      return 1;
  }
}

int VideoKindForChoice(int choice) {
  if (choice == 1) return VIDEOSCAN_MP4;
  if (choice == 2) return VIDEOSCAN_MTS;
  return VIDEOSCAN_MOV;
}

int SourceRows(const PartInfoVector& sources, int windowWidth) {
  int counts[3] = {};
  for (const PartInfo& s : sources) {
    if (!s.offered) continue;
    if (s.kind == PART_KIND_VOLUME)
      ++counts[0];
    else if (s.kind == PART_KIND_RAWRANGE || s.kind == PART_KIND_RAWPART)
      ++counts[1];
    else if (s.kind == PART_KIND_DISK)
      ++counts[2];
  }
  // Uses 3 columns, 4 above width 1129 and 5 above 1311, and each kind rounds up separately. At
  // width 1200, seven volumes and one disk need 2 + 1 = 3 rows.
  const int columns = 3 + (windowWidth > 1129 ? 1 : 0) + (windowWidth > 1311 ? 1 : 0);
  int rows = 0;
  for (int c : counts) rows += (c + columns - 1) / columns;
  return rows;
}

FitAction FitForRows(int rows, int windowHeight) {
  if (rows >= 11) return FitAction::Maximise;
  // 11 rows or more maximises. Below that, the limit is 6 rows for heights above 819 and 5
  // otherwise, so 6 rows enlarge an 800-high window but not a 900-high one.
  return rows > (windowHeight > 819 ? 6 : 5) ? FitAction::Enlarge : FitAction::None;
}

CString LastImageFolderHint(const BYTE* bytes, size_t size) {
  if (size < 3 || size > 518) return CString();
  std::u16string text;
  // Reads little-endian 16-bit units up to the first zero. An odd trailing byte is dropped, so 518
  // bytes give at most 259 characters.
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  if (text.empty() || text[0] != u'/') return CString();
  return FormatText(GetLangText(u"CloneLastFolder").GetString(), CString(text).GetString());
}
