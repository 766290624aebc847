/*
 * Defines skinned buttons drawn from bitmaps. CSkinBtnBase turns Qt's paint, focus, hover, key and
 * resize events into calls to the owner-drawn DrawItem with a disabled/pushed/focused state, and
 * tells the parent about hover changes. Each subclass picks one of its pictures by a fixed
 * priority and draws its caption over it. CSkinButton stretches its pictures to its size, while
 * CBmpButton and CTabButton resize themselves to theirs. CSkinCRButton acts as a check box or
 * radio, finding its radio group through GetDialogGroup.
 */
#include "ckctrl/skinbutton.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>

#include "ui/uifonts.h"

// ---- shared plumbing ----

CSkinBtnBase::CSkinBtnBase(QWidget* parent) : QAbstractButton(parent), CWnd(this) {
  // The owner-drawn style marks that all painting comes from DrawItem, called from paintEvent.
  m_dwStyle = WS_CHILD | WS_VISIBLE | BS_OWNERDRAW;
  // Clicks are routed to the virtual OnClicked, which CSkinCRButton overrides to toggle its check.
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { OnClicked(); });
}

CSkinBtnBase::~CSkinBtnBase() = default;

void CSkinBtnBase::SetWindowText(const CString& text) {
  // DrawItem draws m_strText, and setText keeps Qt's own text in step with it.
  m_strText = text;
  setText(ToQString(text));
  update();
}

// Built in declaration order, which the DrawItem overrides read as disabled, pushed (Qt's isDown)
// and focused.
ButtonDrawState CSkinBtnBase::CurrentState() const { return {!isEnabled(), isDown(), hasFocus()}; }

// Uses the given font first, then the window font, then the default UI font. A font that holds
// nothing is skipped.
const QFont& CSkinBtnBase::ButtonFont(const CFont* own) const {
  if (own && !own->IsNull()) return own->Font();
  if (m_pWndFont && !m_pWndFont->IsNull()) return m_pWndFont->Font();
  return DefaultUiFont();
}

void CSkinBtnBase::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  CDC dc(&painter);
  DrawItem(&dc, CurrentState());
  // The focus cue is drawn after DrawItem so that it lies on top of the picture, inset 2 pixels
  // from each edge.
  if (ShowsFocusCue()) dc.DrawFocusRect(MakeRect(2, 2, width() - 2, height() - 2));
}

void CSkinBtnBase::focusInEvent(QFocusEvent* event) {
  // Coming back to the window keeps what the focus looked like before.
  if (event->reason() == Qt::MouseFocusReason)
    m_bMouseFocus = true;
  else if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
    m_bMouseFocus = false;
  // Qt's base handling still runs after the mouse-focus flag is set.
  QAbstractButton::focusInEvent(event);
}

void CSkinBtnBase::keyPressEvent(QKeyEvent* event) {
  // A key press clears the mouse-focus mark and repaints, so the next paint reflects keyboard use.
  if (m_bMouseFocus) {
    m_bMouseFocus = false;
    update();
  }
  // Up and Down are the page's to give: it knows how its buttons are laid out.
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    // An ignored event goes on to the parent widget.
    event->ignore();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void CSkinBtnBase::OnHoverChanged(bool entered) {
  CWnd* parent = GetParent();
  // Nothing is told when there is no parent or when m_bHoverMessages is off, as CHyperlinkButton
  // and CSkinCRButton set it.
  if (!parent || !m_bHoverMessages) return;
  // Entering is posted, leaving is sent, so the parent always sees them in this order.
  if (entered)
    parent->PostMessage(WM_SKIN_BTN_HOVER, WPARAM(GetDlgCtrlID()), 1);
  else
    parent->SendMessage(WM_SKIN_BTN_HOVER, WPARAM(GetDlgCtrlID()), 2);
}

void CSkinBtnBase::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // The m_bHover guard keeps a repeated enter from repainting or telling the parent twice;
  // leaveEvent guards the same way.
  if (m_bHover) return;
  m_bHover = true;
  update();
  OnHoverChanged(true);
}

