/*
 * Builds the ordered format table that the matcher and the carving share, and answers which
 * validator belongs to a type id. Each row pairs a type with the first bytes its test accepts, a
 * signature test on the sector, and an end rule. Tests get the sector number and a
 * SignatureMatchState; the exFAT rows use that state to remember the last directory sector across
 * calls. Compile-time checks hold the table to its rules: each typed row has an end rule shared by
 * every row of its type, rows without a test come last, and signature rows fit the matcher's
 * limit. A 256-entry index built at compile time serves ValidatorOfType.
 */
#include "scan/formattable.h"

#include <array>
#include <cstring>

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parseexfat.h"
#include "scan/carvevalidators.h"
#include "scan/containervalidators.h"
#include "scan/endmarkvalidators.h"
#include "scan/mtsscan.h"
#include "scan/picturevalidators.h"
#include "scan/quicktime.h"
#include "scan/videoatoms.h"
#include "sources/typecatalogue.h"

namespace {

// Compares exactly n bytes, not up to a NUL, so patterns with embedded zeros such as
// "MSCF\0\0\0\0" with n = 8 compare all eight bytes.
inline bool At(const BYTE* s, size_t off, const char* bytes, size_t n) {
  return std::memcmp(s + off, bytes, n) == 0;
}

// Reads the major brand, which follows "ftyp" at offset 8. The "3gp" prefix is three bytes, so
// "3gp4" and "3gp5" both give FT_3GP. "mp42" gives FT_MP4, and "qt  " or an unlisted brand falls
// through to FT_MOV.
int QtBrand(const BYTE* s) {
  if (At(s, 8, "M4A ", 4)) return FT_M4A;
  if (At(s, 8, "3gp", 3)) return FT_3GP;
  if (At(s, 8, "M4V ", 4)) return FT_M4V;
  // MP4 brands; QuickTime ("qt  ") and unknown brands stay MOV.
  static const char* const kMp4[] = {"isom", "mmp4", "mp41", "mp42", "avc1", "iso2",
                                     "iso3", "iso4", "iso5", "iso6", "dash"};
  for (const char* b : kMp4)
    if (At(s, 8, b, 4)) return FT_MP4;
  return FT_MOV;
}

// Skips leading CR and LF bytes, then looks for one of the listed starts at the first other byte.
// For example, "\r\n<html" gives k = 2 and matches "<html". Only the spellings listed match, so
// "<Html" fails.
bool Html(const BYTE* s) {
  size_t k = 0;
  while (k < 11 && (s[k] == 0x0D || s[k] == 0x0A)) ++k;
  // k reaches 11 only when bytes 0 to 10 are all line breaks, so no start is looked for past byte
  // 10.
  if (k > 10) return false;
  static const char* const kStarts[] = {"<html", "<HTML", "<!doctyp",  "<!DOCTYP",
                                        "<!--",  "<?xml", "<xs:schema"};
  for (const char* t : kStarts)
    if (At(s, k, t, std::strlen(t))) return true;
  return false;
}

// The byte after FF D8 FF must be one of these marker codes; any other code rejects the sector as
// a JPEG start.
bool JpegMarker(BYTE m) {
  switch (m) {
    case 0xDB:
    case 0xE0:
    case 0xE1:
    case 0xEB:
    case 0xEE:
    case 0xFE:
    case 0xC4:
    case 0xE9:
      return true;
    default:
      return false;
  }
}

// The literal's size minus its terminator gives the count, so FIRST("I" "M") lists two alternative
// first bytes, 'I' and 'M', and FIRST("\x00") lists the single byte zero.
#define FIRST(bytes) bytes, sizeof(bytes) - 1
// For tests that look past byte 0 or accept any first byte, so the matcher cannot narrow them by
// the sector's first byte.
#define ANY_FIRST nullptr, 0
// Leaves only type and end rule: the row has no test and is reached only when another row's hit is
// refined to its type.
#define NO_SIGNATURE nullptr, 0, nullptr
// A test that gives the row's type when the condition on the sector s holds.
#define MATCH_IF(cond) \
  [](const BYTE* s, UINT64, SignatureMatchState&) { return (cond) ? SIG_ROW_TYPE : SIG_NO_MATCH; }
// A test that ends the search with no type when the condition holds.
#define STOP_IF(cond) \
  [](const BYTE* s, UINT64, SignatureMatchState&) { return (cond) ? SIG_STOP : SIG_NO_MATCH; }

// clang-format off
constexpr FormatRow kRows[] = {
    // Empty and filler sectors end the search.
    {FILE_TYPE_NONE, FIRST("\x00"), STOP_IF(Le32(s) == 0), NO_END_RULE},
    {FILE_TYPE_NONE, FIRST("\x7F"), STOP_IF(At(s, 0, "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F", 8)), NO_END_RULE},
    {FT_DOC, FIRST("\xD0"), MATCH_IF(At(s, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)),
     ValidCompoundCandidate},
    {FT_MDB, ANY_FIRST, MATCH_IF(At(s, 4, "Standard J", 10)), NO_END_RULE},
    {FT_ACCDB, FIRST("\x00"), MATCH_IF(At(s, 0, "\x00\x01\x00\x00", 4) && At(s, 4, "Standard ACE DB", 15)),
     NO_END_RULE},
    {FT_CHM, FIRST("I"), MATCH_IF(At(s, 0, "ITSF", 4) && s[8] == 60), ValidChm},
    {FT_PDF, FIRST("%"), MATCH_IF(At(s, 0, "%PDF-1.", 7)), ValidPdfFile},
    {FT_HLP, FIRST("\x3F" "L"), MATCH_IF(At(s, 0, "\x3F\x5F\x03\x00", 4) || At(s, 0, "\x4C\x4E\x02\x00", 4)),
     ValidHlp},
    {FT_PUB, FIRST("\x01"), MATCH_IF(At(s, 0, "\x01\xC3\x5B\x50", 4)), NO_END_RULE},
    {FT_MHT, FIRST("\xEF" "M" "F"),
     MATCH_IF(At(s, 0, "\xEF\xBB\xBF\x4DIME-", 8) || At(s, 0, "MIME-Ver", 8) || At(s, 0, "From:", 5)),
     NO_END_RULE},
    {FT_PNG, FIRST("\x89"), MATCH_IF(At(s, 0, "\x89PNG\x0D\x0A\x1A\x0A", 8)), ValidPngFile},
    {FT_GIF, FIRST("G"), MATCH_IF(At(s, 0, "GIF8", 4) && (s[4] == '7' || s[4] == '9') && s[5] == 'a'),
     ValidGifFile},
    {FT_MKV, FIRST("\x1A"), MATCH_IF(At(s, 0, "\x1A\x45\xDF\xA3", 4)), ValidMatroska},
    {FT_CAB, FIRST("M"), MATCH_IF(At(s, 0, "MSCF\0\0\0\0", 8)), ValidCabFile},
    {FT_CAB, FIRST("I"), MATCH_IF(At(s, 0, "ISc(", 4)), ValidCabFile},
    {FT_MCB, FIRST("M"), MATCH_IF(At(s, 0, "MCVL", 4)), NO_END_RULE},
    {FT_RTF, ANY_FIRST, MATCH_IF(At(s, 3, "{\\rtf1", 6) || At(s, 0, "{\\rtf1", 6)), NO_END_RULE},
    {FT_JPG, FIRST("\xFF"), MATCH_IF(At(s, 0, "\xFF\xD8\xFF", 3) && JpegMarker(s[3])), ValidJpgCandidate},
    {FT_MTS, FIRST("\x00" "\x01"), MATCH_IF((s[0] == 0 || s[0] == 1) && At(s, 4, "\x47\x40\x00\x10", 4)),
     NO_END_RULE},
    {FT_M2T, FIRST("\x47"), MATCH_IF(At(s, 0, "\x47\x48\x10\x11", 4) && s[4] == 0 && s[5] == 0 && s[6] == 1),
     NO_END_RULE},
    {FT_PSD, FIRST("8"), MATCH_IF(At(s, 0, "8BPS\x00\x01\x00\x00", 8)), NO_END_RULE},
    {FT_BMP, FIRST("B"),
     MATCH_IF(At(s, 0, "BM", 2) && s[7] == 0 && s[9] == 0 && s[15] == 0 &&
              (s[14] == 12 || s[14] == 40 || s[14] == 108 || s[14] == 124)),
     ValidBmp},
    {FT_TIF, FIRST("I" "M"),
     MATCH_IF(At(s, 0, "\x49\x49\x2A\x00", 4) || At(s, 0, "\x4D\x4D\x00\x2A", 4) || At(s, 0, "IIRO", 4) ||
              At(s, 0, "\x49\x49\x55\x00", 4)),
     ValidTiffFile},
    {FT_MP3, FIRST("I"), MATCH_IF(At(s, 0, "ID3", 3) && s[3] >= 2 && s[3] <= 4), ValidMp3File},
    {FT_MID, FIRST("M"), MATCH_IF(At(s, 0, "MThd", 4)), ValidMidiFile},
    {FT_WMV, FIRST("\x30"), MATCH_IF(At(s, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)), ValidAsf},
    // MPEG audio frame headers without a tag: an MP3 stream.
    {FT_MP3, FIRST("\xFF"), MATCH_IF(At(s, 0, "\xFF\xFA\x90\x40", 4) || At(s, 0, "\xFF\xE3\x20\xC0", 4)),
     ValidMp3File},
    {FT_OGG, FIRST("O"), MATCH_IF(At(s, 0, "OggS", 4)), ValidOggFile},
    {FT_APE, FIRST("M"), MATCH_IF(At(s, 0, "MAC ", 4)), NO_END_RULE},
    {FT_7Z, FIRST("7"), MATCH_IF(At(s, 0, "\x37\x7A\xBC\xAF\x27", 5)), Valid7zFile},
    {FT_ZIP, FIRST("P"), MATCH_IF(At(s, 0, "PK\x03\x04", 4)), ValidZipCandidate},
    {FT_RAR, FIRST("R"), MATCH_IF(At(s, 0, "Rar!\x1A\x07\x00", 7)), ValidRar},
    {FT_JAR, FIRST("_"), MATCH_IF(At(s, 0, "\x5F\x27\xA8\x89", 4)), NO_END_RULE},
    {FT_FLV, FIRST("F"), MATCH_IF(At(s, 0, "FLV\x01", 4)), ValidFlv},
    {FT_RAM, FIRST("."), MATCH_IF(At(s, 0, ".ra\xFD", 4)), NO_END_RULE},
    {FT_RMVB, FIRST("."), MATCH_IF(At(s, 0, ".RMF", 4)), ValidRealMedia},
    {FT_RIFF, FIRST("R"), MATCH_IF(At(s, 0, "RIFF", 4)), ValidRiff},
    // The brand names the type; QuickTime and unknown brands stay MOV.
    {FT_MOV, ANY_FIRST,
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       // QtBrand returns a concrete type id, the "more exact type of the same family" the header
       // allows, so even an unknown brand answers FT_MOV rather than SIG_ROW_TYPE.
       return At(s, 4, "ftyp", 4) ? QtBrand(s) : SIG_NO_MATCH;
     },
     ValidQtFile},
    {FT_MPG, FIRST("\x00"),
     MATCH_IF(At(s, 0, "\x00\x00\x01\xBA", 4) &&
              (At(s, 4, "\x21\x00\x01\x00", 4) || At(s, 4, "\x44\x00\x04\x00", 4))),
     ValidMpegPsFile},
    {FT_EXE, FIRST("M"), MATCH_IF(At(s, 0, "MZ", 2) && s[3] <= 2 && s[5] <= 2), NO_END_RULE},
    {FT_DWG, FIRST("A"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       // Requires "AC10", a two-character version at bytes 4 and 5, and zeros at bytes 6 and 7.
       // For example, "AC1015" followed by two zeros matches, while "AC1016" fails the version
       // list.
       if (!At(s, 0, "AC10", 4) || s[6] != 0 || s[7] != 0) return SIG_NO_MATCH;
       static const char* const kVersions[] = {"18", "15", "14", "13", "09", "12", "21", "24", "27"};
       for (const char* v : kVersions)
         if (At(s, 4, v, 2)) return SIG_ROW_TYPE;
       return SIG_NO_MATCH;
     },
     ValidDwgFile},
    {FT_EPS, FIRST("\xC5"), MATCH_IF(At(s, 0, "\xC5\xD0\xD3\xC6", 4) && Le32(s + 4) == 32), ValidEps},
    {FT_DSW, FIRST("M"), MATCH_IF(At(s, 0, "Micr", 4) && At(s, 28, "orks", 4)), NO_END_RULE},
    {FT_SLN, FIRST("M"), MATCH_IF(At(s, 0, "Micr", 4) && At(s, 24, "Solu", 4)), NO_END_RULE},
    {FT_SLN, FIRST("\xEF"), MATCH_IF(At(s, 0, "\xEF\xBB\xBF\x0D", 4) && At(s, 28, " Sol", 4)), NO_END_RULE},
    {FT_XML, FIRST("<"), MATCH_IF(At(s, 0, "<Ui xmln", 8)), NO_END_RULE},
    {FT_HTML, FIRST("<"), MATCH_IF(At(s, 0, "<?xm", 4)), NO_END_RULE},
    {FT_HTML, FIRST("<" "\xFF" "\xEF"),
     MATCH_IF(At(s, 0, "<HEAD>", 6) || At(s, 0, "<script", 7) || At(s, 0, "\xFF\xFE\x3C\x00", 4) ||
              At(s, 0, "\xEF\xBB\xBF\x3C", 4)),
     NO_END_RULE},
    {FT_CLASS, FIRST("\xCA"), MATCH_IF(At(s, 0, "\xCA\xFE\xBA\xBE", 4)), NO_END_RULE},
    {KEY_FAT32_FAT_TABLE, ANY_FIRST, MATCH_IF(IsFat32TableStart(s)), ValidFat32},
    {KEY_EXFAT_DIR_ENTRY, FIRST("\x83" "\x03"),
     [](const BYTE* s, UINT64 n, SignatureMatchState& st) {
       // Besides the 0x83 or 0x03 first byte, the entries at 32 and 64 must have these types. The
       // sector number is recorded so that the next sector, if it holds entry sets, counts as part
       // of the same run.
       if (s[32] != 0x81 || s[64] != 0x82 || !IsExfatRootDirSector(s)) return SIG_NO_MATCH;
       st.lastExfatDirSector = n;
       return SIG_ROW_TYPE;
     },
     ValidExfatEntries},
    // A run of directory sectors gives one hit, at its first sector.
    {KEY_EXFAT_DIR_ENTRY, FIRST("\x85" "\xC0" "\xC1" "\x05" "\x40" "\x41" "\x83" "\x03"),
     [](const BYTE* s, UINT64 n, SignatureMatchState& st) {
       // Sectors failing the entry check leave the recorded sector unchanged, so a gap in the run
       // makes the next matching sector a new hit.
       if (!CheckExfatEntrySets(s, 0)) return SIG_NO_MATCH;
       // ~0 marks that no directory sector has been seen yet. Suppose hits at 1000 and 1001: 1000
       // gives the row type, 1001 equals 1000 + 1 and stops. Because the record moves on each
       // time, 1002 stops too.
       bool continues = st.lastExfatDirSector != ~UINT64(0) && n == st.lastExfatDirSector + 1;
       st.lastExfatDirSector = n;
       // SIG_STOP ends the search for this sector, so the later HTML row is not tried on a
       // continuing directory sector.
       return continues ? SIG_STOP : SIG_ROW_TYPE;
     },
     ValidExfatEntries},
    {FT_HTML, FIRST("\x0D" "\x0A" "<"), MATCH_IF(Html(s)), NO_END_RULE},

