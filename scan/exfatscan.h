// The scan's side of the exFAT rebuild: the kind-231 validator's summary and the end-of-scan
// step that hands the found entry sets and carved files to the rebuild.
#pragma once

#include <memory>
#include <vector>

#include "core/scanshared.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// The 352-byte payload of a kind-231 record, or null.
std::shared_ptr<void> ExfatEntrySetPayload(const BYTE* data, size_t length);
// The end-of-scan step on the device at devicePath: appends the rebuilt exFAT sources and lists
// lost folders into out.
void RebuildExfatFromScan(ScanState* state, DeviceHandle& device, const CString& devicePath,
                          SectorInfoVector& records, std::vector<PartInfo>& out);
