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
  LaterEntry,  // an entry made later claims it, or one of the same time whose claim stands stronger
  Undecided,   // entries of one time claim it alike: nothing tells whose it is
};

// Deleted entries' data spans are guesses too (a FAT deleted file's clusters after its first):
// none is taken past this many clusters, so a damaged size costs a bounded walk.
constexpr DWORD OWNER_SPAN_CLUSTER_LIMIT = 0x1000000;

// When an entry was made, in order: its two-second time, then the 10 ms steps past it
// (FileInfo::made10ms), so entries of one two-second step written apart are told apart.
using MadeTime = UINT64;

// What an entry's claim on a cluster rests on, weakest first. Between entries of one time the
// stronger claim holds the cluster; alike claims leave it undecided.
enum class ClaimStrength : BYTE {
  Unproven,  // a guess nothing checked, or one its type's check refused: it proves nothing
  Checked,   // a guess its type's check takes
  Stated,    // the entry names it: its first cluster, or its chain or contiguous run
  Opened,    // its first cluster, which its own type's header opens
  Proven,    // ... and whose data its type's check takes
};

class ClusterOwners {
 public:
  // The clusters [first, end) that entry (a record's index), made at `made`, claims.
  struct Claim {
    DWORD first = 0;
    DWORD end = 0;
    MadeTime made = 0;
    DWORD entry = 0;
    ClaimStrength strength = ClaimStrength::Stated;
  };
  // Built from every claim of the deleted and listed entries, and the live files' chains where they
  // are known; they may overlap and come in any order.
  ClusterOwners(std::vector<bool> live, const std::vector<Claim>& claims,
                const std::vector<Claim>& liveChains = {});

  // Who holds the cluster against the entry made at `made`: a live file (where liveCounts), else
  // an entry made strictly later that claims it; else, among the entries of its own time, the one
  // whose claim stands stronger (the asking entry's own claim there is Unproven where it makes
  // none); claims alike leave it undecided.
  ClusterHolder HolderOf(DWORD cluster, MadeTime made, DWORD entry, bool liveCounts = true) const;
  bool Live(DWORD cluster) const { return cluster < m_live.size() && m_live[cluster]; }
  // Whether entries other than `entry` of the time `made` claim the cluster, and none later.
  bool TiedWithOthers(DWORD cluster, MadeTime made, DWORD entry) const;
  // Whether an entry made after `made` claims a cluster of [first, end), or a live file made after
  // it holds one.
  bool ClaimedAfter(DWORD first, DWORD end, MadeTime made) const;

 private:
  struct Claimant {
    DWORD entry;
    ClaimStrength strength;
  };
  // Clusters [first, end) with the latest time claiming them and every claimant of that time.
  struct Segment {
    DWORD first;
    DWORD end;
    MadeTime made;
    std::vector<Claimant> claimants;
  };
  const Segment* At(DWORD cluster) const;

  std::vector<bool> m_live;           // by cluster
  std::vector<Segment> m_segments;    // apart and ascending
  std::vector<Segment> m_liveChains;  // the same of the live files' chains, with no claimants
};

// Where every reader of a FAT or exFAT volume takes its files to start: the first cluster each
// record names (live, deleted, in a found or lost folder, the root's), with the record's index,
// ascending by cluster.
struct RecordFirst {
  DWORD cluster;
  DWORD index;
};
std::vector<RecordFirst> NamedFirstClusters(const PartInfo& part);

// When an entry took its clusters: its creation time (a copy keeps its source's modification
// time, an edit in place takes no new clusters), else its modification time where the system
// wrote none; with its 10 ms steps.
MadeTime EntryMadeTime(const FileInfo& record);

// Notes who holds each cluster of a listed FAT or exFAT volume (part.clusterOwners); again once
// records were added or placed (deleted files relocated, lost folders merged in). A deleted
// entry's guess stops at the first cluster another entry of its time or later names. With the
// volume's device and the deep scan's findings, its reach also stops at another entry's first
// cluster that still starts a file header, and its guesses are checked where they meet another
// entry's claim; where an entry's claims meet another's of its time, its first cluster's content
// and its type's check tell how strong they are (a first cluster that does not open as its type
// was written over: its claims prove nothing). Without them every claim is taken as it reads.
void NoteClusterOwners(PartInfo& part, DeviceHandle* device = nullptr,
                       const ScanFindings* findings = nullptr);

// Cuts a FAT deleted file's guessed clusters (in file order) before a step over clusters in use
// that an entry made after it claims: it was written over there, not around them (a live file
// made before it is stepped over). Noted in extents as a cut by a live file.
void CutAtLaterStep(const PartInfo& part, const FileInfo& file, UINT64 clusterBytes,
                    std::vector<DWORD>& clusters, RunExtentList& extents);

// Cuts a deleted file's clusters (in file order) before the first one someone else holds (or
// nobody holds for sure), and notes that in extents: who holds it (heldBy) and from which byte
// (heldFrom, by clusterBytes a cluster); a cut past the first cluster is a broken chain there. The volume's
// map decides; without one nothing is cut. tableMayHoldIt: a file of a deleted folder whose own chain may
// still stand in the table, where the table's word is no evidence against it.
void CutAtHeldCluster(const PartInfo& part, const FileInfo& file, bool tableMayHoldIt, UINT64 clusterBytes,
                      std::vector<DWORD>& clusters, RunExtentList& extents);
