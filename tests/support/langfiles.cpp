/*
 * Reads a shipped language file as UTF-16 little-endian text and splits it into key and text at
 * the first colon of each line. Lines keeps every entry in file order, duplicates included. Load
 * and Missing are built on it: Load keeps one text per key, and Missing checks, for each language
 * in kLanguages, which of the asked keys have no entry, ignoring ASCII case. HasCjk tests a text
 * for CJK characters.
 */
#include "support/langfiles.h"

#include <set>

#include "support/files.h"

namespace langfiles {

std::vector<std::pair<std::u16string, std::u16string>> Lines(const std::string& lang) {
  const std::vector<uint8_t> bytes =
      testsupport::ReadAll(std::string(VANTOMIR_SOURCE_DIR) + "/res/config/Lang/" + lang + ".txt");
  std::u16string text;
  // Each pair of bytes is one code unit, low byte first; an odd last byte is dropped, and an
  // unreadable file gives empty text and no entries.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += char16_t(bytes[i] | (bytes[i + 1] << 8));
  if (!text.empty() && text[0] == u'\xFEFF') text.erase(0, 1);
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    start = end + 1;
    // Files saved with CRLF endings still give texts without a trailing carriage return.
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    const size_t colon = line.find(u':');
    // Skipped are lines without a colon, lines with an empty key and comment lines starting with
    // "//"; only the first colon splits, so a text may itself hold colons.
    if (colon == std::u16string::npos || colon == 0 || line.compare(0, 2, u"//") == 0) continue;
    entries.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return entries;
}

std::map<std::u16string, std::u16string> Load(const std::string& lang) {
  std::map<std::u16string, std::u16string> table;
  // When a key repeats, its last line wins.
  for (auto& [key, text] : Lines(lang)) table[key] = text;
  return table;
}

// Only ASCII A to Z are lowered, so "Foo" and "FOO" match but accented letters stay as they are.
std::u16string FoldKey(std::u16string key) {
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return key;
}

std::vector<std::string> Missing(const std::vector<std::u16string>& keys) {
  // Keys are ASCII, so a narrowing copy prints them.
  std::vector<std::string> missing;
  for (const std::string& lang : kLanguages) {
    std::set<std::u16string> folded;
    for (const auto& [key, text] : Lines(lang)) folded.insert(FoldKey(key));
    for (const std::u16string& key : keys)
      if (!folded.count(FoldKey(key))) missing.push_back(lang + ": " + std::string(key.begin(), key.end()));
  }
  return missing;
}

// True for the first character in the CJK radical to unified ideograph blocks, Hangul syllables,
// compatibility ideographs or halfwidth and fullwidth forms.
bool HasCjk(const std::u16string& text) {
  for (char16_t c : text)
    if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0xFF00 && c <= 0xFFEF))
      return true;
  return false;
}

}  // namespace langfiles
