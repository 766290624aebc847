// The two skinned dialog bases. CSkinDialogEx is a frameless, translucent top-level dialog
// painted from a nine-grid stretched skin picture whose key colour is see-through (and cut out
// by a window mask where masks work), with its own title, icon and caption buttons, dragged and
// resized from its background. CSkinChildDialog is a page that paints the part of its parent's
// background under it.
#pragma once

#include <QRegion>

class QWindow;

#include "ckctrl/bitmapdc.h"
#include "ckctrl/skinbase.h"
#include "ckctrl/skinbutton.h"
#include "platform/appmessages.h"
#include "ui/cdialog.h"

constexpr int IDC_SKIN_CLOSE = 10024;
constexpr int IDC_SKIN_MAX = 10025;
constexpr int IDC_SKIN_MIN = 10026;
constexpr int IDC_SKIN_MENU = 10027;

// Where the caption buttons go for a client width R (x of each button; all share y).
struct CaptionButtonLayout {
  int y, closeX, maxX, minX, menuX;
};
CaptionButtonLayout ComputeCaptionLayout(int clientWidth, int captionRight, int captionTop, int wClose,
                                         int wMax, int wMin, bool resizable);

// The resize zone of a point of the client rectangle: a direction code 1-8, or 0 for none.
int HitResizeZone(const RECT& client, POINT pt);
Qt::CursorShape ResizeZoneCursor(int zone);

// Title y for a title font of that height (only fonts below 35 px move the title).
int TitleYForFontHeight(int fontHeight, int currentY);

// Hands a move (zone 0) or resize (zones 1-8) of the window to the window system; false when it
// did not take it, and the dialog then follows the mouse itself.
using SystemDragFn = bool (*)(QWindow* window, int zone);
// Tests stand in for a window system that takes the drag (null: the real one, used only where
// a window cannot place itself, as under Wayland).
void SetSystemDragFn(SystemDragFn fn);

class CSkinDialogEx : public CDialog, public CSkinBase {
 public:
  CSkinDialogEx(UINT templateId, CWnd* parent);
  CSkinDialogEx(const DlgTemplate* dlgTemplate, CWnd* parent);
  ~CSkinDialogEx() override;

  void SetTitle(const CString& text);
  BOOL SetIcon();
  void RedrawBackground();
  void LoadSkin();
  void UpdateRegion();
  void LayoutCaptionButtons();
  CDC* GetBackgroundDC() override;
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // The region cut from the background (what the window is masked to where masks work).
  const QRegion& GetWindowRegion() const { return m_region; }
  // What the window is cut to now: nothing while it is maximised, which fills its screen area
  // edge to edge, else the region.
  QRegion AppliedShape() const { return isMaximized() ? QRegion() : m_region; }
  const CString& GetTitle() const { return m_strTitle; }
  POINT GetTitlePos() const { return m_ptTitle; }

  virtual void DrawBackgroundExtra(CDC* dc) {}
  // Texts over the background, drawn on the window at every paint (after the title): drawn into
  // the background they would be enlarged with it at any scale but 1, and blur.
  virtual void DrawForegroundText(CDC* dc) {}
  virtual void OnBackgroundDrawn() {}
  virtual void OnSkinSize(int cx, int cy) {}

  CBmpButton m_btnClose, m_btnMax, m_btnMin, m_btnMenu;
  CStretchDC m_dcBackground;
  SIZE m_sizeMinTrack;
  int m_nCaptionRight = 30;
  int m_nCaptionTop = 3;
  bool m_bResizable = false;
  COLORREF m_crRegionKey = 0xFF00FF;
  COLORREF m_crTitle = 0xFFFFFF;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void changeEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void Construct();
  void MakeBackground();
  void SetUpTitleDC(CDC& dc);
  void ApplyRegion();
  void ApplyShape();
  void BeginDrag(QPoint globalPos, int zone);
  void EndDrag();

  bool m_bInitialised = false;
  bool m_bBackgroundDrawn = false;
  RECT m_rcWindow;
  RECT m_rcCaption[4];
  CString m_strTitle;
  POINT m_ptTitle;
  POINT m_ptIcon;
  CFont* m_pTitleFont = nullptr;
  QImage m_icon;
  int m_nTitleFontHeight = 0;
  QRegion m_region;
  QImage m_keyedBackground;  // the background with its key colour see-through, as painted
  // A press on the background waits for the pointer to move before a drag begins, so a click
  // never leaves a move pending.
  int m_pressZone = -1;  // -1 none, 0 move, 1-8 resize
  QPoint m_pressStart;
  // Moving and resizing by hand where the window system does not do it.
  int m_dragZone = -1;  // -1 none, 0 move, 1-8 resize
  QPoint m_dragStart;
  QRect m_dragGeometry;
};

class CSkinChildDialog : public CDialog, public CSkinBase {
 public:
  CSkinChildDialog(UINT templateId, CWnd* parent);
  CSkinChildDialog(const DlgTemplate* dlgTemplate, CWnd* parent);
  ~CSkinChildDialog() override;

  void RedrawBackground();
  CDC* GetBackgroundDC() override;
  BOOL OnInitDialog() override;
  // Enter and Escape never close a page.
  void OnOK() override {}
  void OnCancel() override {}

  virtual void DrawBackgroundExtra(CDC* dc) {}
  // As CSkinDialogEx's: texts drawn on the page at every paint, in the page's font and colour.
  virtual void DrawForegroundText(CDC* dc) {}
  virtual void OnBackgroundDrawn() {}
  virtual void OnSkinSize(int cx, int cy) {}

  CBitmapDC m_dcBack;
  SIZE m_sizeMinTrack;
  COLORREF m_crText = 0xFFFFFF;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;

 private:
  void MakeBackground();
  void SetUpPageDC(CDC& dc);
  bool m_bInitialised = false;
  bool m_bBackgroundDrawn = false;
  CFont* m_pPageFont = nullptr;
};
