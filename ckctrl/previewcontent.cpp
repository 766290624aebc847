/*
 * Decides what the preview window gets for a file. PreparePreviewRequest trims the request before
 * the read. BuildPaneContent then picks a blob kind from the read result and the type. The
 * empty-file and overwritten answers are fixed language texts, whose UTF-16 units serve as both
 * the blob's bytes and its text.
 */
#include "ckctrl/previewcontent.h"

#include "ckctrl/previewtypes.h"
#include "core/config.h"
#include "scan/doctext.h"
#include "sources/filetype.h"

// Runs before the read, because the caller sizes its buffer and its read from the adjusted size. A
// 30 MiB file becomes 1048576 bytes of FT_BYTES_ONLY. A 5 MiB file with no type keeps its size but
// becomes FT_BYTES_ONLY. A zero size returns false so that the caller answers with the empty-file
// text.
bool PreparePreviewRequest(PreviewRequest& request) {
  if (request.size == 0) return false;
  if (request.size > PREVIEW_MAX_FILE) {
    request.size = PREVIEW_HEAD_BYTES;
    request.typeId = FT_BYTES_ONLY;
  } else if (request.typeId == FILE_TYPE_NONE) {
    request.typeId = FT_BYTES_ONLY;
  }
  return true;
}

PreviewBlob* BuildEmptyFileContent() {
  const CString text = GetLangText(u"EmptyFile");
  // The byte count is the length times 2 because each UTF-16 unit of the text takes two bytes.
  return MakePreviewBlob(BYTE(FT_TXT), reinterpret_cast<const BYTE*>(text.GetString()),
                         DWORD(text.GetLength()) * 2, text);
}

PreviewBlob* BuildOverwrittenContent() {
  const CString text = GetLangText(u"LsFailOverwritten");
  return MakePreviewBlob(BYTE(FT_TXT), reinterpret_cast<const BYTE*>(text.GetString()),
                         DWORD(text.GetLength()) * 2, text);
}

PreviewBlob* BuildPaneContent(const PreviewRequest& request, bool readOk, const BYTE* bytes) {
  const DWORD size = DWORD(request.size);
  // A failed read still hands over the buffer and the requested size, with the failure message as
  // the text.
  if (!readOk) return MakePreviewBlob(BYTE(FT_TXT), bytes, size, GetLangText(u"ReadDataFailed"));
  if (IsThumbPictureType(request.typeId))
    return MakePreviewBlob(BYTE(request.typeId), bytes, size, CString());
  CString text;
  // Document text is tried before the text-view types, so a type that has both is shown by its
  // extracted text.
  if (GetDocDetailText(request.typeId, bytes, size, text))
    return MakePreviewBlob(BYTE(FT_TXT), bytes, size, text);
  if (IsTextPreviewType(request.typeId))
    return MakePreviewBlob(BYTE(FT_TXT), bytes, size, DecodeTextPreview(bytes, size));
  // Small files of any other kind show as text too; on Linux the "ANSI" page is Windows-1252
  // unless the bytes are valid UTF-8.
  if (request.size < PREVIEW_ANSI_LIMIT)
    return MakePreviewBlob(BYTE(FT_TXT), bytes, size, DecodeTextPreview(bytes, size));
  // Only files of at least PREVIEW_ANSI_LIMIT bytes with none of the above types get here, and
  // they are shown as raw bytes.
  return MakePreviewBlob(BYTE(FT_BYTES_ONLY), bytes, size, CString());
}
