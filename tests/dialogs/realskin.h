// The program's own artwork and English texts for screenshots: the skin pictures drawn by the
// skin generator's code, and the language file of res/config.
#pragma once

#include <QBuffer>
#include <QImage>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/config.h"
#include "tools/skingen/skinart.h"
#include "ui/drawpic.h"

namespace realskin {

struct Table {
  std::map<std::u16string, std::vector<BYTE>> files;
  std::map<std::u16string, SkinImage> images;
};

inline Table& Skin() {
  static Table table;
  return table;
}

inline const SkinImage* Lookup(const CString& path) {
  auto it = Skin().images.find(path.Str());
  return it == Skin().images.end() ? nullptr : &it->second;
}

inline void Install() {
  Table& t = Skin();
  if (t.images.empty()) {
    for (const QString& name : skinart::PictureNames()) {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      skinart::DrawPicture(name).save(&buffer, name.endsWith(".png") ? "PNG" : "BMP");
      const std::u16string key = name.toStdU16String();
      t.files[key] = std::vector<BYTE>(bytes.begin(), bytes.end());
      t.images[key] = SkinImage{t.files[key].data(), DWORD(t.files[key].size())};
    }
  }
  SetSkinImageLookup(&Lookup);
}

// The English language file (UTF-16LE with a byte-order mark, CRLF lines) into the table, split
// as the program splits it.
inline void LoadEnglish() {
  std::ifstream in(std::string(VANTOMIR_SOURCE_DIR) + "/res/config/Lang/EN.txt", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += char16_t(BYTE(bytes[i]) | (BYTE(bytes[i + 1]) << 8));
  std::vector<CString> lines;
  SplitTextLines(text.data(), DWORD(text.size()), lines);
  for (const CString& line : lines) AddLangLine(line);
  LangTableLoaded = TRUE;
}

}  // namespace realskin
