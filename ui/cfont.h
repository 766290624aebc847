// Fonts in the shape the program uses them: a logical description with a Windows cell
// height, turned into a QFont whose line height matches that cell.
#pragma once

#include <QFont>
#include <optional>

#include "platform/cstring.h"

constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;

struct LOGFONT {
  int lfHeight = 0;  // > 0: cell height in pixels; < 0: character height; 0: default
  int lfWeight = FW_NORMAL;
  bool lfItalic = false;
  bool lfUnderline = false;
  CString lfFaceName;
};

class CFont {
 public:
  CFont() = default;
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;

  BOOL CreateFontIndirect(const LOGFONT& lf);
  // The common subset of the classic CreateFont arguments.
  BOOL CreateFont(int height, int weight, const CString& face);
  void DeleteObject() { m_font.reset(); }
  bool IsNull() const { return !m_font.has_value(); }
  BOOL GetLogFont(LOGFONT* lf) const;
  const QFont& Font() const;

 private:
  LOGFONT m_lf;
  std::optional<QFont> m_font;
};

// The Qt family that draws a Windows face name: the face itself when installed, a
// monospace family for the fixed-pitch faces, else the installed CJK sans.
QString ResolveFaceFamily(const CString& face);
// A QFont of that face whose ascent + descent is the largest not above cellHeight.
QFont MakeCellFont(const CString& face, int cellHeight, int weight = FW_NORMAL);
// The font of a device context or window that has none selected.
const QFont& DefaultUiFont();

QString ToQString(const CString& s);
CString FromQString(const QString& s);
