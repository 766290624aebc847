// Device context over QPainter. A memory DC owns a QImage surface (RGB32, colour keys are
// compared on RGB only); a paint DC wraps the painter of a paint event. Coordinates,
// rectangles and colours follow the classic rules: right and bottom edges are exclusive,
// lines leave out their end pixel, colours are 0x00BBGGRR.
#pragma once

#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "ui/cfont.h"
#include "ui/uitypes.h"

// The border of a framed control while it has the keyboard focus.
constexpr COLORREF kFocusBorderColor = 0xD77800;
// Pixels to spare beside a line measured by GetTextExtent: measured in whole pixels, it can come
// out a fraction wider when it is laid out, and would then wrap or be cut.
constexpr int kTextMeasureSlack = 4;

QColor ToQColor(COLORREF c);
COLORREF FromQColor(const QColor& c);
QRect ToQRect(const RECT& r);
RECT FromQRect(const QRect& r);

// What DrawText drew, for tests that check text placement without looking at glyphs.
struct TextDrawRecord {
  CString text;
  RECT rect;
  UINT format;
  COLORREF color;
  int cellHeight;  // ascent + descent of the font used
};

class CDC {
 public:
  CDC();
  explicit CDC(QPainter* external);
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // Surface of a memory DC; null for a paint DC or an empty memory DC.
  QImage* Image() { return m_image.isNull() ? nullptr : &m_image; }
  const QImage* Image() const { return m_image.isNull() ? nullptr : &m_image; }
  void SetImage(QImage image);  // takes a new surface (converted to RGB32)
  void ReleaseImage();
  QPainter* Painter();  // begins on the surface when needed; null without one
  void EndPainter();
  int Width() const;
  int Height() const;

  CFont* SelectObject(CFont* font);  // returns the previous font (may be null)
  CFont* GetCurrentFont() const { return m_font; }
  const QFont& CurrentQFont() const;
  COLORREF SetTextColor(COLORREF c);
  COLORREF GetTextColor() const { return m_textColor; }
  int SetBkMode(int mode);
  int SaveDC();
  BOOL RestoreDC(int saved);

  void FillSolidRect(const RECT& r, COLORREF c);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF c);
  // One-pixel frame inside r.
  void FrameRect(const RECT& r, COLORREF c);
  // The keyboard-focus cue: a two-pixel frame inside r, dark dashes on a light line, so that it
  // shows on light and dark faces alike. A framed control that has the focus (a list, a panel)
  // draws its border in kFocusBorderColor.
  void DrawFocusRect(const RECT& r);
  // Horizontal or vertical one-pixel line from (x1,y1) towards (x2,y2), end pixel left out.
  void DrawLine(int x1, int y1, int x2, int y2, COLORREF c);

  BOOL BitBlt(int x, int y, int cx, int cy, const CDC* src, int xSrc, int ySrc);
  BOOL StretchBlt(int x, int y, int cx, int cy, const CDC* src, int xSrc, int ySrc, int cxSrc, int cySrc);
  // Copies leaving out pixels of the key colour (RGB compared), stretching when the sizes differ.
  BOOL TransparentBlt(int x, int y, int cx, int cy, const CDC* src, int xSrc, int ySrc, int cxSrc, int cySrc,
                      COLORREF key);
  // Per-pixel alpha (premultiplied ARGB) with a constant alpha on top.
  BOOL AlphaBlend(int x, int y, int cx, int cy, const QImage& premultiplied, BYTE constAlpha = 255);
  void DrawImage(int x, int y, int cx, int cy, const QImage& image);  // icons: source-over, scaled

  int DrawText(const CString& text, RECT* rect, UINT format);
  void TextOut(int x, int y, const CString& text);
  SIZE GetTextExtent(const CString& text) const;
  int GetTextHeight() const;  // ascent + descent of the selected font

  static void SetTextRecorder(std::vector<TextDrawRecord>* recorder);

 private:
  struct SavedState {
    CFont* font;
    COLORREF textColor;
    int bkMode;
  };
  QImage m_image;
  std::unique_ptr<QPainter> m_ownPainter;
  QPainter* m_external = nullptr;
  CFont* m_font = nullptr;
  COLORREF m_textColor = 0;
  int m_bkMode = OPAQUE;
  std::vector<SavedState> m_saved;
};

// ARGB32 premultiplied copy of img with every pixel of the key colour (RGB) fully transparent.
QImage KeyedCopy(const QImage& img, COLORREF key);
// Opaque copy of img where every pixel of the key colour takes the colour of the nearest pixel
// of its row, towards the middle, that is not the key: the cut corners of a skin filled in, for
// a window that fills its screen edge to edge. A row of nothing but the key keeps it.
QImage FilledKeyCopy(const QImage& img, COLORREF key);
