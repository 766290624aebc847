// The run-time type tables built from the catalogue (sources/typecatalogue.h): categories and type
// rows with the user's check states, the video type list and the short type names.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "sources/typecatalogue.h"

constexpr DWORD TYPE_NAME_COUNT = 233;

struct FileCategory {
  DWORD id = 0;
  CString name;
  DWORD checkState = 1;  // 0 none chosen, 1 all, 2 some
  std::vector<DWORD> types;
};

struct FileTypeRow {
  DWORD category = 0;
  DWORD typeId = 0;
  CString description;
  CString primaryExt;  // a caption for the groups (TT_CAPTION_KEY)
  CString extList;     // ";"-separated, shown in the type tree only
  DWORD flag = 0;
  DWORD checkState = 1;
};

// The tables, built once at start-up on the user-interface thread. The deep-scan
// settings replace the first two with edited copies (check states only differ).
extern std::vector<FileCategory> FileCategoryTable;
extern std::vector<FileTypeRow> FileTypeTable;
extern std::vector<DWORD> VideoTypeList;
extern std::vector<CString> TypeNameTable;

BOOL InitTypeNameTable();
void InitFileTypeTable();
void SetFileCategory(DWORD id, const CString& name);
void AddFileType(DWORD category, DWORD typeId, const CString& primaryExt, const char16_t* extList,
                 const CString& description, DWORD flag);
void GetFileCategories(std::vector<FileCategory>& out, bool all);
void GetFileTypes(std::vector<FileTypeRow>& out, bool all);
// Type of a name by its last extension against the primary extensions; FILE_TYPE_NONE
// when nothing matches.
DWORD GetFileTypeByExt(const char16_t* name);
bool IsVideoFileType(DWORD typeId);
// Listed in a scan of videoKind: every type unless it is a video recovery (or the edition
// lists every type anyway).
bool IsShowFileType(DWORD typeId, int videoKind);
bool IsTailFillType(DWORD typeId);
bool GetIndxMinFileSize(DWORD typeId, DWORD* size);

// The cut size of a carved file whose format marks no end (see CARVE_CAP_LARGEST_MIB).
UINT64 CarveSizeCapBytes(DWORD typeId);

// The language keys of every text the catalogue shows (category names, captions, descriptions),
// each once.
std::vector<std::u16string> CatalogueLangKeys();

// Test hook: forget the once-per-run flag so the tables can be built again.
void ResetTypeTablesForTest();
