#include "sources/filetype.h"

#include <algorithm>

#include "core/config.h"
#include "core/scanshared.h"

std::vector<FileCategory> FileCategoryTable;
std::vector<FileTypeRow> FileTypeTable;
std::vector<DWORD> VideoTypeList;
std::vector<CString> TypeNameTable;

namespace {

bool TypeTablesBuilt = false;

struct CategoryKey {
  DWORD id;
  const char16_t* key;
};
const CategoryKey CategoryKeys[] = {
    {CATEGORY_DOCUMENT, u"Document"}, {CATEGORY_PHOTO, u"Photo"}, {CATEGORY_IMAGE, u"Image"},
    {CATEGORY_AUDIO, u"Audio"},       {CATEGORY_VIDEO, u"Video"}, {CATEGORY_ZIPFILE, u"ZipFile"},
    {CATEGORY_OTHER, u"Other"},
};

struct StructureName {
  DWORD typeId;
  const char16_t* name;
};
const StructureName StructureNames[] = {
    {KEY_MBR, u"MBR"},
    {KEY_EBR, u"EBR"},
    {KEY_NTFS_DBR, u"NTFS DBR"},
    {KEY_FILE_RECORD, u"FILE RECORD"},
    {KEY_DIR_ENTRY, u"DIR ENTRY"},
    {KEY_FAT16_DBR, u"FAT16 DBR"},
    {KEY_FAT32_DBR, u"FAT32 DBR"},
    {KEY_FAT32_FAT_TABLE, u"FAT32 FAT Table"},
    {KEY_EXFAT_DBR, u"EXFAT DBR"},
    {KEY_EXFAT_DIR_ENTRY, u"Exfat dir entry"},
};

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

}  // namespace

void SetFileCategory(DWORD id, const CString& name) {
  if (id >= FileCategoryTable.size()) return;
  FileCategory& slot = FileCategoryTable[id];
  slot.id = id;
  slot.name = name;
  slot.checkState = 1;
  slot.types.clear();
}

void AddFileType(DWORD category, DWORD typeId, const CString& primaryExt, const char16_t* extList,
                 const CString& description, DWORD flag) {
  if (typeId >= FileTypeTable.size() || category >= FileCategoryTable.size()) return;
  FileTypeRow& row = FileTypeTable[typeId];
  row.category = category;
  row.typeId = typeId;
  row.description = description;
  row.primaryExt = primaryExt;
  row.extList = extList ? CString(extList) : primaryExt;
  row.flag = flag;
  row.checkState = 1;
  FileCategoryTable[category].types.push_back(typeId);
  if (category == CATEGORY_VIDEO) VideoTypeList.push_back(typeId);
}

void InitFileTypeTable() {
  FileCategoryTable.clear();
  FileTypeTable.clear();
  VideoTypeList.clear();
  FileCategory vacantCategory;
  vacantCategory.name = u"XXX";
  FileCategoryTable.assign(FILE_CATEGORY_SLOTS, vacantCategory);
  for (const CategoryKey& c : CategoryKeys) SetFileCategory(c.id, GetLangText(c.key));
  FileTypeRow vacantRow;
  vacantRow.primaryExt = u"XXX";
  // A vacant slot counts as chosen, so an unrefined id without a row survives the
  // result filter while the user keeps every type.
  vacantRow.checkState = 1;
  FileTypeTable.assign(FILE_TYPE_SLOTS, vacantRow);
  for (const TypeCatalogueRow& r : TYPE_CATALOGUE) {
    CString primary = (r.traits & TT_CAPTION_KEY) ? GetLangText(r.caption) : CString(r.caption);
    AddFileType(r.category, r.typeId, primary, r.extList, GetLangText(r.descriptionKey), 0);
  }
}

