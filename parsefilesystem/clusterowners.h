// Who holds each cluster of a FAT or exFAT volume, noted once after its listing: the clusters a
// live file or folder holds (in either copy of the table, or in the exFAT allocation bitmap), and
// the clusters every deleted entry's data spans and names as its first, with the time the entry
// was made (when it took its clusters). A deleted file's cluster is its own only where nobody
// else holds it: a deleted file is written whole only where every one of its clusters is free
// and held by no entry made later.
#pragma once

#include <memory>
#include <vector>

#include "parsefilesystem/scanfindings.h"
#include "sources/device.h"
#include "sources/fileinfo.h"
#include "sources/partinfo.h"

struct RunExtentList;  // parsefilesystem/runlist.h

enum class ClusterHolder : BYTE {
  Nobody,      // free, and no entry made later spans it or starts there
  LiveFile,    // a live file or folder holds it: the table or the allocation bitmap says so
  LaterEntry,  // an entry made later spans it or starts there
};

// Deleted entries' data spans are guesses too (a FAT deleted file's clusters after its first):
// none is taken past this many clusters, so a damaged size costs a bounded walk.
constexpr DWORD OWNER_SPAN_CLUSTER_LIMIT = 0x1000000;

// When an entry was made, in order: its two-second time, then the 10 ms steps past it
// (FileInfo::made10ms), so entries of one two-second step written apart are told apart.
using MadeTime = UINT64;

class ClusterOwners {
 public:
  // The clusters [first, end) an entry made at `made` spans.
  struct Span {
    DWORD first = 0;
    DWORD end = 0;
    MadeTime made = 0;
  };
  // A first cluster an entry names, with the latest time of the entries that name it.
  struct First {
    DWORD cluster = 0;
    MadeTime made = 0;
    // Entries of one time name it: the type whose header opens it, which holds it against the
    // others (0: nothing tells them apart).
    DWORD ownerType = 0;
  };

  // Built from what the listing found; the spans may overlap and come in any order.
  ClusterOwners(std::vector<bool> live, std::vector<Span> spans, std::vector<First> firsts);

  // Who holds the cluster against a deleted file of type typeId made at `made`: a live file (where
  // liveCounts), else an entry made strictly later that spans it or names it as its first, else
  // one of the same time whose header opens it where the file's own does not (entries of one time
  // tell no order; what opens the cluster does).
  ClusterHolder HolderOf(DWORD cluster, MadeTime made, bool liveCounts = true, DWORD typeId = 0) const;
  bool Live(DWORD cluster) const { return cluster < m_live.size() && m_live[cluster]; }

 private:
  MadeTime LatestSpanning(DWORD cluster) const;
  const First* Starting(DWORD cluster) const;

  std::vector<bool> m_live;      // by cluster
  std::vector<Span> m_segments;  // apart and ascending, each with the latest time spanning it
  std::vector<First> m_firsts;   // ascending by cluster, one each
};

// When an entry took its clusters: its creation time (a copy keeps its source's modification
// time, an edit in place takes no new clusters), else its modification time where the system
// wrote none; with its 10 ms steps.
MadeTime EntryMadeTime(const FileInfo& record);

// Notes who holds each cluster of a listed FAT or exFAT volume (part.clusterOwners); again once
// records were added or placed (deleted files relocated, lost folders merged in). With the
// volume's device and the deep scan's findings, a deleted entry's reach stops at another entry's
// first cluster that still starts a file header; without them it is taken as it reads.
void NoteClusterOwners(PartInfo& part, DeviceHandle* device = nullptr,
                       const ScanFindings* findings = nullptr);

// Cuts a deleted file's clusters (in file order, the file of type typeId made at `made`) before the
// first one someone else holds, and
// notes that in extents: who holds it (heldBy) and from which byte (heldFrom, by clusterBytes a
// cluster); a cut past the first cluster is a broken chain there. The volume's map decides; without
// one nothing is cut. tableMayHoldIt: a file of a deleted folder whose own chain may still stand
// in the table, where the table's word is no evidence against it.
void CutAtHeldCluster(const PartInfo& part, MadeTime made, DWORD typeId, bool tableMayHoldIt,
                      UINT64 clusterBytes, std::vector<DWORD>& clusters, RunExtentList& extents);