void CSkinBtnBase::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  if (!m_bHover) return;
  m_bHover = false;
  update();
  OnHoverChanged(false);
}

void CSkinBtnBase::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // OnSizeChanged is the subclasses' hook for reacting to a new size after Qt's own handling.
  OnSizeChanged();
}

// ---- CSkinButton ----

CSkinButton::CSkinButton(QWidget* parent) : CSkinBtnBase(parent) { setCursor(Qt::PointingHandCursor); }

// m_pFont is owned by the button; CopyFont and the other subclasses' destructors follow the same
// rule.
CSkinButton::~CSkinButton() { delete m_pFont; }

BOOL CSkinButton::SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled, UINT focus) {
  const UINT ids[STATES] = {normal, hover, pressed, disabled, focus};
  bool ok = true;
  for (int i = 0; i < STATES; ++i) {
    // The load is called before the && ok test, so every picture is still tried after a failure,
    // and ok ends false if any one failed.
    ok = m_pics[i].LoadBitmap(ids[i]) && ok;
    ok = m_pics[i].Stretch(width(), height()) && ok;
  }
  m_crTransparent = kSkinMagenta;
  // Marks the pictures stale, so the next DrawItem stretches them again to the size at that time
  // and rebuilds the mask.
  m_bPicturesReady = false;
  update();
  return ok;
}

void CSkinButton::PreSubclassWindow() {
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW | WS_CLIPSIBLINGS);
  // The five ids are passed in SetBitmaps' order: normal, hover, pressed, disabled, focus.
  SetBitmaps(157, 158, 155, 154, 156);
}

CSkinButton::Placement CSkinButton::PlaceCaption(int clientWidth, int textWidth, int pictureHeight,
                                                 int iconSize, bool hasIcon, bool pushed) {
  // Without an icon the caption is centred. With clientWidth 100 and textWidth 40, textX is 30.
  Placement p{0, 0, (clientWidth - textWidth) / 2};
  if (hasIcon) {
    const int s = iconSize;
    // With clientWidth 100, textWidth 40 and s 16 (so s/8 is 2), iconX = max(5, 42/2 - 2) = 19 and
    // textX = 16 + 2 + 19 = 37. With pictureHeight 24, iconY is 5.
    p.iconX = std::max(5, (clientWidth - textWidth - s - s / 8) / 2 - s / 8);
    p.iconY = (pictureHeight - s) / 2 + 1;
    p.textX = s + s / 8 + p.iconX;
    // Pushing moves only the icon, one pixel right and one down. The caption stays where it is.
    if (pushed) {
      ++p.iconX;
      ++p.iconY;
    }
  }
  return p;
}

