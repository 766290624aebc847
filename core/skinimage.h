// Skin pictures of the user interface, copied out of the configuration archive at start-up
// and looked up by their path relative to the brand's folder ("Dlg/MainDlg.bmp").
#pragma once

#include <vector>

#include "platform/cstring.h"

// Guarded-memory call-site tag of a SkinImage record (the picture bytes carry the zip tag).
constexpr DWORD MEM_TAG_SKIN_IMAGE = 372;

// One picture file's bytes as stored in the archive (a whole .bmp or .png). Shared by every
// window: never written, never freed during a run.
struct SkinImage {
  const BYTE* data;
  DWORD size;
};

// Loads the fixed picture list from the descrambled archive. Nothing refers to the archive
// afterwards. Called once at start-up, before other threads read the table.
void LoadSkinImages(const BYTE* archive, DWORD archiveSize);
// Loads Brand + "/" + relativePath and appends it; a missing picture is skipped silently.
void LoadSkinImage(const CString& relativePath, const BYTE* archive, DWORD archiveSize);
void LoadSkinImageList(const std::vector<CString>& relativePaths, const BYTE* archive, DWORD archiveSize);

// The picture whose path equals relativePath without regard to letter case, or null. The
// table is complete after start-up and read-only from then on, so any thread may ask.
const SkinImage* GetSkinImage(const CString& relativePath);
int GetSkinImageCount();

// Test seam: frees every picture and empties the table.
void ResetSkinImagesForTest();
