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

struct CatalogueRow {
  DWORD typeId;
  DWORD category;
  const char16_t* primaryExt;  // null: the language text of captionKey
  const char16_t* captionKey;
  const char16_t* extList;  // null: the primary extension
  const char16_t* descriptionKey;
  DWORD carveCapMiB;  // how far a carved file of the type runs when nothing marks its end
};

// One row per registered type, in registration order.
const CatalogueRow CatalogueRows[] = {
    {36, 6, u"doc", nullptr, u"doc;wps", u"TypeWordOrWpsDoc", 256},
    {37, 6, u"docx", nullptr, nullptr, u"TypeWord2007Doc", 256},
    {38, 6, u"xlsx", nullptr, nullptr, u"TypeExcel2007Doc", 256},
    {39, 6, u"chm", nullptr, nullptr, u"TypeCompiledHtml", 256},
    {40, 6, u"pdf", nullptr, u"pdf;ai", u"TypePdfOrAiDoc", 512},
    {41, 6, u"hlp", nullptr, nullptr, u"TypeWinHelp", 64},
    {42, 6, u"pub", nullptr, nullptr, u"TypePublisherDoc", 256},
    {43, 6, u"mht", nullptr, nullptr, u"TypeWebArchive", 128},
    {44, 8, u"png", nullptr, nullptr, u"TypePngImage", 64},
    {45, 8, u"gif", nullptr, nullptr, u"TypeGifImage", 32},
    {46, 8, u"jpg", nullptr, nullptr, u"TypeJpegImage", 64},
    {47, 8, u"psd", nullptr, nullptr, u"TypePsdFile", 1024},
    {48, 8, u"bmp", nullptr, nullptr, u"TypeBmpImage", 256},
    {49, 8, u"cr2", nullptr, nullptr, u"TypeCr2Photo", 128},
    {50, 8, u"raw", nullptr, nullptr, u"TypePanasonicRaw", 128},
    {51, 8, u"tif", nullptr, nullptr, u"TypeTiffImage", 512},
    {52, 8, u"dng", nullptr, nullptr, u"TypeDngRaw", 256},
    {53, 9, u"wav", nullptr, nullptr, u"TypeWaveSound", 1024},
    {54, 9, u"mp3", nullptr, nullptr, u"TypeMp3Sound", 256},
    {55, 9, u"ogg", nullptr, nullptr, u"TypeOggAudio", 512},
    {56, 9, u"ape", nullptr, nullptr, u"TypeApeAudio", 1024},
    {57, 9, u"mid", nullptr, nullptr, u"TypeMidiAudio", 16},
    {58, 9, u"ra", nullptr, nullptr, u"TypeRealAudio", 256},
    {59, 9, u"wma", nullptr, nullptr, u"TypeWmaAudio", 512},
    {60, 11, u"7z", nullptr, nullptr, u"Type7zArchive", CARVE_CAP_LARGEST_MIB},
    {61, 11, u"zip", nullptr, nullptr, u"TypeZipArchive", CARVE_CAP_LARGEST_MIB},
    {62, 11, u"rar", nullptr, nullptr, u"TypeRarArchive", CARVE_CAP_LARGEST_MIB},
    {63, 12, u"jar", nullptr, nullptr, u"TypeJavaFile", 256},
    {64, 10, u"flv", nullptr, u"flv;f4v", u"TypeFlvVideo", CARVE_CAP_LARGEST_MIB},
    {65, 9, u"TypeRamFile", nullptr, nullptr, u"TypeRamFile", 1},
    {66, 10, u"rmvb", nullptr, u"rmvb;rm", u"TypeRealVideo", CARVE_CAP_LARGEST_MIB},
    {67, 10, u"mov", nullptr, nullptr, u"TypeMovVideo", CARVE_CAP_LARGEST_MIB},
    {68, 10, u"3gp", nullptr, nullptr, u"Type3gpVideo", CARVE_CAP_LARGEST_MIB},
    {69, 9, u"m4a", nullptr, u"m4a;m4r", u"TypeAppleAudio", 512},
    {70, 9, u"amr", nullptr, nullptr, u"TypeAmrAudio", 128},
    {71, 10, u"m4v", nullptr, nullptr, u"TypeM4vVideo", CARVE_CAP_LARGEST_MIB},
    {72, 10, u"mp4", nullptr, nullptr, u"TypeMp4Video", CARVE_CAP_LARGEST_MIB},
    {73, 10, u"avi", nullptr, nullptr, u"TypeAviVideo", CARVE_CAP_LARGEST_MIB},
    {74, 12, u"exe", nullptr, nullptr, u"TypeWinApp", 512},
    {75, 8, u"dwg", nullptr, nullptr, u"TypeAutoCadDrawing", 256},
    {76, 8, u"wmf", nullptr, nullptr, u"TypeWinMetafile", 32},
    {77, 12, u"mdb", nullptr, nullptr, u"TypeAccessMdb", CARVE_CAP_LARGEST_MIB},
    {78, 12, u"accdb", nullptr, nullptr, u"TypeAccessAccdb", CARVE_CAP_LARGEST_MIB},
    {79, 12, u"html", nullptr, nullptr, u"TypeHtmlFile", 16},
    {80, 12, u"dsw", nullptr, nullptr, u"TypeVsProject", 1},
    {81, 12, u"sln", nullptr, nullptr, u"TypeVsProject", 4},
    {82, 10, u"mpg", nullptr, u"mpg;mpeg;vob;m2v;h264", u"TypeMpgVideo", CARVE_CAP_LARGEST_MIB},
    {83, 8, u"ai", nullptr, nullptr, u"TypeIllustratorFile", 512},
    {84, 11, u"cab", nullptr, nullptr, u"TypeCabArchive", CARVE_CAP_LARGEST_MIB},
    {85, 8, u"ani", nullptr, nullptr, u"TypeAnimCursor", 8},
    {86, 10, u"mkv", nullptr, u"mkv;webm;mka", u"TypeMkvVideo", CARVE_CAP_LARGEST_MIB},
    {87, 6, u"xls", nullptr, u"xls;et", u"TypeExcelOrEtDoc", 256},
    {88, 10, u"mts", nullptr, u"mts;m2ts;m2t;ts;tp;mt2s", u"TypeMtsVideo", CARVE_CAP_LARGEST_MIB},
    {89, 6, u"pptx", nullptr, nullptr, u"TypePpt2007Doc", 512},
    {90, 6, u"ppt", nullptr, u"ppt;pps;dps", u"TypePptOrDpsDoc", 512},
    {91, 6, u"mpp", nullptr, nullptr, u"TypeProjectDoc", 256},
    {92, 8, u"nef", nullptr, nullptr, u"TypeNikonRaw", 128},
    {93, 6, u"p65", nullptr, nullptr, u"TypePageMakerDoc", 512},
    {94, 6, u"xps", nullptr, nullptr, u"TypeXpsDoc", 256},
    {95, 6, u"rpt", nullptr, nullptr, u"TypeCrystalReport", 128},
    {96, 6, u"vsd", nullptr, nullptr, u"TypeVisioDoc", 256},
    {97, 6, u"one", nullptr, nullptr, u"TypeOneNoteDoc", 512},
    {98, 8, u"pef", nullptr, nullptr, u"TypePentaxRaw", 128},
    {99, 8, u"crw", nullptr, nullptr, u"TypeCanonCrwRaw", 128},
    {100, 8, u"x3f", nullptr, nullptr, u"TypeX3fRaw", 128},
    {101, 8, u"sr2", nullptr, nullptr, u"TypeSonySr2Raw", 128},
    {102, 8, u"mef", nullptr, nullptr, u"TypeMamiyaMefRaw", 128},
    {103, 8, u"arw", nullptr, nullptr, u"TypeSonyRaw", 128},
    {104, 8, u"orf", nullptr, nullptr, u"TypeOlympusRaw", 128},
    {105, 9, u"au", nullptr, nullptr, u"TypeSunAudio", 1024},
    {106, 9, u"aif", nullptr, u"aif;afc;aiff", u"TypeAifAudio", 1024},
    {107, 9, u"mmf", nullptr, nullptr, u"TypeMmfAudio", 16},
    {108, 10, u"wmv", nullptr, u"wmv;asf", u"TypeWmvVideo", CARVE_CAP_LARGEST_MIB},
    {109, 10, u"3g2", nullptr, nullptr, u"Type3g2Video", CARVE_CAP_LARGEST_MIB},
    {110, 10, u"wrf", nullptr, nullptr, u"TypeWebExRecording", CARVE_CAP_LARGEST_MIB},
    {111, 10, u"swi", nullptr, nullptr, u"TypeSwishFile", 512},
    {112, 10, u"fla", nullptr, nullptr, u"TypeFlashFile", 512},
    {113, 10, u"wtv", nullptr, nullptr, u"TypeWtvVideo", CARVE_CAP_LARGEST_MIB},
    {114, 10, u"mxf", nullptr, nullptr, u"TypeMxfVideo", CARVE_CAP_LARGEST_MIB},
    {116, 8, u"abr", nullptr, nullptr, u"TypePsBrushes", 256},
    {117, 8, u"max", nullptr, nullptr, u"TypePaperPort", 256},
    {118, 8, u"cdr", nullptr, nullptr, u"TypeCorelDraw", 256},
    {119, 8, u"dxf", nullptr, nullptr, u"TypeDxfDrawing", 512},
    {120, 8, u"mb", nullptr, nullptr, u"TypeMaya3d", 1024},
    {121, 8, u"psp", nullptr, nullptr, u"TypePaintShop", 256},
    {122, 8, u"dgn", nullptr, nullptr, u"TypeMicroStation", 256},
    {123, 8, u"exb", nullptr, nullptr, u"TypeCaxaDrawing", 256},
    {124, 8, u"jnb", nullptr, nullptr, u"TypeSigmaPlot", 256},
    {125, 8, u"dcd", nullptr, nullptr, u"TypeDesignCad", 256},
    {126, 8, u"qcd", nullptr, nullptr, u"TypeQuickCad", 256},
    {127, 8, u"tcw", nullptr, nullptr, u"TypeTurboCad", 256},
    {128, 8, u"qxp", nullptr, nullptr, u"TypeQuarkProject", 512},
    {129, 8, u"qpt", nullptr, nullptr, u"TypeQuarkTemplate", 512},
    {130, 8, u"sdr", nullptr, u"sdr;sdt", u"TypeSmartDraw", 256},
    {131, 8, u"pzf", nullptr, nullptr, u"TypePrismFile", 256},
    {132, 8, u"emf", nullptr, nullptr, u"TypeEnhMetafile", 32},
    {133, 8, u"oci", nullptr, nullptr, u"TypeOpenCanvas", 256},
    {134, 8, u"icc", nullptr, nullptr, u"TypeColorProfile", 16},
    {135, 8, u"pcb", nullptr, nullptr, u"TypeProtelPcb", 256},
    {136, 8, u"tpf", nullptr, nullptr, u"TypeMengtaiLayout", 256},
    {137, 8, u"gjd", nullptr, nullptr, u"TypeGjdFile", 256},
    {138, 8, u"vfb", nullptr, nullptr, u"TypeFontLab", 64},
    {139, 8, u"sldprt", nullptr, nullptr, u"TypeSolidWorks", 256},
    {140, 11, u"tar", nullptr, nullptr, u"TypeTarArchive", CARVE_CAP_LARGEST_MIB},
    {141, 11, u"iso", nullptr, nullptr, u"TypeIsoImage", CARVE_CAP_LARGEST_MIB},
    {142, 11, u"gho", nullptr, nullptr, u"TypeGhostImage", CARVE_CAP_LARGEST_MIB},
    {143, 10, u"m2t", nullptr, u"m2t;m2ts;m2t;ts;tp;mt2s", u"TypeM2tVideo", CARVE_CAP_LARGEST_MIB},
    {144, 8, u"raf", nullptr, nullptr, u"TypeFujiPhoto", 128},
    {145, 12, u"mcb", nullptr, nullptr, u"TypeMidasFile", 256},
    {146, 8, u"eps", nullptr, nullptr, u"TypeEpsImage", 512},
    {148, 12, u"class", nullptr, nullptr, u"TypeJavaClass", 16},
    {161, 6, u"txt", nullptr, nullptr, u"TypeTextFile", 16},
    {162, 8, u"ico", nullptr, nullptr, u"TypeIconImage", 4},
    {163, 12, u"xml", nullptr, nullptr, u"TypeXmlFile", 64},
    {164, 6, u"rtf", nullptr, nullptr, u"TypeRtfDoc", 128},
    {165, 6, u"h", nullptr, nullptr, u"TypeCHeader", 8},
    {166, 6, u"c", nullptr, nullptr, u"TypeCSource", 8},
    {167, 6, u"cpp", nullptr, nullptr, u"TypeCppSource", 8},
    {168, 6, u"java", nullptr, nullptr, u"TypeJavaSource", 8},
    {169, 6, u"php", nullptr, nullptr, u"TypePhpSource", 8},
    {170, 12, u"js", nullptr, nullptr, u"TypeJsScript", 16},
    {171, 12, u"css", nullptr, nullptr, u"TypeCssStyleSheet", 16},
    {172, 6, nullptr, u"WordDoc", u"doc;wps", u"TypeWordOrWpsDoc", 256},
    {173, 6, nullptr, u"ExcelDoc", u"xls;et", u"TypeExcelOrEtDoc", 256},
    {174, 6, nullptr, u"PptDoc", u"ppt;pps;dps", u"TypePptOrDpsDoc", 512},
    {175, 8, nullptr, u"TypeCameraPhotos", nullptr, u"Photo", 128},
};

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

