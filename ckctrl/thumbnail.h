// Making one thumbnail: a JPEG of at most THUMB_MAX_SIDE pixels for a picture, the text of a
// document; null when none can be made (the file's state then becomes "no preview").
#pragma once

#include <vector>

#include "ckctrl/previewblob.h"
#include "ckctrl/previewqueue.h"
#include "ui/picture.h"

struct ThumbSize {
  int width, height;
};
// The thumbnail's size for a picture of that size: the longer side 118, the other in
// proportion but at least 1; pictures within 118 x 118 keep their size.
ThumbSize ThumbnailSize(int width, int height);

// The signature test of the thumbnail pictures (the first bytes of a picture type's file).
bool HasThumbPictureSignature(const BYTE* bytes, size_t size);
// Shrinks the picture and encodes it (quality 90); empty on failure or above 24 MiB.
std::vector<BYTE> MakeThumbJpeg(CPicture& picture);
// By the request's type: documents give their text (kind FT_TXT), pictures a JPEG (kind FT_JPG).
PreviewBlob* MakeThumbnail(const PreviewRequest& request, const BYTE* bytes, size_t size);
