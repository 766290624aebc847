// FAT cluster chains, asked by every reader of FAT data: the kind of chain a listed record
// follows, which copy of the table an entry is taken from, whether a deleted file's data steps
// over a cluster, and the sectors of a listed file or folder.
#pragma once

#include "parsefilesystem/parsefat.h"

// Steps a live chain's walk word by word across both copies of the table may take at most, its
// tries of both links where the copies differ included.
constexpr UINT64 FAT_ACROSS_COPIES_STEPS = 1 << 20;

// The kind of the record's chain, from its own entry and the folders above it.
FatChain FatChainOf(const PartInfo& part, const FileInfo& record);
// The kind of the folder whose first cluster is given, listed under parent: the root (cluster
// 0) is live; any other folder takes the kind of its record at parent when that record names
// the cluster, else it is a found one (deleted).
FatChain FatFolderChainOf(const PartInfo& part, DWORD firstCluster, DWORD parent);

// The table entry of a cluster: 16-bit for FAT16, 28-bit otherwise; 0 outside the loaded table.
DWORD GetFatEntry(const PartInfo& part, DWORD cluster);
// The entry that a chain of that kind takes for cluster: the loaded copy's; for a live chain,
// where that one is free, bad or out of range (or an end mark, unless endOk) and the other
// copy continues the chain, the other copy's.
DWORD FatChainEntry(const PartInfo& part, const FatGeometry& geometry, DWORD cluster, FatChain kind,
                    bool endOk);
// Whether the entry is an end-of-chain mark.
bool IsFatEndMark(const FatGeometry& geometry, DWORD entry);
// Whether the loaded table holds the cluster's entry.
bool FatEntryLoaded(const PartInfo& part, DWORD cluster);
// Whether a deleted file's data steps over the cluster: either copy of the table shows it in use
// and both copies are sound there. A copy is not sound at an entry of a stretch it has zeroed
// (its table sector all zeros where the other copy's is not), nor where it alone marks a
// cluster the other shows free as an end or bad cluster. A cluster a live chain names is in use.
bool FatClusterInUse(const PartInfo& part, const FatGeometry& geometry, DWORD cluster);
// The first cluster after c that is not in use (a deleted file's data goes on there); past the
// last valid cluster when none is left.
DWORD NextFreeFatCluster(const PartInfo& part, const FatGeometry& geometry, DWORD c);
// The clusters of a FAT file's extents, in file order.
std::vector<DWORD> FatExtentClusters(const FatGeometry& geometry, const RunExtentList& extents);
// The count clusters a deleted file's data is read from: its first, then the clusters not in use
// after it (fewer where the volume ends first).
std::vector<DWORD> DeletedFatClusters(const PartInfo& part, const FatGeometry& geometry, DWORD first,
                                      UINT64 count);

// What the listing notes of a FAT volume's tables for the readers of its chains; shared by the
// copies of the volume's record (PartInfo::fatClaims). Every list but restHeads is sorted.
struct FatClaims {
  std::vector<DWORD> claimed;  // clusters free in both copies that a live chain or a live entry names
  std::vector<DWORD> heads;    // clusters in use that nothing names: heads of chains cut off from their start
  // Lengths of chains from a head that end with an end mark, each the one rest of one broken
  // chain, and the head of each.
  std::vector<DWORD> restLengths;
  std::vector<DWORD> restHeads;
  std::vector<DWORD> crossed;  // clusters two entries name, or an entry and a live record as its first
  std::vector<DWORD> firsts;   // the first clusters the records name (NamedFirstClusters)
  bool junk = false;           // the tables hold junk
  // The table sectors (entry / entries per sector) of junk in the loaded copy and in the other.
  std::vector<DWORD> junkSectors;
  std::vector<DWORD> copyJunkSectors;
};

// Loads the other copy of the table beside the loaded one (fatCopyBuffer) where the two differ;
// read whole from sector other. Frees an earlier one.
void LoadOtherFatCopy(DeviceHandle& device, PartInfo& part, const FatGeometry& geometry, DWORD sectors,
                      UINT64 other, bool wholeRead);
// After the listing: notes the clusters free in both copies that an entry of either copy, or a
// live record's first cluster, names, and the clusters in use that nothing names (heads of
// chains cut off from their start) in part.fatClaims. A broken live chain is read on only over
// clusters no other live chain can own.
// It also notes the first clusters the records name (no broken chain is read on into one), the
// heads whose chains alone in the volume have their length (a file's own rest), the clusters
// two entries name, and whether the tables hold junk (entries that cross-link chains or name no
// cluster, in one used entry of FAT_JUNK_SHARE or more).
void NoteFatClaims(PartInfo& part);
// Notes anew the first clusters the records name, and who holds each cluster (clusterowners.h),
// once records were added or placed after the claims were noted (deleted files relocated, lost
// folders merged in).
void NoteFatFirstClusters(PartInfo& part, DeviceHandle& device, const ScanFindings* findings);

// The sectors of a listed FAT file or folder as extents (only the sector fields are filled). A
// live chain broken in both copies ends the extents there (chainBroken), unless it can be read
// on: into the rest of its own chain (a chain nothing names that ends exactly with the file,
// reached over the free clusters after the break, or the only such chain in the volume), else
// over the clusters after the break while they are free in both copies and no live chain names
// them; no cluster gone into may be a record's first. What is read on is a guess (bridgedFrom),
// and so is a chain past a link into a cluster two entries name, or, in tables that hold junk,
// any chain that does not hold together from its first cluster on. A deleted file's data past
// its first cluster is a guess (guessedFrom), and ends at the first cluster someone else holds
// (heldBy, clusterowners.h). clusterSectors is the volume's cluster size.
BOOL GetFatFileExtents(PartInfo& part, const FileInfo& file, RunExtentList& out);
