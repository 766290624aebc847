// Skinned report lists: a header drawn from a picture with sort icons, and a list drawn from
// a back buffer with the skin's row colours, hover highlighting and a picture check column.
#pragma once

#include <initializer_list>
#include <list>

#include "ckctrl/bitmapdc.h"
#include "ui/listctrl.h"

constexpr COLORREF kListDisabledBack = 0xD8E9EC;

class CSkinHeaderCtrl : public CHeaderCtrl {
 public:
  explicit CSkinHeaderCtrl(QWidget* parent = nullptr);
  ~CSkinHeaderCtrl() override;

  // Loads the sort icons (the second only when the first loaded) and the background picture.
  void ApplySkin(COLORREF textColor);
  // The rectangle of a column's text and where its sort icon goes (empty when none).
  RECT ColumnTextRect(const RECT& item, int textHeight) const;
  bool ShowsSortIcon(int col, const RECT& item) const;
  int GetHeaderHeight() const { return m_nHeight; }
  QSize sizeHint() const override;
  // The whole title of the column at pos when it is drawn cut short, else empty.
  CString CutTextAt(QPoint pos) const;

  QImage m_hDivider;                           // 12 x 16, drawn at every column's right end when set
  int m_nTextOffsetX = 0, m_nTextOffsetY = 0;  // 0, 0 = automatic
  COLORREF m_crText = 0x000000;
  int m_nSortColumn = -1;
  bool m_bSortAscending = true;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool viewportEvent(QEvent* e) override;

 private:
  void DrawColumn(CDC* dc, int col);

  CStretchDC m_background;
  bool m_bBackgroundReady = false;
  QImage m_hSortAsc, m_hSortDesc;
  mutable int m_nHeight = 0;
};

// The greyed flag picks the greyed pair of check pictures.
struct SkinListItemInfo {
  bool greyed = false;
};

// Colours of one row by its state.
struct ListRowColors {
  COLORREF back;
  COLORREF text;
};
struct ListRowState {
  int row;
  bool selected;
  bool focusOrShowAlways;
  bool hot;
  bool disabled;
};

class CSkinListCtrlBase : public CListCtrl {
 public:
  explicit CSkinListCtrlBase(QWidget* parent = nullptr);
  ~CSkinListCtrlBase() override;

  void PreSubclassWindow() override;
  virtual BOOL InitControl(BOOL withImageLists);
  void SetRowHeight(int height);
  int GetRowHeight() const { return m_nRowHeight; }
  SkinListItemInfo* GetItemInfo(int row);
  void FreeAllItemInfo();
  virtual void DrawCheckBox(CDC* dc, int row);
  CSkinHeaderCtrl& GetSkinHeader() const { return *m_pHeader; }
  int GetHotRow() const { return m_nHotRow; }
  ListRowColors RowColors(const ListRowState& state) const;
  // Where the check picture of a row is drawn and clicked (viewport coordinates).
  BOOL GetCheckBoxRect(int row, RECT* rect);
  int LabelIndent() const override;

  COLORREF m_crOddRow = 0xF8F4F1;
  COLORREF m_crEvenRow = 0xFFFFFF;
  COLORREF m_crSelected = 0x733C1E;
  COLORREF m_crSelectedNoFocus = 0xFADCC8;
  COLORREF m_crHover = 0xF9E4CF;
  COLORREF m_crText = 0x000000;
  COLORREF m_crSelectedText = 0xFFFFFF;
  COLORREF m_crBorder = 0xB99D7F;
  bool m_bCheckColumn = false;
  // Unchecked, checked, (unused), unchecked greyed, checked greyed.
  CBitmapDC m_bmpCheck[5];
  int m_nCheckX = -14;
  CToolTipCtrl m_ToolTip;
  CImageList m_ImageListSmall;
  CImageList m_ImageListLarge;

 protected:
  struct DrawItemInfo {
    int row;
    RECT rect;  // the row, reaching the right edge of the client area
    bool selected;
  };
  virtual void DrawItem(CDC* dc, const DrawItemInfo& item) {}

  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void changeEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  // Rows are drawn to the right edge, beyond the columns Qt repaints: whole rows are redrawn.
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  CSkinHeaderCtrl* m_pHeader;  // owned by the view, like any header
  int m_nRowHeight = 30;
  bool m_bImageLists = false;
  int m_nHotRow = -1;

 private:
  void InvalidateRow(int row);
  bool ToggleCheckAt(QPoint pos);
  void ApplyBorderColor();

  bool m_bInitialised = false;
  std::list<SkinListItemInfo> m_itemInfos;
};

class CSkinListCtrl : public CSkinListCtrlBase {
 public:
  explicit CSkinListCtrl(QWidget* parent = nullptr) : CSkinListCtrlBase(parent) {}
  // The whole text of the cell at pos (viewport coordinates) when it is drawn cut short, else empty.
  CString CutTextAt(QPoint pos) const;
  // The listed columns become as wide as their rows' texts and headings need; the others share
  // what is left of the list's width in the proportion of their widths now, so that no column
  // runs under a vertical scroll bar.
  void FitColumns(std::initializer_list<int> whole);

 protected:
  void DrawItem(CDC* dc, const DrawItemInfo& item) override;
  bool viewportEvent(QEvent* e) override;

 private:
  // A cell's text as drawn: the first column keeps two blanks of room, the others one.
  CString DrawnText(int row, int col) const;
};

// Shows text as the tool tip of a help event over widget, or hides the tip for an empty text.
void ShowCutTextTip(QEvent* helpEvent, QWidget* widget, const CString& text);
