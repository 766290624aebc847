// The program's language files as tests read them: res/config/Lang/<lang>.txt (UTF-16LE with a
// byte-order mark, one "key:text" a line), so a test can ask which keys a language lacks.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace langfiles {

// The languages the program ships.
inline const std::vector<std::string> kLanguages = {"EN", "CN"};

// Every "key:text" line of one language file in file order, so a key given twice shows twice;
// empty when the file cannot be read.
std::vector<std::pair<std::u16string, std::u16string>> Lines(const std::string& lang);

// Key -> text of one language file, read from the source tree; empty when it cannot be read.
std::map<std::u16string, std::u16string> Load(const std::string& lang);

// A key as the program compares it: it looks keys up ignoring letter case.
std::u16string FoldKey(std::u16string key);

// Each key of `keys` that one of the shipped languages lacks, as "EN: Key"; letter case aside,
// as the program looks them up.
std::vector<std::string> Missing(const std::vector<std::u16string>& keys);

// Whether the text holds a Chinese, Japanese or Korean character or full-width punctuation, which
// no English text should.
bool HasCjk(const std::u16string& text);

}  // namespace langfiles
