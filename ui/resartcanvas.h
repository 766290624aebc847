// What the pictures drawn in code start from: a transparent canvas, and the magenta key colour
// of keyed pictures.
#pragma once

#include <QImage>

constexpr QRgb kResKeyColour = 0xFFFF00FF;

inline QImage TransparentCanvas(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}
