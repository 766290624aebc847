/*
 * Packs a preview's picture bytes and UTF-16 text behind a 9-byte head in one MemAlloc block, and
 * reads the text back out as a copy.
 */
#include "ckctrl/previewblob.h"

#include <string>

#include "ckctrl/previewtypes.h"
#include "core/memory.h"

CString PreviewBlob::Text() const {
  // textLength counts the NUL, so units leaves it out; textLength 12 gives 5 characters, and 0 or
  // 1 give none.
  const DWORD units = textLength >= 2 ? textLength / 2 - 1 : 0;
  std::u16string text(units, u'\0');
  if (units) std::memcpy(text.data(), Picture() + pictureLength, size_t(units) * 2);
  // Cuts at the first NUL, so text that holds a NUL ends there.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return CString(std::move(text));
}

PreviewBlob* BuildPreviewBlob(BYTE kind, const BYTE* picture, DWORD pictureLength, const char16_t* text,
                              DWORD textBytes) {
  if (!picture) pictureLength = 0;
  if (!text) textBytes = 0;
  // Rounded down to whole UTF-16 units after the cap.
  textBytes = std::min(textBytes, PREVIEW_TEXT_MAX_BYTES) & ~DWORD(1);
  DWORD n = textBytes / 2;
  DWORD skip = 0;
  if (n >= 10) {
    while (skip < n - 2 && (text[skip] == u' ' || text[skip] == u'\r' || text[skip] == u'\n')) ++skip;
  }
  n -= skip;
  // Head, picture, text and 2 bytes for the NUL, which comes from the block's zero fill; 100
  // picture bytes and 5 characters allocate 100 + 10 + 11 = 121.
  auto* blob = static_cast<PreviewBlob*>(MemAlloc(pictureLength + n * 2 + 11, MEM_TAG_PREVIEW_BLOB));
  blob->kind = kind;
  BYTE* at = reinterpret_cast<BYTE*>(blob) + PREVIEW_BLOB_HEAD;
  if (pictureLength) {
    // Each length stays at the block's zero when there is no picture or no text.
    blob->pictureLength = pictureLength;
    std::memcpy(at, picture, pictureLength);
    at += pictureLength;
  }
  if (n) {
    blob->textLength = n * 2 + 2;
    std::memcpy(at, text + skip, size_t(n) * 2);
  }
  return blob;
}

PreviewBlob* MakePreviewBlob(BYTE kind, const BYTE* picture, DWORD pictureLength, const CString& text) {
  return BuildPreviewBlob(kind, picture, pictureLength, text.GetString(), DWORD(text.GetLength()) * 2);
}

void FreePreviewBlob(PreviewBlob* blob) { MemFree(blob); }
