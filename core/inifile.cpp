/*
 * Reads one value from an INI-style file. ReadIniString loads the whole file, and DecodeIniFile
 * turns UTF-16LE with a byte-order mark, or UTF-8 with an optional mark, into UTF-16.
 * FindIniString then scans the text line by line, tracking whether the current section matches.
 * Section and key names compare without regard to case after blanks are trimmed.
 */
#include "core/inifile.h"

#include "core/memory.h"
#include "core/wholefile.h"
#include "platform/byteorder.h"

namespace {

bool IsIniBlank(char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n'; }

std::u16string_view TrimIni(std::u16string_view s) {
  while (!s.empty() && IsIniBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsIniBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldLower(a[i]) != FoldLower(b[i])) return false;
  }
  return true;
}

std::u16string DecodeIniFile(const BYTE* data, DWORD size) {
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    std::u16string text;
    text.reserve(size / 2);
    // A trailing odd byte is dropped.
    for (DWORD i = 2; i + 1 < size; i += 2) text += char16_t(Le16(data + i));
    return text;
  }
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToUtf16(bytes);
}

}  // namespace

BOOL FindIniString(const std::u16string& text, const CString& section, const CString& key, CString& value,
                   int maxChars) {
  value.Empty();
  std::u16string_view rest(text);
  bool inSection = false;
  while (!rest.empty()) {
    const size_t end = rest.find(u'\n');
    std::u16string_view line = TrimIni(rest.substr(0, end));
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    // Lines that start with ';' or '#' are comments.
    if (line.empty() || line.front() == u';' || line.front() == u'#') continue;
    if (line.front() == u'[') {
      const size_t close = line.find(u']');
      if (close == std::u16string_view::npos) continue;
      // The first matching section holds the answer; a later one of the same name is not read.
      if (inSection) return FALSE;
      inSection = SameNoCase(TrimIni(line.substr(1, close - 1)), section.Str());
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos || !SameNoCase(TrimIni(line.substr(0, eq)), key.Str())) continue;
    std::u16string_view v = TrimIni(line.substr(eq + 1));
    // Strips only a matching pair of quotes: "a b" in double quotes becomes a b, while "a b' keeps
    // both quote marks.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    size_t keep = v.size() > size_t(maxChars) ? size_t(maxChars) : v.size();
    // Avoids cutting a surrogate pair. Example: "ab" followed by a pair, with maxChars 3, gives
    // keep = 3; v[2] is a high surrogate, so keep drops to 2.
    if (keep > 0 && keep < v.size() && v[keep - 1] >= 0xD800 && v[keep - 1] <= 0xDBFF) --keep;
    value = CString(v.substr(0, keep));
    // An empty value counts as not found, so callers cannot tell empty from missing.
    return value.IsEmpty() ? FALSE : TRUE;
  }
  return FALSE;
}

BOOL ReadIniString(const CString& path, const CString& section, const CString& key, CString& value,
                   int maxChars) {
  value.Empty();
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!ReadWholeFile(path, &data, &size)) return FALSE;
  // An empty file gives empty text, for which FindIniString returns FALSE.
  std::u16string text = size ? DecodeIniFile(data, size) : std::u16string();
  if (data) MemFree(data);
  return FindIniString(text, section, key, value, maxChars);
}
