// Videos rebuilt where the allocation table of a volume is known (the scanned volume, or a FAT
// volume found on the scanned disk): the clusters the table gives to live files are theirs, and
// a deleted video's data never lies there. Where the matching put a stretch of a deleted video on
// such clusters (its samples were not found and were taken to go on in place), the video goes on
// in the next free clusters of that volume instead, as a deleted FAT file's data does.
#pragma once

#include <memory>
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
  // Adds the tables of the FAT16 and FAT32 volumes among volumes, each placed where it starts in
  // the scanned source (read through device); a volume over one already known is left out.
  // Returns how many were added.
  size_t LoadVolumes(const std::vector<PartInfo>& volumes, const PartInfo& source, DeviceHandle& device);
  bool Known() const { return !m_volumes.empty(); }
  // Whether the table of the volume holding sector gives its cluster to a live file (or marks it
  // bad); false outside every known volume's data area.
  bool SectorOwned(UINT64 sector) const;
  // The device byte `bytes` on from byte `from` as a deleted file's data goes on: the clusters
  // the table gives away are stepped over. Plain addition outside every known data area.
  UINT64 FreeAdvance(UINT64 from, UINT64 bytes) const;
  // The device byte where the free clusters from the one holding `position` on end: the start
  // of the next cluster the table gives away (position's own when that one is). UINT64 max
  // outside every known data area.
  UINT64 FreeStretchEnd(UINT64 position) const;
  // Sample positions R of a deleted video (file offsets M) that no hit placed (found false) follow
  // the sample before them through free clusters only; those before the first found one stay.
  void StepSamplesOverLiveClusters(const std::vector<UINT64>& M, std::vector<UINT64>& R,
                                   const std::vector<bool>& found) const;
  // A deleted file's runs (its first sector free) with every stretch on owned clusters moved on
  // to the next free clusters of the same volume; a live file's runs stay. True when the runs
  // changed.
  bool StepOverLiveClusters(RunExtentList& runs) const;

 private:
  // One FAT volume; its geometry counts sectors of the scanned source.
  struct Volume {
    PartInfo part;  // owns its loaded table
    FatGeometry geometry;
    UINT64 end = 0;  // the sector past its last cluster
    ~Volume();
    bool Owned(UINT64 cluster) const;
  };
  bool Add(const PartInfo& volume, UINT64 start, DeviceHandle& device);
  // The volume whose data area holds sector; null outside every one.
  const Volume* DataVolumeAt(UINT64 sector) const;

  std::vector<std::unique_ptr<Volume>> m_volumes;
};

// The device byte of offset x of a file laid out over runs from its first byte on; false past
// their end.
bool RunsDevicePosition(const RunExtentList& runs, UINT64 x, UINT64* device);
