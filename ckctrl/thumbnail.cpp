/*
 * Turns a file's bytes into a preview blob: document types must start with a container signature
 * and yield their text, while picture types must pass the signature table, then are decoded,
 * shrunk by ThumbnailSize and encoded as JPEG. A failed decode falls back to the Qt readers,
 * except for a drawing stopped by its time bound, which yields a note instead.
 */
#include "ckctrl/thumbnail.h"

#include <cstring>

#include "ckctrl/previewtypes.h"
#include "core/config.h"
#include "scan/doctext.h"
#include "ui/metafilechild.h"
#include "ui/picturecodecs.h"

ThumbSize ThumbnailSize(int width, int height) {
  if (width <= THUMB_MAX_SIDE && height <= THUMB_MAX_SIDE) return {width, height};
  // Taking THUMB_MAX_SIDE as 118: 400 x 200 gives r 0.5 and 118 x 59; 200 x 400 gives r 2 and 59 x
  // 118.
  const float r = float(height) / float(width);
  // A side that would truncate to 0 (a 1 x 2000 picture) stays 1: a thumbnail never grows.
  if (r > 1) return {std::max(1, int(float(THUMB_MAX_SIDE) / r)), THUMB_MAX_SIDE};
  return {THUMB_MAX_SIDE, std::max(1, int(r * float(THUMB_MAX_SIDE)))};
}

namespace {

bool At(const BYTE* b, size_t size, size_t pos, const char* magic, size_t n) {
  // Bounds first, so a short buffer fails rather than being read past its end.
  return pos + n <= size && std::memcmp(b + pos, magic, n) == 0;
}

bool IsDocumentContainer(const BYTE* b, size_t size) {
  return At(b, size, 0, "\xD0\xCF\x11\xE0", 4) || At(b, size, 0, "PK\x03\x04", 4) ||
         At(b, size, 0, "PK00", 4) || At(b, size, 0, "PK\x05\x06", 4);
}

}  // namespace

bool HasThumbPictureSignature(const BYTE* b, size_t size) {
  static const struct {
    size_t at;
    const char* magic;
    size_t n;
  } kRows[] = {
      {0, "\xFF\xD8", 2},
      {0, "BM", 2},
      {0, "\x89PNG", 4},
      {0, "GIF8", 4},
      {0, "II", 2},
      {0, "MM", 2},
      {0, "FUJI", 4},
      {3, "\x00\x00\x01\x00", 4},
      {0, "8BPS", 4},
      {41, "EMF", 3},
      {0, "\xD7\xCD\xC6\x9A", 4},
      {0, "\x01\x00\x09\x00", 4},
      {0, "\x02\x00\x09\x00", 4},
  };
  // Each row needs its bytes at its own offset, so a file too short for a row's offset never
  // matches it.
  for (const auto& row : kRows)
    if (At(b, size, row.at, row.magic, row.n)) return true;
  // The last three cases each need a second test beyond their first bytes.
  if (At(b, size, 0, "\x00\x05\x16\x07", 4) && At(b, size, 8, "Mac ", 4)) return true;
  if (At(b, size, 0, "\x00\x00\x01\x00", 4) && size > 5 && b[5] == 0) return true;
  return At(b, size, 0, "RIFF", 4) && At(b, size, 12, "anih", 4);
}

std::vector<BYTE> MakeThumbJpeg(CPicture& picture) {
  const ThumbSize t = ThumbnailSize(picture.Width(), picture.Height());
  // Resampled only when ThumbnailSize changed a side.
  if (t.width != picture.Width() || t.height != picture.Height()) picture.Resample(t.width, t.height);
  picture.IncreaseBpp24();
  std::vector<BYTE> jpeg;
  if (!picture.EncodeJpeg(jpeg, 90) || jpeg.empty() || jpeg.size() > PREVIEW_MAX_FILE) jpeg.clear();
  return jpeg;
}

PreviewBlob* MakeThumbnail(const PreviewRequest& request, const BYTE* bytes, size_t size) {
  if (!bytes || size == 0) return nullptr;
  // Document types are tested first and never reach the picture decoder.
  if (IsThumbDocumentType(request.typeId)) {
    CString text;
    if (!IsDocumentContainer(bytes, size) || !GetDocDetailText(request.typeId, bytes, size, text))
      return nullptr;
    return MakePreviewBlob(BYTE(FT_TXT), nullptr, 0, text);
  }
  // Both the type and the leading bytes must agree before decoding.
  if (!IsThumbPictureType(request.typeId) || !HasThumbPictureSignature(bytes, size)) return nullptr;
  CPicture picture;
  if (!picture.Decode(bytes, size, FileTypeToCxImageType(request.typeId),
                      CPicture::Options{THUMB_MAX_SIDE})) {
    // A drawing ended by its time bound says so in its cell rather than leave it blank.
    if (picture.NoteKey() == METAFILE_TOO_LONG_KEY)
      return MakePreviewBlob(BYTE(FT_TXT), nullptr, 0, GetLangText(u"ThumbDrawTooLong"));
    // Second chance: whatever the installed Qt readers make of the bytes, with the same size
    // checks before they allocate.
    PictureResult any;
    // PICTURE_UNKNOWN leaves the format to the readers.
    if (!DecodeQtPicture(bytes, size, PICTURE_UNKNOWN, any)) return nullptr;
    picture.SetImage(std::move(any.image));
    if (!picture.IsValid()) return nullptr;
  }
  const std::vector<BYTE> jpeg = MakeThumbJpeg(picture);
  if (jpeg.empty()) return nullptr;
  return MakePreviewBlob(BYTE(FT_JPG), jpeg.data(), DWORD(jpeg.size()), CString());
}
