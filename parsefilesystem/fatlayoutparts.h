// What the FAT16 and FAT32 layout checks read alike: the entries of a folder sector, the length
// of a chain in a table, and the cluster size that the files' chains agree with.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

constexpr DWORD FAT_LAYOUT_CLUSTER_SIZES[] = {1, 2, 4, 8, 16, 32, 64, 128};

// What a folder's entries name: its sub-folders' and its files' first clusters (with sizes).
struct FolderListing {
  std::vector<DWORD> folders;
  std::vector<std::pair<DWORD, DWORD>> files;  // (first cluster, bytes)
};

// Whether a sector holds nothing but zeros: a wiped or never-written one, which says nothing.
bool BlankSector(const BYTE* sector);
// Adds the live 8.3 entries of a folder sector from entry first on, at most maxFolders folders;
// false at its end mark. wide: FAT32, whose entries keep a cluster's high word too.
bool ListFolderSector(const BYTE* s, DWORD first, bool wide, size_t maxFolders, FolderListing& out);
// Clusters in the chain from first in a table of the given bytes (2-byte entries, or 4-byte ones
// when wide), counted up to one past limit; 0 where the chain runs into a free or reserved entry
// or out of the table.
DWORD FatChainLength(const BYTE* table, size_t bytes, DWORD first, DWORD limit, bool wide);
// How many of the files have chains as long as their sizes need at spc sectors a cluster.
DWORD FilesChainedWhole(const BYTE* table, size_t bytes, const std::vector<std::pair<DWORD, DWORD>>& files,
                        DWORD spc, bool wide);
// The one cluster size whose score (0: none) stands above every other's; 0 when none does.
DWORD BestClusterSize(const std::function<DWORD(DWORD spc)>& score);
