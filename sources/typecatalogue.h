// The carved file types: every type's name and number, and one catalogue row per type with all
// that the store and the views know of it. Adding a type is one name here, one row below, its
// format row in scan/formattable.cpp and its description in the language files.
#pragma once

#include <array>
#include <cstdint>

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

// Type ids. Saved scans store a found file's type by its number, and keep a per-type record for
// every id up to FILE_TYPE_LAST, so a type keeps its number for good and the ids end at 176:
// a new type takes a free number (115, 149, 152-160, 176), never a renumbering or an id past it.
enum FileTypeId : DWORD {
  FILE_TYPE_FIRST = 36,
  FT_DOC = 36,
  FT_DOCX = 37,
  FT_XLSX = 38,
  FT_CHM = 39,
  FT_PDF = 40,
  FT_HLP = 41,
  FT_PUB = 42,
  FT_MHT = 43,
  FT_PNG = 44,
  FT_GIF = 45,
  FT_JPG = 46,
  FT_PSD = 47,
  FT_BMP = 48,
  FT_CR2 = 49,
  FT_RAW = 50,
  FT_TIF = 51,
  FT_DNG = 52,
  FT_WAV = 53,
  FT_MP3 = 54,
  FT_OGG = 55,
  FT_APE = 56,
  FT_MID = 57,
  FT_RA = 58,
  FT_WMA = 59,
  FT_7Z = 60,
  FT_ZIP = 61,
  FT_RAR = 62,
  FT_JAR = 63,
  FT_FLV = 64,
  FT_RAM = 65,
  FT_RMVB = 66,
  FT_MOV = 67,
  FT_3GP = 68,
  FT_M4A = 69,
  FT_AMR = 70,
  FT_M4V = 71,
  FT_MP4 = 72,
  FT_AVI = 73,
  FT_EXE = 74,
  FT_DWG = 75,
  FT_WMF = 76,
  FT_MDB = 77,
  FT_ACCDB = 78,
  FT_HTML = 79,
  FT_DSW = 80,
  FT_SLN = 81,
  FT_MPG = 82,
  FT_AI = 83,
  FT_CAB = 84,
  FT_ANI = 85,
  FT_MKV = 86,
  FT_XLS = 87,
  FT_MTS = 88,
  FT_PPTX = 89,
  FT_PPT = 90,
  FT_MPP = 91,
  FT_NEF = 92,
  FT_P65 = 93,
  FT_XPS = 94,
  FT_RPT = 95,
  FT_VSD = 96,
  FT_ONE = 97,
  FT_PEF = 98,
  FT_CRW = 99,
  FT_X3F = 100,
  FT_SR2 = 101,
  FT_MEF = 102,
  FT_ARW = 103,
  FT_ORF = 104,
  FT_AU = 105,
  FT_AIF = 106,
  FT_MMF = 107,
  FT_WMV = 108,
  FT_3G2 = 109,
  FT_WRF = 110,
  FT_SWI = 111,
  FT_FLA = 112,
  FT_WTV = 113,
  FT_MXF = 114,
  FT_ABR = 116,
  FT_MAX = 117,
  FT_CDR = 118,
  FT_DXF = 119,
  FT_MB = 120,
  FT_PSP = 121,
  FT_DGN = 122,
  FT_EXB = 123,
  FT_JNB = 124,
  FT_DCD = 125,
  FT_QCD = 126,
  FT_TCW = 127,
  FT_QXP = 128,
  FT_QPT = 129,
  FT_SDR = 130,
  FT_PZF = 131,
  FT_EMF = 132,
  FT_OCI = 133,
  FT_ICC = 134,
  FT_PCB = 135,
  FT_TPF = 136,
  FT_GJD = 137,
  FT_VFB = 138,
  FT_SLDPRT = 139,
  FT_TAR = 140,
  FT_ISO = 141,
  FT_GHO = 142,
  FT_M2T = 143,
  FT_RAF = 144,
  FT_MCB = 145,
  FT_EPS = 146,
  FT_RIFF = 147,  // the matcher's RIFF container, refined by carving
  FT_CLASS = 148,
  FT_QT_UNBRANDED = 150,  // a QuickTime file found without a brand; filed as MOV
  FT_BYTES_ONLY = 151,    // not carved: the preview kind of content shown only as bytes
  FT_TXT = 161,
  FT_ICO = 162,
  FT_XML = 163,
  FT_RTF = 164,
  FT_H = 165,
  FT_C = 166,
  FT_CPP = 167,
  FT_JAVA = 168,
  FT_PHP = 169,
  FT_JS = 170,
  FT_CSS = 171,
  FT_WORD_GROUP = 172,
  FT_EXCEL_GROUP = 173,
  FT_PPT_GROUP = 174,
  FT_CAMERA_PHOTO = 175,
  FILE_TYPE_LAST = 176,
};

