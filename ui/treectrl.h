// CTreeCtrl: a tree of items in the shape the program uses it, over a QTreeView and its own
// item model. An item carries a text, a normal image, a state image (the check picture) and
// a data word; HTREEITEM is the item itself. Children are added when the view asks to expand
// an item (OnItemExpanding), so big trees are built only as far as the user opens them.
#pragma once

#include <QAbstractItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <memory>
#include <vector>

#include "ui/cwnd.h"
#include "ui/listctrl.h"

struct TreeItem;
using HTREEITEM = TreeItem*;

inline HTREEITEM const TVI_ROOT = nullptr;
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(uintptr_t(-2));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(uintptr_t(-1));

// Hit-test results: where a point lies on an item.
constexpr UINT TVHT_NOWHERE = 0x1;
constexpr UINT TVHT_ONITEMICON = 0x2;
constexpr UINT TVHT_ONITEMLABEL = 0x4;
constexpr UINT TVHT_ONITEMINDENT = 0x8;
constexpr UINT TVHT_ONITEMBUTTON = 0x10;
constexpr UINT TVHT_ONITEMRIGHT = 0x20;
constexpr UINT TVHT_ONITEMSTATEICON = 0x40;
constexpr UINT TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON;

constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
constexpr int TVSIL_NORMAL = 0;
constexpr int TVSIL_STATE = 2;
constexpr UINT TVE_COLLAPSE = 0x1;
constexpr UINT TVE_EXPAND = 0x2;

struct TreeItem {
  CString text;
  int image = -1;
  UINT stateImage = 0;  // 0 none, else an index of the state image list
  DWORD_PTR data = 0;
  TreeItem* parent = nullptr;
  int row = 0;  // position among its siblings
  std::vector<std::unique_ptr<TreeItem>> children;
};

class CTreeCtrl;

class CTreeModel : public QAbstractItemModel {
 public:
  explicit CTreeModel(CTreeCtrl* tree) : m_tree(tree) {}
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override;

  QModelIndex IndexOf(const TreeItem* item) const;
  static TreeItem* ItemOf(const QModelIndex& index);
  TreeItem& Root() { return m_root; }
  HTREEITEM Insert(TreeItem* parent, int row, std::unique_ptr<TreeItem> item);
  void Remove(TreeItem* item);
  void RemoveChildren(TreeItem* parent);
  void Changed(TreeItem* item);

 private:
  CTreeCtrl* m_tree;
  TreeItem m_root;
};

// Draws the state picture, the image and the text of an item at fixed offsets, so that the
// hit test knows where each lies.
class CTreeDelegate : public QStyledItemDelegate {
 public:
  explicit CTreeDelegate(CTreeCtrl* tree) : m_tree(tree) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The width the text of an item in that row rectangle may take.
  static int TextRoom(const QRect& row);

 private:
  CTreeCtrl* m_tree;
};

class CTreeCtrl : public QTreeView, public CWnd {
 public:
  // Item layout inside its row: state picture, image, text.
  static constexpr int kStateX = 1, kImageX = 19, kTextX = 39, kPicture = 16, kRowHeight = 20;

  explicit CTreeCtrl(QWidget* parent = nullptr);
  ~CTreeCtrl() override;

  HTREEITEM InsertItem(const CString& text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM after = TVI_LAST);
  BOOL DeleteItem(HTREEITEM item);
  BOOL DeleteAllItems();
  UINT GetCount() const;

  HTREEITEM GetRootItem() const;
  HTREEITEM GetChildItem(HTREEITEM item) const;
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
  HTREEITEM GetParentItem(HTREEITEM item) const;
  BOOL ItemHasChildren(HTREEITEM item) const;

  CString GetItemText(HTREEITEM item) const;
  BOOL SetItemText(HTREEITEM item, const CString& text);
  DWORD_PTR GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
  BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
  // Only the state-image bits (TVIS_STATEIMAGEMASK) are kept.
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
  UINT GetItemState(HTREEITEM item, UINT mask) const;

  // Expanding calls OnItemExpanding first, also when the program asks for it.
  BOOL Expand(HTREEITEM item, UINT code);
  BOOL IsExpanded(HTREEITEM item) const;
  BOOL SelectItem(HTREEITEM item);  // null clears the selection
  HTREEITEM GetSelectedItem() const;
  // pt in viewport coordinates; flags gets the TVHT_ bits.
  HTREEITEM HitTest(POINT pt, UINT* flags = nullptr) const;
  BOOL GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const;
  // Updates off while a branch is rebuilt.
  void SetRedraw(BOOL redraw);

  CImageList* SetImageList(CImageList* list, int which);
  CImageList* GetImageList(int which) const { return which == TVSIL_STATE ? m_pState : m_pNormal; }
  // The whole text of the item at pos (viewport coordinates) when the pane shows it cut, else empty.
  CString CutTextAt(QPoint pos) const;

 protected:
  // Notifications, as the classic control sends them to its owner.
  virtual void OnItemExpanding(HTREEITEM item) {}
  virtual void OnSelChanged(HTREEITEM item) {}
  // A left press; TRUE when it was handled and the view should not act on it.
  virtual BOOL OnLButtonDown(POINT pt) { return FALSE; }
  virtual void OnRClick(POINT pt) {}
  // Space on the current item; TRUE when it was handled.
  virtual BOOL OnSpaceKey(HTREEITEM item) { return FALSE; }

  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool viewportEvent(QEvent* e) override;

 private:
  friend class CTreeModel;
  friend class CTreeDelegate;
  CTreeModel m_model;
  CTreeDelegate m_delegate;
  CImageList* m_pNormal = nullptr;
  CImageList* m_pState = nullptr;
  bool m_bExpanding = false;
};
