// User-interface fonts: one face chosen once at start-up from what is installed, and a cell
// height per font role that depends on whether the chosen face is the preferred one.
// Pure logic; the window layer turns face and height into a real font.
#pragma once

#include <vector>

#include "platform/cstring.h"

struct FontRole {
  CString role;
  int heightYaHei;
  int heightOther;
};

extern BOOL HasYaHeiFace;
extern BOOL HasYaHeiChineseFace;
extern BOOL HasTimesFace;
// Linux: the CJK sans installed by the set-up stands in for the preferred face.
extern BOOL HasCjkStandInFace;

extern std::vector<FontRole> FontRoleTable;

// The family name of the CJK sans that stands in for the preferred face.
extern const char16_t* const kCjkStandInFace;

// Sets the face flags from the installed family names and fills FontRoleTable.
// The window layer passes the families it finds; tests pass their own list.
void InitUiFontTables(const std::vector<CString>& installedFamilies);

CString GetUiFontFace();
int GetFontRoleHeight(const CString& role);