    // Types found by refining another row's hit: the zip members name an Office or CorelDRAW file,
    // the brand a QuickTime file; and the video scan's own records.
    {FT_DOCX, NO_SIGNATURE, ValidZipCandidate},
    {FT_XLSX, NO_SIGNATURE, ValidZipCandidate},
    {FT_PPTX, NO_SIGNATURE, ValidZipCandidate},
    {FT_CDR, NO_SIGNATURE, ValidZipCandidate},
    {FT_3GP, NO_SIGNATURE, ValidQtFile},
    {FT_M4A, NO_SIGNATURE, ValidQtFile},
    {FT_M4V, NO_SIGNATURE, ValidQtFile},
    {FT_MP4, NO_SIGNATURE, ValidQtFile},
    {FT_QT_UNBRANDED, NO_SIGNATURE, ValidQtFile},
    {VIDEO_MOOV, NO_SIGNATURE, ValidMoov},
    {VIDEO_MDAT, NO_SIGNATURE, ValidQtFile},
    {VIDEO_SAMPLE_SIZE, NO_SIGNATURE, ValidSampleSize},
    {VIDEO_MTS, NO_SIGNATURE, ValidMtsFragment},
};
// clang-format on

#undef STOP_IF
#undef MATCH_IF
#undef NO_SIGNATURE
#undef ANY_FIRST
#undef FIRST

