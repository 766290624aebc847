// Pictures held in memory: BMP files turned into drawing surfaces, PNG/BMP skin pictures
// turned into premultiplied images for alpha blending, and a direct paint onto a DC.
#pragma once

#include <QImage>

#include "core/skinimage.h"
#include "ui/cdc.h"

// The skin pictures the window layer draws. Normally the configuration archive's table
// (GetSkinImage); tests and the gallery install their own lookup (null restores the table).
using SkinImageLookup = const SkinImage* (*)(const CString& relativePath);
SkinImageLookup SetSkinImageLookup(SkinImageLookup lookup);
const SkinImage* FindSkinImage(const CString& relativePath);

// FALSE for fewer than 15 bytes, a block not starting with "BM", headers or pixel data that
// would lie beyond the block, or an undecodable picture; bitmap is then left as it was.
BOOL LoadBmpFromMem(QImage& bitmap, const BYTE* bmpFile, DWORD size);

// Paints the picture (BMP or PNG) at (x, y) in its own size, without transparency; decoded
// on every call. Nothing for an unreadable picture.
void DrawPic(CDC* dc, const SkinImage* picture, int x, int y);

// The skin picture of that path as premultiplied ARGB32 (colour * alpha / 255, truncated).
BOOL LoadSkinCImage(const CString& relativePath, QImage& image);

// Loads the program's PNG resource into the process-wide picture the result panes draw.
BOOL LoadPngResource();
const QImage& GetPngResourceImage();