const DWORD TailFillTypes[] = {40, 43, 44, 45, 46, 49, 79, 161, 165, 166, 167, 168, 169, 170, 171};
const DWORD IndxBigTypes[] = {36, 87, 90};
const DWORD IndxSmallTypes[] = {37, 38, 39, 41, 46, 48,  49,  50,  52,  61,  62, 64,
                                66, 86, 89, 92, 98, 101, 102, 104, 108, 118, 146};

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

template <size_t N>
bool InSet(const DWORD (&set)[N], DWORD id) {
  return std::find(std::begin(set), std::end(set), id) != std::end(set);
}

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
  for (const CatalogueRow& r : CatalogueRows) {
    CString primary = r.primaryExt ? CString(r.primaryExt) : GetLangText(r.captionKey);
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
  for (const CatalogueRow& r : CatalogueRows) {
    add(r.captionKey);
    add(r.descriptionKey);
  }
  return keys;
}

UINT64 CarveSizeCapBytes(DWORD typeId) {
  for (const CatalogueRow& r : CatalogueRows)
    if (r.typeId == typeId) return UINT64(r.carveCapMiB) << 20;
  return UINT64(CARVE_CAP_LARGEST_MIB) << 20;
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

bool IsShowFileType(DWORD typeId) {
  const int variant = GetSoftKeyNum() % 100;
  if (VideoScanKind.load() == VIDEOSCAN_NONE && variant != 5 && variant != 6) return true;
  return IsVideoFileType(typeId);
}

bool IsTailFillType(DWORD typeId) { return InSet(TailFillTypes, typeId); }

bool GetIndxMinFileSize(DWORD typeId, DWORD* size) {
  DWORD value = 0;
  if (InSet(IndxBigTypes, typeId))
    value = 524288;
  else if (InSet(IndxSmallTypes, typeId))
    value = 4096;
  if (size) *size = value;
  return value != 0;
}
