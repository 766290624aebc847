// Report lists in the shape the program uses them: CListCtrl is a QTableView over an index
// model (only visible rows are asked for their texts), CHeaderCtrl its column header,
// CImageList a vector of pictures, CToolTipCtrl Qt's tooltips for rectangles of a window.
// Row height, selection, keyboard and scrolling are Qt's; the program draws the rows.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <functional>
#include <vector>

#include "ui/cdc.h"
#include "ui/cwnd.h"

using DWORD_PTR = uintptr_t;

// Column formats, item states, rectangle kinds.
constexpr int LVCFMT_LEFT = 0x0;
constexpr int LVCFMT_RIGHT = 0x1;
constexpr int LVCFMT_CENTER = 0x2;
constexpr UINT LVIS_FOCUSED = 0x1;
constexpr UINT LVIS_SELECTED = 0x2;
constexpr UINT LVIS_DROPHILITED = 0x8;
constexpr int LVIR_BOUNDS = 0;
constexpr int LVIR_ICON = 1;
constexpr int LVIR_LABEL = 2;
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr DWORD LVS_EX_GRIDLINES = 0x1;
constexpr DWORD LVS_EX_CHECKBOXES = 0x4;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
constexpr DWORD LVS_OWNERDATA = 0x1000;
// SetItemCountEx: rows already shown keep their place, selection and scroll position.
constexpr DWORD LVSICF_NOINVALIDATEALL = 0x1;

// Image-list flags.
constexpr UINT ILC_MASK = 0x1;
constexpr UINT ILC_COLOR24 = 0x18;
constexpr UINT ILC_COLOR32 = 0x20;
constexpr UINT ILD_NORMAL = 0x0;
constexpr UINT ILD_TRANSPARENT = 0x1;

class CImageList {
 public:
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  BOOL DeleteImageList();
  bool GetSafeHandle() const { return m_created; }
  // An icon (alpha kept), scaled to the list's size; -1 when the list does not exist.
  int Add(const QImage& icon);
  // A bitmap whose mask colour becomes transparent.
  int Add(const QImage& bitmap, COLORREF mask);
  BOOL Remove(int index);
  int GetImageCount() const { return int(m_images.size()); }
  SIZE GetIconSize() const;
  const QImage* GetImage(int index) const;
  BOOL Draw(CDC* dc, int index, POINT pt, UINT style) const;

 private:
  bool m_created = false;
  int m_cx = 0, m_cy = 0;
  UINT m_flags = 0;
  std::vector<QImage> m_images;  // premultiplied ARGB
};

// Tooltips for rectangles of one window, shown by Qt's own tooltip.
class CToolTipCtrl : public QObject {
 public:
  BOOL Create(CWnd* owner, DWORD style = 0);
  BOOL IsCreated() const { return m_owner != nullptr; }
  void SetDelayTime(UINT ms) { m_delay = ms; }
  UINT GetDelayTime() const { return m_delay; }
  int SetMaxTipWidth(int width);
  int GetMaxTipWidth() const { return m_maxWidth; }
  // rect null = the whole window.
  BOOL AddTool(CWnd* wnd, const CString& text, const RECT* rect = nullptr, UINT id = 0);
  void DelTool(CWnd* wnd, UINT id = 0);
  int GetToolCount() const { return int(m_tools.size()); }
  void DestroyWindow();
  // The text of the tool under pt (owner client coordinates); empty when none.
  CString ToolTextAt(POINT pt) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Tool {
    UINT id;
    bool whole;
    RECT rect;
    CString text;
  };
  QWidget* m_owner = nullptr;
  UINT m_delay = 500;
  int m_maxWidth = -1;
  std::vector<Tool> m_tools;
};

class CListCtrl;

// The model behind a CListCtrl: rows by index, texts asked of the list on demand.
class CListModel : public QAbstractTableModel {
 public:
  explicit CListModel(CListCtrl* list) : m_list(list) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void Reset(std::function<void()> change);
  void RowsInserted(int row);
  void RowsAppended(int first, int last, std::function<void()> change);
  void ColumnsChanged(std::function<void()> change);

