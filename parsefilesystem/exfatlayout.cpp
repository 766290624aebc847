// exFAT layout from what the device holds: the root folder's system entries, the up-case table,
// the allocation bitmap and the table in front of the cluster heap.
#include "parsefilesystem/exfatlayout.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parseexfat.h"

namespace {

constexpr size_t ENTRY_BYTES = 32;
constexpr DWORD BOOT_REGION_SECTORS = 24;  // main and backup boot regions before any table
constexpr DWORD BITS_PER_SECTOR = SECTOR_BYTES * 8;
constexpr DWORD SEARCH_STEP_SECTORS = 256;  // read at a time while the table start is looked for

struct RootEntries {
  DWORD bitmap = 0, upcase = 0, upcaseSum = 0;
  UINT64 bitmapBytes = 0, upcaseBytes = 0;
};

// The allocation bitmap and up-case entries of a root folder's first sector.
bool ReadRootEntries(const BYTE* s, RootEntries& r) {
  if (!IsExfatRootDirSector(s)) return false;
  for (size_t at = 0; at + ENTRY_BYTES <= SECTOR_BYTES; at += ENTRY_BYTES) {
    const BYTE* e = s + at;
    // With two tables each has its own bitmap: the first one is the one a single table uses.
    if (e[0] == 0x81 && (e[1] & 1) == 0 && r.bitmap == 0) {
      r.bitmap = Le32(e + 20);
      r.bitmapBytes = Le64(e + 24);
    } else if (e[0] == 0x82 && r.upcase == 0) {
      r.upcaseSum = Le32(e + 4);
      r.upcase = Le32(e + 20);
      r.upcaseBytes = Le64(e + 24);
    }
  }
  return r.bitmap >= 2 && r.upcase >= 2 && r.bitmap != r.upcase && r.bitmapBytes > 0 && r.upcaseBytes > 0 &&
         r.upcaseBytes <= EXFAT_UPCASE_MAX_BYTES;
}

DWORD TableChecksum(const BYTE* p, size_t n) {
  DWORD sum = 0;
  for (size_t i = 0; i < n; ++i) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + p[i];
  return sum;
}

// Single sectors read once: the candidates' layouts keep landing on the same few.
class SectorCache {
 public:
  explicit SectorCache(DeviceHandle& device) : device_(device) {}
  const BYTE* Sector(UINT64 at) {
    auto it = sectors_.find(at);
    if (it == sectors_.end()) {
      std::vector<BYTE> s(SECTOR_BYTES);
      if (!ReadSectors(device_, s.data(), at, 1)) s.clear();
      it = sectors_.emplace(at, std::move(s)).first;
    }
    return it->second.empty() ? nullptr : it->second.data();
  }

