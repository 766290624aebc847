// The two memory surfaces every skinned window paints with: CBitmapDC holds one picture or
// a blank surface; CStretchDC holds a nine-grid stretched copy of a picture at any size.
#pragma once

#include "core/skinimage.h"
#include "ui/cdc.h"

class CBitmapDC : public CDC {
 public:
  // A bitmap resource by id; id 0 fails.
  BOOL LoadBitmap(UINT resourceId);
  // A BMP (or PNG) file held in memory.
  BOOL LoadSkinImage(const SkinImage* image);
  // A blank (black) surface.
  BOOL Create(int width, int height);
  void Release();
  bool IsEmpty() const { return Image() == nullptr; }
  int GetWidth() const { return Width(); }
  int GetHeight() const { return Height(); }
};

class CStretchDC : public CDC {
 public:
  enum Margin {
    TL_CORNER_W,
    TR_CORNER_W,
    BL_CORNER_W,
    BR_CORNER_W,
    TL_CORNER_H,
    BL_CORNER_H,
    TR_CORNER_H,
    BR_CORNER_H,
    TOP_EDGE_H,
    BOTTOM_EDGE_H,
    LEFT_EDGE_W,
    RIGHT_EDGE_W,
    MARGIN_COUNT
  };

  BOOL LoadBitmap(UINT resourceId);
  BOOL LoadSkinBitmap(const SkinImage* image);
  // Takes a decoded picture as source (the gallery and tests).
  BOOL LoadSource(const QImage& picture);
  // Pixels of this colour are see-through: the stretch then never blends them into their
  // neighbours, so the copy holds the key exactly where the picture had it and no tinted fringe.
  void SetKeyColor(COLORREF key);
  // Makes the stretched copy at cx x cy: corners unscaled, edges and centre stretched. When
  // the size is smaller than two corners, the corners are cropped from their outer sides
  // and nothing is mirrored or drawn outside the copy.
  BOOL Stretch(int cx, int cy);
  // Releases the stretched copy only.
  void Release();
  bool IsEmpty() const { return Image() == nullptr; }
  bool HasSource() const { return !m_source.IsEmpty(); }
  const CBitmapDC& Source() const { return m_source; }
  int GetMargin(Margin m) const { return m_margins[m]; }

 private:
  void SetMarginsFromSource();
  CBitmapDC m_source;
  int m_margins[MARGIN_COUNT] = {};
  bool m_keyed = false;
  COLORREF m_key = 0;
};

// A region of every pixel whose RGB differs from key, built from row runs. FALSE for a null
// picture.
class QRegion;
BOOL CreateRegionFromBitmap(const QImage& picture, COLORREF key, QRegion& region);