// Typed rows must stay below kTypeIds, which also sizes the validator index.
constexpr size_t kRowCount = std::size(kRows);
constexpr DWORD kTypeIds = 256;

// Every row that can give a type knows how that type's file ends: a validator, or the mark that the
// format has none. Rows of one type agree on it.
constexpr bool EveryTypeHasAnEndRule() {
  // Compares every row with every other at compile time, so a table edit that breaks the rule
  // fails the build.
  for (const FormatRow& row : kRows) {
    // Rows that only stop never give a type, so their end rule is not checked.
    if (row.type == FILE_TYPE_NONE) continue;
    // kUnset means the row named neither a validator nor NO_END_RULE. An id of 256 or more would
    // fall outside the index.
    if (row.type >= kTypeIds || row.end.kind == FormatEnd::kUnset) return false;
    for (const FormatRow& other : kRows) {
      if (other.type != row.type) continue;
      // All rows of one type must agree on the end rule, so the index holds the same validator
      // whichever row writes it last.
      if (other.end.kind != row.end.kind) return false;
      if (row.end.kind == FormatEnd::kValidator && other.end.validator != row.end.validator) return false;
    }
  }
  return true;
}
static_assert(EveryTypeHasAnEndRule(), "a type with a signature lacks its validator or its NO_END_RULE mark");