 private:
  CListCtrl* m_list;
};

class CHeaderCtrl : public QHeaderView, public CWnd {
 public:
  explicit CHeaderCtrl(QWidget* parent = nullptr);
  int GetItemCount() const { return count(); }
  // Item rectangle in header coordinates.
  BOOL GetItemRect(int index, RECT* rect) const;
  CString GetItemText(int index) const;
};

class CListCtrl : public QTableView, public CWnd {
 public:
  explicit CListCtrl(QWidget* parent = nullptr);
  ~CListCtrl() override;

  CHeaderCtrl* GetHeaderCtrl() const;
  DWORD SetExtendedStyle(DWORD style);
  DWORD GetExtendedStyle() const { return m_dwExtStyle; }

  int InsertColumn(int col, const CString& heading, int format = LVCFMT_LEFT, int width = -1);
  BOOL DeleteColumn(int col);
  int GetColumnCount() const { return int(m_columns.size()); }
  BOOL SetColumnWidth(int col, int width);
  int GetColumnWidth(int col) const;
  CString GetColumnText(int col) const;

  // Rows kept by the list itself; an owner-data list only counts them.
  int InsertItem(int row, const CString& text, int image = -1);
  BOOL SetItemText(int row, int col, const CString& text);
  BOOL SetItemCountEx(int count, DWORD flags = 0);
  int GetItemCount() const { return m_nItemCount; }
  BOOL DeleteAllItems();
  BOOL SetItemData(int row, DWORD_PTR data);
  DWORD_PTR GetItemData(int row) const;
  // Texts, images and check states of a row; owner-data lists override these.
  virtual CString GetItemText(int row, int col) const;
  virtual int GetItemImage(int row) const;
  virtual BOOL GetCheck(int row) const;
  virtual BOOL SetCheck(int row, BOOL check = TRUE);

  UINT GetItemState(int row, UINT mask) const;
  BOOL SetItemState(int row, UINT state, UINT mask);
  int GetSelectedCount() const;
  // Viewport coordinates (the header is not part of them).
  BOOL GetItemRect(int row, RECT* rect, int code) const;
  BOOL GetSubItemRect(int row, int col, int code, RECT* rect) const;
  int HitTest(POINT pt) const;  // -1 when no row is there
  int GetTopIndex() const;
  int GetCountPerPage() const;
  BOOL EnsureVisible(int row);

  CImageList* SetImageList(CImageList* list, int which);
  CImageList* GetImageList(int which) const { return which == LVSIL_SMALL ? m_pSmall : m_pNormal; }

  // Orders the kept rows by compare(itemData1, itemData2, param) < 0 first (stable).
  using PFNLVCOMPARE = int (*)(DWORD_PTR, DWORD_PTR, DWORD_PTR);
  BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR param);

  // A click on a column heading.
  virtual void OnColumnClick(int col) {}
  // Row notifications (NM_CLICK, NM_DBLCLK, NM_RCLICK): the row under pt (viewport
  // coordinates), -1 when none; a click and a right click come when the button goes up.
  virtual void OnClick(int row, POINT pt) {}
  virtual void OnDblClk(int row, POINT pt) {}
  virtual void OnRClick(int row, POINT pt) {}

  // Width of the indent before the first column's label: room for the check picture and the
  // small image.
  virtual int LabelIndent() const;

 protected:
  struct Row {
    std::vector<CString> texts;
    int image = -1;
    DWORD_PTR data = 0;
    bool checked = false;
  };
  struct Column {
    CString heading;
    int format;
  };
  void InstallHeader(CHeaderCtrl* header);
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool IsOwnerData() const { return (m_dwStyle & LVS_OWNERDATA) != 0; }

  CListModel m_model;
  std::vector<Column> m_columns;
  std::vector<Row> m_rows;             // empty for an owner-data list
  std::vector<DWORD_PTR> m_ownerData;  // item data of an owner-data list
  std::vector<char> m_ownerChecks;
  int m_nItemCount = 0;
  DWORD m_dwExtStyle = 0;
  CImageList* m_pSmall = nullptr;
  CImageList* m_pNormal = nullptr;
};
