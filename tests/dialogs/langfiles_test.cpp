// The shipped language files against the code: every key a dialog template or a GetLangText
// call names is in both languages, the English file holds no Chinese, and both files hold the
// same keys, each once.
#include "support/langfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "res/dlgtemplates.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// Template texts shown as written in every language: a unit, and the title of a diagnostic window.
const std::set<std::u16string> kLiteralTemplateTexts = {u"GB", u"Dialog"};

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

// A key is a bare word of letters and digits; "=>", "3" or "Desc 1" are texts, not keys.
bool IsKeyShaped(const std::u16string& s) {
  if (s.size() < 2 || !((s[0] >= u'A' && s[0] <= u'Z') || (s[0] >= u'a' && s[0] <= u'z'))) return false;
  for (char16_t c : s)
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) return false;
  return true;
}

std::vector<const DlgTemplate*> AllTemplates() {
  std::vector<const DlgTemplate*> all;
  for (const DlgTemplate& t : dlgres::kTemplates) all.push_back(&t);
  all.push_back(&dlgres::kPreviewPageTemplate);
  return all;
}

// Every literal key inside the parentheses of a GetLangText call in the program's sources
// (tests and tools excluded), as "path:line: Key".
struct CodeKey {
  std::u16string key;
  std::string where;
};

// The program's C++ sources: tests, tools and build folders left out.
std::vector<fs::path> ProgramSources(const fs::path& root) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& top : fs::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    if (name == "tests" || name == "tools" || name.rfind("build", 0) == 0 || name[0] == '.') continue;
    std::vector<fs::path> found;
    if (top.is_regular_file()) found.push_back(top.path());
    if (top.is_directory())
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(top.path()))
        if (e.is_regular_file()) found.push_back(e.path());
    for (const fs::path& file : found)
      if (file.extension() == ".cpp" || file.extension() == ".h") files.push_back(file);
  }
  return files;
}

std::vector<CodeKey> KeysAskedByCode(const fs::path& root) {
  static const std::regex literal(R"re(u"([A-Za-z][A-Za-z0-9]*)")re");
  std::vector<CodeKey> keys;
  for (const fs::path& file : ProgramSources(root)) {
    const std::string text = testsupport::ReadString(file);
    for (size_t at = text.find("GetLangText("); at != std::string::npos;
         at = text.find("GetLangText(", at + 1)) {
      // The argument runs to the matching parenthesis; a ternary may name two keys.
      size_t end = at + 12;
      for (int depth = 1; end < text.size() && depth > 0; ++end)
        depth += text[end] == '(' ? 1 : text[end] == ')' ? -1 : 0;
      const std::string argument = text.substr(at + 12, end - at - 12);
      const size_t line = 1 + std::count(text.begin(), text.begin() + long(at), '\n');
      for (std::sregex_iterator m(argument.begin(), argument.end(), literal), none; m != none; ++m) {
        const std::string key = (*m)[1];
        keys.push_back({std::u16string(key.begin(), key.end()),
                        fs::relative(file, root).string() + ":" + std::to_string(line) + ": " + key});
      }
    }
  }
  return keys;
}

}  // namespace

TEST(LangFilesTest, EveryTemplateTextIsAKeyOfBothLanguages) {
  std::vector<std::u16string> keys;
  std::vector<std::string> notKeys;
  for (const DlgTemplate* t : AllTemplates()) {
    std::vector<const char16_t*> texts = {t->caption};
    for (size_t i = 0; i < t->itemCount; ++i) texts.push_back(t->items[i].text);
    for (const char16_t* text : texts) {
      const std::u16string s = text ? text : u"";
      if (IsKeyShaped(s) && !kLiteralTemplateTexts.count(s)) keys.push_back(s);
      // A text meant for one language belongs in the language files.
      for (char16_t c : s)
        if (c >= 0x80) {
          notKeys.push_back(std::to_string(t->id) + ": " + Narrow(s));
          break;
        }
    }
  }
  EXPECT_GT(keys.size(), 50u);
  EXPECT_EQ(notKeys, std::vector<std::string>{});
  EXPECT_EQ(langfiles::Missing(keys), std::vector<std::string>{});
}