// The matcher takes the leading tested rows as its signature rows, so a tested row placed after a
// test-less one would never be tried.
constexpr bool SignatureRowsComeFirst() {
  bool refinedSeen = false;
  for (const FormatRow& row : kRows) {
    if (!row.test) refinedSeen = true;
    if (row.test && refinedSeen) return false;
  }
  return true;
}
static_assert(SignatureRowsComeFirst());

// Counts the leading rows that have a test; SignatureRowsComeFirst makes this every tested row.
constexpr size_t SignatureRowCount() {
  size_t n = 0;
  while (n < kRowCount && kRows[n].test) ++n;
  return n;
}
static_assert(SignatureRowCount() <= SIGNATURE_ROWS_MAX);

// Each id in QT_FILE_TYPES needs at least one row validated by ValidQtFile, whether it has a
// signature or not.
constexpr bool CoversQuickTimeTypes() {
  for (DWORD type : QT_FILE_TYPES) {
    bool found = false;
    for (const FormatRow& row : kRows)
      found = found ||
              (row.type == type && row.end.kind == FormatEnd::kValidator && row.end.validator == ValidQtFile);
    if (!found) return false;
  }
  return true;
}
static_assert(CoversQuickTimeTypes(), "every QuickTime type is validated as one");

// Entries for NO_END_RULE types, and for ids with no row, stay null.
constexpr std::array<ValidatorFn, kTypeIds> BuildValidatorIndex() {
  std::array<ValidatorFn, kTypeIds> index{};
  for (const FormatRow& row : kRows)
    if (row.type < kTypeIds) index[row.type] = row.end.validator;
  return index;
}
constexpr std::array<ValidatorFn, kTypeIds> kValidatorOf = BuildValidatorIndex();

}  // namespace

const FormatRow* const FORMAT_ROWS = kRows;
const size_t FORMAT_ROW_COUNT = kRowCount;

// Null answers both an id of 256 or more and a type whose row says NO_END_RULE.
ValidatorFn ValidatorOfType(DWORD type) { return type < kTypeIds ? kValidatorOf[type] : nullptr; }
