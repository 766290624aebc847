// The preview window's text forms of a file: the hex dump and the view chosen by the content's
// kind.
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr size_t PREVIEW_HEX_MAX_BYTES = 16384;  // 1,024 lines

// A header line padded to 76 columns + CR LF, then 16 bytes a line: the offset (6 upper-case
// hex digits), the bytes (one extra blank before the ninth), the printable characters from
// column 60 ('.' for others); CR LF between lines. The last line keeps its hex columns padded
// so its characters stay at column 60, and shows only the bytes that remain. Nothing for no bytes.
CString FormatHexText(const BYTE* bytes, size_t length);

enum class PreviewView { Picture, Text, Other };
// Picture kinds (the TT_THUMB_PICTURE types), the text view's kinds, or anything else.
PreviewView ChooseViewForKind(DWORD kind);
