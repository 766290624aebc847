// Recycle-bin rebuild: "$R" entries of a parsed partition get their former names back,
// placed at their former paths, from the paths held in their "$I" companions.
#pragma once

#include <vector>

#include "sources/partinfo.h"

constexpr DWORD RECYCLE_INFO_MAX_BYTES = 10240;
constexpr DWORD RECYCLE_NAME_MAX_CHARS = 260;
// How deep a recycled folder's copy may nest; deeper trees come only from damage.
constexpr DWORD RECYCLE_MAX_DEPTH = 512;

// Reads the first `size` bytes of a file of the partition into buffer; returns the
// number of bytes read. Installed by the layer that reads file data (held in a HookHolder);
// without it no index entry can be read and nothing is paired.
using RecycleFileReadFn = DWORD (*)(const PartInfo& partition, const FileInfo& file, BYTE* buffer,
                                    DWORD size);
void SetRecycleFileReader(RecycleFileReadFn fn);

struct RecyclePair {
  DWORD dataIndex;
  CString formerPath;  // without the drive, beginning with '\'
};

// The former path in the text of an index entry (raw little-endian UTF-16 bytes).
bool ParseRecycleInfo(const BYTE* data, DWORD size, CString& formerPath);
bool ReadRecycleInfo(PartInfo& partition, DWORD entry, CString& formerPath);
void MatchRecycleEntries(PartInfo& partition, const std::vector<DWORD>& children,
                         std::vector<RecyclePair>& pairs);
void PairRecycleFiles(PartInfo& partition, DWORD recycleFolder, DWORD folder);
void RestoreRecycledNames(PartInfo& partition, DWORD recycleFolder, const std::vector<RecyclePair>& pairs);
void EnsureFolderPath(PartInfo& partition, DWORD& folder, const std::vector<CString>& parts);
FileInfo* FindChildFolderByName(const CString& name, PartInfo& partition, DWORD folder);
bool PlaceRecycledEntry(PartInfo& partition, DWORD target, DWORD source, const CString& name);
void MergeRecycledFolders(PartInfo& partition);
bool IsRecycleBinName(const char16_t* name);
