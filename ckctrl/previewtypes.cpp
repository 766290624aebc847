/*
 * Answers type questions through the catalogue's traits and turns preview bytes into text.
 * DecodeTextPreview tries a byte-order mark first, then a mark-less UTF-16 guess, then UTF-8
 * validity, and falls back to Windows-1252. Each decoder stops at the first zero unit.
 */
#include "ckctrl/previewtypes.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/pathutil.h"
#include "sources/typecatalogue.h"
#include "ui/picture.h"

namespace {

// The picture reader of each catalogue picture kind, by PictureKind.
constexpr int kPictureFormats[] = {PICTURE_UNKNOWN, PICTURE_BMP,  PICTURE_GIF, PICTURE_JPEG, PICTURE_PNG,
                                   PICTURE_ICO,     PICTURE_TIFF, PICTURE_WMF, PICTURE_PSD,  PICTURE_RAW};
// FileTypeToCxImageType indexes this table by row->picture, so it needs one entry for every
// PictureKind up to PK_RAW.
static_assert(std::size(kPictureFormats) == PK_RAW + 1);

// Windows-1252's 0x80-0x9F; the five unassigned bytes keep their value.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Accepts only one- to three-byte sequences (leads 0x00-0x7F, 0xC0-0xDF, 0xE0-0xEF). A lead of
// 0xF0 or above, or a continuation byte found where a lead should be, gives false.
bool IsUtf8(const BYTE* b, size_t n) {
  for (size_t i = 0; i < n;) {
    const BYTE c = b[i];
    size_t extra = 0;
    if (c < 0x80)
      extra = 0;
    else if (c >= 0xC0 && c <= 0xDF)
      extra = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      extra = 2;
    else
      return false;
    // n - i - 1 is the number of bytes after the lead. With n=5, i=4 and lead 0xE2 needing 2, none
    // are left, so the sequence is accepted as cut.
    if (extra > n - i - 1) return true;  // cut by the end: still UTF-8
    for (size_t k = 1; k <= extra; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

CString Utf16Text(const BYTE* b, size_t n, bool bigEndian) {
  std::u16string text;
  for (size_t i = 0; i + 1 < n; i += 2) {
    // Pairs are read two at a time and an odd last byte is ignored. Little-endian 41 00 gives
    // 0x0041.
    const char16_t u = bigEndian ? char16_t(b[i] << 8 | b[i + 1]) : char16_t(b[i] | b[i + 1] << 8);
    if (u == 0) break;
    text.push_back(u);
  }
  return CString(std::move(text));
}

CString Utf8Text(const BYTE* b, size_t n) {
  // Decoding stops at the first zero byte, or covers all n bytes when there is none.
  const size_t end = std::find(b, b + n, BYTE(0)) - b;
  return CString::FromUtf8(std::string_view(reinterpret_cast<const char*>(b), end));
}

// UTF-16 without a byte-order mark: text in the Latin range has a zero in every other byte.
// Returns 1 little-endian, 2 big-endian, 0 neither.
int GuessUtf16(const BYTE* b, size_t n) {
  // Looks at no more than 4096 bytes, rounded down to even so that each pair is whole. With
  // n=4097, look is 4096. With n=15, look is 14, which is below 16, so the answer is 0.
  const size_t look = std::min<size_t>(n, 4096) & ~size_t(1);
  if (look < 16) return 0;  // too little to tell
  size_t evenZero = 0, oddZero = 0;
  for (size_t i = 0; i < look; i += 2) evenZero += b[i] == 0, oddZero += b[i + 1] == 0;
  const size_t units = look / 2;
  // Little-endian Latin text has its zeros in the odd bytes. With look=100 and units=50, a result
  // of 1 needs oddZero of at least 20 and evenZero of at most 4.
  if (oddZero * 10 >= units * 4 && evenZero * 10 < units) return 1;
  if (evenZero * 10 >= units * 4 && oddZero * 10 < units) return 2;
  return 0;
}

}  // namespace

bool IsThumbPictureType(DWORD typeId) { return TypeHasTrait(typeId, TT_THUMB_PICTURE); }
bool IsThumbDocumentType(DWORD typeId) { return TypeHasTrait(typeId, TT_THUMB_TEXT); }
bool IsTextPreviewType(DWORD typeId) { return TypeHasTrait(typeId, TT_TEXT_VIEW); }

// The name's extension is taken lower-cased and matched exactly against the list. A name with no
// extension gives false.
bool IsTextPreviewExt(const char16_t* fileName) {
  static const char16_t* const kExts[] = {u"txt", u"h",   u"c",    u"cpp", u"cc",   u"cxx",
                                          u"php", u"xml", u"wxml", u"htm", u"html", u"lua",
                                          u"js",  u"css", u"inf",  u"ini", u"json", u"log"};
  CString ext;
  if (!GetFileExtLower(fileName, ext)) return false;
  return std::any_of(std::begin(kExts), std::end(kExts),
                     [&](const char16_t* e) { return ext == CString(e); });
}

int FileTypeToCxImageType(DWORD typeId) {
  const TypeCatalogueRow* row = CatalogueRowOf(typeId);
  // An id with no catalogue row gives PICTURE_UNKNOWN.
  return row ? kPictureFormats[row->picture] : PICTURE_UNKNOWN;
}

CString Cp1252ToCString(const BYTE* bytes, size_t length) {
  std::u16string text;
  // Stops at length or at the first zero byte, whichever comes first.
  for (size_t i = 0; i < length && bytes[i]; ++i) {
    const BYTE c = bytes[i];
    // Only bytes 0x80-0x9F go through the table, at index c - 0x80 (byte 0x85 reads entry 5).
    // Every other byte becomes the code point of the same value.
    text.push_back(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char16_t(c));
  }
  return CString(std::move(text));
}

CString DecodeTextPreview(const BYTE* b, size_t n) {
  if (!b) return CString();
  // The UTF-8 mark is only taken when at least one byte follows it. Exactly the three mark bytes
  // fall through, pass IsUtf8, and decode with the mark kept as a character.
  if (n > 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return Utf8Text(b + 3, n - 3);
  if (n > 2 && b[0] == 0xFF && b[1] == 0xFE) return Utf16Text(b + 2, n - 2, false);
  if (n > 2 && b[0] == 0xFE && b[1] == 0xFF) return Utf16Text(b + 2, n - 2, true);
  // GuessUtf16 returns 2 for big-endian, so order == 2 selects big-endian decoding.
  if (const int order = GuessUtf16(b, n)) return Utf16Text(b, n, order == 2);
  // Windows-1252 is the fallback once no mark, UTF-16 guess or valid UTF-8 applies.
  return IsUtf8(b, n) ? Utf8Text(b, n) : Cp1252ToCString(b, n);
}
