/*
 * Builds the detail record of a carved Office document. DocumentText picks the text reader for the
 * type. DocumentProperties reads author and date properties from docProps/core.xml for Office Open
 * XML files, or from the SummaryInformation stream for compound files. MakeDocFileDetail joins a
 * cleaned text snippet with the preferred author and date into the candidate's payload.
 */
#include "scan/docdetail.h"

#include <algorithm>
#include <vector>

#include "scan/compoundfile.h"
#include "scan/doctext.h"
#include "scan/filedetail.h"

namespace {

bool IsOoxmlType(DWORD type) { return type == FT_DOCX || type == FT_XLSX || type == FT_PPTX; }

bool IsCjkIdeograph(char16_t ch) { return ch >= 0x4E00 && ch <= 0x9FA5; }

// Path and wildcard characters, codes below 32, and codes from 127 up outside 0x4E00-0x9FA5 are
// refused, so a tab becomes '_' while a CJK ideograph stays.
bool IsNameUnsafe(char16_t ch) {
  switch (ch) {
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
      return true;
    default:
      return ch < 32 || (ch >= 127 && !IsCjkIdeograph(ch));
  }
}

// FT_PPT matches no branch and yields empty text, so ppt files get only their properties.
CString DocumentText(DWORD type, const BYTE* bytes, size_t count) {
  CString text;
  if (type == FT_DOC)
    GetWordText(bytes, count, text);
  else if (type == FT_XLS)
    GetExcelText(bytes, count, text, DOC_TEXT_MAX_CHARS);
  else if (IsOoxmlType(type))
    GetOoxmlText(bytes, count, type, text);
  return text;
}

DocProperties DocumentProperties(DWORD type, const BYTE* bytes, size_t count) {
  DocProperties props;
  if (IsOoxmlType(type)) {
    GetOoxmlProperties(bytes, count, props);
    return props;
  }
  CompoundFile cf;
  std::vector<BYTE> stream;
  // The leading 5 of the stream's name keeps "DocumentSummaryInformation" from answering.
  if (HasCfbHeader(bytes, count) && OpenCompoundFile(bytes, bytes + count, cf) &&
      ReadCompoundStream(cf, u"\x05SummaryInformation", stream))
    GetOlePropertyTexts(stream.data(), stream.size(), props);
  return props;
}

}  // namespace

bool IsDocDetailType(DWORD type) {
  return type == FT_DOC || type == FT_XLS || type == FT_PPT || IsOoxmlType(type);
}

CString MakeDocTextSnippet(const CString& text) {
  std::u16string out;
  const int n = std::min(text.GetLength(), int(DOC_SNIPPET_SOURCE_CHARS));
  // At most DOC_SNIPPET_SOURCE_CHARS characters are read and DOC_SNIPPET_CHARS kept, and a blank
  // after a blank is dropped, so "a\tb  c" gives "a_b c".
  for (int i = 0; i < n && out.size() < DOC_SNIPPET_CHARS; ++i) {
    const char16_t ch = IsNameUnsafe(text[i]) ? u'_' : text[i];
    if (ch == u' ' && !out.empty() && out.back() == u' ') continue;
    out += ch;
  }
  return CString(std::move(out));
}

void MakeDocFileDetail(Candidate& c, const BYTE* bytes, size_t count) {
  if (!IsDocDetailType(c.type) || !bytes || count < DOC_MIN_BYTES) return;
  const CString snippet = MakeDocTextSnippet(DocumentText(c.type, bytes, count));
  const DocProperties p = DocumentProperties(c.type, bytes, count);
  // The last author wins over the first author and the saved date over the created date, each only
  // when it is not empty.
  auto detail = MakeFileDetail(p.lastAuthor.IsEmpty() ? p.author : p.lastAuthor, CString(), snippet,
                               p.saved.IsEmpty() ? p.created : p.saved);
  if (detail) c.payload = std::move(detail);
}
