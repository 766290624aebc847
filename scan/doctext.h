// Found documents and archives as text: the words of a Word, Excel or Office Open XML file, the
// member list of a zip or rar archive, and a document's author, last author and dates. Every
// routine works on the file's bytes held in memory, as read from the device, and must survive
// truncated or damaged data: every offset is tested against the buffer first, and a file that
// does not parse simply yields no text.
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr size_t DOC_MIN_BYTES = 1024;            // smaller files are not inspected
constexpr size_t DOC_TEXT_MAX_CHARS = 16384;      // OOXML text, and the Excel limit of the preview
constexpr size_t DOC_LIST_MAX_CHARS = 8192;       // zip and rar member lists (16 KiB of UTF-16)
constexpr size_t OOXML_MAX_INPUT_BYTES = 163840;  // member bytes searched for text
constexpr size_t PPTX_MAX_SLIDE_BYTES = 16384;    // slide XML gathered in all
constexpr int PPTX_MAX_SLIDES = 128;              // slides 0 to 127 are looked for
constexpr size_t XLS_STRING_MAX_BYTES = 1024;     // bytes taken of one shared string
constexpr DWORD RAR_MAX_NAME_BYTES = 260;

// What a document says of itself; times as local "2021-03-04 10:11:12".
struct DocProperties {
  CString author;
  CString created;
  CString lastAuthor;
  CString saved;
};

// The text of a found file by its type: Word, docx/xlsx/pptx, Excel (at most
// DOC_TEXT_MAX_CHARS), zip and rar member lists. False for other types, files under
// DOC_MIN_BYTES, and files that yield no text.
bool GetDocDetailText(DWORD type, const BYTE* bytes, size_t size, CString& text);

// Word 97-2003: the piece table's characters as display text.
bool GetWordText(const BYTE* bytes, size_t size, CString& text);
// Excel 97-2003: " | " and each sheet name and cell string, until the text passes limitChars.
bool GetExcelText(const BYTE* bytes, size_t size, CString& text, size_t limitChars);
// docx, xlsx or pptx: the text between the tags of the document's XML.
bool GetOoxmlText(const BYTE* bytes, size_t size, DWORD type, CString& text);
// One line per member that has data: compression ratio, date and name.
bool GetZipDetail(const BYTE* bytes, size_t size, CString& text);
bool GetRarDetail(const BYTE* bytes, size_t size, CString& text);

// From a compound document's summary-information property set. True when a stream was given.
bool GetOlePropertyTexts(const BYTE* stream, size_t length, DocProperties& props);
// From "docProps/core.xml" of an Office Open XML file. True when the member could be read.
bool GetOoxmlProperties(const BYTE* bytes, size_t size, DocProperties& props);
