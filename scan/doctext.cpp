/*
 * Pulls readable content out of carved documents for their detail record. Word and Excel text
 * comes from compound-file streams, and Office Open XML text from zip members with the tags
 * stripped. Zip and RAR archives become listing lines of ratio, date and name, and author and date
 * properties come from an OLE property stream or docProps/core.xml. GetDocDetailText checks the
 * size and dispatches on the file type to these readers. Each public reader empties its output
 * first, bounds every read with InBuffer, and stops at the first record that does not fit while
 * keeping what it already has.
 */
#include "scan/doctext.h"

#include <minizip/unzip.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/memory.h"
#include "core/memzip.h"
#include "core/timetext.h"
#include "parsefilesystem/fsdefs.h"
#include "scan/compoundfile.h"

namespace {

bool IsCompoundFile(const BYTE* bytes, size_t size) {
  return size >= DOC_MIN_BYTES && HasCfbHeader(bytes, size);
}

// Checks only that each lead byte announces 1 to 4 bytes and that the bytes after it are
// continuation bytes. C3 A9 passes as one character, while a lone E9 announces 3 bytes and fails.
bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const BYTE c = BYTE(s[i]);
    const size_t n = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((BYTE(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// 8-bit text of the thread's code page: UTF-8 here; bytes that are not UTF-8 are taken as
// Latin-1, which the older writers' Western code page mostly agrees with.
CString BytesToText(const BYTE* p, size_t n) {
  const std::string_view s(reinterpret_cast<const char*>(p), n);
  if (IsValidUtf8(s)) return CString::FromUtf8(s);
  std::u16string out;
  for (BYTE b : s) out += char16_t(b);
  return CString(std::move(out));
}

// Single-byte characters of Excel and Word are the low bytes of UTF-16 units.
CString WidenBytes(const BYTE* p, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n; ++i) out += char16_t(p[i]);
  return CString(std::move(out));
}

CString Utf16Text(const BYTE* p, size_t chars) {
  std::u16string out;
  // chars counts UTF-16 units, so 2 * chars bytes are read, and the caller must already have
  // checked that they lie in the buffer.
  for (size_t i = 0; i < chars; ++i) out += char16_t(Le16(p + 2 * i));
  return CString(std::move(out));
}

// Opens a compound file and reads the streams asked for, the first name found of each list.
struct OleDocument {
  CompoundFile cf;
  bool Open(const BYTE* bytes, size_t size) {
    return IsCompoundFile(bytes, size) && OpenCompoundFile(bytes, bytes + size, cf);
  }
  // Names are tried in order and the first stream that reads wins, as with 1Table before 0Table
  // for Word.
  bool Read(std::initializer_list<std::u16string_view> names, std::vector<BYTE>& data) const {
    for (std::u16string_view name : names)
      if (ReadCompoundStream(cf, name, data)) return true;
    return false;
  }
};

// ---- Excel ----

constexpr WORD XLS_BOF = 0x0809;
constexpr WORD XLS_EOF = 0x000A;
constexpr WORD XLS_BOUNDSHEET = 0x0085;
constexpr WORD XLS_SST = 0x00FC;
constexpr WORD XLS_LABELSST = 0x00FD;
constexpr WORD XLS_GLOBALS = 0x0005;
constexpr WORD XLS_WORKSHEET = 0x0010;

// The shared strings, read as one run of bytes from the SST record on; entry i is string i.
std::vector<CString> ReadSharedStrings(const std::vector<BYTE>& s, size_t record) {
  std::vector<CString> list;
  if (!InBuffer(record, 12, s.size())) return list;
  // The count at record + 8 sets how many strings are parsed. A string that does not fit ends the
  // list early, so later indexes find nothing.
  const DWORD count = Le32(s.data() + record + 8);
  size_t at = record + 12;
  for (DWORD i = 0; i < count; ++i) {
    if (!InBuffer(at, 3, s.size())) break;
    const WORD chars = Le16(s.data() + at);
    const BYTE flags = s[at + 2];
    at += 3;
    size_t runs = 0, extension = 0;
    // Flag value 8 adds a 2-byte count of formatting runs of 4 bytes each, and value 4 adds a
    // 4-byte extension length. Both are skipped after the characters.
    if (flags & 8) {
      if (!InBuffer(at, 2, s.size())) break;
      runs = Le16(s.data() + at);
      at += 2;
    }
    if (flags & 4) {
      if (!InBuffer(at, 4, s.size())) break;
      extension = Le32(s.data() + at);
      at += 4;
    }
    const bool wide = flags & 1;
    // Flag value 1 marks UTF-16 characters, so 5 wide characters take 10 bytes. Only the first
    // XLS_STRING_MAX_BYTES become text, but the position still moves past all of them.
    const size_t bytes = wide ? size_t(chars) * 2 : chars;
    if (!InBuffer(at, bytes, s.size())) break;
    const size_t taken = std::min(bytes, XLS_STRING_MAX_BYTES);
    list.push_back(wide ? Utf16Text(s.data() + at, taken / 2) : WidenBytes(s.data() + at, taken));
    at += bytes;
    if (!InBuffer(at, runs * 4 + extension, s.size())) break;
    at += runs * 4 + extension;
  }
  return list;
}

// ---- Office Open XML ----

constexpr DWORD ZIP_LOCAL = 0x04034B50;
constexpr DWORD ZIP_CENTRAL = 0x02014B50;
constexpr DWORD ZIP_END = 0x06054B50;

// The records of the archive must follow one another from byte 0 to the end record.
bool CheckZipStructure(const BYTE* b, size_t size) {
  if (size < 512) return false;
  UINT64 at = 0;
  for (;;) {
    if (!InBuffer(size_t(at), 4, size)) return false;
    const DWORD sig = Le32(b + at);
    UINT64 step = 0;
    // Reaching the end record with its 22 bytes inside the buffer is the only way to pass. An
    // unknown signature or a step reaching the buffer's end fails.
    if (sig == ZIP_END) return InBuffer(size_t(at), 22, size);
    if (sig == ZIP_LOCAL) {
      if (!InBuffer(size_t(at), 30, size)) return false;
      // A local header is 30 bytes plus the name length, extra length and compressed size. With a
      // name of 8, no extra and 100 compressed bytes, the step to the next record is 138.
      step = 30 + UINT64(Le16(b + at + 26)) + Le16(b + at + 28) + Le32(b + at + 18);
    } else if (sig == ZIP_CENTRAL) {
      if (!InBuffer(size_t(at), 46, size)) return false;
      step = 46 + UINT64(Le16(b + at + 28)) + Le16(b + at + 30) + Le16(b + at + 32);
    } else {
      return false;
    }
    at += step;
    if (at >= size) return false;
  }
}

bool ReadZipMember(const BYTE* bytes, size_t size, const CString& name, std::string& out) {
  // Sizes above 32 bits are refused because the unzip call takes a DWORD length.
  if (size > 0xFFFFFFFFu) return false;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (!UnzipMemberFromMem(name, &data, &length, bytes, DWORD(size))) return false;
  out.assign(reinterpret_cast<const char*>(data), length);
  // The member's bytes from UnzipMemberFromMem are released with MemFree once they have been
  // copied into out.
  MemFree(data);
  return true;
}

// The text between the tags: a run after each '>' up to the next '<', kept from two bytes on.
std::string TextBetweenTags(std::string_view xml) {
  std::string text;
  size_t at = xml.find('>');
  while (at != std::string_view::npos) {
    const size_t close = xml.find('<', at + 1);
    if (close == std::string_view::npos) break;
    // Runs shorter than two bytes are dropped, so "<w:t>Hi</w:t><w:t>a</w:t>" gives "Hi". The lone
    // "a" and the empty runs between adjacent tags are left out.
    if (close - at - 1 >= 2) text.append(xml.substr(at + 1, close - at - 1));
    at = xml.find('>', close);
  }
  return text;
}

// ---- Archive lists ----

// part * 100 / whole without overflow.
UINT64 Percent(UINT64 part, UINT64 whole) {
  // The 128-bit product keeps large sizes from overflowing, and whole must not be zero, which the
  // callers check; 300 of 1000 gives 30.
  return UINT64(static_cast<unsigned __int128>(part) * 100 / whole);
}

void AppendListLine(CString& text, UINT64 ratio, unsigned year, unsigned month, unsigned day, unsigned hour,
                    unsigned minute, const CString& name) {
  // Blanks pad the ratio to eight characters so the dates line up: "5%" gets 6, "30%" gets 5 and
  // "100%" gets 4.
  const int blanks = ratio < 10 ? 6 : ratio < 100 ? 5 : 4;
  text.AppendFormat(u"%llu%%", static_cast<unsigned long long>(ratio));
  text += CString(u' ', blanks);
  text.AppendFormat(u"%04u-%02u-%02u %02u:%02u   ", year, month, day, hour, minute);
  text += name;
  text += u"\r\n";
}

CString ListHeading() { return GetLangText(u"ZipDetail") + u"\r\n"; }

void CutList(CString& text) {
  // The finished list is cut to DOC_LIST_MAX_CHARS characters, even in the middle of a line.
  if (size_t(text.GetLength()) > DOC_LIST_MAX_CHARS) text = text.Left(int(DOC_LIST_MAX_CHARS));
}

constexpr BYTE RAR_MARK = 0x72, RAR_MAIN = 0x73, RAR_FILE = 0x74, RAR_SUB = 0x7A, RAR_END = 0x7B;
constexpr WORD RAR_LONG_BLOCK = 0x8000;
constexpr WORD RAR_LARGE_FILE = 0x0100;

// ---- Properties ----

constexpr DWORD PID_AUTHOR = 4, PID_LAST_AUTHOR = 8, PID_CREATED = 12, PID_SAVED = 13;
constexpr DWORD VT_LPSTR = 30, VT_LPWSTR = 31, VT_FILETIME = 64;
constexpr DWORD PROP_MAX_STRING_BYTES = 255;

CString FileTimeToLocalText(UINT64 ft) {
  if (ft == 0) return CString();
  // FILETIME counts 100-ns ticks since 1601. Dividing by 10,000,000 gives seconds, and subtracting
  // 11644473600 moves them to the Unix epoch before local time is taken; zero gives empty text.
  const time_t t = time_t(int64_t(ft / 10000000) - 11644473600LL);
  std::tm local{};
  if (!localtime_r(&t, &local)) return CString();
  return FormatText(u"%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec);
}

// Only the four ids kept map to a field; any other id gives null and is skipped by the section
// reader.
CString* PropertySlot(DocProperties& p, DWORD id) {
  switch (id) {
    case PID_AUTHOR:
      return &p.author;
    case PID_LAST_AUTHOR:
      return &p.lastAuthor;
    case PID_CREATED:
      return &p.created;
    case PID_SAVED:
      return &p.saved;
    default:
      return nullptr;
  }
}

// One property section; a value outside the stream ends it.
void ReadPropertySection(const BYTE* s, size_t length, size_t section, DocProperties& props) {
  if (!InBuffer(section, 8, length)) return;
  const DWORD count = Le32(s + section + 4);
  for (DWORD i = 0; i < count; ++i) {
    // Pairs of id and offset follow the 8-byte section header, and each offset counts from the
    // section's start, not the stream's.
    const size_t pair = section + 8 + size_t(i) * 8;
    if (!InBuffer(pair, 8, length)) return;
    const DWORD id = Le32(s + pair);
    CString* slot = PropertySlot(props, id);
    if (!slot) continue;
    const size_t value = section + Le32(s + pair + 4);
    if (!InBuffer(value, 8, length)) return;
    const DWORD type = Le32(s + value);
    // Texts are taken only for the two author ids and file times only for the two date ids; other
    // pairings are passed by.
    const bool isText = id == PID_AUTHOR || id == PID_LAST_AUTHOR;
    if (type == VT_LPSTR && isText) {
      const DWORD n = Le32(s + value + 4);
      // A count of 0 or over 255 bytes ends the whole section, not just this property. The text
      // stops at its first zero byte.
      if (n < 1 || n > PROP_MAX_STRING_BYTES) return;
      if (!InBuffer(value + 8, n, length)) return;
      size_t used = 0;
      while (used < n && s[value + 8 + used]) ++used;
      *slot = BytesToText(s + value + 8, used);
    } else if (type == VT_LPWSTR && isText) {
      const size_t n = Le32(s + value + 4);
      if (!InBuffer(value + 8, n * 2, length)) return;
      size_t used = 0;
      while (used < n && Le16(s + value + 8 + 2 * used)) ++used;
      *slot = Utf16Text(s + value + 8, used);
    } else if (type == VT_FILETIME && !isText) {
      // The eight FILETIME bytes follow the 4-byte type, at value + 4.
      if (!InBuffer(value + 4, 8, length)) return;
      *slot = FileTimeToLocalText(Le64(s + value + 4));
    }
  }
}

}  // namespace

bool GetDocDetailText(DWORD type, const BYTE* bytes, size_t size, CString& text) {
  text.Empty();
  // The null and DOC_MIN_BYTES checks apply to every type, archives included, before dispatching.
  if (!bytes || size < DOC_MIN_BYTES) return false;
  switch (type) {
    case FT_DOC:
      return GetWordText(bytes, size, text);
    case FT_DOCX:
    case FT_XLSX:
    case FT_PPTX:
      return GetOoxmlText(bytes, size, type, text);
    case FT_XLS:
      return GetExcelText(bytes, size, text, DOC_TEXT_MAX_CHARS);
    case FT_ZIP:
      return GetZipDetail(bytes, size, text);
    case FT_RAR:
      return GetRarDetail(bytes, size, text);
    default:
      return false;
  }
}

bool GetWordText(const BYTE* bytes, size_t size, CString& text) {
  text.Empty();
  OleDocument doc;
  std::vector<BYTE> word, table;
  // Both the WordDocument stream and a table stream must be read. The piece text is then tidied,
  // and empty text counts as failure.
  if (!doc.Open(bytes, size) || !doc.Read({u"WordDocument"}, word) ||
      !doc.Read({u"1Table", u"0Table"}, table))
    return false;
  std::u16string chars;
  if (!ReadWordPieceText(word.data(), word.size(), table.data(), table.size(), chars)) return false;
  text = TidyWordText(chars);
  return !text.IsEmpty();
}

bool GetExcelText(const BYTE* bytes, size_t size, CString& text, size_t limitChars) {
  text.Empty();
  OleDocument doc;
  std::vector<BYTE> s;
  if (!doc.Open(bytes, size) || !doc.Read({u"Workbook"}, s)) return false;
  std::vector<CString> strings;
  size_t at = 0;
  // Each substream runs from its BOF to its EOF; the next one must follow at once.
  while (InBuffer(at, 8, s.size()) && Le16(s.data() + at) == XLS_BOF) {
    const WORD kind = Le16(s.data() + at + 6);
    // Only workbook globals and worksheet substreams add text; others are stepped through record
    // by record to their EOF.
    const bool read = kind == XLS_GLOBALS || kind == XLS_WORKSHEET;
    bool ended = false;
    while (!ended) {
      if (!InBuffer(at, 4, s.size())) return !text.IsEmpty();
      const WORD type = Le16(s.data() + at), length = Le16(s.data() + at + 2);
      // A record running past the stream ends the walk, which counts as success when some text was
      // already gathered.
      if (!InBuffer(at + 4, length, s.size())) return !text.IsEmpty();
      const BYTE* r = s.data() + at;
      if (read && type == XLS_BOUNDSHEET && length >= 8) {
        // Offsets here count from the record's 4-byte header: the sheet name's length is at 10,
        // its wide flag at 11 and its characters from 12. The check keeps them inside the record.
        const size_t chars = r[10];
        const bool wide = r[11] != 0;
        const size_t bytes = wide ? chars * 2 : chars;
        if (12 + bytes <= size_t(length) + 4)
          text += u" | " + (wide ? Utf16Text(r + 12, chars) : WidenBytes(r + 12, chars));
      } else if (read && type == XLS_SST) {
        // A later SST record replaces the list, and LABELSST cells look up the latest one; an
        // index past the parsed strings adds nothing.
        strings = ReadSharedStrings(s, at);
      } else if (read && type == XLS_LABELSST && length >= 10) {
        const DWORD index = Le32(r + 10);
        if (index < strings.size()) text += u" | " + strings[index];
      }
      ended = type == XLS_EOF;
      at += 4 + size_t(length);
      // Once the text passes limitChars the walk stops and reports success, so the text can exceed
      // the limit by one record's text.
      if (size_t(text.GetLength()) > limitChars) return true;
    }
  }
  return !text.IsEmpty();
}

bool GetOoxmlText(const BYTE* bytes, size_t size, DWORD type, CString& text) {
  text.Empty();
  if (!bytes || !CheckZipStructure(bytes, size)) return false;
  std::string xml;
  if (type == FT_DOCX) {
    if (!ReadZipMember(bytes, size, u"word/document.xml", xml)) return false;
  } else if (type == FT_XLSX) {
    if (!ReadZipMember(bytes, size, u"xl/sharedStrings.xml", xml)) return false;
  } else if (type == FT_PPTX) {
    // Slides in number order while they fit together; a slide too big is left out.
    for (int i = 0; i < PPTX_MAX_SLIDES; ++i) {
      std::string slide;
      // Slide names are tried from slide0.xml up to PPTX_MAX_SLIDES - 1, and a name not in the
      // archive is skipped.
      if (!ReadZipMember(bytes, size, FormatText(u"ppt/slides/slide%d.xml", i), slide)) continue;
      // A slide is added only while the sum stays below PPTX_MAX_SLIDE_BYTES, so a later, smaller
      // slide can still fit after a bigger one was left out.
      if (xml.size() + slide.size() < PPTX_MAX_SLIDE_BYTES) xml += slide;
    }
  } else {
    return false;
  }
  // The XML is cut to OOXML_MAX_INPUT_BYTES before tags are stripped, so only the start of a large
  // part is searched.
  if (xml.size() > OOXML_MAX_INPUT_BYTES) xml.resize(OOXML_MAX_INPUT_BYTES);
  CString all = CString::FromUtf8(TextBetweenTags(xml));
  int first = 0;
  while (first < all.GetLength() && (all[first] == u'\r' || all[first] == u'\n')) ++first;
  text = all.Mid(first, int(DOC_TEXT_MAX_CHARS));
  return !text.IsEmpty();
}

bool GetZipDetail(const BYTE* bytes, size_t size, CString& text) {
  text.Empty();
  if (!bytes || size == 0 || size > 0xFFFFFFFFu) return false;
  MemZipFile file;
  file.size = DWORD(size);
  file.base = bytes;
  zlib_filefunc_def functions;
  FillMemZipFileFunc(&functions);
  // The address of the MemZipFile goes in as the file name for the file functions that
  // FillMemZipFileFunc filled in, so the archive is read from memory.
  unzFile zip = unzOpen2(reinterpret_cast<const char*>(&file), &functions);
  if (!zip) return false;
  text = ListHeading();
  // The walk stops when minizip reports no further entry or an error, or once the list reaches
  // DOC_LIST_MAX_CHARS.
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK && size_t(text.GetLength()) < DOC_LIST_MAX_CHARS;
       r = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[RAR_MAX_NAME_BYTES + 1] = {};
    // The name buffer holds one byte more than is passed, so the name always ends with a zero for
    // strlen.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    // Entries with an uncompressed size of 0, and entries whose ratio rounds down to 0 percent,
    // are left out of the list.
    if (info.uncompressed_size == 0) continue;
    const UINT64 ratio = Percent(info.compressed_size, info.uncompressed_size);
    if (ratio == 0) continue;
    const tm_unz& t = info.tmu_date;
    // tm_unz months run from 0, so one is added.
    AppendListLine(text, ratio, t.tm_year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                   BytesToText(reinterpret_cast<const BYTE*>(name), std::strlen(name)));
  }
  unzClose(zip);
  CutList(text);
  return true;
}

bool GetRarDetail(const BYTE* bytes, size_t size, CString& text) {
  text = ListHeading();
  UINT64 at = 0;
  bool walked = false;
  // Blocks are walked from byte 0, each at least 7 bytes, with the type at 2, flags at 3 and
  // header size at 5. The walk stops at the first unknown type.
  while (bytes && at + 7 <= size) {
    const BYTE* b = bytes + at;
    const BYTE type = b[2];
    if (type != RAR_MARK && type != RAR_MAIN && type != RAR_FILE && type != RAR_SUB && type != RAR_END) break;
    // Any known block at the start marks the data as RAR; only when none is found does the
    // function empty the text and fail.
    walked = true;
    const WORD flags = Le16(b + 3), headerSize = Le16(b + 5);
    // File header fields: packed size at 7, unpacked size at 11, time at 20, date at 22, name
    // length at 26 and name at 32. Entries with the large-file flag or an unpacked size of 0 are
    // not listed.
    if (type == RAR_FILE && !(flags & RAR_LARGE_FILE) && at + 32 <= size) {
      const DWORD packed = Le32(b + 7), unpacked = Le32(b + 11);
      const WORD nameSize = Le16(b + 26), time = Le16(b + 20), date = Le16(b + 22);
      if (unpacked != 0 && nameSize <= RAR_MAX_NAME_BYTES && at + 32 + nameSize <= size)
        AppendListLine(text, Percent(packed, unpacked), 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                       time >> 11, (time >> 5) & 63, BytesToText(b + 32, nameSize));
    }
    if (type == RAR_END && headerSize == 7) break;
    UINT64 step = 0;
    // Blocks with the long-block flag carry a data size at 7, which is skipped along with the
    // header.
    if (flags & RAR_LONG_BLOCK) {
      if (at + 11 > size) break;
      step += Le32(b + 7);
    }
    step += headerSize;
    // A block of no length would be read again and again.
    if (step == 0) break;
    at += step;
  }
  if (!walked) {
    text.Empty();
    return false;
  }
  CutList(text);
  return true;
}

bool GetOlePropertyTexts(const BYTE* stream, size_t length, DocProperties& props) {
  // Props are reset first. Only a null or empty stream fails; a stream too short for the set count
  // gives empty props with success.
  props = DocProperties();
  if (!stream || length == 0) return false;
  if (!InBuffer(24, 4, length)) return true;
  const DWORD sets = Le32(stream + 24);
  for (DWORD i = 0; i < sets; ++i) {
    // Entries of 20 bytes start at 28, and the section's offset is the last 4 bytes of each.
    // Offsets past the stream are skipped.
    const size_t entry = 28 + size_t(i) * 20;
    if (!InBuffer(entry, 20, length)) break;
    const size_t section = Le32(stream + entry + 16);
    if (section < length) ReadPropertySection(stream, length, section, props);
  }
  return true;
}

bool GetOoxmlProperties(const BYTE* bytes, size_t size, DocProperties& props) {
  props = DocProperties();
  std::string xml;
  if (!bytes || !ReadZipMember(bytes, size, u"docProps/core.xml", xml)) return false;
  // Scanning starts at the first "<dc:creator>", so tags before it are not looked at, and no such
  // tag gives empty props with success. Each step takes a tag's name and the text up to the next
  // '<'.
  size_t at = xml.find("<dc:creator>");
  while (at != std::string::npos) {
    const size_t nameEnd = xml.find('>', at + 1);
    if (nameEnd == std::string::npos) break;
    const size_t valueEnd = xml.find('<', nameEnd + 1);
    if (valueEnd == std::string::npos) break;
    const std::string_view name(xml.data() + at + 1, nameEnd - at - 1);
    const CString value =
        CString::FromUtf8(std::string_view(xml.data() + nameEnd + 1, valueEnd - nameEnd - 1));
    if (name == "dc:creator")
      props.author = value;
    else if (name == "cp:lastModifiedBy")
      props.lastAuthor = value;
    else if (name.starts_with("dcterms:created"))
      props.created = IsoTimeToLocalText(value);
    else if (name.starts_with("dcterms:modified"))
      props.saved = IsoTimeToLocalText(value);
    // Moving to the '<' of the closing tag makes the next step read that closing tag, whose name
    // matches nothing, before the following open tag.
    at = valueEnd;
  }
  return true;
}
