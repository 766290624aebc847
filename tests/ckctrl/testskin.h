// A small skin for tests: solid, distinct colours, so pictures can be told apart by one pixel.
#pragma once

#include <QBuffer>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ui/drawpic.h"
#include "ui/respictures.h"

namespace testskin {

inline std::vector<BYTE> EncodeBmp(const QImage& img) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.convertToFormat(QImage::Format_RGB32).save(&buffer, "BMP");
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

inline QImage Solid(int w, int h, QRgb colour) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(colour);
  return img;
}

// Magenta at the four corner pixels, like the real button pictures.
inline QImage WithMagentaCorners(QImage img) {
  for (QPoint p : {QPoint(0, 0), QPoint(img.width() - 1, 0), QPoint(0, img.height() - 1),
                   QPoint(img.width() - 1, img.height() - 1)})
    img.setPixel(p, 0xFFFF00FF);
  return img;
}

struct Table {
  std::map<std::u16string, std::vector<BYTE>> files;
  std::map<std::u16string, SkinImage> images;
  void Add(const CString& path, const QImage& img) {
    files[path.Str()] = EncodeBmp(img);
    images[path.Str()] = SkinImage{files[path.Str()].data(), DWORD(files[path.Str()].size())};
  }
  void Remove(const CString& path) {
    files.erase(path.Str());
    images.erase(path.Str());
  }
};

inline Table& Skin() {
  static Table table;
  return table;
}

inline const SkinImage* Lookup(const CString& path) {
  auto it = Skin().images.find(path.Str());
  return it == Skin().images.end() ? nullptr : &it->second;
}

// The full dialog skin: background with green corners, 28 x 24 caption buttons.
inline void InstallDialogSkin() {
  Table& t = Skin();
  t = Table();
  QImage bg = Solid(41, 41, 0xFF204060);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3 - y; ++x) {
      bg.setPixel(x, y, 0xFF00FF00);
      bg.setPixel(40 - x, y, 0xFF00FF00);
      bg.setPixel(x, 40 - y, 0xFF00FF00);
      bg.setPixel(40 - x, 40 - y, 0xFF00FF00);
    }
  t.Add(u"Dlg/ChildDlg.bmp", bg);
  for (const char16_t* b : {u"Close", u"Max", u"Min", u"Menu"})
    for (const char16_t* s : {u"Normal.bmp", u"Move.bmp", u"Down.bmp"})
      t.Add(CString(u"Dlg/") + b + s, WithMagentaCorners(Solid(28, 24, 0xFFC04040)));
  SetSkinImageLookup(&Lookup);
}

constexpr QRgb kNormal = 0xFFD00000, kHover = 0xFF00B000, kPressed = 0xFF0000C0, kDisabled = 0xFF808080,
               kFocus = 0xFFE0E000;

inline bool g_noDisabledPicture = false;

inline bool Provider(UINT id, QImage& out) {
  switch (id) {
    case 157:
      out = WithMagentaCorners(Solid(21, 21, kNormal));
      return true;
    case 158:
      out = WithMagentaCorners(Solid(21, 21, kHover));
      return true;
    case 155:
      out = WithMagentaCorners(Solid(21, 21, kPressed));
      return true;
    case 154:
      if (g_noDisabledPicture) return false;
      out = WithMagentaCorners(Solid(21, 21, kDisabled));
      return true;
    case 156:
      out = WithMagentaCorners(Solid(21, 21, kFocus));
      return true;
    case 172:
      out = Solid(16, 16, 0xFFF0F0F0);
      return true;
    case 173:
      out = Solid(16, 16, 0xFF3050A0);
      return true;
    case 176:
      out = Solid(16, 16, 0xFFF0F0F0);
      return true;
    case 177:
      out = Solid(16, 16, 0xFF3050A0);
      return true;
    default:
      return DrawResourcePicture(id, out);
  }
}

// The scale a test runs at: VANTOMIR_EXPECT_SCALE in a scaled child, else 1.
inline double ExpectedScale() {
  const char* s = std::getenv("VANTOMIR_EXPECT_SCALE");
  return s ? std::atof(s) : 1.0;
}

// Runs the test named filter of this executable in a child process whose offscreen screen is
// scaled by scale (an offscreen screen's scale is fixed at start-up); the child finds the scale in
// ExpectedScale. The command, empty when the child passed.
inline std::string FailedAtScale(const char* scale, const std::string& filter) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string command = std::string("QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=") + scale +
                              " VANTOMIR_EXPECT_SCALE=" + scale + " '" + self.string() +
                              "' --gtest_filter=" + filter;
  return std::system(command.c_str()) == 0 ? std::string() : command;
}

}  // namespace testskin