TEST(LangFilesTest, EveryKeyTheCodeAsksForIsInBothLanguages) {
  const std::vector<CodeKey> asked = KeysAskedByCode(VANTOMIR_SOURCE_DIR);
  ASSERT_GT(asked.size(), 100u);
  std::vector<std::string> missing;
  for (const std::string& lang : langfiles::kLanguages) {
    std::set<std::u16string> keys;
    for (const auto& [key, text] : langfiles::Lines(lang)) keys.insert(langfiles::FoldKey(key));
    for (const CodeKey& k : asked)
      if (!keys.count(langfiles::FoldKey(k.key))) missing.push_back(lang + ": " + k.where);
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
}

TEST(LangFilesTest, EnglishHoldsNoChinese) {
  const auto lines = langfiles::Lines("EN");
  ASSERT_FALSE(lines.empty());
  std::vector<std::string> chinese;
  for (const auto& [key, text] : lines)
    if (langfiles::HasCjk(text) || langfiles::HasCjk(key)) chinese.push_back(Narrow(key));
  EXPECT_EQ(chinese, std::vector<std::string>{});
}

TEST(LangFilesTest, BothLanguagesHoldTheSameKeysEachOnce) {
  std::map<std::string, std::set<std::u16string>> keySets;
  for (const std::string& lang : langfiles::kLanguages) {
    const auto lines = langfiles::Lines(lang);
    ASSERT_FALSE(lines.empty()) << lang;
    // The program looks keys up ignoring letter case, so "Ok" after "OK" is the same key.
    std::set<std::u16string> folded;
    std::vector<std::string> twice;
    for (const auto& [key, text] : lines) {
      keySets[lang].insert(key);
      if (!folded.insert(langfiles::FoldKey(key)).second) twice.push_back(Narrow(key));
    }
    EXPECT_EQ(twice, std::vector<std::string>{}) << lang << " names these keys more than once";
  }
  for (const std::string& lang : langfiles::kLanguages) {
    std::vector<std::string> onlyHere;
    for (const std::u16string& key : keySets[lang])
      for (const std::string& other : langfiles::kLanguages)
        if (other != lang && !keySets[other].count(key)) onlyHere.push_back(other + " lacks " + Narrow(key));
    EXPECT_EQ(onlyHere, std::vector<std::string>{}) << "keys of " << lang;
  }
}

// Chinese text in the code would reach every user whatever their language. One kind is meant:
// the family name of a Chinese font. (The start-up failure text for when the language files
// cannot be read is copied from them into the build.)
TEST(LangFilesTest, TheProgramsSourcesHoldNoChineseText) {
  const std::map<std::string, size_t> allowed = {{"ui/uifont.cpp", 1}};
  static const std::regex escape(R"(\\u([0-9A-Fa-f]{4}))");
  std::vector<std::string> found;
  std::map<std::string, size_t> lines;
  for (const fs::path& file : ProgramSources(VANTOMIR_SOURCE_DIR)) {
    const std::string name = fs::relative(file, VANTOMIR_SOURCE_DIR).string();
    const std::string text = testsupport::ReadString(file);
    size_t number = 0, start = 0;
    while (start <= text.size()) {
      const size_t end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      ++number;
      start = end + 1;
      // UTF-8 of U+3000 to U+FFEF starts with 0xE3 to 0xEF; an escape names the code point.
      bool chinese = std::any_of(line.begin(), line.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0xE3 && b <= 0xEF;
      });
      for (std::sregex_iterator m(line.begin(), line.end(), escape), none; m != none && !chinese; ++m) {
        const unsigned long code = std::stoul((*m)[1], nullptr, 16);
        chinese = code >= 0x3000 && code <= 0xFFEF;
      }
      if (!chinese) continue;
      if (++lines[name] > (allowed.count(name) ? allowed.at(name) : 0))
        found.push_back(name + ":" + std::to_string(number));
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{});
}
