#include "scan/rebuiltplace.h"

#include "platform/byteorder.h"
#include "sources/typecatalogue.h"

namespace {

struct TableExtent {
  UINT64 first = 0;
  UINT64 count = 0;
};

std::vector<TableExtent> TableExtents(const std::vector<FoundStructure>& tables, UINT64 unit) {
  std::vector<TableExtent> out;
  for (const FoundStructure& t : tables) {
    if ((t.kind != KEY_MBR && t.kind != KEY_EBR) || !t.sector || t.sector->size() < SECTOR_BYTES) continue;
    for (int k = 0; k < 4; ++k) {
      const BYTE* e = t.sector->data() + 446 + 16 * k;
      // The extended container holds logical partitions: their own entries place them.
      if (!PlausiblePartEntry(e, MIN_PART_SECTORS / unit) || IsExtendedType(e[4])) continue;
      out.push_back({t.startSector + Le32(e + 8) * unit, UINT64(Le32(e + 12)) * unit});
    }
  }
  return out;
}

}  // namespace

UINT64 RebuiltDataStart(const PartInfo& part) {
  if (part.fsCode == FS_EXFAT_REBUILT) return part.firstSector + Le32(part.bootSector + 88);
  return part.firstSector;
}

void PlaceRebuiltVolumes(const std::vector<FoundStructure>& tables, UINT64 unit, const CString& devicePath,
                         std::vector<PartInfo>& parts) {
  const std::vector<TableExtent> extents = TableExtents(tables, unit == 0 ? 1 : unit);
  for (PartInfo& p : parts) {
    if (!IsRebuiltVolume(p) || p.rebuiltStartKnown || p.devicePath != devicePath) continue;
    const UINT64 data = RebuiltDataStart(p);
    for (const TableExtent& x : extents)
      if (x.first <= data && data - x.first < x.count &&
          (!p.rebuiltStartKnown || x.first > p.rebuiltStartSector)) {
        p.rebuiltStartSector = x.first;
        p.rebuiltStartKnown = 1;
      }
    p.caption = FormatVolumeCaption(p);
  }
}
