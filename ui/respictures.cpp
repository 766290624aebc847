/*
 * Loads resource pictures through an installable provider, or through the built-in drawing when no
 * provider is set. The result is converted to RGB32 for bitmaps or to premultiplied ARGB32 for
 * icons.
 */
#include "ui/respictures.h"

namespace {
ResPictureProvider g_provider = nullptr;
}

ResPictureProvider SetResPictureProvider(ResPictureProvider provider) {
  ResPictureProvider old = g_provider;
  g_provider = provider;
  return old;
}

bool LoadResBitmap(UINT id, QImage& out) {
  // Id 0 never yields a picture.
  if (id == 0) return false;
  QImage img;
  bool ok = g_provider ? g_provider(id, img) : DrawResourcePicture(id, img);
  if (!ok || img.isNull()) return false;
  out = img.convertToFormat(QImage::Format_RGB32);
  return true;
}

bool LoadResIcon(UINT id, QImage& out) {
  if (id == 0) return false;
  QImage img;
  bool ok = g_provider ? g_provider(id, img) : DrawResourcePicture(id, img);
  if (!ok || img.isNull()) return false;
  out = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return true;
}
