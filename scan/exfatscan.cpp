/*
 * Packs a parsed exFAT entry set as a record's payload and, at scan end, collects the unpacked
 * entry sets and the validated carved files of exFAT-matching kinds for GetExfatPartInfo, which
 * appends to out.
 */
#include "scan/exfatscan.h"

#include "parsefilesystem/exfatrebuild.h"
#include "scan/foundpayloads.h"

std::shared_ptr<void> ExfatEntrySetPayload(const BYTE* data, size_t length) {
  if (!data) return nullptr;
  ExfatEntrySet set;
  ParseExfatEntrySets(data, length, 0, set);
  auto bytes = std::make_shared<ExfatEntrySetBytes>();
  PackExfatEntrySet(set, bytes->data());
  return bytes;
}

void RebuildExfatFromScan(ScanState* state, DeviceHandle& device, const CString& devicePath,
                          SectorInfoVector& records, std::vector<PartInfo>& out) {
  std::vector<ExfatEntrySet> sets;
  std::vector<ExfatCarvedFile> carved;
  for (const SectorInfo& r : records) {
    if (r.kind == KEY_EXFAT_DIR_ENTRY) {
      const ExfatEntrySetBytes* bytes = r.Payload<ExfatEntrySetBytes>();
      ExfatEntrySet set;
      // A record without a payload, or one that does not unpack, is skipped.
      if (!bytes || !UnpackExfatEntrySet(bytes->data(), bytes->size(), set)) continue;
      set.firstSector = r.start;  // the record's own sector is the one that counts
      sets.push_back(set);
    } else if (r.state == VALID_OK && IsExfatMatchType(r.kind)) {
      carved.push_back({r.kind, r.start, r.size});
    }
  }
  // Carved files alone start no rebuild.
  if (sets.empty()) return;
  GetExfatPartInfo(state, device, devicePath, std::move(sets), carved, out);
}
