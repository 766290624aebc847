// The scan's found MFT records and index blocks in the form parsefilesystem's NTFS rebuild reads them.
#pragma once

#include <vector>

#include "parsefilesystem/ntfsrebuild.h"
#include "scan/sectorinfo.h"

// Every found MFT record with its parsed hit, in the records' order; the hits stay shared.
std::vector<NtfsFoundRecord> ToNtfsFoundRecords(const SectorInfoVector& records);
// Every found index block with the folder record its entries name, in the records' order.
std::vector<NtfsFoundIndx> ToNtfsFoundIndx(const SectorInfoVector& records);
