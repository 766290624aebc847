#include "scan/rebuiltplace.h"

#include <algorithm>

#include "platform/byteorder.h"
#include "sources/typecatalogue.h"

namespace {

struct TableExtent {
  UINT64 first = 0;
  UINT64 count = 0;
};

constexpr BYTE PROTECTIVE_GPT_TYPE = 0xEE;
constexpr DWORD GPT_ENTRY_BYTES_MAX = 4096;

bool HasSignature(const BYTE* s) { return s[510] == 0x55 && s[511] == 0xAA; }

// A table sector is known by its signature and an entry of partition size, never by its first
// bytes: an extended partition's tables hold no boot code. Once a sector is known to be a table
// (a chain led to it), smaller entries count too.
bool IsTableSector(const BYTE* s, UINT64 unit, bool known) {
  if (!HasSignature(s)) return false;
  for (int k = 0; k < 4; ++k)
    if (PlausiblePartEntry(s + 446 + 16 * k, known ? 1 : MIN_PART_SECTORS / unit)) return true;
  return false;
}

class ExtentCollector {
 public:
  ExtentCollector(DeviceHandle& device, UINT64 unit) : m_device(device), m_unit(unit) {}

  // The entries of the MBR or EBR at tableSector. extendedStart: the start of the extended
  // partition the sector lies in, which its chain entries count from; 0 for a disk's MBR, and
  // for an EBR found alone, whose chain entries are then passed over.
  void AddTable(const BYTE* s, UINT64 tableSector, UINT64 extendedStart, bool known) {
    if (!IsTableSector(s, m_unit, known)) return;
    for (int k = 0; k < 4; ++k) {
      const BYTE* e = s + 446 + 16 * k;
      // The protective entry of a GPT disk covers the whole disk: the GPT's entries place it.
      if (!PlausiblePartEntry(e, 1) || e[4] == PROTECTIVE_GPT_TYPE) continue;
      if (!IsExtendedType(e[4])) {
        m_out.push_back({tableSector + Le32(e + 8) * m_unit, UINT64(Le32(e + 12)) * m_unit});
      } else if (tableSector == 0) {
        // The extended container holds logical partitions: the tables of its chain place them.
        FollowChain(Le32(e + 8) * m_unit, Le32(e + 8) * m_unit);
      } else if (extendedStart != 0) {
        // The chain's next table counts from the container's start.
        FollowChain(extendedStart + Le32(e + 8) * m_unit, extendedStart);
      }
    }
  }

  // The entries of the GPT whose header is at the unit's LBA 1, else of its backup at the
  // disk's last LBA.
  void AddGpt() {
    if (AddGptAt(m_unit)) return;
    const UINT64 last = m_device.lastSector + 1;
    if (last >= 2 * m_unit) AddGptAt((last / m_unit - 1) * m_unit);
  }

  const std::vector<TableExtent>& Extents() const { return m_out; }

 private:
  void FollowChain(UINT64 tableSector, UINT64 extendedStart) {
    // A chain that points back at a table already read, or runs on without end, stops here.
    if (m_visited.size() >= EBR_CHAIN_LIMIT ||
        std::find(m_visited.begin(), m_visited.end(), tableSector) != m_visited.end())
      return;
    m_visited.push_back(tableSector);
    BYTE s[SECTOR_BYTES];
    if (ReadSectors(m_device, s, tableSector, 1)) AddTable(s, tableSector, extendedStart, true);
  }

  bool AddGptAt(UINT64 headerSector) {
    BYTE h[SECTOR_BYTES];
    if (!ReadSectors(m_device, h, headerSector, 1) || std::memcmp(h, "EFI PART", 8) != 0) return false;
    const UINT64 entriesLba = Le64(h + 72);
    const DWORD count = std::min<DWORD>(Le32(h + 80), GPT_ENTRY_COUNT), size = Le32(h + 84);
    if (size < 128 || size > GPT_ENTRY_BYTES_MAX || size % 128 != 0 ||
        entriesLba > (UINT64(1) << 48) / m_unit)
      return false;
    std::vector<BYTE> entries((size_t(count) * size + SECTOR_BYTES - 1) / SECTOR_BYTES * SECTOR_BYTES);
    if (entries.empty() ||
        !ReadSectors(m_device, entries.data(), entriesLba * m_unit, DWORD(entries.size() / SECTOR_BYTES)))
      return false;
    for (DWORD i = 0; i < count; ++i) {
      const BYTE* e = entries.data() + size_t(i) * size;
      const UINT64 first = Le64(e + 32), last = Le64(e + 40);
      if (first == 0 || last < first || last > (UINT64(1) << 48) / m_unit) continue;
      m_out.push_back({first * m_unit, (last - first + 1) * m_unit});
    }
    return true;
  }

