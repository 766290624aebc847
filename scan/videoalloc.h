// Videos rebuilt on a volume whose allocation table is known: the clusters the table gives to
// live files are theirs, and a deleted video's data never lies there. Where the matching put a
// stretch of a deleted video on such clusters (its samples were not found and were taken to go
// on in place), the video goes on in the next free clusters instead, as a deleted FAT file's
// data does.
#pragma once

#include <vector>

#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/runlist.h"
#include "platform/wintypes.h"
#include "sources/device.h"
#include "sources/partinfo.h"

class LiveClusterMap {
 public:
  LiveClusterMap() = default;
  LiveClusterMap(const LiveClusterMap&) = delete;
  LiveClusterMap& operator=(const LiveClusterMap&) = delete;
  ~LiveClusterMap();

  // Loads the allocation table of source when it is a FAT16 or FAT32 volume; false (nothing
  // known, nothing changes) for any other source or a table that cannot be read.
  bool Load(const PartInfo& source, DeviceHandle& device);
  bool Known() const { return m_known; }
  // Whether the table gives the cluster that holds sector to a live file (or marks it bad);
  // false outside the data area and while nothing is known.
  bool SectorOwned(UINT64 sector) const;
  // The device byte `bytes` on from byte `from` as a deleted file's data goes on: the clusters
  // the table gives away are stepped over. Plain addition outside the data area.
  UINT64 FreeAdvance(UINT64 from, UINT64 bytes) const;
  // The device byte where the free clusters from the one holding `position` on end: the start
  // of the next cluster the table gives away (position's own when that one is). UINT64 max
  // outside the data area or while nothing is known.
  UINT64 FreeStretchEnd(UINT64 position) const;
  // Sample positions R of a deleted video (file offsets M) that no hit placed (found false) follow
  // the sample before them through free clusters only; those before the first found one stay.
  void StepSamplesOverLiveClusters(const std::vector<UINT64>& M, std::vector<UINT64>& R,
                                   const std::vector<bool>& found) const;
  // A deleted file's runs (its first sector free) with every stretch on owned clusters moved on
  // to the next free clusters; a live file's runs stay. True when the runs changed.
  bool StepOverLiveClusters(RunExtentList& runs) const;

 private:
  PartInfo m_part;
  FatGeometry m_geometry;
  bool m_known = false;
};

// The device byte of offset x of a file laid out over runs from its first byte on; false past
// their end.
bool RunsDevicePosition(const RunExtentList& runs, UINT64 x, UINT64* device);
