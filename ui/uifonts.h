// User-interface fonts by role (face and heights from core/uifont).
#pragma once

#include "ui/cfont.h"
#include "ui/uifont.h"

// Probes the installed families, fills the role table and makes the application's two fonts.
void InitUiFonts();
// A font of the role's cell height in the chosen face, normal weight.
void CreateUiFont(const CString& role, CFont& font);
// The application's fonts of roles "GuideBtn" and "MinBtn" (made by InitUiFonts).
CFont& AppGuideFont();
CFont& AppMinFont();
