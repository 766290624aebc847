// The type groups and limits of the preview worker, and the text decoding of its previews.
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "sources/typecatalogue.h"

// A preview's kind is a type id: FT_JPG a JPEG thumbnail, FT_TXT a text (for the preview window
// also the bytes), FT_BYTES_ONLY the bytes only, else a picture type. FT_H is the text type given
// to nameless-type files with a text extension.

constexpr UINT64 PREVIEW_MAX_FILE = 25165824;    // 24 MiB: thumbnails and whole previews
constexpr UINT64 PREVIEW_HEAD_BYTES = 1048576;   // larger files preview their first 1 MiB
constexpr UINT64 PREVIEW_ANSI_LIMIT = 131072;    // below this, unknown bytes become text
constexpr DWORD PREVIEW_TEXT_MAX_BYTES = 16384;  // text kept in a blob
constexpr size_t PREVIEW_QUEUE_MAX = 256;        // waiting requests before the oldest go
constexpr int THUMB_MAX_SIDE = 118;              // thumbnail JPEG side
constexpr int PREVIEW_PICTURE_MIN_SIDE = 1024;   // a big picture is previewed scaled down to this
constexpr DWORD THUMB_READ_SLACK = 1024;         // zero bytes after a thumbnail read

// Picture types that get a thumbnail (and that the preview window shows as a picture).
bool IsThumbPictureType(DWORD typeId);
// Word, Excel, PowerPoint: their text is the thumbnail.
bool IsThumbDocumentType(DWORD typeId);
// Types the preview window shows in its text view.
bool IsTextPreviewType(DWORD typeId);
// The 18 text extensions ("txt", "log", ...), compared lower-cased.
bool IsTextPreviewExt(const char16_t* fileName);
// The picture reader's format code of a picture type; 0 lets the reader sniff.
int FileTypeToCxImageType(DWORD typeId);

// UTF-8 (with or without its mark), UTF-16 (with a byte-order mark, or without one when every
// other byte is mostly zero), or else Windows-1252;
// stops at the first NUL. A UTF-8 sequence cut by the end of the bytes still counts as UTF-8.
CString DecodeTextPreview(const BYTE* bytes, size_t length);
// Single-byte text as Windows-1252 up to the first NUL (unknown bytes as themselves).
CString Cp1252ToCString(const BYTE* bytes, size_t length);
