// The device panel's windowless control tree: a base control with a rectangle, a mouse state,
// a selection and owned children; the groups (one section each) and their expanding headers.
// Plain C++ over CDC, so layout and the mouse state machine run without a window.
#pragma once

#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "sources/partinfo.h"
#include "ui/cdc.h"
#include "ui/cfont.h"
#include "ui/uitypes.h"

class CDevWnd;

// Notify codes that controls pass up to the root.
constexpr int DPN_SELECT = 1145;    // an item was clicked
constexpr int DPN_ACTIVATE = 1146;  // an item was double-clicked
constexpr int DPN_RELAYOUT = 1147;  // a header changed its group's height
constexpr int DPN_LOADED = 1148;    // a saved scan, a folder or a disk-image file was chosen

// Group kinds (sections of the panel).
enum : int {
  DEV_GROUP_PARTS = 1,     // volumes and partitions
  DEV_GROUP_OTHER = 2,     // ranges of a disk without a recognised file system
  DEV_GROUP_DISKS = 4,     // whole disks
  DEV_GROUP_LOCATION = 5,  // the scan-location buttons
};

// Item kinds: partition items 1, disk items 4, location buttons 6-10 (the kinds of the sources
// the buttons make; a saved scan is 6).
enum : int {
  DEV_ITEM_PART = 1,
  DEV_ITEM_DISK = 4,
  DEV_ITEM_SAVED_SCAN = 6,
  DEV_ITEM_FOLDER = 7,
  DEV_ITEM_IMAGE = 8,
  DEV_ITEM_RECYCLE_BIN = 9,
  DEV_ITEM_DESKTOP = 10,
};

// Layout of the panel, in pixels. A cell is at least kDevCellW wide; the cells of a row share
// the group's width.
constexpr int kDevCellW = 236;
constexpr int kDevCellH = 60;
constexpr int kDevHeaderH = 27;
constexpr int kDevGroupHeadH = 30;  // header row of a group, also the height of an empty one
constexpr int kDevItemIndent = 18;
constexpr int kDevMargin = 3;
constexpr COLORREF kDevLineColour = 0xCFCCCA;

enum : int { CTRL_IDLE = 0, CTRL_HOVER = 1, CTRL_PRESSED = 2 };

// Items per row of a group of that width: never below one, so a narrow panel still lays out.
int DevColumnsForWidth(int width);
// The width of each cell of a group of that width: its columns share it, none below kDevCellW.
int DevCellWidthFor(int width);

// What finds an item's source again: the source kind and its path (volume path, device path,
// folder or image path) with the first sector of a range. Kept beside the item's text, so a
// folder name holding "<" or ">" is never read as a range.
struct DevItemKey {
  DWORD kind = 0;
  CString path;
  UINT64 firstSector = 0;
};

class CCtrlBase {
 public:
  CCtrlBase();
  virtual ~CCtrlBase();
  CCtrlBase(const CCtrlBase&) = delete;
  CCtrlBase& operator=(const CCtrlBase&) = delete;

  // Attaches this control and its children to the host window; a new id.
  virtual int Create(CDevWnd* host);
  virtual void Draw(CDC* dc) {}
  // WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK at a host client point.
  virtual int OnMouse(UINT msg, int x, int y);
  virtual void Notify(int code, int id);
  virtual void SelectItem(int id);
  virtual void CalcSize(int width, int height) {}
  virtual void SetVisible(BOOL visible) { m_bVisible = visible; }
  virtual void GetSize(SIZE* size) const;
  virtual void Layout(int left, int top, int right, int bottom);
  virtual void RedrawItem(int id);
  virtual void Invalidate(const RECT* rect);
  virtual void DeleteChildren() { m_children.clear(); }
  virtual void SetKind(int kind) { m_nKind = kind; }
  // The whole text of a line drawn cut short at a host client point, or empty.
  virtual CString CutTextAt(int x, int y) const;

  int GetKindById(int id) const;
  BOOL GetTextById(int id, CString* out) const;
  BOOL SetTextByKind(int kind, const CString& text);
  CCtrlBase* FindById(int id);
  const CCtrlBase* FindById(int id) const;
  CCtrlBase* FindByKind(int kind);
  CCtrlBase* AddChild(std::unique_ptr<CCtrlBase> child);

  int GetId() const { return m_nId; }
  int GetKind() const { return m_nKind; }
  const CString& GetText() const { return m_strText; }
  const RECT& GetRect() const { return m_rect; }
  int GetMouseState() const { return m_nMouseState; }
  BOOL IsSelected() const { return m_bSelected; }
  BOOL IsVisible() const { return m_bVisible; }
  CCtrlBase* GetParent() const { return m_pParent; }
  const std::vector<std::unique_ptr<CCtrlBase>>& Children() const { return m_children; }
  const DevItemKey& Key() const { return m_key; }
  void SetKey(const DevItemKey& key) { m_key = key; }
  void SetSelected(BOOL selected) { m_bSelected = selected; }
  CDevWnd* GetHost() const { return m_pHost; }

 protected:
  void SetMouseState(int state);
  bool Contains(int x, int y) const;

  BOOL m_bVisible = TRUE;
  CDevWnd* m_pHost = nullptr;
  CCtrlBase* m_pParent = nullptr;
  int m_nId = 0;
  RECT m_rect{};
  int m_nMouseState = CTRL_IDLE;
  BOOL m_bSelected = FALSE;
  int m_nWidth = 0, m_nHeight = 0;
  std::vector<std::unique_ptr<CCtrlBase>> m_children;
  int m_nKind = 0;
  CString m_strText;
  DevItemKey m_key;
};

// The header of a group: an arrow, the group's title and hover caps; a click toggles it.
class CCtrlShowDevBtn : public CCtrlBase {
 public:
  void Draw(CDC* dc) override;
  int OnMouse(UINT msg, int x, int y) override;
  void CalcSize(int width, int height) override;
  BOOL IsExpanded() const { return m_bExpanded; }
  // The group title's language key.
  static const char16_t* TitleKey(int groupKind);

 private:
  BOOL m_bExpanded = TRUE;
};

class CCtrlGroup : public CCtrlBase {
 public:
  CCtrlGroup();
  void Draw(CDC* dc) override;
  int OnMouse(UINT msg, int x, int y) override;
  void CalcSize(int width, int height) override;
  void Layout(int left, int top, int right, int bottom) override;
  // Also gives the header the kind; kind 5 makes the location buttons for the mode.
  void SetKind(int kind) override;
  // One item for an offered source of kind 1, 2, 3 or 4; nothing for others.
  void AddItem(const PartInfo& source);

  CCtrlShowDevBtn* Header() const { return static_cast<CCtrlShowDevBtn*>(m_children.front().get()); }
  size_t ItemCount() const { return m_children.size() - 1; }
};

// The location buttons of the scan-location group, in order, for the base "Language" value and
// the recovery mode.
std::vector<int> LocationButtonOrder(const CString& language, int recoveryMode);
