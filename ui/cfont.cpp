/*
 * Turns the program's font descriptions into QFonts and converts strings between CString and
 * QString. ResolveFaceFamily maps a face name to an installed family; MakeCellFont then searches
 * for the pixel size whose ascent plus descent fits the requested cell. CFont keeps the LOGFONT it
 * was given next to the QFont built from it. Both lookups are cached in static maps keyed by their
 * inputs, so a font asked for again skips the database and metrics work.
 */
#include "ui/cfont.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <map>
#include <tuple>

#include "ui/uifont.h"

QString ToQString(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

CString FromQString(const QString& s) {
  return CString(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())));
}

QString ResolveFaceFamily(const CString& face) {
  // Cached per face string for the process's whole run, the empty face included, which falls
  // through to the fallback chain.
  static std::map<std::u16string, QString> cache;
  auto it = cache.find(face.Str());
  if (it != cache.end()) return it->second;
  QString name = ToQString(face);
  QString family;
  if (!name.isEmpty() && QFontDatabase::hasFamily(name))
    family = name;
  else if (face.CompareNoCase(u"Courier New") == 0 || face.CompareNoCase(u"Courier") == 0)
    family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  else if (QFontDatabase::hasFamily(ToQString(kCjkStandInFace)))
    family = ToQString(kCjkStandInFace);
  else
    family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  cache.emplace(face.Str(), family);
  return family;
}

QFont MakeCellFont(const CString& face, int cellHeight, int weight) {
  QFont font(ResolveFaceFamily(face));
  font.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
  font.setStyleStrategy(QFont::PreferAntialias);
  // A cell of zero or less is taken as 16 pixels.
  if (cellHeight <= 0) cellHeight = 16;
  // Windows sizes fonts by cell (ascent + descent); Qt by em. Search the em size once.
  static std::map<std::tuple<QString, int, int>, int> cache;
  // The key uses the resolved family and the reduced weight, so faces that resolve to the same
  // family share entries.
  auto key = std::make_tuple(font.family(), cellHeight, int(font.weight()));
  auto it = cache.find(key);
  int pixelSize = 1;
  if (it != cache.end()) {
    pixelSize = it->second;
  } else {
    // Searches down from cellHeight: if, say, size 16 measures 19 pixels and size 13 measures 16,
    // then 13 is chosen for a 16-pixel cell; if no size fits, it stays 1.
    for (int p = cellHeight; p >= 1; --p) {
      font.setPixelSize(p);
      QFontMetrics fm(font);
      if (fm.ascent() + fm.descent() <= cellHeight) {
        pixelSize = p;
        break;
      }
    }
    cache.emplace(key, pixelSize);
  }
  font.setPixelSize(pixelSize);
  return font;
}

const QFont& DefaultUiFont() {
  static const QFont font = MakeCellFont(GetUiFontFace(), 16);
  return font;
}

BOOL CFont::CreateFontIndirect(const LOGFONT& lf) {
  m_lf = lf;
  int cell = lf.lfHeight;
  // Integer arithmetic: -12 becomes 15 and -13 becomes 16; a height of 0 stays 0 and MakeCellFont
  // turns it into 16.
  if (cell < 0) cell = -cell * 5 / 4;  // character height to an approximate cell
  QFont font = MakeCellFont(lf.lfFaceName, cell, lf.lfWeight);
  font.setItalic(lf.lfItalic);
  font.setUnderline(lf.lfUnderline);
  // Until this runs, GetLogFont fails and Font() gives the default UI font.
  m_font = font;
  return TRUE;
}

BOOL CFont::CreateFont(int height, int weight, const CString& face) {
  // The remaining fields keep their defaults: not italic, not underlined.
  LOGFONT lf;
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfFaceName = face;
  return CreateFontIndirect(lf);
}

BOOL CFont::GetLogFont(LOGFONT* lf) const {
  if (!lf || !m_font) return FALSE;
  *lf = m_lf;
  return TRUE;
}

const QFont& CFont::Font() const { return m_font ? *m_font : DefaultUiFont(); }