// Ids that are not carved file types: the video-scan records, the file-system structures found
// by content, and "no type".
enum : DWORD {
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
constexpr DWORD FILE_TYPE_SLOTS = FILE_TYPE_LAST + 1;

// What a type's row says beyond its names.
enum TypeTrait : DWORD {
  TT_CAPTION_KEY = 1,     // the caption is the language text of the key in place of an extension
  TT_TAIL_FILL = 2,       // a carved file without its end is cut where zero fill starts
  TT_INDX_BIG = 4,        // a file of an index-record hit is at least 512 KiB
  TT_INDX_SMALL = 8,      // ... at least 4 KiB
  TT_THUMB_PICTURE = 16,  // thumbnailed (and first previewed) as a picture
  TT_THUMB_TEXT = 32,     // its text is its thumbnail
  TT_TEXT_VIEW = 64,      // the preview window shows it in its text view
};

// The picture reader a type previews with; the views map it to their reader's format code.
enum PictureKind : BYTE { PK_NONE, PK_BMP, PK_GIF, PK_JPEG, PK_PNG, PK_ICO, PK_TIFF, PK_WMF, PK_PSD, PK_RAW };

struct TypeCatalogueRow {
  FileTypeId typeId;
  DWORD category;
  const char16_t* caption;  // the primary extension, or a language key (TT_CAPTION_KEY)
  const char16_t* extList;  // ";"-separated, shown in the type tree; null: the primary extension
  const char16_t* descriptionKey;
  DWORD carveCapMiB;  // how far a carved file of the type runs when nothing marks its end
  DWORD traits;       // TypeTrait bits
  PictureKind picture;
};

// A carved file whose format marks no end is cut at a size plausible for its type (a picture
// does not run on for a gigabyte); ids outside the catalogue get the largest cap.
constexpr DWORD CARVE_CAP_LARGEST_MIB = 1800;

// One row per registered type, in registration order (the order of the type tree and of the
// video type list).
inline constexpr TypeCatalogueRow TYPE_CATALOGUE[] = {
    {FT_DOC, CATEGORY_DOCUMENT, u"doc", u"doc;wps", u"TypeWordOrWpsDoc", 256,
     TT_INDX_BIG | TT_THUMB_TEXT | TT_TEXT_VIEW, PK_NONE},
    {FT_DOCX, CATEGORY_DOCUMENT, u"docx", nullptr, u"TypeWord2007Doc", 256,
     TT_INDX_SMALL | TT_THUMB_TEXT | TT_TEXT_VIEW, PK_NONE},
    {FT_XLSX, CATEGORY_DOCUMENT, u"xlsx", nullptr, u"TypeExcel2007Doc", 256,
     TT_INDX_SMALL | TT_THUMB_TEXT | TT_TEXT_VIEW, PK_NONE},
    {FT_CHM, CATEGORY_DOCUMENT, u"chm", nullptr, u"TypeCompiledHtml", 256, TT_INDX_SMALL, PK_NONE},
    {FT_PDF, CATEGORY_DOCUMENT, u"pdf", u"pdf;ai", u"TypePdfOrAiDoc", 512, TT_TAIL_FILL, PK_NONE},
    {FT_HLP, CATEGORY_DOCUMENT, u"hlp", nullptr, u"TypeWinHelp", 64, TT_INDX_SMALL, PK_NONE},
    {FT_PUB, CATEGORY_DOCUMENT, u"pub", nullptr, u"TypePublisherDoc", 256, 0, PK_NONE},
    {FT_MHT, CATEGORY_DOCUMENT, u"mht", nullptr, u"TypeWebArchive", 128, TT_TAIL_FILL, PK_NONE},
    {FT_PNG, CATEGORY_IMAGE, u"png", nullptr, u"TypePngImage", 64, TT_TAIL_FILL | TT_THUMB_PICTURE, PK_PNG},
    {FT_GIF, CATEGORY_IMAGE, u"gif", nullptr, u"TypeGifImage", 32, TT_TAIL_FILL | TT_THUMB_PICTURE, PK_GIF},
    {FT_JPG, CATEGORY_IMAGE, u"jpg", nullptr, u"TypeJpegImage", 64,
     TT_TAIL_FILL | TT_INDX_SMALL | TT_THUMB_PICTURE, PK_JPEG},
    {FT_PSD, CATEGORY_IMAGE, u"psd", nullptr, u"TypePsdFile", 1024, TT_THUMB_PICTURE, PK_PSD},
    {FT_BMP, CATEGORY_IMAGE, u"bmp", nullptr, u"TypeBmpImage", 256, TT_INDX_SMALL | TT_THUMB_PICTURE, PK_BMP},
    {FT_CR2, CATEGORY_IMAGE, u"cr2", nullptr, u"TypeCr2Photo", 128, TT_TAIL_FILL | TT_INDX_SMALL, PK_RAW},
    {FT_RAW, CATEGORY_IMAGE, u"raw", nullptr, u"TypePanasonicRaw", 128, TT_INDX_SMALL, PK_RAW},
    {FT_TIF, CATEGORY_IMAGE, u"tif", nullptr, u"TypeTiffImage", 512, 0, PK_TIFF},
    {FT_DNG, CATEGORY_IMAGE, u"dng", nullptr, u"TypeDngRaw", 256, TT_INDX_SMALL, PK_RAW},
    {FT_WAV, CATEGORY_AUDIO, u"wav", nullptr, u"TypeWaveSound", 1024, 0, PK_NONE},
    {FT_MP3, CATEGORY_AUDIO, u"mp3", nullptr, u"TypeMp3Sound", 256, 0, PK_NONE},
    {FT_OGG, CATEGORY_AUDIO, u"ogg", nullptr, u"TypeOggAudio", 512, 0, PK_NONE},
    {FT_APE, CATEGORY_AUDIO, u"ape", nullptr, u"TypeApeAudio", 1024, 0, PK_NONE},
    {FT_MID, CATEGORY_AUDIO, u"mid", nullptr, u"TypeMidiAudio", 16, 0, PK_NONE},
    {FT_RA, CATEGORY_AUDIO, u"ra", nullptr, u"TypeRealAudio", 256, 0, PK_NONE},
    {FT_WMA, CATEGORY_AUDIO, u"wma", nullptr, u"TypeWmaAudio", 512, 0, PK_NONE},
    {FT_7Z, CATEGORY_ZIPFILE, u"7z", nullptr, u"Type7zArchive", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_ZIP, CATEGORY_ZIPFILE, u"zip", nullptr, u"TypeZipArchive", CARVE_CAP_LARGEST_MIB,
     TT_INDX_SMALL | TT_TEXT_VIEW, PK_NONE},
    {FT_RAR, CATEGORY_ZIPFILE, u"rar", nullptr, u"TypeRarArchive", CARVE_CAP_LARGEST_MIB,
     TT_INDX_SMALL | TT_TEXT_VIEW, PK_NONE},
    {FT_JAR, CATEGORY_OTHER, u"jar", nullptr, u"TypeJavaFile", 256, 0, PK_NONE},
    {FT_FLV, CATEGORY_VIDEO, u"flv", u"flv;f4v", u"TypeFlvVideo", CARVE_CAP_LARGEST_MIB, TT_INDX_SMALL,
     PK_NONE},
    {FT_RAM, CATEGORY_AUDIO, u"TypeRamFile", nullptr, u"TypeRamFile", 1, 0, PK_NONE},
    {FT_RMVB, CATEGORY_VIDEO, u"rmvb", u"rmvb;rm", u"TypeRealVideo", CARVE_CAP_LARGEST_MIB, TT_INDX_SMALL,
     PK_NONE},
    {FT_MOV, CATEGORY_VIDEO, u"mov", nullptr, u"TypeMovVideo", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_3GP, CATEGORY_VIDEO, u"3gp", nullptr, u"Type3gpVideo", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_M4A, CATEGORY_AUDIO, u"m4a", u"m4a;m4r", u"TypeAppleAudio", 512, 0, PK_NONE},
    {FT_AMR, CATEGORY_AUDIO, u"amr", nullptr, u"TypeAmrAudio", 128, 0, PK_NONE},
    {FT_M4V, CATEGORY_VIDEO, u"m4v", nullptr, u"TypeM4vVideo", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_MP4, CATEGORY_VIDEO, u"mp4", nullptr, u"TypeMp4Video", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_AVI, CATEGORY_VIDEO, u"avi", nullptr, u"TypeAviVideo", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_EXE, CATEGORY_OTHER, u"exe", nullptr, u"TypeWinApp", 512, 0, PK_NONE},
    {FT_DWG, CATEGORY_IMAGE, u"dwg", nullptr, u"TypeAutoCadDrawing", 256, 0, PK_NONE},
    {FT_WMF, CATEGORY_IMAGE, u"wmf", nullptr, u"TypeWinMetafile", 32, TT_THUMB_PICTURE, PK_WMF},
    {FT_MDB, CATEGORY_OTHER, u"mdb", nullptr, u"TypeAccessMdb", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_ACCDB, CATEGORY_OTHER, u"accdb", nullptr, u"TypeAccessAccdb", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_HTML, CATEGORY_OTHER, u"html", nullptr, u"TypeHtmlFile", 16, TT_TAIL_FILL | TT_TEXT_VIEW, PK_NONE},
    {FT_DSW, CATEGORY_OTHER, u"dsw", nullptr, u"TypeVsProject", 1, TT_TEXT_VIEW, PK_NONE},
    {FT_SLN, CATEGORY_OTHER, u"sln", nullptr, u"TypeVsProject", 4, TT_TEXT_VIEW, PK_NONE},
    {FT_MPG, CATEGORY_VIDEO, u"mpg", u"mpg;mpeg;vob;m2v;h264", u"TypeMpgVideo", CARVE_CAP_LARGEST_MIB, 0,
     PK_NONE},
    {FT_AI, CATEGORY_IMAGE, u"ai", nullptr, u"TypeIllustratorFile", 512, 0, PK_NONE},
    {FT_CAB, CATEGORY_ZIPFILE, u"cab", nullptr, u"TypeCabArchive", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_ANI, CATEGORY_IMAGE, u"ani", nullptr, u"TypeAnimCursor", 8, TT_THUMB_PICTURE, PK_NONE},
    {FT_MKV, CATEGORY_VIDEO, u"mkv", u"mkv;webm;mka", u"TypeMkvVideo", CARVE_CAP_LARGEST_MIB, TT_INDX_SMALL,
     PK_NONE},
    {FT_XLS, CATEGORY_DOCUMENT, u"xls", u"xls;et", u"TypeExcelOrEtDoc", 256,
     TT_INDX_BIG | TT_THUMB_TEXT | TT_TEXT_VIEW, PK_NONE},
    {FT_MTS, CATEGORY_VIDEO, u"mts", u"mts;m2ts;m2t;ts;tp;mt2s", u"TypeMtsVideo", CARVE_CAP_LARGEST_MIB, 0,
     PK_NONE},
    {FT_PPTX, CATEGORY_DOCUMENT, u"pptx", nullptr, u"TypePpt2007Doc", 512,
     TT_INDX_SMALL | TT_THUMB_TEXT | TT_TEXT_VIEW, PK_NONE},
    {FT_PPT, CATEGORY_DOCUMENT, u"ppt", u"ppt;pps;dps", u"TypePptOrDpsDoc", 512, TT_INDX_BIG, PK_NONE},
    {FT_MPP, CATEGORY_DOCUMENT, u"mpp", nullptr, u"TypeProjectDoc", 256, 0, PK_NONE},
    {FT_NEF, CATEGORY_IMAGE, u"nef", nullptr, u"TypeNikonRaw", 128, TT_INDX_SMALL, PK_RAW},
    {FT_P65, CATEGORY_DOCUMENT, u"p65", nullptr, u"TypePageMakerDoc", 512, 0, PK_NONE},
    {FT_XPS, CATEGORY_DOCUMENT, u"xps", nullptr, u"TypeXpsDoc", 256, 0, PK_NONE},
    {FT_RPT, CATEGORY_DOCUMENT, u"rpt", nullptr, u"TypeCrystalReport", 128, 0, PK_NONE},
    {FT_VSD, CATEGORY_DOCUMENT, u"vsd", nullptr, u"TypeVisioDoc", 256, 0, PK_NONE},
    {FT_ONE, CATEGORY_DOCUMENT, u"one", nullptr, u"TypeOneNoteDoc", 512, 0, PK_NONE},
    {FT_PEF, CATEGORY_IMAGE, u"pef", nullptr, u"TypePentaxRaw", 128, TT_INDX_SMALL, PK_RAW},
    {FT_CRW, CATEGORY_IMAGE, u"crw", nullptr, u"TypeCanonCrwRaw", 128, 0, PK_RAW},
    {FT_X3F, CATEGORY_IMAGE, u"x3f", nullptr, u"TypeX3fRaw", 128, 0, PK_RAW},
    {FT_SR2, CATEGORY_IMAGE, u"sr2", nullptr, u"TypeSonySr2Raw", 128, TT_INDX_SMALL, PK_RAW},
    {FT_MEF, CATEGORY_IMAGE, u"mef", nullptr, u"TypeMamiyaMefRaw", 128, TT_INDX_SMALL, PK_RAW},
    {FT_ARW, CATEGORY_IMAGE, u"arw", nullptr, u"TypeSonyRaw", 128, 0, PK_RAW},
    {FT_ORF, CATEGORY_IMAGE, u"orf", nullptr, u"TypeOlympusRaw", 128, TT_INDX_SMALL, PK_RAW},
    {FT_AU, CATEGORY_AUDIO, u"au", nullptr, u"TypeSunAudio", 1024, 0, PK_NONE},
    {FT_AIF, CATEGORY_AUDIO, u"aif", u"aif;afc;aiff", u"TypeAifAudio", 1024, 0, PK_NONE},
    {FT_MMF, CATEGORY_AUDIO, u"mmf", nullptr, u"TypeMmfAudio", 16, 0, PK_NONE},
    {FT_WMV, CATEGORY_VIDEO, u"wmv", u"wmv;asf", u"TypeWmvVideo", CARVE_CAP_LARGEST_MIB, TT_INDX_SMALL,
     PK_NONE},
    {FT_3G2, CATEGORY_VIDEO, u"3g2", nullptr, u"Type3g2Video", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_WRF, CATEGORY_VIDEO, u"wrf", nullptr, u"TypeWebExRecording", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_SWI, CATEGORY_VIDEO, u"swi", nullptr, u"TypeSwishFile", 512, 0, PK_NONE},
    {FT_FLA, CATEGORY_VIDEO, u"fla", nullptr, u"TypeFlashFile", 512, 0, PK_NONE},
    {FT_WTV, CATEGORY_VIDEO, u"wtv", nullptr, u"TypeWtvVideo", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_MXF, CATEGORY_VIDEO, u"mxf", nullptr, u"TypeMxfVideo", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_ABR, CATEGORY_IMAGE, u"abr", nullptr, u"TypePsBrushes", 256, 0, PK_NONE},
    {FT_MAX, CATEGORY_IMAGE, u"max", nullptr, u"TypePaperPort", 256, 0, PK_NONE},
    {FT_CDR, CATEGORY_IMAGE, u"cdr", nullptr, u"TypeCorelDraw", 256, TT_INDX_SMALL, PK_NONE},
    {FT_DXF, CATEGORY_IMAGE, u"dxf", nullptr, u"TypeDxfDrawing", 512, 0, PK_NONE},
    {FT_MB, CATEGORY_IMAGE, u"mb", nullptr, u"TypeMaya3d", 1024, 0, PK_NONE},
    {FT_PSP, CATEGORY_IMAGE, u"psp", nullptr, u"TypePaintShop", 256, 0, PK_NONE},
    {FT_DGN, CATEGORY_IMAGE, u"dgn", nullptr, u"TypeMicroStation", 256, 0, PK_NONE},
    {FT_EXB, CATEGORY_IMAGE, u"exb", nullptr, u"TypeCaxaDrawing", 256, 0, PK_NONE},
    {FT_JNB, CATEGORY_IMAGE, u"jnb", nullptr, u"TypeSigmaPlot", 256, 0, PK_NONE},
    {FT_DCD, CATEGORY_IMAGE, u"dcd", nullptr, u"TypeDesignCad", 256, 0, PK_NONE},
    {FT_QCD, CATEGORY_IMAGE, u"qcd", nullptr, u"TypeQuickCad", 256, 0, PK_NONE},
    {FT_TCW, CATEGORY_IMAGE, u"tcw", nullptr, u"TypeTurboCad", 256, 0, PK_NONE},
    {FT_QXP, CATEGORY_IMAGE, u"qxp", nullptr, u"TypeQuarkProject", 512, 0, PK_NONE},
    {FT_QPT, CATEGORY_IMAGE, u"qpt", nullptr, u"TypeQuarkTemplate", 512, 0, PK_NONE},
    {FT_SDR, CATEGORY_IMAGE, u"sdr", u"sdr;sdt", u"TypeSmartDraw", 256, 0, PK_NONE},
    {FT_PZF, CATEGORY_IMAGE, u"pzf", nullptr, u"TypePrismFile", 256, 0, PK_NONE},
    {FT_EMF, CATEGORY_IMAGE, u"emf", nullptr, u"TypeEnhMetafile", 32, TT_THUMB_PICTURE, PK_WMF},
    {FT_OCI, CATEGORY_IMAGE, u"oci", nullptr, u"TypeOpenCanvas", 256, 0, PK_NONE},
    {FT_ICC, CATEGORY_IMAGE, u"icc", nullptr, u"TypeColorProfile", 16, 0, PK_NONE},
    {FT_PCB, CATEGORY_IMAGE, u"pcb", nullptr, u"TypeProtelPcb", 256, 0, PK_NONE},
    {FT_TPF, CATEGORY_IMAGE, u"tpf", nullptr, u"TypeMengtaiLayout", 256, 0, PK_NONE},
    {FT_GJD, CATEGORY_IMAGE, u"gjd", nullptr, u"TypeGjdFile", 256, 0, PK_NONE},
    {FT_VFB, CATEGORY_IMAGE, u"vfb", nullptr, u"TypeFontLab", 64, 0, PK_NONE},
    {FT_SLDPRT, CATEGORY_IMAGE, u"sldprt", nullptr, u"TypeSolidWorks", 256, 0, PK_NONE},
    {FT_TAR, CATEGORY_ZIPFILE, u"tar", nullptr, u"TypeTarArchive", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_ISO, CATEGORY_ZIPFILE, u"iso", nullptr, u"TypeIsoImage", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_GHO, CATEGORY_ZIPFILE, u"gho", nullptr, u"TypeGhostImage", CARVE_CAP_LARGEST_MIB, 0, PK_NONE},
    {FT_M2T, CATEGORY_VIDEO, u"m2t", u"m2t;m2ts;m2t;ts;tp;mt2s", u"TypeM2tVideo", CARVE_CAP_LARGEST_MIB, 0,
     PK_NONE},
    {FT_RAF, CATEGORY_IMAGE, u"raf", nullptr, u"TypeFujiPhoto", 128, 0, PK_RAW},
    {FT_MCB, CATEGORY_OTHER, u"mcb", nullptr, u"TypeMidasFile", 256, 0, PK_NONE},
    {FT_EPS, CATEGORY_IMAGE, u"eps", nullptr, u"TypeEpsImage", 512, TT_INDX_SMALL, PK_NONE},
    {FT_CLASS, CATEGORY_OTHER, u"class", nullptr, u"TypeJavaClass", 16, 0, PK_NONE},
    {FT_TXT, CATEGORY_DOCUMENT, u"txt", nullptr, u"TypeTextFile", 16, TT_TAIL_FILL | TT_TEXT_VIEW, PK_NONE},
    {FT_ICO, CATEGORY_IMAGE, u"ico", nullptr, u"TypeIconImage", 4, TT_THUMB_PICTURE, PK_ICO},
    {FT_XML, CATEGORY_OTHER, u"xml", nullptr, u"TypeXmlFile", 64, TT_TEXT_VIEW, PK_NONE},
    {FT_RTF, CATEGORY_DOCUMENT, u"rtf", nullptr, u"TypeRtfDoc", 128, 0, PK_NONE},
    {FT_H, CATEGORY_DOCUMENT, u"h", nullptr, u"TypeCHeader", 8, TT_TAIL_FILL | TT_TEXT_VIEW, PK_NONE},
    {FT_C, CATEGORY_DOCUMENT, u"c", nullptr, u"TypeCSource", 8, TT_TAIL_FILL | TT_TEXT_VIEW, PK_NONE},
    {FT_CPP, CATEGORY_DOCUMENT, u"cpp", nullptr, u"TypeCppSource", 8, TT_TAIL_FILL | TT_TEXT_VIEW, PK_NONE},
    {FT_JAVA, CATEGORY_DOCUMENT, u"java", nullptr, u"TypeJavaSource", 8, TT_TAIL_FILL | TT_TEXT_VIEW,
     PK_NONE},
    {FT_PHP, CATEGORY_DOCUMENT, u"php", nullptr, u"TypePhpSource", 8, TT_TAIL_FILL | TT_TEXT_VIEW, PK_NONE},
    {FT_JS, CATEGORY_OTHER, u"js", nullptr, u"TypeJsScript", 16, TT_TAIL_FILL | TT_TEXT_VIEW, PK_NONE},
    {FT_CSS, CATEGORY_OTHER, u"css", nullptr, u"TypeCssStyleSheet", 16, TT_TAIL_FILL | TT_TEXT_VIEW, PK_NONE},
    {FT_WORD_GROUP, CATEGORY_DOCUMENT, u"WordDoc", u"doc;wps", u"TypeWordOrWpsDoc", 256, TT_CAPTION_KEY,
     PK_NONE},
    {FT_EXCEL_GROUP, CATEGORY_DOCUMENT, u"ExcelDoc", u"xls;et", u"TypeExcelOrEtDoc", 256, TT_CAPTION_KEY,
     PK_NONE},
    {FT_PPT_GROUP, CATEGORY_DOCUMENT, u"PptDoc", u"ppt;pps;dps", u"TypePptOrDpsDoc", 512, TT_CAPTION_KEY,
     PK_NONE},
    {FT_CAMERA_PHOTO, CATEGORY_IMAGE, u"TypeCameraPhotos", nullptr, u"Photo", 128, TT_CAPTION_KEY, PK_NONE},
};

namespace catalogue_detail {
constexpr uint8_t kNoRow = 0xFF;
constexpr std::array<uint8_t, FILE_TYPE_SLOTS> BuildRowIndex() {
  std::array<uint8_t, FILE_TYPE_SLOTS> index{};
  for (auto& i : index) i = kNoRow;
  for (size_t r = 0; r < std::size(TYPE_CATALOGUE); ++r) index[TYPE_CATALOGUE[r].typeId] = uint8_t(r);
  return index;
}
inline constexpr std::array<uint8_t, FILE_TYPE_SLOTS> kRowIndex = BuildRowIndex();
constexpr bool RowsAreUnique() {
  size_t used = 0;
  for (uint8_t i : kRowIndex) used += i != kNoRow;
  return used == std::size(TYPE_CATALOGUE);
}
static_assert(std::size(TYPE_CATALOGUE) < kNoRow);
static_assert(RowsAreUnique(), "a type has two catalogue rows");
}  // namespace catalogue_detail

// The row of a type, or null for an id without one.
constexpr const TypeCatalogueRow* CatalogueRowOf(DWORD typeId) {
  if (typeId >= FILE_TYPE_SLOTS) return nullptr;
  const uint8_t i = catalogue_detail::kRowIndex[typeId];
  return i == catalogue_detail::kNoRow ? nullptr : &TYPE_CATALOGUE[i];
}

constexpr bool TypeHasTrait(DWORD typeId, DWORD trait) {
  const TypeCatalogueRow* row = CatalogueRowOf(typeId);
  return row && (row->traits & trait) != 0;
}