BOOL InitTypeNameTable() {
  if (TypeTablesBuilt) return TRUE;
  TypeTablesBuilt = true;
  InitFileTypeTable();
  TypeNameTable.assign(TYPE_NAME_COUNT, CString(u"***"));
  for (DWORD id = FILE_TYPE_FIRST; id <= FILE_TYPE_LAST; ++id) {
    const FileTypeRow& row = FileTypeTable[id];
    if (row.typeId != 0) TypeNameTable[id] = row.primaryExt;
  }
  for (const StructureName& s : StructureNames) TypeNameTable[s.typeId] = s.name;
  return TRUE;
}

void ResetTypeTablesForTest() { TypeTablesBuilt = false; }

std::vector<std::u16string> CatalogueLangKeys() {
  std::vector<std::u16string> keys;
  auto add = [&keys](const char16_t* key) {
    if (key && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  for (const CategoryKey& c : CategoryKeys) add(c.key);
  for (const TypeCatalogueRow& r : TYPE_CATALOGUE) {
    if (r.traits & TT_CAPTION_KEY) add(r.caption);
    add(r.descriptionKey);
  }
  return keys;
}

UINT64 CarveSizeCapBytes(DWORD typeId) {
  const TypeCatalogueRow* row = CatalogueRowOf(typeId);
  return UINT64(row ? row->carveCapMiB : CARVE_CAP_LARGEST_MIB) << 20;
}

void GetFileCategories(std::vector<FileCategory>& out, bool all) {
  out.clear();
  size_t first = all ? 0 : size_t(CATEGORY_DOCUMENT);
  for (size_t i = first; i < FileCategoryTable.size(); ++i) out.push_back(FileCategoryTable[i]);
}

void GetFileTypes(std::vector<FileTypeRow>& out, bool all) {
  out.clear();
  size_t first = all ? 0 : size_t(FILE_TYPE_FIRST);
  for (size_t i = first; i < FileTypeTable.size(); ++i) out.push_back(FileTypeTable[i]);
}

DWORD GetFileTypeByExt(const char16_t* name) {
  if (!name || !name[0]) return FILE_TYPE_NONE;
  size_t length = 0;
  size_t lastDot = size_t(-1);
  for (; name[length]; ++length)
    if (name[length] == u'.') lastDot = length;
  if (lastDot == size_t(-1) || lastDot == 0) return FILE_TYPE_NONE;
  const char16_t* ext = name + lastDot + 1;
  const size_t extLength = length - lastDot - 1;
  // A caption read from a language file that lacks its key is empty; "name." must not match it.
  if (extLength == 0) return FILE_TYPE_NONE;
  const size_t end = std::min<size_t>(FileTypeTable.size(), FILE_TYPE_LAST + 1);
  for (size_t id = FILE_TYPE_FIRST; id < end; ++id) {
    const FileTypeRow& row = FileTypeTable[id];
    if (row.typeId == 0) continue;
    const std::u16string& primary = row.primaryExt.Str();
    if (primary.size() != extLength) continue;
    size_t k = 0;
    while (k < extLength && AsciiLower(primary[k]) == AsciiLower(ext[k])) ++k;
    if (k == extLength) return row.typeId;
  }
  return FILE_TYPE_NONE;
}

bool IsVideoFileType(DWORD typeId) {
  return std::find(VideoTypeList.begin(), VideoTypeList.end(), typeId) != VideoTypeList.end();
}

bool IsShowFileType(DWORD typeId, int videoKind) {
  const int variant = GetSoftKeyNum() % 100;
  if (videoKind == VIDEOSCAN_NONE && variant != 5 && variant != 6) return true;
  return IsVideoFileType(typeId);
}

bool IsTailFillType(DWORD typeId) { return TypeHasTrait(typeId, TT_TAIL_FILL); }

bool GetIndxMinFileSize(DWORD typeId, DWORD* size) {
  DWORD value = 0;
  if (TypeHasTrait(typeId, TT_INDX_BIG))
    value = 524288;
  else if (TypeHasTrait(typeId, TT_INDX_SMALL))
    value = 4096;
  if (size) *size = value;
  return value != 0;
}