void CSkinButton::DrawItem(CDC* dc, const ButtonDrawState& state) {
  const int W = width(), H = height();
  // Stretching is lazy. Normal, hover and pressed must all succeed, while disabled and focus are
  // stretched only when they have a source. The window mask comes from the normal picture's
  // key-colour pixels.
  if (!m_bPicturesReady) {
    for (CStretchDC& pic : m_pics) pic.SetKeyColor(m_crTransparent);
    bool ok = m_pics[NORMAL].Stretch(W, H) && m_pics[HOVER].Stretch(W, H) && m_pics[PRESSED].Stretch(W, H);
    for (int optional : {DISABLED, FOCUS})
      if (m_pics[optional].HasSource()) m_pics[optional].Stretch(W, H);
    if (ok) {
      QRegion region;
      if (CreateRegionFromBitmap(*m_pics[NORMAL].Image(), m_crTransparent, region)) setMask(region);
      m_bPicturesReady = true;
    }
  }
  // Nothing is drawn until the three required pictures have stretched.
  if (!m_bPicturesReady) return;

  const CStretchDC* pic = &m_pics[NORMAL];
  // Picks by priority: disabled (when that picture exists), then held or pushed, then hover, then
  // focus (when it exists), else normal. m_bHeldDown forces the pressed look even when Qt does not
  // report the button as down.
  if (state.disabled && !m_pics[DISABLED].IsEmpty())
    pic = &m_pics[DISABLED];
  else if (m_bHeldDown || state.pushed)
    pic = &m_pics[PRESSED];
  else if (m_bHover)
    pic = &m_pics[HOVER];
  else if (state.focused && !m_pics[FOCUS].IsEmpty())
    pic = &m_pics[FOCUS];
  dc->TransparentBlt(0, 0, pic->Width(), pic->Height(), pic, 0, 0, pic->Width(), pic->Height(),
                     m_crTransparent);

  CDC* out = dc;
  CFont* selected = m_pFont ? m_pFont : m_pWndFont;
  out->SelectObject(selected);
  out->SetBkMode(TRANSPARENT);
  const int picH = m_pics[NORMAL].Height();
  const SIZE ext = out->GetTextExtent(m_strText);
  const Placement p = PlaceCaption(W, ext.cx, picH, m_nIconSize, !m_hIcon.isNull(), state.pushed);
  if (!m_hIcon.isNull()) out->DrawImage(p.iconX, p.iconY, m_nIconSize, m_nIconSize, m_hIcon);
  if (!m_strText.IsEmpty()) {
    const int th = out->GetTextHeight();
    const int top = (picH - th) / 2;
    // A fixed m_nTextX other than -1 replaces the computed start. The caption always ends 8 pixels
    // before the right edge and gets an ellipsis when cut.
    RECT r = MakeRect(m_nTextX != -1 ? m_nTextX : p.textX, top, W - 8, top + th);
    out->SetTextColor(state.disabled ? m_crTextDisabled : m_crText);
    out->DrawText(m_strText, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  }
}

// Text 60 wide with a 16-pixel icon gives 60 + 16 + 4 + 24 = 104. Without an icon, the same text
// gives 84.
int CSkinButton::CaptionFitWidth() {
  CDC measure;
  measure.SelectObject(m_pFont ? m_pFont : m_pWndFont);
  const int text = int(measure.GetTextExtent(m_strText).cx);
  // PlaceCaption centres icon and caption, and the caption must end 8 pixels before the edge.
  const int s = m_hIcon.isNull() ? 0 : m_nIconSize;
  return text + s + s / 4 + 24;
}

// ---- CBmpButton ----

CBmpButton::CBmpButton(QWidget* parent) : CSkinBtnBase(parent) { setCursor(Qt::PointingHandCursor); }

BOOL CBmpButton::SetBitmaps(UINT normal, UINT hover, UINT pressed, UINT disabled) {
  // The normal picture fills the fifth, focus, slot as well.
  const UINT ids[] = {normal, hover, pressed, disabled, normal};
  bool ok = true;
  for (int i = 0; i < STATES; ++i) ok = m_pics[i].LoadBitmap(ids[i]) && ok;
  // Without a normal picture the call returns FALSE before resizing or masking.
  if (m_pics[NORMAL].IsEmpty()) return FALSE;
  // The button takes the normal picture's size, and its mask from that picture's key-colour
  // pixels.
  resize(m_pics[NORMAL].Width(), m_pics[NORMAL].Height());
  QRegion region;
  if (CreateRegionFromBitmap(*m_pics[NORMAL].Image(), kSkinMagenta, region)) setMask(region);
  update();
  return ok;
}

BOOL CBmpButton::SetSkinBitmaps(const SkinImage* normal, const SkinImage* hover) {
  QImage n, h;
  CBitmapDC probe;
  // One probe loads both images in turn, and each is copied out before the next load. A failure of
  // either returns FALSE and leaves the button unchanged.
  if (!probe.LoadSkinImage(normal)) return FALSE;
  n = *probe.Image();
  if (!probe.LoadSkinImage(hover)) return FALSE;
  h = *probe.Image();
  return SetPictures(n, h);
}

BOOL CBmpButton::SetPictures(const QImage& normal, const QImage& hover) {
  // Disabled and focus show the normal picture, and pressed shows the hover picture.
  if (normal.isNull() || hover.isNull()) return FALSE;
  m_pics[NORMAL].SetImage(normal);
  m_pics[DISABLED].SetImage(normal);
  m_pics[FOCUS].SetImage(normal);
  m_pics[HOVER].SetImage(hover);
  m_pics[PRESSED].SetImage(hover);
  resize(normal.width(), normal.height());
  update();
  return TRUE;
}

void CBmpButton::DrawItem(CDC* dc, const ButtonDrawState& state) {
  const CBitmapDC* pic = &m_pics[NORMAL];
  if (state.disabled && !m_pics[DISABLED].IsEmpty())
    pic = &m_pics[DISABLED];
  else if (state.pushed)
    pic = &m_pics[PRESSED];
  else if (m_bHover)
    pic = &m_pics[HOVER];
  else if (state.focused && !m_pics[FOCUS].IsEmpty())
    pic = &m_pics[FOCUS];
  if (!pic->IsEmpty())
    dc->TransparentBlt(0, 0, pic->Width(), pic->Height(), pic, 0, 0, pic->Width(), pic->Height(),
                       kSkinMagenta);
  // A caption is drawn only on buttons wider than 150, in a fixed rectangle. Its font is created
  // once, on first use.
  if (width() > 150 && !m_strText.IsEmpty()) {
    if (m_captionFont.IsNull()) CreateUiFont(u"MenuBtn", m_captionFont);
    dc->SelectObject(&m_captionFont);
    dc->SetTextColor(0x000000);
    RECT r = MakeRect(0, 136, 138, 156);
    dc->DrawText(m_strText, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  }
}

// ---- CTabButton ----

CTabButton::CTabButton(QWidget* parent) : CSkinBtnBase(parent) { setCursor(Qt::PointingHandCursor); }

CTabButton::~CTabButton() { delete m_pFont; }

BOOL CTabButton::SetSkinBitmaps(const SkinImage* normal, const SkinImage* hover, const SkinImage* pressed) {
  CBitmapDC n, h, p;
  if (!n.LoadSkinImage(normal) || !h.LoadSkinImage(hover) || !p.LoadSkinImage(pressed)) return FALSE;
  return SetPictures(*n.Image(), *h.Image(), *p.Image());
}

BOOL CTabButton::SetPictures(const QImage& normal, const QImage& hover, const QImage& pressed) {
  if (normal.isNull() || hover.isNull() || pressed.isNull()) return FALSE;
  m_pics[NORMAL].SetImage(normal);
  m_pics[DISABLED].SetImage(normal);
  m_pics[FOCUS].SetImage(normal);
  m_pics[HOVER].SetImage(hover);
  m_pics[PRESSED].SetImage(pressed);
  resize(normal.width(), normal.height());
  update();
  return TRUE;
}

void CTabButton::DrawItem(CDC* dc, const ButtonDrawState& state) {
  int chosen = NORMAL;
  // A selected tab always shows the pressed picture, ahead of even the disabled one.
  if (m_bSelected)
    chosen = PRESSED;
  else if (state.disabled && !m_pics[DISABLED].IsEmpty())
    chosen = DISABLED;
  else if (state.pushed)
    chosen = PRESSED;
  else if (m_bHover)
    chosen = HOVER;
  else if (state.focused && !m_pics[FOCUS].IsEmpty())
    chosen = FOCUS;
  const CBitmapDC& pic = m_pics[chosen];
  if (!pic.IsEmpty())
    dc->TransparentBlt(0, 0, width(), height(), &pic, 0, 0, pic.Width(), pic.Height(), kSkinMagenta);
  if (m_strText.IsEmpty()) return;
  dc->SelectObject(m_pFont ? m_pFont : m_pWndFont);
  // The colour follows the chosen picture, so both a selected tab and a pushed one use
  // m_crTextSelected.
  dc->SetTextColor(chosen == PRESSED ? m_crTextSelected : m_crText);
  // The rectangle starts at m_nTextX and stays one button-width wide.
  RECT r = MakeRect(m_nTextX, 0, width() + m_nTextX, height());
  dc->DrawText(m_strText, &r, (m_bCentered ? DT_CENTER : DT_LEFT) | DT_VCENTER | DT_SINGLELINE);
}

// ---- CHyperlinkButton ----

CHyperlinkButton::CHyperlinkButton(QWidget* parent) : CSkinBtnBase(parent) {
  m_bHoverMessages = false;
  setCursor(Qt::PointingHandCursor);
}

CHyperlinkButton::~CHyperlinkButton() { delete m_pFont; }

void CHyperlinkButton::PreSubclassWindow() {
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
  // Keeps a copy of the window font of its own, which the destructor deletes.
  if (!m_pFont && m_pWndFont) CopyFont(m_pWndFont, &m_pFont);
}

void CHyperlinkButton::DrawItem(CDC* dc, const ButtonDrawState& state) {
  dc->SelectObject(m_pFont ? m_pFont : m_pWndFont);
  RECT r = MakeRect(0, 0, width(), height());
  // While pushed, the text moves one pixel right and down and keeps m_crLast, the colour from the
  // previous paint.
  if (state.disabled) {
    m_crLast = m_crDisabled;
  } else if (state.pushed) {
    r.left += 1;
    r.top += 1;
    r.right += 1;
    r.bottom += 1;
  } else {
    m_crLast = m_bHover ? m_crHover : m_crNormal;
  }
  dc->SetTextColor(m_crLast);
  dc->DrawText(m_strText, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

// ---- CSkinCRButton ----

CSkinCRButton::CSkinCRButton(QWidget* parent) : CSkinBtnBase(parent) { m_bHoverMessages = false; }

CSkinCRButton::~CSkinCRButton() { delete m_pFont; }

BOOL CSkinCRButton::SetBitmaps(UINT unchecked, UINT checked) {
  bool ok = true;
  for (int i = 0; i < STATES; ++i) {
    // Every state slot of a check state gets the same picture, so only the checked flag changes
    // the look.
    ok = m_unchecked[i].LoadBitmap(unchecked) && ok;
    ok = m_checked[i].LoadBitmap(checked) && ok;
  }
  update();
  return ok;
}

void CSkinCRButton::PreSubclassWindow() {
  const DWORD type = GetStyle() & BS_TYPEMASK;
  // The style's button type decides the kind. Any other type gives KIND_NONE, which SetCheck never
  // checks.
  m_kind = type == BS_AUTOCHECKBOX ? KIND_CHECK : type == BS_AUTORADIOBUTTON ? KIND_RADIO : KIND_NONE;
  ModifyStyle(0, WS_CLIPSIBLINGS);
  // Radios get one pair of picture ids, check boxes and other kinds another, both given as
  // unchecked then checked.
  if (m_kind == KIND_RADIO)
    SetBitmaps(176, 177);
  else
    SetBitmaps(172, 173);
}

void CSkinCRButton::SetCheck(int check) {
  // Any non-zero value checks the button, except on a KIND_NONE button.
  m_bChecked = check != 0 && m_kind != KIND_NONE;
  if (m_bChecked && m_kind == KIND_RADIO) {
    // Only checking a radio clears the others in its group. WM_SKIN_UNCHECK only clears their
    // flag, so they do not run this group pass again.
    for (CWnd* other : GetDialogGroup(this)) {
      auto* radio = dynamic_cast<CSkinCRButton*>(other);
      // Only skinned radios understand the uncheck message.
      if (radio && radio != this && radio->m_kind == KIND_RADIO) radio->SendMessage(WM_SKIN_UNCHECK);
    }
  }
  update();
}

LRESULT CSkinCRButton::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    // Answers the standard check messages, so code using them sees the skinned state.
    case BM_SETCHECK:
      SetCheck(int(wParam));
      return 0;
    case BM_GETCHECK:
      return GetCheck();
    case WM_SKIN_UNCHECK:
      if (m_kind == KIND_RADIO && m_bChecked) {
        m_bChecked = false;
        update();
      }
      return 0;
    default:
      return CSkinBtnBase::WindowProc(msg, wParam, lParam);
  }
}

void CSkinCRButton::OnClicked() {
  // A check box toggles and a radio always becomes checked. The parent gets the command for every
  // kind, KIND_NONE included.
  if (m_kind == KIND_CHECK)
    SetCheck(!m_bChecked);
  else if (m_kind == KIND_RADIO)
    SetCheck(1);
  NotifyParentCommand(this);
}

void CSkinCRButton::DrawItem(CDC* dc, const ButtonDrawState& state) {
  const CBitmapDC* set = m_bChecked ? m_checked : m_unchecked;
  const CBitmapDC* pic = &set[NORMAL];
  if (state.disabled && !set[DISABLED].IsEmpty())
    pic = &set[DISABLED];
  else if (state.pushed)
    pic = &set[PRESSED];
  else if (m_bHover)
    pic = &set[HOVER];
  else if (state.focused && !set[FOCUS].IsEmpty())
    pic = &set[FOCUS];
  if (!pic->IsEmpty()) {
    // The picture is centred vertically. The caption starts at x 17 and is drawn as wide as its
    // measured text.
    const int y = (height() - pic->Height()) / 2;
    // Pictures here use black as the key colour, not kSkinMagenta.
    dc->TransparentBlt(0, y, pic->Width(), pic->Height(), pic, 0, 0, pic->Width(), pic->Height(), 0x000000);
  }
  if (m_strText.IsEmpty()) return;
  dc->SelectObject(m_pFont ? m_pFont : m_pWndFont);
  dc->SetTextColor(state.disabled ? 0x99A8AC : m_crText);
  const SIZE ext = dc->GetTextExtent(m_strText);
  RECT r = MakeRect(17, 0, ext.cx + 17, height());
  dc->DrawText(m_strText, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

// Steps by step from the focused button (1 forward, -1 back) to the first visible, enabled one. It
// returns true whenever one of the buttons had focus, even when none was found to move to. With A,
// B, C, focus on C and step 1, at starts at 3, nothing moves, and the result is true.
bool MoveFocusAmong(const std::vector<QAbstractButton*>& buttons, int step) {
  const auto focused =
      std::find_if(buttons.begin(), buttons.end(), [](QAbstractButton* b) { return b->hasFocus(); });
  if (focused == buttons.end()) return false;
  for (auto at = long(focused - buttons.begin()) + step; at >= 0 && at < long(buttons.size()); at += step) {
    QAbstractButton* next = buttons[size_t(at)];
    if (next->isVisible() && next->isEnabled()) {
      next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      break;
    }
  }
  return true;
}

// The group runs from the nearest sibling marked WS_GROUP at or before the control up to, but not
// including, the next one after it, in child order. With siblings a(G), b, c(G), d, the group of b
// is [a, b] and the group of d is [c, d].
std::vector<CWnd*> GetDialogGroup(CWnd* control) {
  std::vector<CWnd*> siblings;
  QWidget* parent = control ? control->GetWidget()->parentWidget() : nullptr;
  // With no parent, or when the control is not among its parent's CWnd children, the group is the
  // control alone.
  if (!parent) return {control};
  for (QObject* child : parent->children())
    if (CWnd* wnd = dynamic_cast<CWnd*>(child)) siblings.push_back(wnd);
  auto self = std::find(siblings.begin(), siblings.end(), control);
  if (self == siblings.end()) return {control};
  auto first = self;
  while (first != siblings.begin() && !((*first)->GetStyle() & WS_GROUP)) --first;
  auto last = self + 1;
  while (last != siblings.end() && !((*last)->GetStyle() & WS_GROUP)) ++last;
  return std::vector<CWnd*>(first, last);
}
