// PreviewBlob: what the preview worker makes of a file, in one MemAlloc block: a packed
// 9-byte head (kind, picture length, text length, little-endian), the picture bytes, then a
// NUL-terminated UTF-16 text. Blocks are zero-filled, so the text always ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr DWORD MEM_TAG_PREVIEW_BLOB = 292;
constexpr DWORD MEM_TAG_THUMB_JPEG = 49;
constexpr DWORD PREVIEW_BLOB_HEAD = 9;

#pragma pack(push, 1)
struct PreviewBlob {
  BYTE kind;            // FT_JPG thumbnail, FT_TXT text (+ bytes), FT_BYTES_ONLY, a picture type
  DWORD pictureLength;  // bytes after the head
  DWORD textLength;     // bytes of the text with its NUL; 0 for no text

  const BYTE* Picture() const { return reinterpret_cast<const BYTE*>(this) + PREVIEW_BLOB_HEAD; }
  // A copy: the text may start at an odd address, so it is never read in place.
  CString Text() const;
};
#pragma pack(pop)
static_assert(sizeof(PreviewBlob) == PREVIEW_BLOB_HEAD);

// Cuts the text to PREVIEW_TEXT_MAX_BYTES and, for 10 characters or more, drops leading blanks
// and line ends (looking at most at all but the last two); the caller's text is not changed.
PreviewBlob* BuildPreviewBlob(BYTE kind, const BYTE* picture, DWORD pictureLength, const char16_t* text,
                              DWORD textBytes);
PreviewBlob* MakePreviewBlob(BYTE kind, const BYTE* picture, DWORD pictureLength, const CString& text);
void FreePreviewBlob(PreviewBlob* blob);

struct PreviewBlobDeleter {
  void operator()(PreviewBlob* blob) const { FreePreviewBlob(blob); }
};
using PreviewBlobOwner = std::unique_ptr<PreviewBlob, PreviewBlobDeleter>;
// Shared by the thumbnail cache and whoever draws it: emptying the cache never frees a
// thumbnail that is being drawn.
using PreviewBlobRef = std::shared_ptr<const PreviewBlob>;