  DeviceHandle& m_device;
  UINT64 m_unit;
  std::vector<UINT64> m_visited;
  std::vector<TableExtent> m_out;
};

// diskTableKnown: the disk's own first sector is its table whatever the size of its entries.
std::vector<TableExtent> TableExtents(DeviceHandle& device, const std::vector<FoundStructure>& tables,
                                      UINT64 unit, bool diskTableKnown = false) {
  ExtentCollector collect(device, unit);
  collect.AddGpt();
  for (const FoundStructure& t : tables) {
    if ((t.kind != KEY_MBR && t.kind != KEY_EBR) || !t.sector || t.sector->size() < SECTOR_BYTES) continue;
    collect.AddTable(t.sector->data(), t.startSector, 0, diskTableKnown && t.startSector == 0);
  }
  return collect.Extents();
}

}  // namespace

UINT64 RebuiltDataStart(const PartInfo& part) {
  if (part.fsCode == FS_EXFAT_REBUILT) return part.firstSector + Le32(part.bootSector + 88);
  return part.firstSector;
}

namespace {

bool Placeable(const PartInfo& p, const CString& devicePath) {
  return IsRebuiltVolume(p) && !p.rebuiltStartKnown && p.devicePath == devicePath;
}

// The start of the innermost extent that holds the sector; false when none does.
bool InnermostStart(const std::vector<TableExtent>& extents, UINT64 sector, UINT64& start) {
  bool held = false;
  for (const TableExtent& x : extents)
    if (x.first <= sector && sector - x.first < x.count && (!held || x.first > start)) {
      start = x.first;
      held = true;
    }
  return held;
}

// The extents in the disk's table unit. An image that tells no sector size, whose tables no GPT
// header or boot sector settles, may come from a disk of 2048- or 4096-byte sectors: its tables
// are read in the unit whose entries all lie on the image and hold the most rebuilt volumes;
// with a tie the 512-byte reading stands.
std::vector<TableExtent> DiskExtents(DeviceHandle& device, const std::vector<FoundStructure>& tables,
                                     const CString& devicePath, const std::vector<PartInfo>& parts) {
  bool settled = false;
  const UINT64 unit = std::max<UINT64>(1, TableSectorBytes(device, &settled) / SECTOR_BYTES);
  std::vector<TableExtent> best = TableExtents(device, tables, unit);
  if (settled) return best;
  auto heldCount = [&](const std::vector<TableExtent>& extents) {
    size_t n = 0;
    UINT64 start = 0;
    for (const PartInfo& p : parts)
      if (Placeable(p, devicePath) && InnermostStart(extents, RebuiltDataStart(p), start)) ++n;
    return n;
  };
  size_t bestHeld = heldCount(best);
  for (const UINT64 large : {UINT64(2048 / SECTOR_BYTES), UINT64(4096 / SECTOR_BYTES)}) {
    std::vector<TableExtent> extents = TableExtents(device, tables, large);
    const bool onImage = std::all_of(extents.begin(), extents.end(), [&](const TableExtent& x) {
      return x.first + x.count <= device.lastSector + 1;
    });
    const size_t held = heldCount(extents);
    if (onImage && held > bestHeld) {
      best = std::move(extents);
      bestHeld = held;
    }
  }
  return best;
}

}  // namespace

void PlaceRebuiltVolumes(DeviceHandle& device, const std::vector<FoundStructure>& tables,
                         const CString& devicePath, std::vector<PartInfo>& parts) {
  const std::vector<TableExtent> extents = DiskExtents(device, tables, devicePath, parts);
  for (PartInfo& p : parts) {
    if (!Placeable(p, devicePath)) continue;
    UINT64 start = 0;
    if (InnermostStart(extents, RebuiltDataStart(p), start)) {
      p.rebuiltStartSector = start;
      p.rebuiltStartKnown = 1;
    }
    p.caption = FormatVolumeCaption(p);
  }
}

std::vector<SectorSpan> LaterPartitionSpans(DeviceHandle& device, const std::vector<FoundStructure>& tables,
                                            UINT64 owner) {
  const UINT64 unit = std::max<UINT64>(1, TableSectorBytes(device) / SECTOR_BYTES);
  std::vector<SectorSpan> spans;
  for (const TableExtent& x : TableExtents(device, tables, unit, true))
    if (x.first > owner && x.count != 0) spans.push_back({x.first, x.count});
  return spans;
}
