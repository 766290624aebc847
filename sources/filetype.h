// The file-type catalogue: categories, type rows, the video type list and the
// short type names. Type ids persist in saved scans, so their numbers never change.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// Category ids; in the found-files source and the by-type view also folder indexes.
enum : DWORD {
  CATEGORY_DOCUMENT = 6,
  CATEGORY_PHOTO = 7,
  CATEGORY_IMAGE = 8,
  CATEGORY_AUDIO = 9,
  CATEGORY_VIDEO = 10,
  CATEGORY_ZIPFILE = 11,
  CATEGORY_OTHER = 12,
};

enum : DWORD {
  FILE_TYPE_FIRST = 36,
  FILE_TYPE_RIFF = 147,  // the matcher's RIFF container, refined by carving
  FILE_TYPE_WORD_GROUP = 172,
  FILE_TYPE_EXCEL_GROUP = 173,
  FILE_TYPE_PPT_GROUP = 174,
  FILE_TYPE_CAMERA_PHOTO = 175,
  FILE_TYPE_LAST = 176,
  VIDEO_FTYP = 200,
  VIDEO_MOOV = 201,
  VIDEO_MDAT = 202,
  VIDEO_SAMPLE_SIZE = 203,
  VIDEO_SAMPLE_20 = 204,  // hits of the words 0x20, 0x24, 0x28
  VIDEO_SAMPLE_02 = 205,  // hits of the word 2
  VIDEO_SAMPLE_01 = 206,  // hits of the bytes 00 00 01
  VIDEO_MTS = 208,
  KEY_MBR = 221,
  KEY_EBR = 222,
  KEY_NTFS_DBR = 223,
  KEY_FILE_RECORD = 224,
  KEY_DIR_ENTRY = 225,
  KEY_FAT16_DBR = 226,
  KEY_FAT32_DBR = 227,
  KEY_FAT32_FAT_TABLE = 228,
  KEY_FAT_DIR = 229,
  KEY_EXFAT_DBR = 230,
  KEY_EXFAT_DIR_ENTRY = 231,
  KEY_GPT = 232,
  FILE_TYPE_NONE = 234,
};

constexpr DWORD FILE_CATEGORY_SLOTS = 13;
constexpr DWORD FILE_TYPE_SLOTS = 177;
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
  CString primaryExt;  // a caption for the groups 172-175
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
bool IsShowFileType(DWORD typeId);
bool IsTailFillType(DWORD typeId);
bool GetIndxMinFileSize(DWORD typeId, DWORD* size);

// A carved file whose format marks no end is cut at a size plausible for its type (a picture
// does not run on for a gigabyte); ids outside the catalogue get the largest cap.
constexpr DWORD CARVE_CAP_LARGEST_MIB = 1800;
UINT64 CarveSizeCapBytes(DWORD typeId);

// The language keys of every text the catalogue shows (category names, captions, descriptions),
// each once.
std::vector<std::u16string> CatalogueLangKeys();

// Test hook: forget the once-per-run flag so the tables can be built again.
void ResetTypeTablesForTest();
