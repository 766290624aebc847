// CPicWnd: the preview window's picture view. Decodes a found file's bytes and shows the
// picture fitted into the view (never enlarged), with a caption text over it.
#pragma once

#include <QWidget>
#include <functional>

#include "ui/cwnd.h"
#include "ui/picture.h"

constexpr COLORREF kPicFrameColour = 0xCFCBCA;  // RGB(202, 203, 207)

// Where a w x h picture is drawn in a cw x ch view: its own size centred when it fits, else
// scaled down by the larger ratio and centred on the other axis.
RECT FitPictureRect(int w, int h, int cw, int ch);

class CPicWnd : public QWidget, public CWnd {
 public:
  // A loader tried before the picture readers (for every type but GIF and PSD): Qt's own.
  using FirstLoader = std::function<bool(const BYTE* bytes, size_t length, QImage& out)>;

  explicit CPicWnd(QWidget* parent = nullptr);
  // Nothing for no bytes. Otherwise the held picture is replaced (or emptied when no loader
  // reads the bytes) and the view repaints.
  void SetImage(const BYTE* bytes, size_t length, DWORD typeId);
  void SetCaption(const CString& text);
  const CString& Caption() const { return m_caption; }
  const CPicture& Picture() const { return m_picture; }
  const RECT& DrawnRect() const { return m_drawn; }
  static void SetFirstLoaderForTest(FirstLoader loader);
  // Which loader gave the last picture: 1 the first loader, 2 the picture readers, 0 none.
  int LastLoader() const { return m_lastLoader; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  CPicture m_picture;
  CString m_caption;
  RECT m_drawn{0, 0, 0, 0};
  int m_lastLoader = 0;
};
