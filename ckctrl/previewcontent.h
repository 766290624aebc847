// What the preview window gets for a file: its bytes (all of a file up to 24 MiB, else the
// first 1 MiB) and, where one can be had, a text.
#pragma once

#include "ckctrl/previewblob.h"
#include "ckctrl/previewqueue.h"

// Lowers the size and type of a pane request as the preview reads it: above 24 MiB only the
// first 1 MiB as raw bytes (FT_BYTES_ONLY); a type-less file as raw bytes. False for an empty file.
bool PreparePreviewRequest(PreviewRequest& request);
// The blob for the bytes read (readOk: exactly request.size bytes came back), by the
// decision order: read failure, picture, document text, text type, small unknown, raw.
PreviewBlob* BuildPaneContent(const PreviewRequest& request, bool readOk, const BYTE* bytes);
// The "EmptyFile" answer.
PreviewBlob* BuildEmptyFileContent();
// A deleted file whose clusters another file holds now, none of them its own: said in its cell
// and its preview, as its recovery says it.
PreviewBlob* BuildOverwrittenContent();
