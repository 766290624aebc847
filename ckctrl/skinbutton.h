// The program's five button kinds, each drawn from pictures with a key colour.
#pragma once

#include <QAbstractButton>
#include <QImage>

#include "ckctrl/bitmapdc.h"
#include "ckctrl/skinbase.h"
#include "platform/appmessages.h"
#include "ui/cwnd.h"

constexpr COLORREF kSkinMagenta = 0xFF00FF;

// What the owner-draw step sees of a button.
struct ButtonDrawState {
  bool disabled;
  bool pushed;
  bool focused;
};

// Shared event plumbing: hover tracking, click notification, painting through DrawItem.
class CSkinBtnBase : public QAbstractButton, public CWnd {
 public:
  explicit CSkinBtnBase(QWidget* parent = nullptr);
  ~CSkinBtnBase() override;
  void SetWindowText(const CString& text) override;
  bool IsHovered() const { return m_bHover; }
  // The focus frame is drawn while the button has the focus, unless a click gave it and no key
  // was pressed since: a mouse user does not need it.
  bool ShowsFocusCue() const { return hasFocus() && !m_bMouseFocus; }

 protected:
  virtual void DrawItem(CDC* dc, const ButtonDrawState& state) = 0;
  virtual void OnHoverChanged(bool entered);
  virtual void OnClicked() { NotifyParentCommand(this); }
  ButtonDrawState CurrentState() const;
  const QFont& ButtonFont(const CFont* own) const;

  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  virtual void OnSizeChanged() {}

  bool m_bHover = false;
  bool m_bMouseFocus = false;
  bool m_bHoverMessages = true;  // WM_SKIN_BTN_HOVER to the parent
};

class CSkinButton : public CSkinBtnBase {
 public:
  explicit CSkinButton(QWidget* parent = nullptr);
  BOOL SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled, UINT focus);
  void PreSubclassWindow() override;

  bool m_bHeldDown = false;
  COLORREF m_crText = 0x000000;
  COLORREF m_crTextDisabled = 0x99A8AC;
  QImage m_hIcon;  // premultiplied ARGB; null = no icon
  int m_nTextX = -1;
  CFont* m_pFont = nullptr;  // owned
  COLORREF m_crTransparent = kSkinMagenta;
  int m_nIconSize = 16;

  ~CSkinButton() override;
  // Caption and icon placement for a client width, caption width and picture height.
  struct Placement {
    int iconX, iconY, textX;
  };
  static Placement PlaceCaption(int clientWidth, int textWidth, int pictureHeight, int iconSize, bool hasIcon,
                                bool pushed);
  // The narrowest client width that shows the icon and the whole caption in the caption's font.
  int CaptionFitWidth();

 protected:
  void DrawItem(CDC* dc, const ButtonDrawState& state) override;
  void OnSizeChanged() override { m_bPicturesReady = false; }

 private:
  enum { NORMAL, HOVER, PRESSED, DISABLED, FOCUS, STATES };
  CStretchDC m_pics[STATES];
  bool m_bPicturesReady = false;
};

class CBmpButton : public CSkinBtnBase {
 public:
  explicit CBmpButton(QWidget* parent = nullptr);
  BOOL SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled);
  BOOL SetSkinBitmaps(const SkinImage* normal, const SkinImage* hover);
  BOOL SetPictures(const QImage& normal, const QImage& hover);  // decoded pictures

 protected:
  void DrawItem(CDC* dc, const ButtonDrawState& state) override;

 private:
  enum { NORMAL, HOVER, PRESSED, DISABLED, FOCUS, STATES };
  CBitmapDC m_pics[STATES];
  CFont m_captionFont;
};

class CTabButton : public CSkinBtnBase {
 public:
  explicit CTabButton(QWidget* parent = nullptr);
  ~CTabButton() override;
  BOOL SetSkinBitmaps(const SkinImage* normal, const SkinImage* hover, const SkinImage* pressed);
  BOOL SetPictures(const QImage& normal, const QImage& hover, const QImage& pressed);

  bool m_bSelected = false;
  bool m_bCentered = false;
  int m_nTextX = 0;
  COLORREF m_crText = 0x42403F;
  COLORREF m_crTextSelected = 0xE58F23;
  CFont* m_pFont = nullptr;  // owned

 protected:
  void DrawItem(CDC* dc, const ButtonDrawState& state) override;

 private:
  enum { NORMAL, HOVER, PRESSED, DISABLED, FOCUS, STATES };
  CBitmapDC m_pics[STATES];
};

class CHyperlinkButton : public CSkinBtnBase {
 public:
  explicit CHyperlinkButton(QWidget* parent = nullptr);
  ~CHyperlinkButton() override;
  void PreSubclassWindow() override;

  COLORREF m_crNormal = 0x0000FF;
  COLORREF m_crHover = 0x0087FF;
  COLORREF m_crDisabled = 0x99A8AC;
  CFont* m_pFont = nullptr;  // owned
  COLORREF LastTextColor() const { return m_crLast; }

 protected:
  void DrawItem(CDC* dc, const ButtonDrawState& state) override;

 private:
  COLORREF m_crLast = 0x0000FF;
};

class CSkinCRButton : public CSkinBtnBase {
 public:
  enum Kind { KIND_NONE, KIND_CHECK, KIND_RADIO };
  explicit CSkinCRButton(QWidget* parent = nullptr);
  ~CSkinCRButton() override;
  void PreSubclassWindow() override;
  BOOL SetBitmaps(UINT unchecked, UINT checked);
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void SetCheck(int check);
  int GetCheck() const { return m_bChecked ? BST_CHECKED : BST_UNCHECKED; }
  Kind GetKind() const { return m_kind; }

  COLORREF m_crText = 0x000000;
  CFont* m_pFont = nullptr;  // owned

 protected:
  void DrawItem(CDC* dc, const ButtonDrawState& state) override;
  void OnClicked() override;

 private:
  enum { NORMAL, HOVER, PRESSED, DISABLED, FOCUS, STATES };
  CBitmapDC m_unchecked[STATES];
  CBitmapDC m_checked[STATES];
  Kind m_kind = KIND_NONE;
  bool m_bChecked = false;
};

// Moves the keyboard focus from the focused one of buttons to the next shown and enabled one in
// that direction (+1 or -1), stopping at the ends. False when none of them has the focus.
bool MoveFocusAmong(const std::vector<QAbstractButton*>& buttons, int step);

// The controls of control's dialog group: from the nearest WS_GROUP control at or before it
// up to the next WS_GROUP control, in child order.
std::vector<CWnd*> GetDialogGroup(CWnd* control);
