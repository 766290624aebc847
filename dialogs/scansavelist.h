// The saved-scan manager's model: the listed saved scans with their places in the index, the
// checks before resuming, deleting exactly the chosen entry, and re-attaching an entry to another
// device. Only "Save_*.dat" files inside the ScanSave folder are ever touched.
#pragma once

#include <vector>

#include "scan/scansaveindex.h"
#include "scan/scansavemedium.h"
#include "sources/partinfo.h"

struct ListedScanSave {
  ScanSaveEntry entry;
  size_t position = 0;  // in the index file
  CString dataPath;     // inside the ScanSave folder
};

// The entries whose data file exists, in index order, each with its position.
bool ListScanSaves(std::vector<ListedScanSave>& out);

// The name of the saved mode number in the interface language; video adds the container; empty
// for other modes.
CString ScanSaveModeName(DWORD mode, DWORD videoKind);

enum class ScanSaveCheck { Ok, NoDataFile, NoLocalPath, NoDevice, OtherMedium, Unchecked, NoAccess };
// Before resuming: the data file is there, and the folder or image file, or a present source of
// the entry's device (by its identity key, else by caption, device description and device path),
// and an image file or device that reads holds the medium the scan was made of. A device the user
// may not open is asked of the system's disk service first (NoAccess: refused, detail the advice).
// detail receives the path or device a message names.
// A save that cannot be used (it does not read whole, or proves no medium) is Unchecked.
ScanSaveCheck CheckScanSave(const ListedScanSave& item, const PartInfoVector& present, CString* detail);
// What the user is told of check; dataPath: the save's data file.
CString ScanSaveCheckText(ScanSaveCheck check, const CString& detail, const CString& dataPath);

// Deletes the listed entry and its data file, only when the index still holds that very entry at
// its position (another save or delete may have moved it).
bool DeleteListedScanSave(const ListedScanSave& item);

// The entry rewritten for the chosen source: range, device sectors, caption, device description,
// volume and device path, data file. The save time stays: the scan was saved then.
void RewriteEntryForSource(const CString& dataPath, ScanSaveEntry& entry, const PartInfo& source);
// The source must hold the saved scan's medium (checked by the caller). Copies the data file with
// the source's device description and identity to newPath (a name no file has) first; only then
// the entry is rewritten in the index (all other entries kept) and the old data file removed.
// False with nothing changed when the copy fails or the index no longer holds the entry; *why
// then says so (ScanSaveNotMovedText).
bool RetargetEntry(const ListedScanSave& item, const PartInfo& source, const CString& newPath,
                   CString* why = nullptr);
// "The saved scan was not moved to <target>: <why>".
CString ScanSaveNotMovedText(const PartInfo& target, const CString& why);
// Why the save of entry is not moved onto target by their sizes alone (as listed, without opening
// target): its device is of another number of scan blocks than the one scanned. Empty when a size
// is unknown or they agree.
CString MoveSizeRefusal(const ScanSaveEntry& entry, const PartInfo& target);
// Why the medium check refused target (Other, Absent, NotOpened), as the reason of
// ScanSaveNotMovedText; an unusable save is told by SavedScanRefusalText.
CString MoveCheckRefusal(SavedMediumCheck check, const ListedScanSave& item, const PartInfo& target);