 private:
  DeviceHandle& device_;
  std::map<UINT64, std::vector<BYTE>> sectors_;
};

bool BitSet(SectorCache& cache, UINT64 bitmapStart, UINT64 bitmapBytes, DWORD cluster) {
  const UINT64 bit = cluster - 2;
  if (bit / 8 >= bitmapBytes) return false;
  const BYTE* s = cache.Sector(bitmapStart + bit / BITS_PER_SECTOR);
  return s && ((s[(bit % BITS_PER_SECTOR) / 8] >> (bit % 8)) & 1);
}

bool UpcaseAt(DeviceHandle& device, UINT64 at, const RootEntries& r, std::map<UINT64, bool>& tried) {
  auto it = tried.find(at);
  if (it != tried.end()) return it->second;
  std::vector<BYTE> table(size_t((r.upcaseBytes + SECTOR_BYTES - 1) / SECTOR_BYTES) * SECTOR_BYTES);
  const bool ok = ReadSectors(device, table.data(), at, DWORD(table.size() / SECTOR_BYTES)) &&
                  TableChecksum(table.data(), size_t(r.upcaseBytes)) == r.upcaseSum;
  tried[at] = ok;
  return ok;
}

struct Layout {
  UINT64 heap = 0;
  DWORD shift = 0, root = 0;
};

// Every cluster size and root cluster under which the up-case table checks out where its entry
// puts it, and the bitmap holds the bitmap's, the up-case table's and the root's clusters.
std::vector<Layout> Layouts(DeviceHandle& device, UINT64 rootSector, const RootEntries& r) {
  SectorCache cache(device);
  std::map<UINT64, bool> upcases;
  std::vector<Layout> found;
  const DWORD top = std::max(r.bitmap, r.upcase) + EXFAT_ROOT_CLUSTERS_TRIED;
  for (DWORD shift = 0; shift <= EXFAT_MAX_CLUSTER_SHIFT; ++shift) {
    const UINT64 spc = UINT64(1) << shift;
    for (DWORD root = 2; root <= top; ++root) {
      if (root == r.bitmap || root == r.upcase) continue;
      if (UINT64(root - 2) * spc + BOOT_REGION_SECTORS > rootSector) break;
      const UINT64 heap = rootSector - UINT64(root - 2) * spc;
      const UINT64 bitmapAt = heap + UINT64(r.bitmap - 2) * spc;
      if (!BitSet(cache, bitmapAt, r.bitmapBytes, r.bitmap) ||
          !BitSet(cache, bitmapAt, r.bitmapBytes, r.upcase) || !BitSet(cache, bitmapAt, r.bitmapBytes, root))
        continue;
      if (!UpcaseAt(device, heap + UINT64(r.upcase - 2) * spc, r, upcases)) continue;
      found.push_back({heap, shift, root});
    }
  }
  return found;
}

bool IsTableStart(const BYTE* s) { return Le32(s) == 0xFFFFFFF8 && Le32(s + 4) == 0xFFFFFFFF; }

// The last table start in front of the heap that leaves room for `needed` sectors of it; 0 when
// none does.
UINT64 TableBefore(DeviceHandle& device, UINT64 heap, UINT64 needed) {
  if (heap < needed + BOOT_REGION_SECTORS) return 0;
  const UINT64 last = heap - needed;
  const UINT64 first = std::max<UINT64>(
      BOOT_REGION_SECTORS, last > EXFAT_TABLE_SEARCH_SECTORS ? last - EXFAT_TABLE_SEARCH_SECTORS : 0);
  std::vector<BYTE> w(size_t(SEARCH_STEP_SECTORS) * SECTOR_BYTES);
  for (UINT64 end = last + 1; end > first;) {
    const DWORD n = DWORD(std::min<UINT64>(SEARCH_STEP_SECTORS, end - first));
    const UINT64 from = end - n;
    if (!ReadSectors(device, w.data(), from, n)) return 0;
    for (DWORD k = n; k-- > 0;)
      if (IsTableStart(w.data() + size_t(k) * SECTOR_BYTES)) return from + k;
    end = from;
  }
  return 0;
}

}  // namespace

bool PlaceExfatFromRoot(DeviceHandle& device, UINT64 rootSector, PartInfo& out) {
  BYTE s[SECTOR_BYTES];
  RootEntries r;
  if (!ReadSectors(device, s, rootSector, 1) || !ReadRootEntries(s, r)) return false;
  const std::vector<Layout> layouts = Layouts(device, rootSector, r);
  // Two layouts that both bear the root out leave its clusters unknown.
  if (layouts.size() != 1) return false;
  const Layout& l = layouts.front();
  const UINT64 deviceEnd = GetDeviceLength(device) / SECTOR_BYTES;
  UINT64 count = r.bitmapBytes * 8;
  if (deviceEnd > l.heap) count = std::min<UINT64>(count, (deviceEnd - l.heap) >> l.shift);
  const UINT64 needed = ((count + 2) * 4 + SECTOR_BYTES - 1) / SECTOR_BYTES;
  const UINT64 table = TableBefore(device, l.heap, needed);
  if (table == 0 || count < 1 || count > 0xFFFFFFF5) return false;
  const UINT64 start =
      (table - BOOT_REGION_SECTORS) / EXFAT_FORMATTED_ALIGN_SECTORS * EXFAT_FORMATTED_ALIGN_SECTORS;
  const UINT64 length = l.heap - start + (count << l.shift);
  if (l.heap - start > 0xFFFFFFFF) return false;

  // The fields any reader of an exFAT volume expects.
  BYTE* boot = out.bootSector;
  out.Reset();
  boot[0] = 0xEB, boot[1] = 0x76, boot[2] = 0x90;
  std::memcpy(boot + 3, "EXFAT   ", 8);
  PutLe64(boot + 64, start);
  PutLe64(boot + 72, length);
  PutLe32(boot + 80, DWORD(table - start));
  PutLe32(boot + 84, DWORD(needed));
  PutLe32(boot + 88, DWORD(l.heap - start));
  PutLe32(boot + 92, DWORD(count));
  PutLe32(boot + 96, l.root);
  PutLe16(boot + 104, 0x0100);
  boot[108] = EXFAT_MIN_SECTOR_SHIFT;
  boot[109] = BYTE(l.shift);
  boot[110] = 1;
  boot[111] = 0x80;
  boot[510] = 0x55, boot[511] = 0xAA;
  out.fsCode = FS_EXFAT;
  out.kind = PART_KIND_RAWPART;  // found on the disk: named with where it starts
  out.devicePath = device.path;
  out.firstSector = start;
  out.sectorCount = length;
  return true;
}
