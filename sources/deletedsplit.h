// Deleted-file split: one parsed partition becomes the sources a user browses (existing
// files, deleted files, the recycle bin, or only a chosen folder).
#pragma once

#include <utility>
#include <vector>

#include "sources/partinfo.h"

enum : DWORD {
  KEEP_NO_FILE = 0,
  KEEP_DELETED = 1,
  KEEP_EXISTING = 2,
};

using IndexList = std::vector<std::pair<DWORD, DWORD>>;

// mode is a RecoveryMode; sources are appended to out, which owns their tables afterwards.
void SplitDeletedFiles(PartInfo& source, int mode, std::vector<PartInfo>& out);
// As SplitDeletedFiles, keeping only folderText (a path inside the volume: "D:\Photos\2019",
// "\Photos\2019" or "/Photos/2019"; both separators count).
void SplitDeletedFilesInFolder(PartInfo& source, int mode, const CString& folderText,
                               std::vector<PartInfo>& out);
bool PickDeletedFiles(PartInfo& source, PartInfo& target);
bool PickFromRoot(PartInfo& source, DWORD keep);
bool PruneFolder(PartInfo& source, FileInfo* folder, DWORD keep);
bool MakeRecycleBinSource(PartInfo& source, PartInfo& target);
bool RestrictToFolders(PartInfo& source, const std::vector<CString>& texts);
bool CollectPath(const CString& text, PartInfo& source, IndexList& out);
bool FindChildByName(const CString& name, const PartInfo& source, DWORD folder, DWORD* index);
bool CollectSubtree(const PartInfo& source, DWORD index, IndexList& out);
void KeepOnlyListed(PartInfo& source, IndexList& list);
