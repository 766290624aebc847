/*
 * Formats at most the first 16,384 bytes as a fixed-width hex dump for the preview's Hex view, and
 * maps a content kind to the picture, text or other view.
 */
#include "dialogs/previewhex.h"

#include <string>

#include "ckctrl/previewtypes.h"

CString FormatHexText(const BYTE* bytes, size_t length) {
  if (!bytes || length == 0) return CString();
  length = std::min(length, PREVIEW_HEX_MAX_BYTES);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "Offset  0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F";
  out.resize(76, ' ');
  out += "\r\n";
  for (size_t at = 0; at < length; at += 16) {
    std::string line(76, ' ');
    for (int d = 0; d < 6; ++d) line[size_t(d)] = kDigits[(at >> (4 * (5 - d))) & 0xF];
    const size_t n = std::min<size_t>(16, length - at);
    for (size_t k = 0; k < n; ++k) {
      const BYTE b = bytes[at + k];
      // One more column after the eighth byte: byte 0 at column 7, byte 7 at 28, byte 8 at 32.
      const size_t col = k < 8 ? 7 + 3 * k : 8 + 3 * k;
      line[col] = kDigits[b >> 4];
      line[col + 1] = kDigits[b & 0xF];
      line[60 + k] = b >= 0x20 && b <= 0x7E ? char(b) : '.';
    }
    if (at + 16 >= length) {
      // A last line of 5 bytes is cut to 65 columns and gets no CR LF.
      line.resize(60 + n);
      out += line;
    } else {
      out += line + "\r\n";
    }
  }
  return CString(std::u16string(out.begin(), out.end()));
}

PreviewView ChooseViewForKind(DWORD kind) {
  if (IsThumbPictureType(kind)) return PreviewView::Picture;
  if (IsTextPreviewType(kind)) return PreviewView::Text;
  return PreviewView::Other;
}
