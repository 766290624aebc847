/*
 * Records which of four known face names appear among the installed families, then answers two
 * questions from those flags: which face to use and how tall a role's font cell is.
 * InitUiFontTables must run before the other calls give real answers.
 */
#include "ui/uifont.h"

BOOL HasYaHeiFace = FALSE;
BOOL HasYaHeiChineseFace = FALSE;
BOOL HasTimesFace = FALSE;
BOOL HasCjkStandInFace = FALSE;

std::vector<FontRole> FontRoleTable;

const char16_t* const kCjkStandInFace = u"WenQuanYi Micro Hei";

namespace {

const char16_t* const kYaHei = u"Microsoft YaHei";
const char16_t* const kYaHeiChinese = u"\u5FAE\u8F6F\u96C5\u9ED1";
const char16_t* const kTimes = u"Times New Roman";
constexpr int kUnknownRoleHeight = 19;

const FontRole kRoles[] = {
    {u"Desc", 19, 15},    {u"BigBtn", 21, 20},  {u"GuideBtn", 19, 15}, {u"MinBtn", 17, 15},
    {u"MenuBig", 32, 32}, {u"MenuNom", 21, 20}, {u"MenuBtn", 21, 19},  {u"Banner", 36, 36},
};

bool UsesPreferredHeights() { return HasYaHeiFace || HasYaHeiChineseFace || HasCjkStandInFace; }

}  // namespace

void InitUiFontTables(const std::vector<CString>& installedFamilies) {
  // Resetting all four flags first means a second call reflects only the new list.
  HasYaHeiFace = HasYaHeiChineseFace = HasTimesFace = HasCjkStandInFace = FALSE;
  for (const CString& face : installedFamilies) {
    // The first matching name sets its flag; the walk always goes on.
    if (face == kYaHei)
      HasYaHeiFace = TRUE;
    else if (face == kYaHeiChinese)
      HasYaHeiChineseFace = TRUE;
    else if (face == kTimes)
      HasTimesFace = TRUE;
    else if (face == kCjkStandInFace)
      HasCjkStandInFace = TRUE;
  }
  // assign replaces earlier contents, so repeated calls never duplicate rows.
  FontRoleTable.assign(std::begin(kRoles), std::end(kRoles));
}

// Order breaks ties: with kYaHei and kTimes both installed, kYaHei wins, and kTimes is used only
// when none of the three preferred faces is present.
CString GetUiFontFace() {
  if (HasYaHeiFace) return kYaHei;
  if (HasYaHeiChineseFace) return kYaHeiChinese;
  if (HasCjkStandInFace) return kCjkStandInFace;
  if (HasTimesFace) return kTimes;
  return u"MS Shell Dlg";
}

int GetFontRoleHeight(const CString& role) {
  for (const FontRole& row : FontRoleTable) {
    // For example, "MinBtn" gives 17 when any preferred face is installed and 15 otherwise, even
    // if kTimes is present.
    if (row.role == role) return UsesPreferredHeights() ? row.heightYaHei : row.heightOther;
  }
  // Unknown roles, and any lookup before InitUiFontTables fills the table, get this height.
  return kUnknownRoleHeight;
}
