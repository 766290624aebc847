/*
 * Feeds the installed families into the font tables, then builds the two application fonts, which
 * are kept in statics that are never freed.
 */
#include "ui/uifonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace {
CFont& GuideFont() {
  static CFont* font = new CFont;  // lives until the program ends
  return *font;
}
CFont& MinFont() {
  static CFont* font = new CFont;
  return *font;
}
}  // namespace

void InitUiFonts() {
  std::vector<CString> families;
  for (const QString& f : QFontDatabase::families()) families.push_back(FromQString(f));
  InitUiFontTables(families);
  CreateUiFont(u"GuideBtn", GuideFont());
  CreateUiFont(u"MinBtn", MinFont());
}

void CreateUiFont(const CString& role, CFont& font) {
  font.CreateFont(GetFontRoleHeight(role), FW_NORMAL, GetUiFontFace());
}

CFont& AppGuideFont() {
  // If this is called before InitUiFonts, the font is built from empty tables, giving the fallback
  // face and kUnknownRoleHeight.
  if (GuideFont().IsNull()) CreateUiFont(u"GuideBtn", GuideFont());
  return GuideFont();
}

CFont& AppMinFont() {
  if (MinFont().IsNull()) CreateUiFont(u"MinBtn", MinFont());
  return MinFont();
}
