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
  const char16_t* primaryExt;  // null: the language text of langKey
  const char16_t* langKey;
  const char16_t* extList;  // null: the primary extension
  const char16_t* description;
  DWORD carveCapMiB;  // how far a carved file of the type runs when nothing marks its end
};

// One row per registered type, in registration order.
const CatalogueRow CatalogueRows[] = {
    {36, 6, u"doc", nullptr, u"doc;wps", u"MS Office Word 或 WPS Office WPS 文档", 256},
    {37, 6, u"docx", nullptr, nullptr, u"MS Office 2007 WORD 文档", 256},
    {38, 6, u"xlsx", nullptr, nullptr, u"MS Office 2007 EXCEL 文档", 256},
    {39, 6, u"chm", nullptr, nullptr, u"已编译的HTML文件", 256},
    {40, 6, u"pdf", nullptr, u"pdf;ai", u"Adobe Acrobat PDF 或 Adobe Illustrator 文档", 512},
    {41, 6, u"hlp", nullptr, nullptr, u"Windows Help 文件", 64},
    {42, 6, u"pub", nullptr, nullptr, u"Microsoft Office Publisher 文档", 256},
    {43, 6, u"mht", nullptr, nullptr, u"聚合网页文件", 128},
    {44, 8, u"png", nullptr, nullptr, u"PNG图片", 64},
    {45, 8, u"gif", nullptr, nullptr, u"GIF图片", 32},
    {46, 8, u"jpg", nullptr, nullptr, u"Jpeg图像", 64},
    {47, 8, u"psd", nullptr, nullptr, u"Photoshop PSD 文件", 1024},
    {48, 8, u"bmp", nullptr, nullptr, u"Bitmap位图图像", 256},
    {49, 8, u"cr2", nullptr, nullptr, u"bmp图", 128},
    {50, 8, u"raw", nullptr, nullptr, u"Panasonic RAW 照片", 128},
    {51, 8, u"tif", nullptr, nullptr, u"TIFF图片", 512},
    {52, 8, u"dng", nullptr, nullptr, u"DNG RAW 照片", 256},
    {53, 9, u"wav", nullptr, nullptr, u"波形声音文件", 1024},
    {54, 9, u"mp3", nullptr, nullptr, u"MP3 声音文件", 256},
    {55, 9, u"ogg", nullptr, nullptr, u"OGG 音频文件", 512},
    {56, 9, u"ape", nullptr, nullptr, u"APE 无损压缩音频文件", 1024},
    {57, 9, u"mid", nullptr, nullptr, u"MIDI 音频文件", 16},
    {58, 9, u"ra", nullptr, nullptr, u"Real Media 音频文件", 256},
    {59, 9, u"wma", nullptr, nullptr, u"WMA 音频文件", 512},
    {60, 11, u"7z", nullptr, nullptr, u"7zip 压缩文档", CARVE_CAP_LARGEST_MIB},
    {61, 11, u"zip", nullptr, nullptr, u"ZIP 压缩文档", CARVE_CAP_LARGEST_MIB},
    {62, 11, u"rar", nullptr, nullptr, u"RAR 压缩文档", CARVE_CAP_LARGEST_MIB},
    {63, 12, u"jar", nullptr, nullptr, u"Java 文件", 256},
    {64, 10, u"flv", nullptr, u"flv;f4v", u"FLV 视频", CARVE_CAP_LARGEST_MIB},
    {65, 9, u"ram", nullptr, nullptr, u"ram", 1},
    {66, 10, u"rmvb", nullptr, u"rmvb;rm", u"Real Media 视频", CARVE_CAP_LARGEST_MIB},
    {67, 10, u"mov", nullptr, nullptr, u"QuickTime MOV 视频", CARVE_CAP_LARGEST_MIB},
    {68, 10, u"3gp", nullptr, nullptr, u"QuickTime 3GP", CARVE_CAP_LARGEST_MIB},
    {69, 9, u"m4a", nullptr, u"m4a;m4r", u"Apple 音频文件", 512},
    {70, 9, u"amr", nullptr, nullptr, u"Adaptive Multi-Rate 文件", 128},
    {71, 10, u"m4v", nullptr, nullptr, u"M4V 视频", CARVE_CAP_LARGEST_MIB},
    {72, 10, u"mp4", nullptr, nullptr, u"MP4 视频", CARVE_CAP_LARGEST_MIB},
    {73, 10, u"avi", nullptr, nullptr, u"AVI 视频", CARVE_CAP_LARGEST_MIB},
    {74, 12, u"exe", nullptr, nullptr, u"Windows应用程序", 512},
    {75, 8, u"dwg", nullptr, nullptr, u"AutoCAD图像文件", 256},
    {76, 8, u"wmf", nullptr, nullptr, u"Windows Metafile", 32},
    {77, 12, u"mdb", nullptr, nullptr, u"Micorsoft Access 数据库", CARVE_CAP_LARGEST_MIB},
    {78, 12, u"accdb", nullptr, nullptr, u"Microsoft Access 数据库", CARVE_CAP_LARGEST_MIB},
    {79, 12, u"html", nullptr, nullptr, u"超文本标记语言文件", 16},
    {80, 12, u"dsw", nullptr, nullptr, u"Visual Studio 工程文件", 1},
    {81, 12, u"sln", nullptr, nullptr, u"Visual Studio 工程文件", 4},
    {82, 10, u"mpg", nullptr, u"mpg;mpeg;vob;m2v;h264", u"MPG 视频", CARVE_CAP_LARGEST_MIB},
    {83, 8, u"ai", nullptr, nullptr, u"Adobe Illustrator 文件", 512},
    {84, 11, u"cab", nullptr, nullptr, u"Microsoft cab包", CARVE_CAP_LARGEST_MIB},
    {85, 8, u"ani", nullptr, nullptr, u"动态光标文件", 8},
    {86, 10, u"mkv", nullptr, u"mkv;webm;mka", u"MKV 视频", CARVE_CAP_LARGEST_MIB},
    {87, 6, u"xls", nullptr, u"xls;et", u"MS Office EXCEL 或 WPS Office ET 文档", 256},
    {88, 10, u"mts", nullptr, u"mts;m2ts;m2t;ts;tp;mt2s", u"MTS 视频", CARVE_CAP_LARGEST_MIB},
    {89, 6, u"pptx", nullptr, nullptr, u"MS Office 2007 PowerPoint 文档", 512},
    {90, 6, u"ppt", nullptr, u"ppt;pps;dps", u"MS Office PowerPoint 或 WPS Office DPS 文档", 512},
    {91, 6, u"mpp", nullptr, nullptr, u"Microsoft Office Project 文档", 256},
    {92, 8, u"nef", nullptr, nullptr, u"NIKON RAW 照片", 128},
    {93, 6, u"p65", nullptr, nullptr, u"Page Maker 文档", 512},
    {94, 6, u"xps", nullptr, nullptr, u"XML 电子文件", 256},
    {95, 6, u"rpt", nullptr, nullptr, u"Crystal Reports 文件", 128},
    {96, 6, u"vsd", nullptr, nullptr, u"Microsoft Office Visio 文档", 256},
    {97, 6, u"one", nullptr, nullptr, u"MS OneNote 文档", 512},
    {98, 8, u"pef", nullptr, nullptr, u"PENTAX RAW 照片", 128},
    {99, 8, u"crw", nullptr, nullptr, u"Canon CRW RAW 照片", 128},
    {100, 8, u"x3f", nullptr, nullptr, u"X3F RAW 照片", 128},
    {101, 8, u"sr2", nullptr, nullptr, u"SONY SR2 RAW 照片", 128},
    {102, 8, u"mef", nullptr, nullptr, u"Mamiya MEF RAW 照片", 128},
    {103, 8, u"arw", nullptr, nullptr, u"SONY RAW 照片", 128},
    {104, 8, u"orf", nullptr, nullptr, u"OLYMPUS RAW 照片", 128},
    {105, 9, u"au", nullptr, nullptr, u"Sun/NeXT 音频文件", 1024},
    {106, 9, u"aif", nullptr, u"aif;afc;aiff", u"AIF 音频文件", 1024},
    {107, 9, u"mmf", nullptr, nullptr, u"MMF 音频文件", 16},
    {108, 10, u"wmv", nullptr, u"wmv;asf", u"WMV 或 ASF 视频", CARVE_CAP_LARGEST_MIB},
    {109, 10, u"3g2", nullptr, nullptr, u"3G2 视频", CARVE_CAP_LARGEST_MIB},
    {110, 10, u"wrf", nullptr, nullptr, u"WebEx 屏幕录像", CARVE_CAP_LARGEST_MIB},
    {111, 10, u"swi", nullptr, nullptr, u"SWiSH Max 文件", 512},
    {112, 10, u"fla", nullptr, nullptr, u"Flash 文件", 512},
    {113, 10, u"wtv", nullptr, nullptr, u"Windows Media Center TV 视频", CARVE_CAP_LARGEST_MIB},
    {114, 10, u"mxf", nullptr, nullptr, u"Material Exchange Format 视频", CARVE_CAP_LARGEST_MIB},
    {116, 8, u"abr", nullptr, nullptr, u"Photoshop Brushes 文件", 256},
    {117, 8, u"max", nullptr, nullptr, u"PaperPort 文件", 256},
    {118, 8, u"cdr", nullptr, nullptr, u"CorelDraw 图片", 256},
    {119, 8, u"dxf", nullptr, nullptr, u"CAD图像交换文件", 512},
    {120, 8, u"mb", nullptr, nullptr, u"Maya 3D", 1024},
    {121, 8, u"psp", nullptr, nullptr, u"PaintShop 图形文件", 256},
    {122, 8, u"dgn", nullptr, nullptr, u"MicroStation PowerDraft 文件", 256},
    {123, 8, u"exb", nullptr, nullptr, u"CAXA 电子图板文件", 256},
    {124, 8, u"jnb", nullptr, nullptr, u"SigmaPlot 文件", 256},
    {125, 8, u"dcd", nullptr, nullptr, u"DesignCAD 图形文件", 256},
    {126, 8, u"qcd", nullptr, nullptr, u"QuickCAD 图形文件", 256},
    {127, 8, u"tcw", nullptr, nullptr, u"TurboCAD 图形文件", 256},
    {128, 8, u"qxp", nullptr, nullptr, u"QuarkXPress Project 文件", 512},
    {129, 8, u"qpt", nullptr, nullptr, u"QuarkXPress Template 文件", 512},
    {130, 8, u"sdr", nullptr, u"sdr;sdt", u"SmartDraw 图形文件", 256},
    {131, 8, u"pzf", nullptr, nullptr, u"GraphPad Prism 文件", 256},
    {132, 8, u"emf", nullptr, nullptr, u"Windows增强型图元文件", 32},
    {133, 8, u"oci", nullptr, nullptr, u"OpenCanvas 图形文件", 256},
    {134, 8, u"icc", nullptr, nullptr, u"Color profiles 文件", 16},
    {135, 8, u"pcb", nullptr, nullptr, u"PROTEL PCB 文件", 256},
    {136, 8, u"tpf", nullptr, nullptr, u"蒙泰排版文件", 256},
    {137, 8, u"gjd", nullptr, nullptr, u"GJD 文件", 256},
    {138, 8, u"vfb", nullptr, nullptr, u"FontLab", 64},
    {139, 8, u"sldprt", nullptr, nullptr, u"SolibWorks 图形文件", 256},
    {140, 11, u"tar", nullptr, nullptr, u"Tar 文档", CARVE_CAP_LARGEST_MIB},
    {141, 11, u"iso", nullptr, nullptr, u"ISO 镜像文件", CARVE_CAP_LARGEST_MIB},
    {142, 11, u"gho", nullptr, nullptr, u"Ghost 镜像文件", CARVE_CAP_LARGEST_MIB},
    {143, 10, u"m2t", nullptr, u"m2t;m2ts;m2t;ts;tp;mt2s", u"M2T 视频", CARVE_CAP_LARGEST_MIB},
    {144, 8, u"raf", nullptr, nullptr, u"富士数码照片", 128},
    {145, 12, u"mcb", nullptr, nullptr, u"midas文件", 256},
    {146, 8, u"eps", nullptr, nullptr, u"EPS 图片", 512},
    {148, 12, u"class", nullptr, nullptr, u"Java编译文件", 16},
    {161, 6, u"txt", nullptr, nullptr, u"文本文件", 16},
    {162, 8, u"ico", nullptr, nullptr, u"Icon图片", 4},
    {163, 12, u"xml", nullptr, nullptr, u"xml文件", 64},
    {164, 6, u"rtf", nullptr, nullptr, u"RTF 文档", 128},
    {165, 6, u"h", nullptr, nullptr, u"C源代码(.h)", 8},
    {166, 6, u"c", nullptr, nullptr, u"C源代码(.c)", 8},
    {167, 6, u"cpp", nullptr, nullptr, u"C源代码(.cpp)", 8},
    {168, 6, u"java", nullptr, nullptr, u"Java源代码(.java)", 8},
    {169, 6, u"php", nullptr, nullptr, u"PHP源代码(.php)", 8},
    {170, 12, u"js", nullptr, nullptr, u"JavaScript 脚本文件", 16},
    {171, 12, u"css", nullptr, nullptr, u"CSS 样式表文件", 16},
    {172, 6, nullptr, u"WordDoc", u"doc;wps", u"MS Office Word 或 WPS Office WPS 文档", 256},
    {173, 6, nullptr, u"ExcelDoc", u"xls;et", u"MS Office EXCEL 或 WPS Office ET 文档", 256},
    {174, 6, nullptr, u"PptDoc", u"ppt;pps;dps", u"MS Office PowerPoint 或 WPS Office DPS 文档", 512},
    {175, 8, u"相机照片", nullptr, nullptr, u"照片", 128},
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
    CString primary = r.primaryExt ? CString(r.primaryExt) : GetLangText(r.langKey);
    AddFileType(r.category, r.typeId, primary, r.extList, r.description, 0);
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
